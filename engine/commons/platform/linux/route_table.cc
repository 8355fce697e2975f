#include "engine/commons/platform/linux/route_table.h"

#include <net/if.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/commons/reachability.h"

namespace kovra {
namespace commons {
namespace network {

namespace {

// The kernel's tables are small; this only keeps a runaway file from
// exhausting memory.
constexpr size_t kMaxRoutes = 100000;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly 1 to 8 hexadecimal digits.
bool parse_hex32(const std::string& token, uint32_t& value) {
  if (token.empty() || token.size() > 8) return false;
  value = 0;
  for (char c : token) {
    int d = hex_digit(c);
    if (d < 0) return false;
    value = (value << 4) | static_cast<uint32_t>(d);
  }
  return true;
}

// Exactly 32 hexadecimal digits, most significant byte first.
bool parse_hex128(const std::string& token, uint8_t (&bytes)[16]) {
  if (token.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    int hi = hex_digit(token[2 * i]);
    int lo = hex_digit(token[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<uint8_t>((hi << 4) | lo);
  }
  return true;
}

bool parse_decimal32(const std::string& token, uint32_t& value) {
  if (token.empty() || token.size() > 10) return false;
  uint64_t v = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

bool valid_interface_name(const std::string& name) {
  return !name.empty() && name.size() < IFNAMSIZ;
}

std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (in >> field) fields.push_back(field);
  return fields;
}

int count_prefix_bits(uint32_t host_order_mask) {
  int bits = 0;
  while (bits < 32 && (host_order_mask & (0x80000000u >> bits)) != 0) ++bits;
  return bits;
}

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

bool read_ipv4_routes(const std::string& path, std::vector<route_entry>& routes) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  bool header = true;
  while (std::getline(in, line) && routes.size() < kMaxRoutes) {
    if (header) {  // "Iface Destination Gateway Flags ..."
      header = false;
      continue;
    }
    // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT;
    // addresses and the mask are the raw network-order words in hex.
    std::vector<std::string> f = split_fields(line);
    if (f.size() < 8) continue;
    route_entry route;
    uint32_t destination, gateway, mask;
    if (!valid_interface_name(f[0]) || !parse_hex32(f[1], destination) ||
        !parse_hex32(f[2], gateway) || !parse_hex32(f[3], route.flags) ||
        !parse_decimal32(f[6], route.metric) || !parse_hex32(f[7], mask))
      continue;
    route.interface = f[0];
    route.destination.sin.sin_family = AF_INET;
    route.destination.sin.sin_addr.s_addr = destination;
    route.gateway.sin.sin_family = AF_INET;
    route.gateway.sin.sin_addr.s_addr = gateway;
    route.prefix_length = count_prefix_bits(ntohl(mask));
    routes.push_back(route);
  }
  return true;
}

bool read_ipv6_routes(const std::string& path, std::vector<route_entry>& routes) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line) && routes.size() < kMaxRoutes) {
    // destination, its prefix length, source, its prefix length, next hop,
    // then metric, reference count, use count and flags in hex, interface.
    std::vector<std::string> f = split_fields(line);
    if (f.size() != 10) continue;
    route_entry route;
    uint32_t prefix_length, source_length, ignored;
    route.destination.sin6.sin6_family = AF_INET6;
    route.gateway.sin6.sin6_family = AF_INET6;
    uint8_t source[16];
    if (!parse_hex128(f[0], route.destination.sin6.sin6_addr.s6_addr) ||
        !parse_hex32(f[1], prefix_length) || prefix_length > 128 || !parse_hex128(f[2], source) ||
        !parse_hex32(f[3], source_length) ||
        !parse_hex128(f[4], route.gateway.sin6.sin6_addr.s6_addr) ||
        !parse_hex32(f[5], route.metric) || !parse_hex32(f[6], ignored) ||
        !parse_hex32(f[7], ignored) || !parse_hex32(f[8], route.flags) ||
        !valid_interface_name(f[9]))
      continue;
    route.prefix_length = static_cast<int>(prefix_length);
    route.interface = f[9];
    routes.push_back(route);
  }
  return true;
}

bool is_usable_default_route(const route_entry& route) {
  return is_default(route) && (route.flags & kRouteUp) != 0 &&
         (route.flags & (kRouteReject | kRouteCache)) == 0 && route.interface != "lo";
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
