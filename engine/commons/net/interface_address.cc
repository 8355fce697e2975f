#include "engine/commons/net/interface_address.h"

#include <algorithm>

#include "engine/commons/net/network_info.h"

namespace kovra {
namespace commons {
namespace network {

std::vector<std::string> select_local_addresses(const std::vector<interface_address>& list,
                                                int32_t type) {
  std::vector<std::string> result;
  for (const auto& entry : list) {
    if (entry.loopback || entry.name.compare(0, 2, "lo") == 0) continue;
    std::string text = ip::address_text(entry.address);
    if (text.empty()) continue;
    bool keep = entry.address.is_ipv4()
                    ? ip::is_ipv4(text) && text.compare(0, 8, "127.0.0.") != 0
                    : text != "::1" && text != "0:0:0:0:0:0:0:1";
    if (!keep) continue;
    if (type == NETWORK_UNKNOWN) {
      if (std::find(result.begin(), result.end(), text) == result.end()) result.push_back(text);
    } else if ((type == NETWORK_WIFI) == entry.ethernet) {
      result.push_back(text);
    }
  }
  return result;
}

}  // namespace network
}  // namespace commons
}  // namespace kovra
