// Receives video payloads: generic one-byte header, VP8 (RFC 7741) and
// H.264 (RFC 6184 for peers that speak it, the generic header otherwise).
#pragma once

#include <vector>

#include "media/video_transport/rtp_rtcp/rtp_receiver_strategy.h"

namespace KovraRTC {

class RTPReceiverVideo : public RTPReceiverStrategy {
 public:
  RTPReceiverVideo(int32_t id, RtpData* data_callback);
  ~RTPReceiverVideo() override;

  int32_t ParseRtpPacket(rtp::KovraRtcRTPHeader* rtp_header, const PayloadUnion& specific_payload, bool is_red,
                         const uint8_t* payload, uint16_t payload_length, int64_t timestamp_ms,
                         bool is_first_packet) override;
  TelephoneEventHandler* GetTelephoneEventHandler() override { return nullptr; }
  int GetPayloadTypeFrequency() const override { return 90000; }
  int ProcessDeadOrAlive(uint16_t last_payload_length) const override;
  bool ShouldReportCsrcChanges(uint8_t payload_type) const override;
  int32_t OnNewPayloadTypeCreated(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                  uint32_t frequency) override;
  int32_t InvokeOnInitializeDecoder(RtpFeedback* callback, int32_t id, int8_t payload_type,
                                    const char payload_name[kPayloadNameSize],
                                    const PayloadUnion& specific_payload) const override;

  // The 12-byte fixed header and the CSRCs of a received header record;
  // returns their length.
  int32_t BuildRTPheader(const rtp::KovraRtcRTPHeader* rtp_header, uint8_t* data_buffer) const;

 private:
  int32_t ReceiveGenericCodec(rtp::KovraRtcRTPHeader* rtp_header, const uint8_t* payload_data,
                              uint16_t payload_data_length);
  int32_t ReceiveVp8Codec(rtp::KovraRtcRTPHeader* rtp_header, const uint8_t* payload_data,
                          uint16_t payload_data_length);
  int32_t ReceiveH264Codec(rtp::KovraRtcRTPHeader* rtp_header, const uint8_t* payload_data,
                           uint16_t payload_data_length);

  int32_t id_;
  // The depacketizer rewrites FU-A start bytes; it works on a copy.
  std::vector<uint8_t> scratch_;
};

}  // namespace KovraRTC
