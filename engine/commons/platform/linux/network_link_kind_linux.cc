// Linux: an interface's kind from sysfs.
#include <net/if.h>
#include <sys/stat.h>

#include "engine/commons/net/network_link_kind.h"

namespace kovra {
namespace commons {
namespace network {

namespace {
bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// A name that can only point at one entry of the directory.
bool plain_interface_name(const std::string& name) {
  return !name.empty() && name.size() < IFNAMSIZ && name.find('/') == std::string::npos &&
         name != "." && name != "..";
}
}  // namespace

link_kind interface_link_kind(const std::string& name, const std::string& root) {
  if (!plain_interface_name(name)) return link_kind::unknown;
  const std::string base = root + "/" + name;
  if (!exists(base)) return link_kind::unknown;
  // Older drivers show only the wireless-extensions entry, cfg80211 ones
  // always the phy link.
  if (exists(base + "/wireless") || exists(base + "/phy80211")) return link_kind::wireless;
  return link_kind::wired;
}

}  // namespace network
}  // namespace commons
}  // namespace kovra
