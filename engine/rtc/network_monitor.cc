#include "engine/rtc/network_monitor.h"

#include <utility>

#include "engine/commons/ip.h"
#include "engine/commons/log.h"

namespace kovra {
namespace rtc {

const char* networkTypeName(int type) {
  switch (type) {
    case 0: return "DISCONNECTED";
    case 1: return "LAN";
    case 2: return "WIFI";
    case 3: return "2G";
    case 4: return "3G";
    case 5: return "4G";
    default: return "NETWORK_UNKOWN";
  }
}

NetworkMonitor::NetworkMonitor(RtcContext& context, commons::event_engine& loop)
    : context_(context), loop_(loop) {
  (void)context_;
  (void)loop_;
}

NetworkMonitor::~NetworkMonitor() { networkChanged.disconnect_all(); }

void NetworkMonitor::updateNetworkInfo() {
  commons::network::network_info_t info;
  const bool ok = commons::network::get_network_info(info);
  if (info.local_ip4.empty()) {
    const auto addresses = commons::network::local_addresses(info.network_type);
    if (!addresses.empty() && commons::ip::is_ipv4(addresses.front()))
      info.local_ip4 = addresses.front();
  }
  if (ok) onNetworkChange(std::move(info));
}

bool NetworkMonitor::onNetworkChange(commons::network::network_info_t&& info) {
  const int oldType = current_.network_type;
  const bool wasIpv6Only = current_.ipv6_only();
  current_ = std::move(info);
  const bool isIpv6Only = current_.ipv6_only();
  const bool ipv6Changed = wasIpv6Only != isIpv6Only;
  if (!ipv6Changed && oldType == current_.network_type) return false;
  commons::log(commons::LOG_INFO,
               "network: '%s' -> '%s' ipv4/v6 '%s'/'%s' gw '%s'/'%s' subtype %d level %d "
               "ssid '%s' bssid '%s' rssi %d asu %d",
               networkTypeName(oldType), networkTypeName(current_.network_type),
               current_.local_ip4.c_str(), current_.local_ip6.c_str(),
               current_.gateway_ip4.c_str(), current_.gateway_ip6.c_str(),
               current_.network_subtype, current_.level, current_.ssid.c_str(),
               current_.bssid.c_str(), current_.rssi, current_.asu);
  networkChanged.emit(ipv6Changed, oldType, current_.network_type);
  return ipv6Changed;
}

}  // namespace rtc
}  // namespace kovra
