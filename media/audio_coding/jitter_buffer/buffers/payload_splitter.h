// Splits RED, in-band FEC and multi-frame linear PCM payloads into one packet
// per block or frame.
#pragma once

#include <cstddef>

#include "media/audio_coding/jitter_buffer/buffers/packet.h"

namespace KovraRTC {

class DecoderDatabase;

// Holds no state between calls. The list owns its packets by pointer, and the methods delete those
// they replace or reject.
class PayloadSplitter {
 public:
  // Errors are negative, so a caller can test the sign. CheckRedPayloads returns a count of
  // deleted packets instead of one of these codes.
  enum SplitterReturnCodes {
    kOK = 0,
    kNoSplit = 1,
    kTooLargePayload = -1,
    kFrameSplitError = -2,
    kUnknownPayloadType = -3,
    kRedLengthMismatch = -4,
    kFecSplitError = -5,
  };

  PayloadSplitter() {}
  virtual ~PayloadSplitter() {}
  PayloadSplitter(const PayloadSplitter&) = delete;
  PayloadSplitter& operator=(const PayloadSplitter&) = delete;

  virtual int SplitRed(PacketList* packet_list);
  virtual int SplitFec(PacketList* packet_list, DecoderDatabase* decoder_database);
  virtual int CheckRedPayloads(PacketList* packet_list, const DecoderDatabase& decoder_database);
  virtual int SplitAudio(PacketList* packet_list, const DecoderDatabase& decoder_database);

 private:
  // Appends to new_packets and leaves the source packet untouched; the caller splices the result
  // and deletes the source.
  void SplitBySamples(const Packet* packet, int bytes_per_ms, int timestamps_per_ms,
                      PacketList* new_packets);
  int SplitByFrames(const Packet* packet, int bytes_per_frame, int timestamps_per_frame,
                    PacketList* new_packets);
};

}  // namespace KovraRTC
