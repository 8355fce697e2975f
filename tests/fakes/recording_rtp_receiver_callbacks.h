// RtpData and RtpFeedback for the RTP receiver that keep every call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"

namespace kovra_test {

// Stores what an RTP receiver delivers and reports, in public vectors a test reads directly.
// Payload bytes and header are copied, so a delivery outlives the call. No lock guards the
// vectors, so calls and reads must not overlap.
class RecordingRtpData : public KovraRTC::RtpData {
 public:
  struct Delivery {
    std::vector<uint8_t> payload;
    KovraRTC::rtp::KovraRtcRTPHeader header;
  };
  // A null payload is stored as an empty one, whatever size says; header must not be null, as it
  // is copied unconditionally.
  int32_t OnReceivedPayloadData(const uint8_t* payload, uint32_t size,
                                const KovraRTC::rtp::KovraRtcRTPHeader* header) override {
    Delivery d;
    if (payload) d.payload.assign(payload, payload + size);
    d.header = *header;
    deliveries.push_back(d);
    return answer;
  }
  bool OnRecoveredPacket(const uint8_t*, int) override { return true; }
  int32_t answer = 0;
  std::vector<Delivery> deliveries;
};

class RecordingRtpFeedback : public KovraRTC::RtpFeedback {
 public:
  int32_t OnInitializeDecoder(int32_t, int8_t payload_type, const char name[KovraRTC::kPayloadNameSize],
                              int frequency, uint8_t, uint32_t) override {
    // The name is read up to its terminating zero.
    decoders.push_back({payload_type, name, frequency});
    return decoder_answer;
  }
  void OnIncomingSSRCChanged(int32_t, uint32_t ssrc) override { ssrcs.push_back(ssrc); }
  // Keeps the added flag beside the csrc, so a removal is an entry too.
  void OnIncomingCSRCChanged(int32_t, uint32_t csrc, bool added) override { csrcs.push_back({csrc, added}); }
  void ResetStatistics(uint32_t ssrc) override { resets.push_back(ssrc); }

  struct Decoder {
    int payload_type;
    std::string name;
    int frequency;
  };
  int32_t decoder_answer = 0;
  std::vector<Decoder> decoders;
  std::vector<uint32_t> ssrcs;
  std::vector<std::pair<uint32_t, bool>> csrcs;
  std::vector<uint32_t> resets;
};

}  // namespace kovra_test
