// An interface address as the platforms list them, and the rule that picks
// the local addresses of a network type from such a list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/commons/net/ip.h"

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
  // The host's loopback interface (Linux names it "lo...", which counts
  // too).
  bool loopback = false;
};

// Skips loopback interfaces (and those named "lo..."), all-zero and loopback
// addresses and other families. NETWORK_UNKNOWN: every kept address once;
// NETWORK_WIFI: those of Ethernet-framed interfaces; any other type: those of
// all other interfaces.
std::vector<std::string> select_local_addresses(const std::vector<interface_address>& list,
                                                int32_t type);

}  // namespace network
}  // namespace commons
}  // namespace kovra
