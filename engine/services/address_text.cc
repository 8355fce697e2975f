#include "engine/services/address_text.h"

#include <algorithm>
#include <cstring>

#include "engine/commons/platform/socket_headers.h"

namespace kovra {
namespace rtc {

namespace {
using commons::ip::sockaddr_t;

// RFC 6052's well-known NAT64 prefix, 64:ff9b::/96.
constexpr uint8_t kWellKnownPrefix[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
}  // namespace

sockaddr_t addressFromText(const std::string& text, uint16_t port) {
  sockaddr_t out;
  if (text.find(':') != std::string::npos) {
    in6_addr a6;
    if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) {
      out.sin6.sin6_family = AF_INET6;
      out.sin6.sin6_addr = a6;
      out.sin6.sin6_port = htons(port);
    }
  } else if (commons::ip::is_ipv4(text)) {
    in_addr a4;
    if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
      out.sin.sin_family = AF_INET;
      out.sin.sin_addr = a4;
      out.sin.sin_port = htons(port);
    }
  }
  return out;
}

sockaddr_t fitAddressToNetwork(const sockaddr_t& address, bool ipv6Only,
                               const std::vector<uint8_t>* prefix) {
  const size_t prefixLength = prefix != nullptr ? std::min<size_t>(prefix->size(), 12) : 0;
  uint8_t learned[12] = {0};
  if (prefixLength > 0) std::memcpy(learned, prefix->data(), prefixLength);

  if (ipv6Only) {
    if (!address.is_ipv4()) return address.is_ipv6() ? address : sockaddr_t();
    sockaddr_t out;
    out.sin6.sin6_family = AF_INET6;
    out.sin6.sin6_port = address.sin.sin_port;
    uint8_t* bytes = out.sin6.sin6_addr.s6_addr;
    std::memcpy(bytes, prefixLength > 0 ? learned : kWellKnownPrefix, 12);
    std::memcpy(bytes + 12, &address.sin.sin_addr, 4);
    return out;
  }
  if (address.is_ipv4()) return address;
  if (!address.is_ipv6()) return sockaddr_t();
  const uint8_t* bytes = address.sin6.sin6_addr.s6_addr;
  if (std::memcmp(bytes, kMappedPrefix, 12) == 0 || std::memcmp(bytes, kWellKnownPrefix, 12) == 0 ||
      (prefixLength > 0 && std::memcmp(bytes, learned, prefixLength) == 0)) {
    sockaddr_t out;
    out.sin.sin_family = AF_INET;
    out.sin.sin_port = address.sin6.sin6_port;
    std::memcpy(&out.sin.sin_addr, bytes + 12, 4);
    return out;
  }
  return sockaddr_t();
}

std::string convertIpAddress(const sockaddr_t& address, bool ipv6Only,
                             const std::vector<uint8_t>* prefix) {
  const sockaddr_t fitted = fitAddressToNetwork(address, ipv6Only, prefix);
  char text[INET6_ADDRSTRLEN] = {0};
  if (fitted.is_ipv4()) {
    if (inet_ntop(AF_INET, &fitted.sin.sin_addr, text, sizeof(text)) == nullptr) return "";
    return std::string(text) + ":" + std::to_string(fitted.port());
  }
  if (fitted.is_ipv6()) {
    if (inet_ntop(AF_INET6, &fitted.sin6.sin6_addr, text, sizeof(text)) == nullptr) return "";
    return "[" + std::string(text) + "]:" + std::to_string(fitted.port());
  }
  return "";
}

}  // namespace rtc
}  // namespace kovra
