// The engine's picture of the host network, reduced to what the engine core
// uses today: the current snapshot, applied at service start and whenever
// the application (or a platform monitor) reports a change, and the change
// signal. The platform change monitor and the NAT64 prefix lookup come with
// the monitor's own chapter. Engine thread only.
#pragma once

#include "engine/commons/network_info.h"
#include "engine/commons/sigslot.h"

namespace kovra {
namespace commons {
class event_engine;
}  // namespace commons

namespace rtc {

class RtcContext;

class NetworkMonitor {
 public:
  NetworkMonitor(RtcContext& context, commons::event_engine& loop);
  ~NetworkMonitor();
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  // Reads a fresh snapshot from the platform and applies it.
  void updateNetworkInfo();
  // Applies a snapshot; fires networkChanged when the network type or the
  // IPv6-only state changed. Returns whether the IPv6-only state changed.
  bool onNetworkChange(commons::network::network_info_t&& info);

  const commons::network::network_info_t& current() const { return current_; }
  int networkType() const { return current_.network_type; }

  // (IPv6-only state changed, old network type, new network type)
  sigslot::signal<sigslot::thread::st, bool, int, int> networkChanged;

 private:
  RtcContext& context_;
  commons::event_engine& loop_;
  commons::network::network_info_t current_;
};

// Log name of a network type.
const char* networkTypeName(int type);

}  // namespace rtc
}  // namespace kovra
