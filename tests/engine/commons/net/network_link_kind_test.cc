// The kind of the primary link (from sysfs) and the network type it turns a
// connected network into.
#include "engine/commons/net/network_link_kind.h"

#include <sys/stat.h>

#include <string>

#include "engine/commons/net/network_info.h"
#include "gtest/gtest.h"
#include "tests/fakes/engine_test_support.h"

namespace kovra {
namespace commons {
namespace network {
namespace {

TEST(NetworkLinkKindTest, SysfsTellsWirelessFromWiredAdapters) {
  fakes::scratch_dir root;
  ASSERT_TRUE(root.valid());
  for (const char* dir : {"/eth0", "/wlan0", "/wlan0/wireless", "/wlp2s0", "/wlp2s0/phy80211",
                          "/tun0", "/br0"}) {
    ASSERT_EQ(::mkdir((root.path() + dir).c_str(), 0755), 0) << dir;
  }
  const struct {
    const char* name;
    link_kind kind;
  } cases[] = {
      {"eth0", link_kind::wired},      {"wlan0", link_kind::wireless},
      {"wlp2s0", link_kind::wireless}, {"tun0", link_kind::wired},
      {"br0", link_kind::wired},       {"missing0", link_kind::unknown},
      {"", link_kind::unknown},        {"..", link_kind::unknown},
      {".", link_kind::unknown},       {"wlan0/wireless", link_kind::unknown},
      {"a-name-far-too-long-for-an-interface", link_kind::unknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(interface_link_kind(c.name, root.path()), c.kind) << c.name;
}

TEST(NetworkLinkKindTest, ClassificationOfTheNetworkType) {
  const struct {
    int32_t platform;
    link_kind kind;
    bool identity;
    int32_t type;
  } cases[] = {
      {NETWORK_WIFI, link_kind::wired, false, NETWORK_LAN},
      {NETWORK_WIFI, link_kind::wireless, false, NETWORK_WIFI},
      {NETWORK_WIFI, link_kind::unknown, false, NETWORK_WIFI},
      // A known access point wins over the routing table.
      {NETWORK_WIFI, link_kind::wired, true, NETWORK_WIFI},
      // Nothing connected stays as it is.
      {NETWORK_DISCONNECTED, link_kind::wired, false, NETWORK_DISCONNECTED},
      {NETWORK_DISCONNECTED, link_kind::wireless, true, NETWORK_DISCONNECTED},
      {NETWORK_UNKNOWN, link_kind::wireless, false, NETWORK_UNKNOWN},
      {NETWORK_LAN, link_kind::wireless, false, NETWORK_LAN},
      {NETWORK_MOBILE_4G, link_kind::wired, false, NETWORK_MOBILE_4G},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_network_type(c.platform, c.kind, c.identity), c.type)
        << c.platform << "/" << static_cast<int>(c.kind) << "/" << c.identity;
  }
}

TEST(NetworkLinkKindTest, ThePrimaryLinkIsTheDefaultRoutesInterface) {
  std::string name;
  const link_kind kind = primary_link_kind(&name);
  if (name.empty()) {
    EXPECT_EQ(kind, link_kind::unknown);
  } else {
    EXPECT_EQ(kind, interface_link_kind(name));
    struct stat info;
    EXPECT_EQ(::stat(("/sys/class/net/" + name).c_str(), &info) == 0, kind != link_kind::unknown);
  }
}

}  // namespace
}  // namespace network
}  // namespace commons
}  // namespace kovra
