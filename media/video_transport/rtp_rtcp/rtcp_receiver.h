// RTCP receiver state the RTP/RTCP module keeps: the RTCP method, the remote
// SSRC, our own SSRC set (report blocks about other sources are ignored)
// and the round-trip table, which only received reports fill.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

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
};

}  // namespace KovraRTC
