#include "engine/commons/net/reachability.h"

#include "engine/commons/net/reachability_notifier.h"
#include "engine/commons/net/route_rules.h"

namespace kovra {
namespace commons {
namespace network {

std::unique_ptr<KovraReachability> KovraReachability::reachabilityWithHostName(
    const std::string& host) {
  if (host.empty()) return nullptr;
  return std::make_unique<KovraReachability>(target_kind::host_name, ip::sockaddr_t(), host,
                                             false);
}

std::unique_ptr<KovraReachability> KovraReachability::reachabilityWithAddress(
    const ip::sockaddr_t& address) {
  if (address.empty()) return nullptr;
  return std::make_unique<KovraReachability>(target_kind::address, address, std::string(), false);
}

std::unique_ptr<KovraReachability> KovraReachability::reachabilityForInternetConnection() {
  ip::sockaddr_t zero;
  zero.sin.sin_family = AF_INET;
  return std::make_unique<KovraReachability>(target_kind::internet, zero, std::string(), false);
}

std::unique_ptr<KovraReachability> KovraReachability::reachabilityForLocalWiFi() {
  ip::sockaddr_t link_local;
  link_local.sin.sin_family = AF_INET;
  link_local.sin.sin_addr.s_addr = htonl(0xA9FE0000u);  // 169.254.0.0
  return std::make_unique<KovraReachability>(target_kind::address, link_local, std::string(),
                                             true);
}

KovraReachability::KovraReachability(target_kind kind, const ip::sockaddr_t& address,
                                     const std::string& host, bool local_wifi)
    : kind_(kind), address_(address), host_(host), _alwaysReturnLocalWiFiStatus(local_wifi) {}

KovraReachability::~KovraReachability() { stopNotifier(); }

bool KovraReachability::getFlags(uint32_t& flags) const {
  std::vector<route_entry> routes;
  if (!read_system_routes(routes)) return false;
  switch (kind_) {
    case target_kind::internet:
      flags = internet_reachability_flags(routes);
      return true;
    case target_kind::address:
      flags = address_reachability_flags(address_, routes);
      return true;
    case target_kind::host_name: {
      // Judging a name never looks it up, so asking costs no traffic.
      std::string text = host_ == "localhost" ? std::string("127.0.0.1") : host_;
      ip::sockaddr_t numeric;
      if (inet_pton(AF_INET, text.c_str(), &numeric.sin.sin_addr) == 1) {
        numeric.sin.sin_family = AF_INET;
      } else if (inet_pton(AF_INET6, text.c_str(), &numeric.sin6.sin6_addr) == 1) {
        numeric.sin6.sin6_family = AF_INET6;
      }
      flags = numeric.empty() ? internet_reachability_flags(routes)
                              : address_reachability_flags(numeric, routes);
      return true;
    }
  }
  return false;
}

bool KovraReachability::startNotifier(notification_fn function, void* context) {
  stopNotifier();
  // Stored before the thread exists, so the thread sees them without a lock.
  _networkChangeNotification = function;
  _userContext = context;
  notifier_ = reachability_notifier::start([this] { on_change(); });
  if (!notifier_) {
    _networkChangeNotification = nullptr;
    _userContext = nullptr;
    return false;
  }
  return true;
}

void KovraReachability::stopNotifier() {
  // Destroying the notifier joins its thread before the function is cleared.
  notifier_.reset();
  _networkChangeNotification = nullptr;
  _userContext = nullptr;
}

void KovraReachability::on_change() {
  if (_networkChangeNotification == nullptr) return;
  uint32_t flags = 0;
  if (!getFlags(flags)) flags = 0;
  _networkChangeNotification(networkStatusForFlags(flags), _userContext);
}

int KovraReachability::localWiFiStatusForFlags(uint32_t flags) {
  return (flags & kReachabilityFlagReachable) && (flags & kReachabilityFlagIsDirect)
             ? kReachableViaWiFi
             : kNotReachable;
}

int KovraReachability::networkStatusForFlags(uint32_t flags) {
  if ((flags & kReachabilityFlagReachable) == 0) return kNotReachable;
  if ((flags & kReachabilityFlagConnectionRequired) == 0) return kReachableViaWiFi;
  // A connection made by itself (on demand or on traffic) counts as reachable
  // unless the user has to act first.
  if ((flags & (kReachabilityFlagConnectionOnDemand | kReachabilityFlagConnectionOnTraffic)) &&
      (flags & kReachabilityFlagInterventionRequired) == 0)
    return kReachableViaWiFi;
  return kNotReachable;
}

bool KovraReachability::connectionRequired() const {
  uint32_t flags = 0;
  if (!getFlags(flags)) return false;
  return (flags & kReachabilityFlagConnectionRequired) != 0;
}

int KovraReachability::currentReachabilityStatus() const {
  uint32_t flags = 0;
  if (!getFlags(flags)) return kNotReachable;
  return _alwaysReturnLocalWiFiStatus ? localWiFiStatusForFlags(flags)
                                      : networkStatusForFlags(flags);
}

}  // namespace network
}  // namespace commons
}  // namespace kovra
