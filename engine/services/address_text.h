// Server addresses as the HTTP services write them into URLs: an address
// from its text, fitted to the current network (NAT64 both ways), and the
// "address:port" text of the result. The policy service, the recording
// client and the report sender share these rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/commons/net/ip.h"

namespace kovra {
namespace rtc {

// A text holding ':' is IPv6; a dotted quad (commons::ip::is_ipv4) is IPv4;
// anything else, or a text that does not parse, gives the empty address.
commons::ip::sockaddr_t addressFromText(const std::string& text, uint16_t port);

// On an IPv6-only network an IPv4 address moves into the learned DNS64
// prefix (copied as far as it goes, the rest zero) or, without one, the
// well-known 64:ff9b::/96; IPv6 stays. Elsewhere IPv4 stays, and an IPv6
// address under the IPv4-mapped prefix, 64:ff9b::/96 or the learned prefix
// (over its length) becomes the IPv4 address of its last four bytes; any
// other IPv6 address is unusable. Unusable: the empty address. The port is
// kept.
commons::ip::sockaddr_t fitAddressToNetwork(const commons::ip::sockaddr_t& address,
                                            bool ipv6Only, const std::vector<uint8_t>* prefix);

// The fitted address as "a.b.c.d:port" or "[v6]:port"; empty when it is
// unusable.
std::string convertIpAddress(const commons::ip::sockaddr_t& address, bool ipv6Only,
                             const std::vector<uint8_t>* prefix);

}  // namespace rtc
}  // namespace kovra
