// RTCP sender state the RTP/RTCP module keeps for its stream: own and remote
// SSRC, sending flag, RTCP method, start and last RTP times, CSRCs, camera
// delay and the REMB/TMMBR switches. Composing and sending reports is not
// part of this system's RTCP: SendRTCP sends nothing and answers 0.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"
#include "media/video_transport/rtp_rtcp/tmmbr_help.h"

namespace KovraRTC {

class Clock;
class CriticalSectionWrapper;
class ReceiveStatistics;

enum RTCPMethod { kRtcpOff = 0, kRtcpCompound = 1, kRtcpNonCompound = 2 };

// One entry of the TMMBN set to announce.
struct RTCPHelpTmmbn {
  uint32_t bitrate_kbit;
  uint32_t packet_overhead;
  uint32_t ssrc;
};

class RTCPSender {
 public:
  // What the module knows when it asks for a report.
  struct FeedbackState {
    uint32_t send_payload_type = 0;
    uint32_t frequency_hz = 0;
    uint32_t packet_count_sent = 0;
    uint32_t byte_count_sent = 0;
    uint32_t send_bitrate = 0;
  };

  RTCPSender(int32_t id, bool audio, Clock* clock, ReceiveStatistics* receive_statistics);
  ~RTCPSender();

  int32_t RegisterSendTransport(Transport* outgoing_transport);
  RTCPMethod Status() const;
  int32_t SetRTCPStatus(RTCPMethod method);
  bool Sending() const;
  // 0; a stop would send a BYE, which this system does not.
  int32_t SetSendingStatus(const FeedbackState& feedback_state, bool enabled);
  void SetStartTimestamp(uint32_t start_timestamp);
  void SetLastRtpTime(uint32_t rtp_timestamp, int64_t capture_time_ms);
  void SetSSRC(uint32_t ssrc);
  uint32_t SSRC() const;
  void SetRemoteSSRC(uint32_t ssrc);
  int32_t SetCSRCs(const uint32_t arr_of_csrc[kRtpCsrcSize], uint8_t arr_length);
  void SetCSRCStatus(bool include);
  int32_t SetCameraDelay(int32_t delay_ms);
  bool REMB() const;
  void SetREMBStatus(bool enable);
  bool TMMBR() const;
  void SetTMMBRStatus(bool enable);
  void SetTargetBitrate(unsigned int target_bitrate);
  // True once the report interval since the last report has passed (a key
  // frame asks early); reports are never sent, so it stays true after that.
  bool TimeToSendRTCPReport(bool send_key_frame = false) const;
  // Sends nothing; 0. A NACK request (0x20) is kept as the last one asked
  // for, with a count, for the statistics.
  int32_t SendRTCP(const FeedbackState& feedback_state, uint32_t packet_type_flags, int32_t nack_size = 0,
                   const uint16_t* nack_list = nullptr);
  std::vector<uint16_t> LastNackRequest() const;
  // The bounding set to announce in a TMMBN, bitrates capped at
  // max_bitrate_kbit (0: no cap); marks a TMMBN pending.
  int32_t SetTMMBN(const TMMBRSet* bounding_set, uint32_t max_bitrate_kbit);
  bool TMMBNPending() const;
  // Copy of the set to announce.
  std::vector<RTCPHelpTmmbn> TMMBNToSend() const;
  int NackRequestCount() const;

 private:
  int32_t id_;
  bool audio_;
  Clock* clock_;
  ReceiveStatistics* receive_statistics_;
  std::unique_ptr<CriticalSectionWrapper> crit_;
  Transport* transport_ = nullptr;
  RTCPMethod method_ = kRtcpOff;
  bool sending_ = false;
  uint32_t start_timestamp_ = 0;
  uint32_t last_rtp_timestamp_ = 0;
  int64_t last_frame_capture_time_ms_ = -1;
  uint32_t ssrc_ = 0;
  uint32_t remote_ssrc_ = 0;
  uint32_t csrcs_[kRtpCsrcSize] = {};
  uint8_t csrc_count_ = 0;
  bool include_csrcs_ = true;
  int32_t camera_delay_ms_ = 0;
  bool remb_ = false;
  bool tmmbr_ = false;
  unsigned int target_bitrate_ = 0;
  int64_t next_time_to_send_rtcp_;
  std::vector<uint16_t> last_nack_request_;
  int nack_request_count_ = 0;
  TMMBRHelp tmmbr_help_;
  bool send_tmmbn_ = false;
};

}  // namespace KovraRTC
