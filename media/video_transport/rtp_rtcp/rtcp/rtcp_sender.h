// RTCP sender state the RTP/RTCP module keeps for its stream: own and remote
// SSRC, sending flag, RTCP method, start and last RTP times, CNAME and mixed
// CNAMEs, CSRCs, camera delay, external report blocks and the REMB, TMMBR,
// TMMBN, extended-jitter, APP and VoIP-metric data. Composing and sending
// reports is not part of this system's RTCP: SendRTCP sends nothing and
// answers 0, so the settings are validated and kept but never transmitted.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"
#include "media/video_transport/rtp_rtcp/rtcp/tmmbr_help.h"

namespace KovraRTC {

class Clock;
class CriticalSectionWrapper;
class ModuleRtpRtcpImpl;
class ReceiveStatistics;

enum RTCPMethod { kRtcpOff = 0, kRtcpCompound = 1, kRtcpNonCompound = 2 };

// One entry of the TMMBN set to announce.
struct RTCPHelpTmmbn {
  uint32_t bitrate_kbit;
  uint32_t packet_overhead;
  uint32_t ssrc;
};

// Most mixed CNAMEs, external report blocks and CSRCs kept.
constexpr size_t kRtcpMaxMixedCnames = 15;
constexpr size_t kRtcpMaxReportBlocks = 31;

class RTCPSender {
 public:
  // What the module knows when it asks for a report; built from its own
  // getters for every SendRTCP call.
  struct FeedbackState {
    uint8_t send_payload_type = 0;
    uint32_t frequency_hz = 0;
    uint32_t packet_count_sent = 0;
    uint32_t byte_count_sent = 0;
    uint32_t send_bitrate = 0;
    uint32_t last_rr_ntp_secs = 0;
    uint32_t last_rr_ntp_frac = 0;
    uint32_t remote_sr = 0;
    ModuleRtpRtcpImpl* module = nullptr;
  };

  RTCPSender(int32_t id, bool audio, Clock* clock, ReceiveStatistics* receive_statistics);
  virtual ~RTCPSender();

  // Back to the start state; the mixed CNAMEs, external report blocks and
  // REMB data stay. 0.
  int32_t Init();
  int32_t ChangeUniqueId(int32_t id);

  int32_t RegisterSendTransport(Transport* outgoing_transport);
  RTCPMethod Status() const;
  // A method other than off schedules the first report half an interval
  // ahead: 500 ms for video, 2,500 ms for audio.
  int32_t SetRTCPStatus(RTCPMethod method);
  bool Sending() const;
  // Stores the flag; 0. A stop would send a BYE, which this system does not.
  int32_t SetSendingStatus(const FeedbackState& feedback_state, bool enabled);
  void SetStartTimestamp(uint32_t start_timestamp);
  uint32_t StartTimestamp() const;
  // A negative capture time is replaced by the clock's time.
  void SetLastRtpTime(uint32_t rtp_timestamp, int64_t capture_time_ms);
  uint32_t LastRtpTimestamp() const;
  int64_t LastFrameCaptureTimeMs() const;
  // Replacing a set SSRC brings the next report forward to 100 ms from now.
  void SetSSRC(uint32_t ssrc);
  uint32_t SSRC() const;
  void SetRemoteSSRC(uint32_t ssrc);
  uint32_t RemoteSSRC() const;

  // -1 for a null name; otherwise keeps at most 255 characters. 0.
  int32_t SetCNAME(const char* c_name);
  // Writes the CNAME, terminated, into cName (256 bytes). -1 for null.
  int32_t CNAME(char c_name[kRtcpCnameSize]) const;
  // At most 15 (an entry for the same SSRC is replaced); -1 when full or
  // for a null name.
  int32_t AddMixedCNAME(uint32_t ssrc, const char* c_name);
  int32_t RemoveMixedCNAME(uint32_t ssrc);
  // The stored mixed CNAME of ssrc, empty when none.
  std::string MixedCNAME(uint32_t ssrc) const;
  size_t MixedCNAMECount() const;

  // At most 31 blocks (an existing SSRC is replaced); -1 for null or full.
  int32_t AddExternalReportBlock(uint32_t ssrc, const RTCPReportBlock* report_block);
  int32_t RemoveExternalReportBlock(uint32_t ssrc);
  size_t ExternalReportBlockCount() const;

  // More than 15 is refused with -1.
  int32_t SetCSRCs(const uint32_t arr_of_csrc[kRtpCsrcSize], uint8_t arr_length);
  int32_t CSRCs(uint32_t arr_of_csrc[kRtpCsrcSize]) const;  // the count
  int32_t SetCSRCStatus(bool include);
  bool CSRCStatus() const;
  // -1000..1000 ms; others refused with -1.
  int32_t SetCameraDelay(int32_t delay_ms);
  int32_t CameraDelay() const;

  bool REMB() const;
  int32_t SetREMBStatus(bool enable);
  int32_t SetREMBData(uint32_t bitrate, uint8_t number_of_ssrc, const uint32_t* ssrcs);
  uint32_t REMBBitrate() const;
  std::vector<uint32_t> REMBSSRCs() const;
  bool REMBDataFresh() const;
  bool TMMBR() const;
  int32_t SetTMMBRStatus(bool enable);
  bool IJ() const;
  int32_t SetIJStatus(bool enable);
  // Stored as kbit/s.
  void SetTargetBitrate(unsigned int target_bitrate);
  uint32_t TargetBitrateKbit() const;

  // APP data: the length must be a multiple of 4 (RTCP lengths count
  // 32-bit words); -1 otherwise. Replaces the stored copy and marks it
  // pending.
  int32_t SetApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data, uint16_t length);
  bool AppPending() const;
  std::vector<uint8_t> AppData() const;
  uint8_t AppSubType() const;
  uint32_t AppName() const;
  int32_t SetRTCPVoIPMetrics(const RTCPVoIPMetric* voip_metric);
  bool VoIPMetricPending() const;

  // True once the next report time has passed (a video key frame asks
  // 100 ms early, and a clock about to wrap past 0xFFFF0000 counts too);
  // reports are never sent, so it stays true after that.
  bool TimeToSendRTCPReport(bool send_key_frame = false) const;
  int64_t NextReportTimeMs() const;

  // Sends nothing and answers 0. The NACK list of a NACK request (0x20) is
  // kept with a count so that the module's NACK pacing can be observed.
  int32_t SendRTCP(const FeedbackState& feedback_state, uint32_t packet_type_flags, int32_t nack_size = 0,
                   const uint16_t* nack_list = nullptr, bool repeat = false, uint64_t picture_id = 0);
  std::vector<uint16_t> LastNackRequest() const;
  int NackRequestCount() const;

  // No sender report is ever sent: both 0.
  int32_t LastSendReport(uint32_t& last_rtcp_time) const;
  int64_t SendTimeOfSendReport(uint32_t compact_ntp) const;

  // The bounding set to announce in a TMMBN, bitrates capped at
  // max_bitrate_kbit (0: no cap); marks a TMMBN pending.
  int32_t SetTMMBN(const TMMBRSet* bounding_set, uint32_t max_bitrate_kbit);
  bool TMMBNPending() const;
  // Copy of the set to announce.
  std::vector<RTCPHelpTmmbn> TMMBNToSend() const;

 private:
  int32_t id_;
  const bool audio_;
  Clock* const clock_;
  ReceiveStatistics* receive_statistics_;  // kept, never read
  std::unique_ptr<CriticalSectionWrapper> crit_transport_;
  std::unique_ptr<CriticalSectionWrapper> crit_;
  Transport* transport_ = nullptr;
  RTCPMethod method_ = kRtcpOff;
  bool sending_ = false;
  bool remb_ = false;
  bool tmmbr_ = false;
  bool ij_ = false;
  bool send_tmmbn_ = false;
  int64_t next_time_to_send_rtcp_ = 0;
  uint32_t start_timestamp_ = 0;
  uint32_t last_rtp_timestamp_ = 0;
  int64_t last_frame_capture_time_ms_ = -1;
  uint32_t ssrc_ = 0;
  uint32_t remote_ssrc_ = 0;
  std::string cname_;
  std::map<uint32_t, RTCPReportBlock> report_blocks_;
  std::map<uint32_t, std::string> mixed_cnames_;
  int32_t camera_delay_ms_ = 0;
  bool include_csrcs_ = true;
  uint32_t csrcs_[kRtpCsrcSize] = {};
  uint8_t csrc_count_ = 0;
  uint32_t remb_bitrate_ = 0;
  std::vector<uint32_t> remb_ssrcs_;
  bool remb_data_fresh_ = false;
  TMMBRHelp tmmbr_help_;
  uint32_t target_bitrate_kbit_ = 0;
  bool app_send_ = false;
  uint8_t app_sub_type_ = 0;
  uint32_t app_name_ = 0;
  std::vector<uint8_t> app_data_;
  bool xr_send_voip_metric_ = false;
  RTCPVoIPMetric xr_voip_metric_;
  std::vector<uint16_t> last_nack_request_;
  int nack_request_count_ = 0;
};

}  // namespace KovraRTC
