// Linux: the primary interface from the routing tables, its kind from sysfs.
#include <net/if.h>
#include <sys/stat.h>

#include <vector>

#include "engine/commons/network_link_kind.h"
#include "engine/commons/platform/linux/route_table.h"

namespace kovra {
namespace commons {
namespace network {

namespace {
bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// A name that can only point at one entry of the directory.
bool plain_interface_name(const std::string& name) {
  return !name.empty() && name.size() < IFNAMSIZ && name.find('/') == std::string::npos &&
         name != "." && name != "..";
}
}  // namespace

link_kind interface_link_kind(const std::string& name, const std::string& root) {
  if (!plain_interface_name(name)) return link_kind::unknown;
  const std::string base = root + "/" + name;
  if (!exists(base)) return link_kind::unknown;
  // Older drivers show only the wireless-extensions entry, cfg80211 ones
  // always the phy link.
  if (exists(base + "/wireless") || exists(base + "/phy80211")) return link_kind::wireless;
  return link_kind::wired;
}

link_kind primary_link_kind(std::string* interface) {
  std::vector<route_entry> routes;
  read_ipv4_routes(kIpv4RoutePath, routes);
  read_ipv6_routes(kIpv6RoutePath, routes);
  std::string name = primary_interface(routes);
  if (interface != nullptr) *interface = name;
  return interface_link_kind(name);
}

}  // namespace network
}  // namespace commons
}  // namespace kovra
