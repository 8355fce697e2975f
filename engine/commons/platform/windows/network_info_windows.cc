// Windows sources of the network information, all from the IP helper:
// interface addresses and DNS servers from the adapter list, default
// gateways from the routing table. The Wi-Fi name and access point would
// need the WLAN service and stay empty.
#include "engine/commons/net/network_info.h"
#include "engine/commons/platform/windows/network_windows.h"

namespace kovra {
namespace commons {
namespace network {

std::vector<std::string> local_addresses(int32_t type) {
  return select_local_addresses(interface_addresses_of(adapter_list::read().first()), type);
}

std::vector<std::string> get_dns_list(bool ipv4) {
  return dns_servers_of(adapter_list::read().first(), ipv4);
}

}  // namespace network
}  // namespace commons
}  // namespace kovra
