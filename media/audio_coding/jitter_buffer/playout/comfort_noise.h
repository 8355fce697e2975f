// Takes comfort-noise (SID) packets out of the packet path into the active
// comfort-noise decoder.
#pragma once

#include "media/audio_coding/jitter_buffer/buffers/packet.h"

namespace KovraRTC {

class DecoderDatabase;

class ComfortNoise {
 public:
  enum ReturnCodes { kOK = 0, kUnknownPayloadType = 1, kInternalError = 2 };

  explicit ComfortNoise(DecoderDatabase* decoder_database)
      : decoder_database_(decoder_database), internal_error_code_(0) {}
  ComfortNoise(const ComfortNoise&) = delete;
  ComfortNoise& operator=(const ComfortNoise&) = delete;

  void Reset() { internal_error_code_ = 0; }
  // Always takes and deletes the packet.
  int UpdateParameters(Packet* packet);
  int internal_error_code() const { return internal_error_code_; }

 private:
  DecoderDatabase* decoder_database_;
  int internal_error_code_;
};

}  // namespace KovraRTC
