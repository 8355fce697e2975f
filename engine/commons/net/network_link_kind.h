// What kind of link carries the host's traffic: the platform's network
// information only tells a connected network from none, so the kind of the
// primary interface (the one with the preferred default route) tells a wired
// LAN from Wi-Fi.
#pragma once

#include <cstdint>
#include <string>

namespace kovra {
namespace commons {
namespace network {

enum class link_kind {
  unknown,   // no primary interface, or it cannot be examined
  wired,     // any link that is not wireless (Ethernet, bridges, tunnels)
  wireless,  // an 802.11 adapter
};

// Where the kernel describes each interface.
constexpr const char kSysClassNetPath[] = "/sys/class/net";

// The kind of the named interface as sysfs describes it under root: a
// "wireless" or "phy80211" entry marks a Wi-Fi adapter; any other existing
// interface is wired. Unknown for a name that is not a plain interface name
// or that root does not list.
link_kind interface_link_kind(const std::string& name,
                              const std::string& root = kSysClassNetPath);

// The kind of the primary interface of the kernel's routing tables; its name
// goes to interface when given (empty without a default route).
link_kind primary_link_kind(std::string* interface = nullptr);

// Refines the platform's network type: a connected network (NETWORK_WIFI,
// which stands for every reachable network here) becomes NETWORK_LAN when
// the primary link is wired and no Wi-Fi identity is known; every other type
// and an unknown link stay as they are.
int32_t classify_network_type(int32_t platform_type, link_kind kind, bool wifi_identity);

}  // namespace network
}  // namespace commons
}  // namespace kovra
