// What the unpacker hands on: frame payloads for a user's coding module,
// the user's back-channel manager for its decoder and the encoder side.
#pragma once

#include <cstdint>

#include "media/video_coding/receiver/video_rtp_header.h"

namespace KovraRTC {

class BcManager;

class ViEUnpackerReceiver {
 public:
  // A payload of the user (a packet in standard RTP, a rebuilt frame in the
  // default packet mode); streamFlag as the FEC decoder gives it.
  virtual int OnReceivePayload(uint32_t uid, const uint8_t* data, uint32_t length,
                               const KovraRtcVideoRTPHeader* header, int streamFlag) = 0;
  virtual void RegisterDecoderBcManager(uint32_t uid, BcManager* manager) = 0;
  virtual int OnInitializeDecoder(int id, int8_t payloadType, const char* name, int frequency,
                                  uint8_t channels, uint32_t rate) = 0;

 protected:
  virtual ~ViEUnpackerReceiver() {}
};

// Gets every remote user's back-channel manager, so that the local encoder
// hears that user's feedback.
class ViEUnpackerBcManager {
 public:
  virtual int RegisterBcManager2Encoder(uint32_t uid, BcManager* manager) = 0;

 protected:
  virtual ~ViEUnpackerBcManager() {}
};

}  // namespace KovraRTC
