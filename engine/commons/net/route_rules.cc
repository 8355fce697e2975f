#include "engine/commons/net/route_rules.h"

#include <cstring>

#include "engine/commons/net/reachability.h"

namespace kovra {
namespace commons {
namespace network {

namespace {

bool is_all_zero(const ip::sockaddr_t& a) {
  if (a.is_ipv4()) return a.sin.sin_addr.s_addr == 0;
  if (a.is_ipv6()) {
    for (uint8_t b : a.sin6.sin6_addr.s6_addr)
      if (b != 0) return false;
    return true;
  }
  return false;
}

// Whether the first prefix_length bits of the two addresses agree.
bool prefix_matches(const uint8_t* a, const uint8_t* b, int prefix_length) {
  int full = prefix_length / 8;
  if (std::memcmp(a, b, static_cast<size_t>(full)) != 0) return false;
  int rest = prefix_length % 8;
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (a[full] & mask) == (b[full] & mask);
}

const uint8_t* address_bytes(const ip::sockaddr_t& a) {
  return a.is_ipv4() ? reinterpret_cast<const uint8_t*>(&a.sin.sin_addr)
                     : a.sin6.sin6_addr.s6_addr;
}

uint32_t flags_of_route(const route_entry& route) {
  uint32_t flags = kReachabilityFlagReachable;
  if ((route.flags & kRouteGateway) == 0) flags |= kReachabilityFlagIsDirect;
  return flags;
}

bool is_default(const route_entry& route) {
  return route.prefix_length == 0 && is_all_zero(route.destination);
}

}  // namespace

bool is_usable_default_route(const route_entry& route) {
  return is_default(route) && (route.flags & kRouteUp) != 0 &&
         (route.flags & (kRouteReject | kRouteCache)) == 0 && !route.loopback &&
         route.interface != "lo";
}

std::string primary_interface(const std::vector<route_entry>& routes) {
  for (int family : {AF_INET, AF_INET6}) {
    const route_entry* best = nullptr;
    for (const auto& route : routes) {
      if (route.destination.family() != family || !is_usable_default_route(route)) continue;
      if (best == nullptr || route.metric < best->metric) best = &route;
    }
    if (best != nullptr) return best->interface;
  }
  return {};
}

std::vector<std::string> default_gateways(const std::vector<route_entry>& routes, bool from_dump) {
  std::vector<std::string> gateways;
  std::string primary = primary_interface(routes);
  if (primary.empty()) return gateways;
  for (const auto& route : routes) {
    if (!from_dump && (route.flags & kRouteGateway) == 0) continue;
    if (!is_usable_default_route(route) || route.interface != primary) continue;
    if (route.gateway.family() != route.destination.family()) continue;
    std::string text = ip::address_text(route.gateway);
    bool usable = route.gateway.is_ipv4() ? ip::is_ipv4(text) : ip::is_ipv6(text);
    if (usable) gateways.push_back(text);
  }
  return gateways;
}

uint32_t internet_reachability_flags(const std::vector<route_entry>& routes) {
  std::string primary = primary_interface(routes);
  if (primary.empty()) return 0;
  for (int family : {AF_INET, AF_INET6}) {
    const route_entry* best = nullptr;
    for (const auto& route : routes) {
      if (route.destination.family() != family || !is_usable_default_route(route) ||
          route.interface != primary)
        continue;
      if (best == nullptr || route.metric < best->metric) best = &route;
    }
    if (best != nullptr) return flags_of_route(*best);
  }
  return 0;
}

uint32_t address_reachability_flags(const ip::sockaddr_t& address,
                                    const std::vector<route_entry>& routes) {
  if (address.empty()) return 0;
  if (is_all_zero(address)) return internet_reachability_flags(routes);
  const uint8_t* bytes = address_bytes(address);
  bool loopback = address.is_ipv4() ? bytes[0] == 127
                                    : IN6_IS_ADDR_LOOPBACK(&address.sin6.sin6_addr);
  if (loopback) return kReachabilityFlagReachable | kReachabilityFlagIsDirect;
  const route_entry* best = nullptr;
  for (const auto& route : routes) {
    if (route.destination.family() != address.family()) continue;
    if ((route.flags & kRouteUp) == 0 || (route.flags & (kRouteReject | kRouteCache)) != 0)
      continue;
    if (!prefix_matches(bytes, address_bytes(route.destination), route.prefix_length)) continue;
    if (best == nullptr || route.prefix_length > best->prefix_length ||
        (route.prefix_length == best->prefix_length && route.metric < best->metric))
      best = &route;
  }
  return best != nullptr ? flags_of_route(*best) : 0;
}

}  // namespace network
}  // namespace commons
}  // namespace kovra
