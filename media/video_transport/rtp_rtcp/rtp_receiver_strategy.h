// What differs between receiving audio and video: how a payload is parsed
// and delivered, and how payload changes are treated.
#pragma once

#include <cstdint>
#include <memory>

#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"

namespace KovraRTC {

class CriticalSectionWrapper;
class TelephoneEventHandler;

class RTPReceiverStrategy {
 public:
  static RTPReceiverStrategy* CreateVideoStrategy(int32_t id, RtpData* data_callback);
  static RTPReceiverStrategy* CreateAudioStrategy(int32_t id, RtpData* data_callback,
                                                  RtpAudioFeedback* incoming_messages_callback);
  virtual ~RTPReceiverStrategy();

  // Parses and delivers one payload (padding already removed); < 0 fails.
  virtual int32_t ParseRtpPacket(rtp::KovraRtcRTPHeader* rtp_header, const PayloadUnion& specific_payload,
                                 bool is_red, const uint8_t* payload, uint16_t payload_length, int64_t timestamp_ms,
                                 bool is_first_packet) = 0;
  virtual TelephoneEventHandler* GetTelephoneEventHandler() = 0;
  virtual int GetPayloadTypeFrequency() const = 0;
  // 1 when nothing of RTP is arriving any more, else 0.
  virtual int ProcessDeadOrAlive(uint16_t last_payload_length) const = 0;
  virtual bool ShouldReportCsrcChanges(uint8_t payload_type) const = 0;
  virtual int32_t OnNewPayloadTypeCreated(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                          uint32_t frequency) = 0;
  virtual int32_t InvokeOnInitializeDecoder(RtpFeedback* callback, int32_t id, int8_t payload_type,
                                            const char payload_name[kPayloadNameSize],
                                            const PayloadUnion& specific_payload) const = 0;
  virtual void CheckPayloadChanged(int8_t payload_type, PayloadUnion* specific_payload,
                                   bool* should_reset_statistics, bool* should_discard_changes);
  virtual int Energy(uint8_t array_of_energy[kRtpCsrcSize]) const;

  void GetLastMediaSpecificPayload(PayloadUnion* payload) const;
  void SetLastMediaSpecificPayload(const PayloadUnion& payload);

 protected:
  explicit RTPReceiverStrategy(RtpData* data_callback);

  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  PayloadUnion last_payload_;
  RtpData* data_callback_;
};

}  // namespace KovraRTC
