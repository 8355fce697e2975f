// The login details map: which keys are sent and with what texts.
#include "engine/transport/zel_login_details.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kovra {
namespace rtc {
namespace protocol {
namespace {

TEST(ZelLoginDetailsTest, FullSetOfDetails) {
  LoginDetailsInput in;
  in.version = "2.9.1";
  in.networkType = 2;
  in.deviceId = "dev";
  in.localAddress = "192.168.1.20";
  in.sessionId = "SESSION";
  in.bitrateLimit = 800;
  in.streamFlags = 7;
  in.channelProfile = 1;
  in.clientRole = 1;
  in.dualStreamMode = true;
  in.channelName = "room";
  in.info = "info text";
  in.roleKey = "key";

  // Key 12 is the mode text: profile 1 with role 1 and dual stream on gives "3". The whole map is
  // compared, so an extra key fails the test just as a missing or changed one does.
  const std::map<uint32_t, std::string> want = {
      {1, "2.9.1"}, {2, "WIFI"},  {3, "dev"},  {4, "192.168.1.20"},        {5, "SESSION"},
      {10, "{\"bitrateLimit\":800}"}, {11, "7"}, {12, "3"}, {13, "8"}, {14, "room"},
      {15, "info text"}, {17, "key"},
  };
  EXPECT_EQ(buildLoginDetails(in), want);
}

TEST(ZelLoginDetailsTest, OptionalDetailsAreLeftOut) {
  LoginDetailsInput in;  // network unknown, no address, no limit, no role key
  // A negative limit counts as no limit: key 10 must be absent, not sent with -5 in its JSON.
  in.bitrateLimit = -5;
  const auto d = buildLoginDetails(in);
  for (uint32_t key : {2u, 4u, 10u, 17u}) EXPECT_EQ(d.count(key), 0u) << key;
  // These keys go out even though this input sets none of their fields, so a missing value does
  // not drop them.
  for (uint32_t key : {1u, 3u, 5u, 11u, 12u, 13u, 14u, 15u}) EXPECT_EQ(d.count(key), 1u) << key;
  EXPECT_EQ(d.at(11), "0");
  EXPECT_EQ(d.at(12), "0");
}

TEST(ZelLoginDetailsTest, NetworkTypeTexts) {
  // Codes 6 and -2 share one text, so a value outside 0 to 5 still yields a string.
  const std::map<int, std::string> rows = {
      {0, "DISCONNECTED"}, {1, "LAN"}, {2, "WIFI"}, {3, "2G"},
      {4, "3G"}, {5, "4G"}, {6, "NETWORK_UNKOWN"}, {-2, "NETWORK_UNKOWN"},
  };
  for (const auto& r : rows) EXPECT_EQ(loginNetworkTypeText(r.first), r.second) << r.first;
}

TEST(ZelLoginDetailsTest, ModeTexts) {
  struct Row {
    int profile;
    int role;
    bool dual;
    const char* want;
  };
  // Only profile 1 looks at role and dual stream: the role gives 1 or 2, and dual stream adds 2,
  // so role 2 with dual gives "4". Profiles 0 and 2 stay at "0".
  const Row rows[] = {
      {0, 1, false, "0"}, {0, 2, true, "0"},  {2, 1, true, "0"},  {1, 1, false, "1"},
      {1, 1, true, "3"},  {1, 2, false, "2"}, {1, 2, true, "4"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(loginModeText(r.profile, r.role, r.dual), r.want)
        << r.profile << "/" << r.role << "/" << r.dual;
  }
}

}  // namespace
}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
