/*
 * Holds the send-side RTCP settings of one stream, guarded by a single lock, and decides when a
 * report is due. Turning RTCP on schedules the first due time, and TimeToSendRTCPReport() compares
 * the clock with it. NACK requests are recorded rather than transmitted. A bounding set passes
 * through the TMMBR helper and is handed back as a copy for the announcement.
 */
#include "media/video_transport/rtp_rtcp/rtcp_sender.h"

#include <algorithm>

#include "media/base/clock.h"
#include "media/base/critical_section_wrapper.h"

namespace KovraRTC {
namespace {

// The first report is due half an interval after start.
constexpr int64_t kRtcpIntervalVideoMs = 1000;
constexpr int64_t kRtcpIntervalAudioMs = 5000;

}  // namespace

// The clock is read during construction, so it must not be null. The due time set here has no
// effect until SetRTCPStatus() selects a method, since the method starts as off.
RTCPSender::RTCPSender(int32_t id, bool audio, Clock* clock, ReceiveStatistics* receive_statistics)
    : id_(id),
      audio_(audio),
      clock_(clock),
      receive_statistics_(receive_statistics),
      crit_(CriticalSectionWrapper::CreateCriticalSection()),
      next_time_to_send_rtcp_(clock->TimeInMilliseconds() +
                              (audio ? kRtcpIntervalAudioMs : kRtcpIntervalVideoMs) / 2) {
  (void)id_;
  (void)receive_statistics_;
}

// Out of line because deleting crit_ needs the complete lock type, which the header only
// forward-declares.
RTCPSender::~RTCPSender() = default;

int32_t RTCPSender::RegisterSendTransport(Transport* outgoing_transport) {
  CriticalSectionScoped cs(crit_.get());
  transport_ = outgoing_transport;
  return 0;
}

RTCPMethod RTCPSender::Status() const {
  CriticalSectionScoped cs(crit_.get());
  return method_;
}

int32_t RTCPSender::SetRTCPStatus(RTCPMethod method) {
  CriticalSectionScoped cs(crit_.get());
  // Only the change from off to on restarts the schedule; switching between compound and
  // non-compound keeps the current due time. Without the restart, a sender enabled long after
  // construction would be due at once. Enabled at 10000, audio is due at 12500 and video at 10500.
  if (method != kRtcpOff && method_ == kRtcpOff) {
    next_time_to_send_rtcp_ =
        clock_->TimeInMilliseconds() + (audio_ ? kRtcpIntervalAudioMs : kRtcpIntervalVideoMs) / 2;
  }
  method_ = method;
  return 0;
}

bool RTCPSender::Sending() const {
  CriticalSectionScoped cs(crit_.get());
  return sending_;
}

int32_t RTCPSender::SetSendingStatus(const FeedbackState& feedback_state, bool enabled) {
  (void)feedback_state;
  CriticalSectionScoped cs(crit_.get());
  sending_ = enabled;
  return 0;
}

void RTCPSender::SetStartTimestamp(uint32_t start_timestamp) {
  CriticalSectionScoped cs(crit_.get());
  start_timestamp_ = start_timestamp;
}

void RTCPSender::SetLastRtpTime(uint32_t rtp_timestamp, int64_t capture_time_ms) {
  CriticalSectionScoped cs(crit_.get());
  last_rtp_timestamp_ = rtp_timestamp;
  // A negative capture time means the caller has none, and the current clock time stands in for
  // it.
  last_frame_capture_time_ms_ = capture_time_ms < 0 ? clock_->TimeInMilliseconds() : capture_time_ms;
}

void RTCPSender::SetSSRC(uint32_t ssrc) {
  CriticalSectionScoped cs(crit_.get());
  ssrc_ = ssrc;
}

uint32_t RTCPSender::SSRC() const {
  CriticalSectionScoped cs(crit_.get());
  return ssrc_;
}

void RTCPSender::SetRemoteSSRC(uint32_t ssrc) {
  CriticalSectionScoped cs(crit_.get());
  remote_ssrc_ = ssrc;
}

int32_t RTCPSender::SetCSRCs(const uint32_t arr_of_csrc[kRtpCsrcSize], uint8_t arr_length) {
  // The length is checked before the copy, as a longer list would write past csrcs_. A refused
  // call leaves the earlier list and count in place.
  if (arr_length > kRtpCsrcSize) return -1;
  CriticalSectionScoped cs(crit_.get());
  std::copy(arr_of_csrc, arr_of_csrc + arr_length, csrcs_);
  // Entries beyond the new count keep their old values, so csrc_count_ alone tells how many are
  // valid.
  csrc_count_ = arr_length;
  return 0;
}

void RTCPSender::SetCSRCStatus(bool include) {
  CriticalSectionScoped cs(crit_.get());
  include_csrcs_ = include;
}

int32_t RTCPSender::SetCameraDelay(int32_t delay_ms) {
  CriticalSectionScoped cs(crit_.get());
  // Both limits are accepted: 1000 and -1000 pass, 1001 is refused and the earlier delay stays.
  if (delay_ms > 1000 || delay_ms < -1000) return -1;
  camera_delay_ms_ = delay_ms;
  return 0;
}

bool RTCPSender::REMB() const {
  CriticalSectionScoped cs(crit_.get());
  return remb_;
}

void RTCPSender::SetREMBStatus(bool enable) {
  CriticalSectionScoped cs(crit_.get());
  remb_ = enable;
}

bool RTCPSender::TMMBR() const {
  CriticalSectionScoped cs(crit_.get());
  return tmmbr_;
}

void RTCPSender::SetTMMBRStatus(bool enable) {
  CriticalSectionScoped cs(crit_.get());
  tmmbr_ = enable;
}

void RTCPSender::SetTargetBitrate(unsigned int target_bitrate) {
  CriticalSectionScoped cs(crit_.get());
  target_bitrate_ = target_bitrate;
}

bool RTCPSender::TimeToSendRTCPReport(bool send_key_frame) const {
  CriticalSectionScoped cs(crit_.get());
  // With RTCP off nothing is ever due, whatever the schedule says.
  if (method_ == kRtcpOff) return false;
  int64_t now = clock_->TimeInMilliseconds();
  // With a due time of 10500, a key frame gets true from 10400 on, other calls only from 10500.
  if (send_key_frame) now += 100;  // a key frame lets the report go a little early
  return now >= next_time_to_send_rtcp_;
}

int32_t RTCPSender::SendRTCP(const FeedbackState& feedback_state, uint32_t packet_type_flags, int32_t nack_size,
                             const uint16_t* nack_list) {
  (void)feedback_state;
  // Flag, list and a positive size are all required; otherwise the call changes nothing and still
  // answers 0.
  if ((packet_type_flags & 0x20) && nack_list != nullptr && nack_size > 0) {
    CriticalSectionScoped cs(crit_.get());
    // Each request replaces the previous list, while the count keeps growing, so the two together
    // show the latest request and how many there were.
    last_nack_request_.assign(nack_list, nack_list + nack_size);
    ++nack_request_count_;
  }
  return 0;
}

std::vector<uint16_t> RTCPSender::LastNackRequest() const {
  CriticalSectionScoped cs(crit_.get());
  return last_nack_request_;
}

int RTCPSender::NackRequestCount() const {
  CriticalSectionScoped cs(crit_.get());
  return nack_request_count_;
}

int32_t RTCPSender::SetTMMBN(const TMMBRSet* bounding_set, uint32_t max_bitrate_kbit) {
  CriticalSectionScoped cs(crit_.get());
  // The helper has no lock of its own in use here, so its set is only touched under crit_. If it
  // fails, the pending flag keeps its earlier value.
  if (tmmbr_help_.SetTMMBRBoundingSetToSend(bounding_set, max_bitrate_kbit) != 0) return -1;
  // Set for an empty result too: a null bounding set still leads to an announcement, with no
  // entries.
  send_tmmbn_ = true;
  return 0;
}

bool RTCPSender::TMMBNPending() const {
  CriticalSectionScoped cs(crit_.get());
  return send_tmmbn_;
}

// Copies the entries while the lock is held, because a pointer into the helper's set could see a
// later SetTMMBN() change it.
std::vector<RTCPHelpTmmbn> RTCPSender::TMMBNToSend() const {
  CriticalSectionScoped cs(crit_.get());
  const TMMBRSet* set = tmmbr_help_.BoundingSetToSend();
  std::vector<RTCPHelpTmmbn> out;
  for (uint32_t i = 0; i < set->lengthOfSet(); ++i) {
    const int k = static_cast<int>(i);
    out.push_back({set->Tmmbr(k), set->PacketOH(k), set->Ssrc(k)});
  }
  return out;
}

}  // namespace KovraRTC
