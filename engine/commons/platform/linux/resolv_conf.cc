#include "engine/commons/platform/linux/resolv_conf.h"

#include <arpa/inet.h>

#include <fstream>
#include <sstream>

#include "engine/commons/net/ip.h"

namespace kovra {
namespace commons {
namespace network {

namespace {
// Longer lines are not configuration the resolver would accept either.
constexpr size_t kMaxLineLength = 1024;
}  // namespace

std::vector<std::string> read_dns_servers(const std::string& path, bool ipv4) {
  std::vector<std::string> servers;
  std::ifstream in(path);
  if (!in) return servers;
  size_t name_servers = 0;
  std::string line;
  while (name_servers < kMaxNameServers && std::getline(in, line)) {
    if (line.size() > kMaxLineLength) continue;
    // As the resolver reads it: the keyword at the start of the line, then
    // blanks, then the address; comment lines start with '#' or ';'.
    static const std::string kKeyword = "nameserver";
    if (line.compare(0, kKeyword.size(), kKeyword) != 0 || line.size() <= kKeyword.size() ||
        (line[kKeyword.size()] != ' ' && line[kKeyword.size()] != '\t'))
      continue;
    std::istringstream fields(line.substr(kKeyword.size()));
    std::string value;
    if (!(fields >> value)) continue;
    // The resolver skips a server it cannot parse without counting it.
    std::string bare = ip::normalize(value);
    if (bare.find(':') != std::string::npos) {
      struct in6_addr a6;
      if (inet_pton(AF_INET6, bare.c_str(), &a6) != 1) continue;
      ++name_servers;
      char text[INET6_ADDRSTRLEN];
      if (!ipv4 && inet_ntop(AF_INET6, &a6, text, sizeof(text)) != nullptr)
        servers.push_back(text);
    } else {
      struct in_addr a4;
      if (inet_pton(AF_INET, bare.c_str(), &a4) != 1) continue;
      ++name_servers;
      char text[INET_ADDRSTRLEN];
      if (ipv4 && inet_ntop(AF_INET, &a4, text, sizeof(text)) != nullptr &&
          ip::is_ipv4(text))
        servers.push_back(text);
    }
  }
  return servers;
}

}  // namespace network
}  // namespace commons
}  // namespace kovra
