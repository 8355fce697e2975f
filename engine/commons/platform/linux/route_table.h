// The kernel's routing tables as /proc/net/route and /proc/net/ipv6_route
// print them (route_rules.h gives the answers read from them). The readers
// take a path so that small copies of those files can stand in for them.
#pragma once

#include <string>
#include <vector>

#include "engine/commons/net/route_rules.h"

namespace kovra {
namespace commons {
namespace network {

constexpr const char kIpv4RoutePath[] = "/proc/net/route";
constexpr const char kIpv6RoutePath[] = "/proc/net/ipv6_route";

// Appends the routes of the file to routes; lines that do not have the
// expected form are skipped. False when the file cannot be read.
bool read_ipv4_routes(const std::string& path, std::vector<route_entry>& routes);
bool read_ipv6_routes(const std::string& path, std::vector<route_entry>& routes);

}  // namespace network
}  // namespace commons
}  // namespace kovra
