#include "engine/commons/net/network_link_kind.h"

#include "engine/commons/net/network_info.h"
#include "engine/commons/net/route_rules.h"

namespace kovra {
namespace commons {
namespace network {

int32_t classify_network_type(int32_t platform_type, link_kind kind, bool wifi_identity) {
  if (platform_type != NETWORK_WIFI) return platform_type;
  // A known access point settles it whatever the routing says.
  if (wifi_identity) return NETWORK_WIFI;
  switch (kind) {
    case link_kind::wired:
      return NETWORK_LAN;
    case link_kind::wireless:
      return NETWORK_WIFI;
    case link_kind::unknown:
      break;
  }
  return platform_type;
}

link_kind primary_link_kind(std::string* interface) {
  std::vector<route_entry> routes;
  read_system_routes(routes);
  std::string name = primary_interface(routes);
  if (interface != nullptr) *interface = name;
  return interface_link_kind(name);
}

}  // namespace network
}  // namespace commons
}  // namespace kovra
