#include "engine/commons/platform/linux/resolv_conf.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/test_paths.h"

namespace kovra {
namespace commons {
namespace network {
namespace {

// Written by tests/fixtures/network/make_network_fixtures.sh.
std::string fixture(const char* name) {
  return std::string(KOVRA_SOURCE_DIR) + "/tests/fixtures/network/" + name;
}

TEST(ResolvConfTest, ReadsNameServersAsTheResolverDoes) {
  // The fixture's first three usable servers are 192.0.2.53, fe80::53%eth0
  // and 198.51.100.53; the indented line, the unparsable one and everything
  // after the third are not used.
  EXPECT_EQ((std::vector<std::string>{"192.0.2.53", "198.51.100.53"}),
            read_dns_servers(fixture("resolv.conf"), true));
  EXPECT_EQ((std::vector<std::string>{"fe80::53"}),
            read_dns_servers(fixture("resolv.conf"), false));
  EXPECT_TRUE(read_dns_servers(fixture("no_such_file"), true).empty());
}

}  // namespace
}  // namespace network
}  // namespace commons
}  // namespace kovra
