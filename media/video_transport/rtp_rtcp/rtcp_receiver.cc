/*
 * Keeps receive-side RTCP state behind one lock that each accessor holds only for its own call, so
 * values read by two calls may belong to different moments. Two timestamps, in which 0 means there
 * is nothing to watch, drive the timeout checks. The round-trip table answers both the RTT query
 * and the list of reporting sources.
 */
#include "media/video_transport/rtp_rtcp/rtcp_receiver.h"

#include "media/base/clock.h"
#include "media/base/critical_section_wrapper.h"

namespace KovraRTC {

RTCPReceiver::RTCPReceiver(int32_t id, Clock* clock, ModuleRtpRtcpImpl* owner)
    : id_(id), clock_(clock), owner_(owner), crit_(CriticalSectionWrapper::CreateCriticalSection()) {
  (void)id_;
  (void)owner_;
}

// After RtcpRrTimeout() has fired the stored time is 0 again, so this goes back to -1 as well.
int64_t RTCPReceiver::LastReceivedReceiverReport() const {
  CriticalSectionScoped cs(crit_.get());
  return last_received_rr_ms_ > 0 ? last_received_rr_ms_ : -1;
}

// The SSRCs come out in ascending order, because they are the keys of a std::map.
std::vector<uint32_t> RTCPReceiver::ReportingSsrcs() const {
  CriticalSectionScoped cs(crit_.get());
  std::vector<uint32_t> out;
  for (const auto& entry : rtts_) out.push_back(entry.first);
  return out;
}

bool RTCPReceiver::RtcpRrTimeout(int64_t rtcp_interval_ms) {
  CriticalSectionScoped cs(crit_.get());
  if (last_received_rr_ms_ == 0) return false;
  // The comparison is strict: with a last report at 5000 and an interval of 1000, time 8000 is
  // still in time and 8001 is a timeout.
  if (clock_->TimeInMilliseconds() > last_received_rr_ms_ + 3 * rtcp_interval_ms) {
    // Clearing the time makes one silence count once; later calls stop at the zero check above.
    last_received_rr_ms_ = 0;
    return true;
  }
  return false;
}

// Runs on its own timestamp, so it can fire while reports still arrive, and firing leaves the
// report timeout untouched.
bool RTCPReceiver::RtcpRrSequenceNumberTimeout(int64_t rtcp_interval_ms) {
  CriticalSectionScoped cs(crit_.get());
  if (last_increased_sequence_number_ms_ == 0) return false;
  if (clock_->TimeInMilliseconds() > last_increased_sequence_number_ms_ + 3 * rtcp_interval_ms) {
    last_increased_sequence_number_ms_ = 0;
    return true;
  }
  return false;
}

// Defined here because crit_ needs the complete CriticalSectionWrapper type to delete it, and the
// header only forward-declares it.
RTCPReceiver::~RTCPReceiver() = default;

RTCPMethod RTCPReceiver::Status() const {
  CriticalSectionScoped cs(crit_.get());
  return method_;
}

int32_t RTCPReceiver::SetRTCPStatus(RTCPMethod method) {
  CriticalSectionScoped cs(crit_.get());
  method_ = method;
  return 0;
}

void RTCPReceiver::SetRemoteSSRC(uint32_t ssrc) {
  CriticalSectionScoped cs(crit_.get());
  remote_ssrc_ = ssrc;
}

uint32_t RTCPReceiver::RemoteSSRC() const {
  CriticalSectionScoped cs(crit_.get());
  return remote_ssrc_;
}

// Replaces the whole set. The main SSRC is not added to it, so IsRegisteredSsrc() knows it only if
// the caller listed it.
void RTCPReceiver::SetSsrcs(uint32_t main_ssrc, const std::set<uint32_t>& registered_ssrcs) {
  CriticalSectionScoped cs(crit_.get());
  main_ssrc_ = main_ssrc;
  registered_ssrcs_ = registered_ssrcs;
}

uint32_t RTCPReceiver::MainSsrc() const {
  CriticalSectionScoped cs(crit_.get());
  return main_ssrc_;
}

bool RTCPReceiver::IsRegisteredSsrc(uint32_t ssrc) const {
  CriticalSectionScoped cs(crit_.get());
  return registered_ssrcs_.count(ssrc) != 0;
}

int32_t RTCPReceiver::RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt, uint16_t* min_rtt,
                          uint16_t* max_rtt) const {
  CriticalSectionScoped cs(crit_.get());
  auto it = rtts_.find(remote_ssrc);
  // On an unknown SSRC the outputs are left unwritten; null outputs are skipped below.
  if (it == rtts_.end()) return -1;
  if (rtt) *rtt = it->second.last;
  if (avg_rtt) *avg_rtt = it->second.avg;
  if (min_rtt) *min_rtt = it->second.min;
  if (max_rtt) *max_rtt = it->second.max;
  return 0;
}

}  // namespace KovraRTC
