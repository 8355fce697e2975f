// The media edge selector: answer order, disabling and recycling, failure
// types, NAT64 addresses on IPv6-only networks and the join time-out check
// on the driven clock.
#include "engine/transport/zel_selector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/net/ip.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace rtc {
namespace {

using commons::ip::sockaddr_t;
using commons::ip::to_address;
using protocol::zel_address_info;

std::string text(const sockaddr_t& a) { return commons::ip::to_string(a); }

zel_address_info server(const std::string& host, uint16_t port = 4001) {
  return zel_address_info(host, port, "ticket-" + host);
}

std::vector<std::string> hosts(const std::vector<ZelSelector::Server>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(text(s.address));
  return out;
}

// Selects once and returns "address" (empty when nothing was selected).
std::string pick(ZelSelector& s, bool wantIpv4 = true, std::string* ticket = nullptr) {
  sockaddr_t a;
  std::string t;
  if (!s.select(a, t, wantIpv4)) return std::string();
  if (ticket) *ticket = t;
  return text(a);
}

// The steady clock moves on between a hand-out and the next look at the
// same server (a server handed out "now" is not offered again in the same ms).
void tick() { commons::advance_steady_clock_for_testing(1); }

TEST(ZelSelectorTest, AnswerOrderAndASecondAnswerAddsOnlyNewServersAtTheFront) {
  fakes::scoped_log_recorder logs;
  ZelSelector s;
  s.updateZelList({server("127.0.0.11"), server("127.0.0.12"), server("127.0.0.13")});
  EXPECT_EQ(hosts(s.available()),
            (std::vector<std::string>{"127.0.0.11:4001", "127.0.0.12:4001", "127.0.0.13:4001"}));
  s.updateZelList({server("127.0.0.13"), server("127.0.0.14")});
  EXPECT_EQ(hosts(s.available()),
            (std::vector<std::string>{"127.0.0.14:4001", "127.0.0.11:4001", "127.0.0.12:4001",
                                      "127.0.0.13:4001"}));
  EXPECT_EQ(s.storedCount(), 4u);
  EXPECT_EQ(logs->count("[zel] added server: 127.0.0.14:4001"), 1u);
  EXPECT_EQ(logs->count("[zel] added server: 127.0.0.13:4001"), 1u);

  std::string ticket;
  EXPECT_EQ(pick(s, true, &ticket), "127.0.0.14:4001");
  EXPECT_EQ(ticket, "ticket-127.0.0.14");
  EXPECT_EQ(logs->count("[zel] selected: 127.0.0.14:4001"), 1u);
  EXPECT_TRUE(s.isInuse(to_address("127.0.0.14", 4001)));
  EXPECT_FALSE(s.isInuse(to_address("127.0.0.14", 4002)));
  // A server in use named again stays in use.
  s.updateZelList({server("127.0.0.14")});
  EXPECT_EQ(s.inUseCount(), 1u);
  EXPECT_EQ(s.availableCount(), 3u);
  s.updateZelList({});
  EXPECT_EQ(s.storedCount(), 4u);
}

TEST(ZelSelectorTest, JoinFailureDisablesUntilAnAnswerNamesTheServerAgain) {
  fakes::scoped_log_recorder logs;
  ZelSelector s;
  s.updateZelList({server("127.0.0.11"), server("127.0.0.12")});
  ASSERT_EQ(pick(s), "127.0.0.11:4001");
  s.reportFailure(to_address("127.0.0.11", 4001), ZelSelector::kJoinFailed);
  EXPECT_EQ(logs->count("[zel] ZEL 127.0.0.11:4001 is disabled due to failing to join"), 1u);
  EXPECT_EQ(hosts(s.disabled()), std::vector<std::string>{"127.0.0.11:4001"});
  tick();
  EXPECT_EQ(pick(s), "127.0.0.12:4001");
  EXPECT_EQ(pick(s), "");  // A stays disabled

  s.updateZelList({server("127.0.0.11")});
  EXPECT_EQ(logs->count("[zel] recycle server: 127.0.0.11:4001"), 1u);
  ASSERT_EQ(s.available().size(), 1u);
  EXPECT_EQ(s.available()[0].time, 0u);
  EXPECT_EQ(s.disabledCount(), 0u);
  EXPECT_EQ(pick(s), "127.0.0.11:4001");
}

TEST(ZelSelectorTest, FailureTypesDecideWhereTheServerGoes) {
  struct Case {
    int type;
    const char* line;  // expected log line, or null
    bool front;        // back to the front of the available list
    bool disabled;
  };
  const Case cases[] = {
      {ZelSelector::kJoinFailed, "[zel] ZEL 127.0.0.11:4001 is disabled due to failing to join",
       false, true},
      {ZelSelector::kShutDown, "[zel] ZEL 127.0.0.11:4001 shuts down", true, false},
      {ZelSelector::kBroken, "[zel] ZEL 127.0.0.11:4001 broken", true, false},
      {ZelSelector::kNetworkDown, "[zel] ZEL 127.0.0.11:4001 broken, network is down", true,
       false},
      {7, nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    fakes::scoped_log_recorder logs;
    ZelSelector s;
    s.updateZelList({server("127.0.0.11"), server("127.0.0.12"), server("127.0.0.13")});
    ASSERT_EQ(pick(s), "127.0.0.11:4001");
    const uint64_t handedOutAt = s.inUse()[0].time;
    s.reportFailure(to_address("127.0.0.11", 4001), c.type);
    if (c.line) {
      EXPECT_EQ(logs->count(c.line), 1u);
    }
    EXPECT_EQ(s.inUseCount(), 0u);
    EXPECT_EQ(s.disabledCount(), c.disabled ? 1u : 0u);
    const auto avail = hosts(s.available());
    if (c.disabled) {
      EXPECT_EQ(avail, (std::vector<std::string>{"127.0.0.12:4001", "127.0.0.13:4001"}));
      EXPECT_EQ(s.disabled()[0].time, handedOutAt);  // time left as it was
    } else if (c.front) {
      EXPECT_EQ(avail.front(), "127.0.0.11:4001");
      EXPECT_EQ(s.available()[0].time, handedOutAt);
      tick();
      EXPECT_EQ(pick(s), "127.0.0.11:4001");  // handed out first again
    } else {
      EXPECT_EQ(avail.back(), "127.0.0.11:4001");
    }
  }
}

TEST(ZelSelectorTest, ReportsForServersNotInUseAreIgnored) {
  fakes::scoped_log_recorder logs;
  ZelSelector s;
  s.updateZelList({server("127.0.0.11")});
  s.reportFailure(to_address("127.0.0.11", 4001), ZelSelector::kJoinFailed);
  EXPECT_EQ(logs->count("[zel] reportFailure: cannot find in inuse list: 127.0.0.11:4001",
                        commons::LOG_WARN),
            1u);
  EXPECT_EQ(s.availableCount(), 1u);
  EXPECT_EQ(s.disabledCount(), 0u);
  ASSERT_EQ(pick(s), "127.0.0.11:4001");
  s.reportSuccess(to_address("127.0.0.11", 4001));
  EXPECT_EQ(s.inUseCount(), 1u);  // success leaves it in use
}

TEST(ZelSelectorTest, Ipv6OnlyNetworkReachesIpv4ServersThroughNat64) {
  struct Case {
    std::vector<uint8_t> prefix;
    const char* expected;
  };
  const Case cases[] = {
      {{}, "64:ff9b::c000:201:4001"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0x64, 0, 0, 0, 0, 0, 0}, "2001:db8:64::c000:201:4001"},
      // Only the first 12 bytes of a longer prefix count.
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0xaa, 0xbb}, "2001:db8::c000:201:4001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    ZelSelector s([&c] { return c.prefix; });
    s.updateZelList({server("not-an-address"), server("192.0.2.1")});
    sockaddr_t a;
    std::string ticket;
    ASSERT_TRUE(s.select(a, ticket, false));
    ASSERT_TRUE(a.is_ipv6());
    EXPECT_EQ(text(a), c.expected);
    EXPECT_EQ(a.port(), 4001);
    EXPECT_EQ(ticket, "ticket-192.0.2.1");
    // The link knows its server by the NAT64 address; the selector does too.
    EXPECT_TRUE(s.isInuse(a));
    EXPECT_TRUE(s.timedout(a, s.inUse()[0].time + 2000, 2000, false));
    s.reportFailure(a, ZelSelector::kJoinFailed);
    EXPECT_EQ(s.disabledCount(), 1u);
    // The address of no family is never handed out.
    EXPECT_FALSE(s.select(a, ticket, false));
  }
}

TEST(ZelSelectorTest, FamilyRules) {
  ZelSelector s;
  s.updateZelList({server("::1"), server("fe80::1")});
  sockaddr_t a;
  std::string ticket;
  EXPECT_FALSE(s.select(a, ticket, true));  // want IPv4, only IPv6 servers
  ASSERT_TRUE(s.select(a, ticket, false));  // native IPv6 as it is
  EXPECT_EQ(text(a), "::1:4001");

  ZelSelector mixed;
  mixed.updateZelList({server("::1"), server("127.0.0.11")});
  EXPECT_EQ(pick(mixed, true), "127.0.0.11:4001");  // IPv6 passed over
  EXPECT_EQ(mixed.availableCount(), 1u);
}

TEST(ZelSelectorTest, EmptyListAndServersInTheirWaitAreNotSelected) {
  fakes::scoped_log_recorder logs;
  ZelSelector s;
  EXPECT_EQ(pick(s), "");
  EXPECT_EQ(logs->count("[zel] No available zel can be selected. 0 in list"), 1u);

  s.updateZelList({server("127.0.0.11")});
  // A server given back within the millisecond it was handed out has a time
  // that is not earlier than now, so it waits. Retried until hand-out, report
  // and the next select fall into one millisecond.
  bool waited = false;
  for (int attempt = 0; attempt < 50 && !waited; ++attempt) {
    tick();
    ASSERT_EQ(pick(s), "127.0.0.11:4001");
    s.reportFailure(to_address("127.0.0.11", 4001), ZelSelector::kBroken);
    const uint64_t handedOutAt = s.available()[0].time;
    sockaddr_t a;
    std::string ticket;
    const bool selected = s.select(a, ticket, true);
    if (!selected) {
      waited = true;
    } else {
      EXPECT_GT(s.inUse()[0].time, handedOutAt);
      s.reportFailure(a, ZelSelector::kBroken);
    }
  }
  ASSERT_TRUE(waited);
  EXPECT_GE(logs->count_containing("[zel] 127.0.0.11:4001 not selected, ts="), 1u);
  EXPECT_GE(logs->count("[zel] No available zel can be selected. 1 in list"), 1u);
  tick();
  EXPECT_EQ(pick(s), "127.0.0.11:4001");
}

TEST(ZelSelectorTest, TimedoutWithResetFiresOncePerPeriod) {
  ZelSelector s;
  s.updateZelList({server("127.0.0.11"), server("127.0.0.12")});
  const sockaddr_t a = to_address("127.0.0.11", 4001);
  EXPECT_FALSE(s.timedout(a, commons::steady_ms() + 5000, 2000, true));  // not in use
  ASSERT_EQ(pick(s), "127.0.0.11:4001");
  const uint64_t start = s.inUse()[0].time;

  EXPECT_FALSE(s.timedout(a, start + 1999, 2000, true));
  EXPECT_FALSE(s.timedout(a, start - 5, 2000, true));  // a now before the hand-out

  // The join timer's view: each second, the clock moves and it checks again.
  int fired = 0;
  for (int second = 1; second <= 6; ++second) {
    commons::advance_steady_clock_for_testing(1000);
    if (s.timedout(a, commons::steady_ms(), 2000, true)) ++fired;
  }
  EXPECT_EQ(fired, 3);  // at 2 s, 4 s and 6 s

  // Without reset it keeps answering true.
  const uint64_t now = commons::steady_ms() + 2000;
  EXPECT_TRUE(s.timedout(a, now, 2000, false));
  EXPECT_TRUE(s.timedout(a, now, 2000, false));
}

TEST(ZelSelectorTest, RecycleAllAndClearAll) {
  ZelSelector s;
  s.updateZelList({server("127.0.0.11"), server("127.0.0.12"), server("127.0.0.13")});
  ASSERT_EQ(pick(s), "127.0.0.11:4001");
  ASSERT_EQ(pick(s), "127.0.0.12:4001");
  s.reportFailure(to_address("127.0.0.11", 4001), ZelSelector::kJoinFailed);
  s.recycleAll();
  EXPECT_EQ(s.availableCount(), 3u);
  EXPECT_EQ(s.inUseCount(), 0u);
  EXPECT_EQ(s.disabledCount(), 0u);
  s.clearAll();
  EXPECT_EQ(s.storedCount(), 0u);
  EXPECT_EQ(s.availableCount(), 0u);
  EXPECT_FALSE(s.isInuse(to_address("127.0.0.12", 4001)));
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
