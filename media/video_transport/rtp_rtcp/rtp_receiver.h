// The receiving half of the RTP stack: follows the remote SSRC and CSRCs,
// notices payload type changes and hands each payload to its media
// strategy, which depacketizes it and delivers it through RtpData.
#pragma once

#include <cstdint>

#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"

namespace KovraRTC {

class Clock;
class RTPPayloadRegistry;
class TelephoneEventHandler;

enum NACKMethod { kNackOff = 0, kNackRtcp = 2 };

class RtpReceiver {
 public:
  // Missing callbacks are replaced by the do-nothing objects. The registry
  // is not owned.
  static RtpReceiver* CreateVideoReceiver(int32_t id, Clock* clock, RtpData* incoming_payload_callback,
                                          RtpFeedback* incoming_messages_callback,
                                          RTPPayloadRegistry* rtp_payload_registry);
  static RtpReceiver* CreateAudioReceiver(int32_t id, Clock* clock, RtpAudioFeedback* incoming_audio_feedback,
                                          RtpData* incoming_payload_callback,
                                          RtpFeedback* incoming_messages_callback,
                                          RTPPayloadRegistry* rtp_payload_registry);
  virtual ~RtpReceiver() {}

  virtual TelephoneEventHandler* GetTelephoneEventHandler() = 0;
  virtual int32_t RegisterReceivePayload(const char payload_name[kPayloadNameSize], int8_t payload_type,
                                         uint32_t frequency, uint8_t channels, uint32_t rate) = 0;
  virtual int32_t DeRegisterReceivePayload(int8_t payload_type) = 0;
  // payload/payload_length: the bytes behind the header (padding included).
  virtual bool IncomingRtpPacket(const RTPHeader& rtp_header, const uint8_t* payload, int payload_length,
                                 PayloadUnion payload_specific, bool in_order, int64_t time_value,
                                 uint8_t interop_version) = 0;
  virtual NACKMethod NACK() const = 0;
  virtual void SetNACKStatus(NACKMethod method) = 0;
  virtual uint32_t Timestamp() const = 0;
  virtual int32_t LastReceivedTimeMs() const = 0;
  virtual uint32_t SSRC() const = 0;
  virtual int32_t CSRCs(uint32_t array_of_csrc[kRtpCsrcSize]) const = 0;
  virtual int32_t Energy(uint8_t array_of_energy[kRtpCsrcSize]) const = 0;
};

}  // namespace KovraRTC
