// Reachability of one target (the internet, an address, a host, the local
// link) and notification of network changes. The flags and status rules are
// those of the desktop reachability service; how the flags are read and how
// changes are noticed belongs to the platform (on Linux: the routing table
// and an rtnetlink listener thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/commons/net/ip.h"

namespace kovra {
namespace commons {
namespace network {

enum KovraNetworkStatus : int {
  kNotReachable = 0,
  // Through the local network, Wi-Fi or wired: every reachable state here.
  kReachableViaWiFi = 1,
  // Through a mobile network; never produced on a desktop.
  kReachableViaWWAN = 2,
};

enum KovraReachabilityFlags : uint32_t {
  kReachabilityFlagReachable = 0x2,
  kReachabilityFlagConnectionRequired = 0x4,
  kReachabilityFlagConnectionOnTraffic = 0x8,
  kReachabilityFlagInterventionRequired = 0x10,
  kReachabilityFlagConnectionOnDemand = 0x20,
  kReachabilityFlagIsDirect = 0x20000,
};

class reachability_notifier;

class KovraReachability {
 public:
  // Change function: a KovraNetworkStatus value and the stored context.
  using notification_fn = void (*)(int status, void* context);

  enum class target_kind { internet, address, host_name };

  // A target for a host name. The name is never looked up: a numeric text or
  // "localhost" is judged as that address, any other name by whether the
  // host has a default route. Null for an empty name.
  static std::unique_ptr<KovraReachability> reachabilityWithHostName(const std::string& host);
  // Null unless the address is IPv4 or IPv6.
  static std::unique_ptr<KovraReachability> reachabilityWithAddress(const ip::sockaddr_t& address);
  // The IPv4 wildcard address 0.0.0.0: reachable when the host has a
  // default route of either family.
  static std::unique_ptr<KovraReachability> reachabilityForInternetConnection();
  // The link-local network 169.254.0.0, with the local Wi-Fi flag set.
  static std::unique_ptr<KovraReachability> reachabilityForLocalWiFi();

  KovraReachability(target_kind kind, const ip::sockaddr_t& address, const std::string& host,
                    bool local_wifi);
  // Stops the notifier.
  virtual ~KovraReachability();
  KovraReachability(const KovraReachability&) = delete;
  KovraReachability& operator=(const KovraReachability&) = delete;

  // Stores the function and context and starts watching for changes; from
  // then on the function runs on the notifier's own thread after each change
  // of links, addresses or routes. False when watching cannot start (the
  // function is not kept then). A running notifier is stopped first.
  bool startNotifier(notification_fn function, void* context);
  // Stops watching and clears the function; no call of it follows the
  // return (unless this is called from inside the function itself).
  void stopNotifier();

  static int localWiFiStatusForFlags(uint32_t flags);
  static int networkStatusForFlags(uint32_t flags);
  bool connectionRequired() const;
  int currentReachabilityStatus() const;

  // Reads the target's current flags; false when they cannot be read.
  virtual bool getFlags(uint32_t& flags) const;

  target_kind kind() const { return kind_; }
  const ip::sockaddr_t& address() const { return address_; }
  const std::string& host_name() const { return host_; }
  bool alwaysReturnLocalWiFiStatus() const { return _alwaysReturnLocalWiFiStatus; }

 private:
  // Runs on the notifier thread after a change.
  void on_change();

  target_kind kind_;
  ip::sockaddr_t address_;
  std::string host_;
  bool _alwaysReturnLocalWiFiStatus;
  notification_fn _networkChangeNotification = nullptr;
  void* _userContext = nullptr;
  std::unique_ptr<reachability_notifier> notifier_;
};

}  // namespace network
}  // namespace commons
}  // namespace kovra
