// A routing table as the platforms read it, and the answers the network
// information and reachability take from it: the primary interface, its
// default gateways, and the reachability flags of an address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/commons/net/ip.h"

namespace kovra {
namespace commons {
namespace network {

// Route flags as the Linux kernel prints them; the other platforms set the
// same bits.
constexpr uint32_t kRouteUp = 0x0001;
constexpr uint32_t kRouteGateway = 0x0002;
constexpr uint32_t kRouteReject = 0x0200;
constexpr uint32_t kRouteCache = 0x01000000;

struct route_entry {
  std::string interface;
  ip::sockaddr_t destination;  // family AF_INET or AF_INET6, port 0
  int prefix_length = 0;
  ip::sockaddr_t gateway;  // all-zero when the route has none
  uint32_t flags = 0;
  uint32_t metric = 0;
  // On the host's loopback interface (Linux names it "lo", which counts
  // too).
  bool loopback = false;
};

// The system's routing tables of both families, appended to routes (each
// platform reads its own); false when neither can be read.
bool read_system_routes(std::vector<route_entry>& routes);

// A default route that can carry traffic: up, not a reject or cached route,
// not on the loopback interface.
bool is_usable_default_route(const route_entry& route);

// The interface of the IPv4 default route with the lowest metric, else that
// of the IPv6 one; empty without a default route.
std::string primary_interface(const std::vector<route_entry>& routes);

// Gateway texts of the default routes on the primary interface, in table
// order. With from_dump, every route of the table is considered (cached ones
// skipped); otherwise only routes carrying the gateway flag.
std::vector<std::string> default_gateways(const std::vector<route_entry>& routes,
                                          bool from_dump = false);

// Reachability flags (kReachabilityFlag...) of the internet: reachable with a
// usable default route of either family, direct when that route has no
// gateway.
uint32_t internet_reachability_flags(const std::vector<route_entry>& routes);
// Of one address: loopback addresses are reachable and direct; otherwise the
// longest matching route decides (direct when it has no gateway); an all-zero
// address is judged as the internet.
uint32_t address_reachability_flags(const ip::sockaddr_t& address,
                                    const std::vector<route_entry>& routes);

}  // namespace network
}  // namespace commons
}  // namespace kovra
