// The host's interface addresses as the network information reads them, and
// the rule that picks the local addresses of a network type from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/commons/ip.h"

namespace kovra {
namespace commons {
namespace network {

struct interface_address {
  std::string name;
  // An Ethernet-framed link: wired Ethernet and Wi-Fi alike (both carry the
  // Ethernet hardware type here), as opposed to tunnels and point-to-point
  // links.
  bool ethernet = false;
  ip::sockaddr_t address;
};

// Every address of every interface (getifaddrs), in list order; empty when
// the list cannot be read.
std::vector<interface_address> read_interface_addresses();

// Skips interfaces named "lo...", all-zero and loopback addresses and other
// families. NETWORK_UNKNOWN: every kept address once; NETWORK_WIFI: those of
// Ethernet-framed interfaces; any other type: those of all other interfaces.
std::vector<std::string> select_local_addresses(const std::vector<interface_address>& list,
                                                int32_t type);

}  // namespace network
}  // namespace commons
}  // namespace kovra
