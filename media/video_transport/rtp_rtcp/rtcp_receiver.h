// RTCP receiver state the RTP/RTCP module keeps: the RTCP method, the remote
// SSRC, our own SSRC set (report blocks about other sources are ignored)
// and the round-trip table, which only received reports fill.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "media/video_transport/rtp_rtcp/rtcp_sender.h"

namespace KovraRTC {

class Clock;
class CriticalSectionWrapper;
class ModuleRtpRtcpImpl;

class RTCPReceiver {
 public:
  RTCPReceiver(int32_t id, Clock* clock, ModuleRtpRtcpImpl* owner);
  ~RTCPReceiver();

  RTCPMethod Status() const;
  int32_t SetRTCPStatus(RTCPMethod method);
  void SetRemoteSSRC(uint32_t ssrc);
  uint32_t RemoteSSRC() const;
  void SetSsrcs(uint32_t main_ssrc, const std::set<uint32_t>& registered_ssrcs);
  uint32_t MainSsrc() const;
  bool IsRegisteredSsrc(uint32_t ssrc) const;
  // Arrival time (ms) of the latest receiver report from any remote
  // sender; -1 while none arrived.
  int64_t LastReceivedReceiverReport() const;
  // The SSRCs that sent report blocks about our stream.
  std::vector<uint32_t> ReportingSsrcs() const;
  // True (once, then re-armed) when receiver reports stopped for three
  // intervals; never before the first one arrived.
  bool RtcpRrTimeout(int64_t rtcp_interval_ms);
  // The same for the reported highest sequence number not growing.
  bool RtcpRrSequenceNumberTimeout(int64_t rtcp_interval_ms);
  // Round trips of a remote SSRC; -1 while no report about it arrived.
  int32_t RTT(uint32_t remote_ssrc, uint16_t* rtt, uint16_t* avg_rtt, uint16_t* min_rtt, uint16_t* max_rtt) const;

 private:
  struct RttStats {
    uint16_t last = 0, avg = 0, min = 0, max = 0;
  };
  int32_t id_;
  Clock* clock_;
  ModuleRtpRtcpImpl* owner_;
  std::unique_ptr<CriticalSectionWrapper> crit_;
  RTCPMethod method_ = kRtcpOff;
  uint32_t remote_ssrc_ = 0;
  uint32_t main_ssrc_ = 0;
  std::set<uint32_t> registered_ssrcs_;
  std::map<uint32_t, RttStats> rtts_;
  int64_t last_received_rr_ms_ = 0;
  int64_t last_increased_sequence_number_ms_ = 0;
};

}  // namespace KovraRTC
