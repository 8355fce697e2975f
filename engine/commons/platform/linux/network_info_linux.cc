// Linux sources of the network information: interface addresses from
// getifaddrs, default gateways from the kernel's routing tables, DNS servers
// from the resolver configuration. The primary interface is the one carrying
// the preferred default route, and the interfaces that count for a connected
// network are the Ethernet-framed links, wired and Wi-Fi alike (Wi-Fi
// adapters are also known by their sysfs "wireless" entry). The Wi-Fi name
// and access point would need the wireless configuration interface and stay
// empty.
#include "engine/commons/platform/linux/network_info_linux.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/stat.h>

#include <cstring>
#include <map>

#include "engine/commons/net/network_info.h"
#include "engine/commons/platform/linux/resolv_conf.h"

namespace kovra {
namespace commons {
namespace network {

namespace {
// Wireless adapters show a "wireless" directory in sysfs whatever their
// hardware type reads.
bool is_wireless(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return false;
  struct stat info;
  return ::stat(("/sys/class/net/" + name + "/wireless").c_str(), &info) == 0;
}
}  // namespace

std::vector<interface_address> read_interface_addresses() {
  std::vector<interface_address> list;
  struct ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0) return list;
  // The link-layer entries carry each interface's hardware type.
  std::map<std::string, bool> ethernet;
  for (struct ifaddrs* i = head; i != nullptr; i = i->ifa_next) {
    if (i->ifa_name == nullptr || i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_PACKET)
      continue;
    const auto* link = reinterpret_cast<const struct sockaddr_ll*>(i->ifa_addr);
    ethernet[i->ifa_name] = link->sll_hatype == ARPHRD_ETHER || is_wireless(i->ifa_name);
  }
  for (struct ifaddrs* i = head; i != nullptr; i = i->ifa_next) {
    if (i->ifa_name == nullptr || i->ifa_addr == nullptr) continue;
    interface_address entry;
    entry.name = i->ifa_name;
    auto kind = ethernet.find(entry.name);
    entry.ethernet = kind != ethernet.end() && kind->second;
    if (i->ifa_addr->sa_family == AF_INET) {
      std::memcpy(&entry.address.sin, i->ifa_addr, sizeof(entry.address.sin));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      std::memcpy(&entry.address.sin6, i->ifa_addr, sizeof(entry.address.sin6));
    } else {
      continue;
    }
    list.push_back(entry);
  }
  freeifaddrs(head);
  return list;
}

std::vector<std::string> local_addresses(int32_t type) {
  return select_local_addresses(read_interface_addresses(), type);
}

std::vector<std::string> get_dns_list(bool ipv4) {
  return read_dns_servers(kResolvConfPath, ipv4);
}

}  // namespace network
}  // namespace commons
}  // namespace kovra
