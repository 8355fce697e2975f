// DNS servers of the system resolver, read from its configuration file the
// way the C library's resolver reads them.
#pragma once

#include <string>
#include <vector>

namespace kovra {
namespace commons {
namespace network {

constexpr const char kResolvConfPath[] = "/etc/resolv.conf";
// The resolver uses at most this many name servers; later lines are ignored.
constexpr size_t kMaxNameServers = 3;

// The texts of the "nameserver" lines of the file (at most kMaxNameServers):
// the IPv4 ones when ipv4, else the IPv6 ones (without a zone suffix).
// Malformed lines are skipped; a missing file gives an empty list.
std::vector<std::string> read_dns_servers(const std::string& path, bool ipv4);

}  // namespace network
}  // namespace commons
}  // namespace kovra
