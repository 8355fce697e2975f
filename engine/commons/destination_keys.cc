#include "engine/commons/destination_keys.h"

#include <cstring>

namespace kovra {
namespace commons {

namespace {
bool key_ends_with(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}
}  // namespace

bool is_destination_key(const std::string& key) {
  // The engine's own names for server lists, ports and addresses, and the
  // names services use for their addresses.
  static const char* const kSuffixes[] = {"_list", "_list2", "_port", "_server", "_servers",
                                          "_url", "_urls", "_address", "_host", "_proxy"};
  if (key.compare(0, 4, "rtc.") != 0 && key.compare(0, 4, "che.") != 0) return false;
  // The stream player fetches whatever http URL the page names.
  if (key == "rtc.udp_port_range" || key == "rtc.api.video.start_play_stream") return true;
  if (key.find("proxy") != std::string::npos || key.find("url") != std::string::npos) return true;
  for (const char* suffix : kSuffixes)
    if (key_ends_with(key, suffix)) return true;
  return false;
}

}  // namespace commons
}  // namespace kovra
