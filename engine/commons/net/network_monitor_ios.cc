#include "engine/commons/net/network_monitor_ios.h"

#include "engine/commons/net/reachability.h"

namespace kovra {
namespace commons {
namespace network {

NetworkMonitorIosImpl::NetworkMonitorIosImpl()
    : reachability(KovraReachability::reachabilityForInternetConnection()) {}

// Releasing the reachability object stops its notifications before the
// callback goes away.
NetworkMonitorIosImpl::~NetworkMonitorIosImpl() { reachability.reset(); }

void NetworkMonitorIosImpl::networkChangeNotificationCB(int status, void* context) {
  if (context == nullptr) return;
  static_cast<NetworkMonitorIosImpl*>(context)->onNetworkChangeNotification(status);
}

void NetworkMonitorIosImpl::onNetworkChangeNotification(int /*status*/) {
  if (!callback) return;
  network_info_t info;
  get_network_info(info);
  callback(info);
}

NetworkMonitorIos::NetworkMonitorIos() : impl_(std::make_unique<NetworkMonitorIosImpl>()) {}

NetworkMonitorIos::~NetworkMonitorIos() = default;

bool NetworkMonitorIos::startMonitor(NetworkMonitorIosImpl::callback_type callback) {
  if (!impl_->reachability) return false;
  // The notifier thread reads the callback; replace it only while no thread
  // runs.
  impl_->reachability->stopNotifier();
  impl_->callback = std::move(callback);
  return impl_->reachability->startNotifier(&NetworkMonitorIosImpl::networkChangeNotificationCB,
                                            impl_.get());
}

void NetworkMonitorIos::stopMonitor() {
  if (impl_->reachability) impl_->reachability->stopNotifier();
}

void NetworkMonitorIos::setUpdateOnAppBecomingActive(bool update) {
  impl_->update_on_app_becoming_active = update;
}

int NetworkMonitorIos::getNetworkType(NetworkSubType& /*subtype*/) {
  if (!impl_->reachability) return NETWORK_UNKNOWN;
  switch (impl_->reachability->currentReachabilityStatus()) {
    case kNotReachable:
      return NETWORK_DISCONNECTED;
    case kReachableViaWiFi:
      return NETWORK_WIFI;
    default:
      return NETWORK_UNKNOWN;
  }
}

bool NetworkMonitorIos::getNetworkInfo(network_info_t& info) {
  get_network_info(info);
  return true;
}

}  // namespace network
}  // namespace commons
}  // namespace kovra
