// The platform's network change monitor: watches the internet address with a
// KovraReachability and, after every change, hands a fresh network_info_t to
// its owner's callback. The callback runs on the monitor's own thread, never
// on the engine thread; the owner takes the record over to the engine thread.
#pragma once

#include <functional>
#include <memory>

#include "engine/commons/net/network_info.h"

namespace kovra {
namespace commons {
namespace network {

class KovraReachability;

class NetworkMonitorIosImpl {
 public:
  using callback_type = std::function<void(network_info_t&)>;

  NetworkMonitorIosImpl();
  ~NetworkMonitorIosImpl();

  // The reachability change function; context is the implementation.
  static void networkChangeNotificationCB(int status, void* context);
  // Builds a fresh record and passes it to the callback, when one is stored.
  void onNetworkChangeNotification(int status);

  std::unique_ptr<KovraReachability> reachability;
  bool update_on_app_becoming_active = true;
  callback_type callback;
};

class NetworkMonitorIos {
 public:
  NetworkMonitorIos();
  ~NetworkMonitorIos();
  NetworkMonitorIos(const NetworkMonitorIos&) = delete;
  NetworkMonitorIos& operator=(const NetworkMonitorIos&) = delete;

  // Stores the callback and starts notifications; whether they started.
  bool startMonitor(NetworkMonitorIosImpl::callback_type callback);
  void stopMonitor();
  // Stored only: a desktop program has no activation hook.
  void setUpdateOnAppBecomingActive(bool update);
  // -1 without a reachability object; otherwise 0 (disconnected), 2 (any
  // reachable network) or -1. The subtype is not written.
  int getNetworkType(NetworkSubType& subtype);
  // get_network_info; true.
  bool getNetworkInfo(network_info_t& info);

  NetworkMonitorIosImpl* impl() { return impl_.get(); }

 private:
  std::unique_ptr<NetworkMonitorIosImpl> impl_;
};

}  // namespace network
}  // namespace commons
}  // namespace kovra
