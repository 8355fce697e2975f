#include "media/video_transport/rtp_rtcp/rtcp/rtcp_sender.h"

#include <algorithm>
#include <cstring>

#include "media/base/system/clock.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {
namespace {

// The first report is due half an interval after RTCP is switched on.
constexpr int64_t kRtcpIntervalVideoMs = 1000;
constexpr int64_t kRtcpIntervalAudioMs = 5000;
// A new SSRC must announce itself soon.
constexpr int64_t kReportAfterSsrcChangeMs = 100;
// A report just before a key frame keeps the receiver's timing current.
constexpr int64_t kKeyFrameAdvanceMs = 100;
constexpr int32_t kMaxCameraDelayMs = 1000;

std::string Truncated(const char* text) {
  const size_t n = strnlen(text, kRtcpCnameSize - 1);
  return std::string(text, n);
}

}  // namespace

RTCPSender::RTCPSender(int32_t id, bool audio, Clock* clock, ReceiveStatistics* receive_statistics)
    : id_(id),
      audio_(audio),
      clock_(clock),
      receive_statistics_(receive_statistics),
      crit_transport_(CriticalSectionWrapper::CreateCriticalSection()),
      crit_(CriticalSectionWrapper::CreateCriticalSection()) {
  (void)receive_statistics_;
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s created", "RTCPSender");
}

RTCPSender::~RTCPSender() { Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "~RTCPSender"); }

int32_t RTCPSender::Init() {
  {
    CriticalSectionScoped cs(crit_transport_.get());
    transport_ = nullptr;
  }
  CriticalSectionScoped cs(crit_.get());
  method_ = kRtcpOff;
  sending_ = false;
  send_tmmbn_ = false;
  tmmbr_ = false;
  ij_ = false;
  remb_ = false;
  next_time_to_send_rtcp_ = 0;
  last_rtp_timestamp_ = 0;
  last_frame_capture_time_ms_ = -1;
  start_timestamp_ = 0xFFFFFFFF;
  ssrc_ = 0;
  remote_ssrc_ = 0;
  camera_delay_ms_ = 0;
  csrc_count_ = 0;
  target_bitrate_kbit_ = 0;
  app_send_ = false;
  app_sub_type_ = 0;
  app_name_ = 0;
  app_data_.clear();
  xr_send_voip_metric_ = false;
  xr_voip_metric_ = RTCPVoIPMetric();
  cname_.clear();
  return 0;
}

int32_t RTCPSender::ChangeUniqueId(int32_t id) {
  CriticalSectionScoped cs(crit_.get());
  id_ = id;
  return 0;
}

int32_t RTCPSender::RegisterSendTransport(Transport* outgoing_transport) {
  CriticalSectionScoped cs(crit_transport_.get());
  transport_ = outgoing_transport;
  return 0;
}

RTCPMethod RTCPSender::Status() const {
  CriticalSectionScoped cs(crit_.get());
  return method_;
}

int32_t RTCPSender::SetRTCPStatus(RTCPMethod method) {
  CriticalSectionScoped cs(crit_.get());
  if (method != kRtcpOff) {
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

uint32_t RTCPSender::StartTimestamp() const {
  CriticalSectionScoped cs(crit_.get());
  return start_timestamp_;
}

void RTCPSender::SetLastRtpTime(uint32_t rtp_timestamp, int64_t capture_time_ms) {
  CriticalSectionScoped cs(crit_.get());
  last_rtp_timestamp_ = rtp_timestamp;
  last_frame_capture_time_ms_ = capture_time_ms < 0 ? clock_->TimeInMilliseconds() : capture_time_ms;
}

uint32_t RTCPSender::LastRtpTimestamp() const {
  CriticalSectionScoped cs(crit_.get());
  return last_rtp_timestamp_;
}

int64_t RTCPSender::LastFrameCaptureTimeMs() const {
  CriticalSectionScoped cs(crit_.get());
  return last_frame_capture_time_ms_;
}

void RTCPSender::SetSSRC(uint32_t ssrc) {
  CriticalSectionScoped cs(crit_.get());
  if (ssrc_ != 0) next_time_to_send_rtcp_ = clock_->TimeInMilliseconds() + kReportAfterSsrcChangeMs;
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

uint32_t RTCPSender::RemoteSSRC() const {
  CriticalSectionScoped cs(crit_.get());
  return remote_ssrc_;
}

int32_t RTCPSender::SetCNAME(const char* c_name) {
  if (c_name == nullptr) return -1;
  CriticalSectionScoped cs(crit_.get());
  cname_ = Truncated(c_name);
  return 0;
}

int32_t RTCPSender::CNAME(char c_name[kRtcpCnameSize]) const {
  if (c_name == nullptr) return -1;
  CriticalSectionScoped cs(crit_.get());
  std::memset(c_name, 0, kRtcpCnameSize);
  std::memcpy(c_name, cname_.data(), std::min(cname_.size(), kRtcpCnameSize - 1));
  return 0;
}

int32_t RTCPSender::AddMixedCNAME(uint32_t ssrc, const char* c_name) {
  if (c_name == nullptr) return -1;
  CriticalSectionScoped cs(crit_.get());
  if (mixed_cnames_.size() >= kRtcpMaxMixedCnames) return -1;
  mixed_cnames_[ssrc] = Truncated(c_name);
  return 0;
}

int32_t RTCPSender::RemoveMixedCNAME(uint32_t ssrc) {
  CriticalSectionScoped cs(crit_.get());
  return mixed_cnames_.erase(ssrc) == 1 ? 0 : -1;
}

std::string RTCPSender::MixedCNAME(uint32_t ssrc) const {
  CriticalSectionScoped cs(crit_.get());
  auto it = mixed_cnames_.find(ssrc);
  return it == mixed_cnames_.end() ? std::string() : it->second;
}

size_t RTCPSender::MixedCNAMECount() const {
  CriticalSectionScoped cs(crit_.get());
  return mixed_cnames_.size();
}

int32_t RTCPSender::AddExternalReportBlock(uint32_t ssrc, const RTCPReportBlock* report_block) {
  CriticalSectionScoped cs(crit_.get());
  if (report_block == nullptr || report_blocks_.size() >= kRtcpMaxReportBlocks) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "AddReportBlock");
    return -1;
  }
  report_blocks_[ssrc] = *report_block;
  return 0;
}

int32_t RTCPSender::RemoveExternalReportBlock(uint32_t ssrc) {
  CriticalSectionScoped cs(crit_.get());
  return report_blocks_.erase(ssrc) == 1 ? 0 : -1;
}

size_t RTCPSender::ExternalReportBlockCount() const {
  CriticalSectionScoped cs(crit_.get());
  return report_blocks_.size();
}

int32_t RTCPSender::SetCSRCs(const uint32_t arr_of_csrc[kRtpCsrcSize], uint8_t arr_length) {
  if (arr_length > kRtpCsrcSize || (arr_length > 0 && arr_of_csrc == nullptr)) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "SetCSRCs");
    return -1;
  }
  CriticalSectionScoped cs(crit_.get());
  std::copy(arr_of_csrc, arr_of_csrc + arr_length, csrcs_);
  csrc_count_ = arr_length;
  return 0;
}

int32_t RTCPSender::CSRCs(uint32_t arr_of_csrc[kRtpCsrcSize]) const {
  CriticalSectionScoped cs(crit_.get());
  std::copy(csrcs_, csrcs_ + csrc_count_, arr_of_csrc);
  return csrc_count_;
}

int32_t RTCPSender::SetCSRCStatus(bool include) {
  CriticalSectionScoped cs(crit_.get());
  include_csrcs_ = include;
  return 0;
}

bool RTCPSender::CSRCStatus() const {
  CriticalSectionScoped cs(crit_.get());
  return include_csrcs_;
}

int32_t RTCPSender::SetCameraDelay(int32_t delay_ms) {
  CriticalSectionScoped cs(crit_.get());
  if (delay_ms > kMaxCameraDelayMs || delay_ms < -kMaxCameraDelayMs) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument, delay can't be larger than 1 sec",
               "SetCameraDelay");
    return -1;
  }
  camera_delay_ms_ = delay_ms;
  return 0;
}

int32_t RTCPSender::CameraDelay() const {
  CriticalSectionScoped cs(crit_.get());
  return camera_delay_ms_;
}

bool RTCPSender::REMB() const {
  CriticalSectionScoped cs(crit_.get());
  return remb_;
}

int32_t RTCPSender::SetREMBStatus(bool enable) {
  CriticalSectionScoped cs(crit_.get());
  remb_ = enable;
  return 0;
}

int32_t RTCPSender::SetREMBData(uint32_t bitrate, uint8_t number_of_ssrc, const uint32_t* ssrcs) {
  if (number_of_ssrc > 0 && ssrcs == nullptr) return -1;
  CriticalSectionScoped cs(crit_.get());
  remb_bitrate_ = bitrate;
  remb_ssrcs_.assign(ssrcs, ssrcs + number_of_ssrc);
  remb_data_fresh_ = true;
  return 0;
}

uint32_t RTCPSender::REMBBitrate() const {
  CriticalSectionScoped cs(crit_.get());
  return remb_bitrate_;
}

std::vector<uint32_t> RTCPSender::REMBSSRCs() const {
  CriticalSectionScoped cs(crit_.get());
  return remb_ssrcs_;
}

bool RTCPSender::REMBDataFresh() const {
  CriticalSectionScoped cs(crit_.get());
  return remb_data_fresh_;
}

bool RTCPSender::TMMBR() const {
  CriticalSectionScoped cs(crit_.get());
  return tmmbr_;
}

int32_t RTCPSender::SetTMMBRStatus(bool enable) {
  CriticalSectionScoped cs(crit_.get());
  tmmbr_ = enable;
  return 0;
}

bool RTCPSender::IJ() const {
  CriticalSectionScoped cs(crit_.get());
  return ij_;
}

int32_t RTCPSender::SetIJStatus(bool enable) {
  CriticalSectionScoped cs(crit_.get());
  ij_ = enable;
  return 0;
}

void RTCPSender::SetTargetBitrate(unsigned int target_bitrate) {
  CriticalSectionScoped cs(crit_.get());
  target_bitrate_kbit_ = target_bitrate / 1000;
}

uint32_t RTCPSender::TargetBitrateKbit() const {
  CriticalSectionScoped cs(crit_.get());
  return target_bitrate_kbit_;
}

int32_t RTCPSender::SetApplicationSpecificData(uint8_t sub_type, uint32_t name, const uint8_t* data,
                                               uint16_t length) {
  if (length % 4 != 0 || (length > 0 && data == nullptr)) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "SetApplicationSpecificData");
    return -1;
  }
  CriticalSectionScoped cs(crit_.get());
  app_data_.assign(data, data + length);
  app_sub_type_ = sub_type;
  app_name_ = name;
  app_send_ = true;
  return 0;
}

bool RTCPSender::AppPending() const {
  CriticalSectionScoped cs(crit_.get());
  return app_send_;
}

std::vector<uint8_t> RTCPSender::AppData() const {
  CriticalSectionScoped cs(crit_.get());
  return app_data_;
}

uint8_t RTCPSender::AppSubType() const {
  CriticalSectionScoped cs(crit_.get());
  return app_sub_type_;
}

uint32_t RTCPSender::AppName() const {
  CriticalSectionScoped cs(crit_.get());
  return app_name_;
}

int32_t RTCPSender::SetRTCPVoIPMetrics(const RTCPVoIPMetric* voip_metric) {
  if (voip_metric == nullptr) return -1;
  CriticalSectionScoped cs(crit_.get());
  xr_voip_metric_ = *voip_metric;
  xr_send_voip_metric_ = true;
  return 0;
}

bool RTCPSender::VoIPMetricPending() const {
  CriticalSectionScoped cs(crit_.get());
  return xr_send_voip_metric_;
}

bool RTCPSender::TimeToSendRTCPReport(bool send_key_frame) const {
  // The clock is read before the lock is taken.
  int64_t now = clock_->TimeInMilliseconds();
  CriticalSectionScoped cs(crit_.get());
  if (method_ == kRtcpOff) return false;
  if (!audio_ && send_key_frame) now += kKeyFrameAdvanceMs;
  if (now > next_time_to_send_rtcp_) return true;
  // A millisecond clock counted in 32 bits wraps: a next time just below the
  // wrap and a now just past it means the time has come.
  return now < 0xFFFF && next_time_to_send_rtcp_ > 0xFFFF0000LL;
}

int64_t RTCPSender::NextReportTimeMs() const {
  CriticalSectionScoped cs(crit_.get());
  return next_time_to_send_rtcp_;
}

int32_t RTCPSender::SendRTCP(const FeedbackState& feedback_state, uint32_t packet_type_flags, int32_t nack_size,
                             const uint16_t* nack_list, bool repeat, uint64_t picture_id) {
  (void)feedback_state;
  (void)repeat;
  (void)picture_id;
  if ((packet_type_flags & 0x20) && nack_list != nullptr && nack_size > 0) {
    CriticalSectionScoped cs(crit_.get());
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

int32_t RTCPSender::LastSendReport(uint32_t& last_rtcp_time) const {
  last_rtcp_time = 0;
  return 0;
}

int64_t RTCPSender::SendTimeOfSendReport(uint32_t compact_ntp) const {
  (void)compact_ntp;
  return 0;
}

int32_t RTCPSender::SetTMMBN(const TMMBRSet* bounding_set, uint32_t max_bitrate_kbit) {
  CriticalSectionScoped cs(crit_.get());
  if (tmmbr_help_.SetTMMBRBoundingSetToSend(bounding_set, max_bitrate_kbit) != 0) return -1;
  send_tmmbn_ = true;
  return 0;
}

bool RTCPSender::TMMBNPending() const {
  CriticalSectionScoped cs(crit_.get());
  return send_tmmbn_;
}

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
