/*
 * Turns the kernel's text route tables into route_entry records, one line at a time. Each line is
 * split at whitespace, its fields go through strict parsers that report failure instead of
 * guessing, and a line with one bad field is dropped whole. Both readers append to the caller's
 * vector and share its size limit; read_system_routes runs them on one vector, IPv4 first.
 */
#include "engine/commons/platform/linux/route_table.h"

#include <net/if.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace kovra {
namespace commons {
namespace network {

namespace {

// The kernel's tables are small; this only keeps a runaway file from
// exhausting memory.
constexpr size_t kMaxRoutes = 100000;

// Gives -1 for anything but a hex digit, so callers test the sign before they shift the result
// into a value.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly 1 to 8 hexadecimal digits.
bool parse_hex32(const std::string& token, uint32_t& value) {
  // Eight digits fill 32 bits, so no digit is shifted out at the top.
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

// Ten digits at most keep the 64-bit sum from overflowing, so the range check can wait until the
// end: 4294967295 passes, 4294967296 fails. On failure value is left untouched.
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

// IFNAMSIZ counts the terminating null, so a name of exactly that length is already too long.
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

// Counts the one bits from the top down to the first zero: 0xFFFFFF00 gives 24, 0 gives 0. Testing
// bits < 32 first keeps the shift in range for a full mask.
int count_prefix_bits(uint32_t host_order_mask) {
  int bits = 0;
  while (bits < 32 && (host_order_mask & (0x80000000u >> bits)) != 0) ++bits;
  return bits;
}

}  // namespace

bool read_ipv4_routes(const std::string& path, std::vector<route_entry>& routes) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  bool header = true;
  // The limit counts what routes held on entry too, so the second table gets only the room the
  // first one left.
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
    // Stored without a byte swap: on a little-endian machine "0101A8C0" becomes the bytes C0 A8 01
    // 01, which is 192.168.1.1.
    route.destination.sin.sin_addr.s_addr = destination;
    route.gateway.sin.sin_family = AF_INET;
    route.gateway.sin.sin_addr.s_addr = gateway;
    // The count starts at the top bit, so the mask needs host order: on a little-endian machine
    // "00FFFFFF" turns into 0xFFFFFF00, a length of 24.
    route.prefix_length = count_prefix_bits(ntohl(mask));
    routes.push_back(route);
  }
  return true;
}

// Both results are stored before they are combined, so a missing IPv4 table does not keep the IPv6
// one from being read.
bool read_system_routes(std::vector<route_entry>& routes) {
  bool ipv4 = read_ipv4_routes(kIpv4RoutePath, routes);
  bool ipv6 = read_ipv6_routes(kIpv6RoutePath, routes);
  return ipv4 || ipv6;
}

bool read_ipv6_routes(const std::string& path, std::vector<route_entry>& routes) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  // This table has no header line, so the first line is already a route.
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
    // The prefix lengths and the metric are hex here, unlike the decimal IPv4 metric: "40" means
    // 64 and "80" means 128. The source fields are checked for form but not kept.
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

}  // namespace network
}  // namespace commons
}  // namespace kovra
