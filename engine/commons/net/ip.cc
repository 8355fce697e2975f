#include "engine/commons/net/ip.h"

#include <cstdio>
#include <cstring>

namespace kovra {
namespace commons {
namespace ip {

bool is_ipv4(const std::string& text) {
  if (text.empty() || text == "0.0.0.0") return false;
  int dots = 0;
  for (char c : text) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

bool is_ipv6(const std::string& text) { return text.find(':') != std::string::npos; }

sockaddr_t to_address(const std::string& text, uint16_t port) {
  sockaddr_t a;
  if (is_ipv6(text)) {
    a.sin6.sin6_family = AF_INET6;
    a.sin6.sin6_port = htons(port);
    // A text that does not parse leaves the all-zero address.
    if (inet_pton(AF_INET6, text.c_str(), &a.sin6.sin6_addr) != 1)
      std::memset(&a.sin6.sin6_addr, 0, sizeof(a.sin6.sin6_addr));
  } else if (is_ipv4(text)) {
    a.sin.sin_family = AF_INET;
    a.sin.sin_port = htons(port);
    if (inet_pton(AF_INET, text.c_str(), &a.sin.sin_addr) != 1) a.sin.sin_addr.s_addr = 0;
  }
  return a;
}

namespace {
// Standard text of the address part; empty for another family.
std::string ntop(const sockaddr_t& a) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (a.is_ipv4()) {
    if (inet_ntop(AF_INET, &a.sin.sin_addr, text, sizeof(text)) == nullptr) return {};
  } else if (a.is_ipv6()) {
    if (inet_ntop(AF_INET6, &a.sin6.sin6_addr, text, sizeof(text)) == nullptr) return {};
  } else {
    return {};
  }
  return text;
}

bool all_zero(const void* bytes, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}
}  // namespace

std::string to_string(const sockaddr_t& address) {
  if (address.empty()) return {};
  std::string text = ntop(address);
  if (text.empty()) return {};
  char port[8];
  std::snprintf(port, sizeof(port), ":%u", static_cast<unsigned>(address.port()));
  return text + port;
}

std::string address_text(const sockaddr_t& address) {
  if (address.is_ipv4() && all_zero(&address.sin.sin_addr, sizeof(address.sin.sin_addr)))
    return {};
  if (address.is_ipv6() &&
      all_zero(&address.sin6.sin6_addr, sizeof(address.sin6.sin6_addr)))
    return {};
  return ntop(address);
}

std::string normalize(const std::string& text) {
  if (is_ipv4(text)) return text;
  if (is_ipv6(text)) return text.substr(0, text.find('%'));
  return {};
}

}  // namespace ip
}  // namespace commons
}  // namespace kovra
