// Socket addresses and their text forms, as every socket, server list and log
// line of the base library carries and prints them.
#pragma once

#include <cstdint>
#include <string>

#include "engine/commons/platform/socket_headers.h"

namespace kovra {
namespace commons {
namespace ip {

// A socket address large enough for IPv6. Zero-filled on construction (family
// AF_UNSPEC: the "empty address").
union sockaddr_t {
  struct sockaddr sa;
  struct sockaddr_in sin;
  struct sockaddr_in6 sin6;

  sockaddr_t() : sin6() {}

  int family() const { return sa.sa_family; }
  bool is_ipv4() const { return sa.sa_family == AF_INET; }
  bool is_ipv6() const { return sa.sa_family == AF_INET6; }
  bool empty() const { return !is_ipv4() && !is_ipv6(); }
  // Address length for system calls: 16 for IPv4, 28 for IPv6, 0 otherwise.
  socklen_t length() const {
    return is_ipv4()   ? static_cast<socklen_t>(sizeof(sockaddr_in))
           : is_ipv6() ? static_cast<socklen_t>(sizeof(sockaddr_in6))
                       : 0;
  }
  // Port in host byte order (0 for an empty address).
  uint16_t port() const {
    return is_ipv4() ? ntohs(sin.sin_port) : is_ipv6() ? ntohs(sin6.sin6_port) : 0;
  }
  void set_port(uint16_t host_port) {
    if (is_ipv4()) sin.sin_port = htons(host_port);
    else if (is_ipv6()) sin6.sin6_port = htons(host_port);
  }
  struct sockaddr* get() { return &sa; }
  const struct sockaddr* get() const { return &sa; }
};

// Not empty, not "0.0.0.0", only ASCII digits and dots, exactly three dots.
// The numbers are not range-checked (999.1.1.1 passes).
bool is_ipv4(const std::string& text);
// Contains ':'.
bool is_ipv6(const std::string& text);
// Text with ':' gives IPv6 (all-zero address when it does not parse); a text
// passing is_ipv4 gives IPv4 (0.0.0.0 when it does not parse); anything else
// gives the empty address. The port is stored in network byte order.
sockaddr_t to_address(const std::string& text, uint16_t port);
// "address:port" (IPv6 without brackets); empty unless IPv4 or IPv6.
std::string to_string(const sockaddr_t& address);
// The address alone; empty for an all-zero address or another family.
std::string address_text(const sockaddr_t& address);
// IPv4 text as it is, IPv6 text without its zone ("%..."), otherwise empty.
std::string normalize(const std::string& text);

}  // namespace ip
}  // namespace commons
}  // namespace kovra
