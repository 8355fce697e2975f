// The control-server selector: the built-in list with its NAT64 twins, the
// order servers are tried in, back-off, answer time-outs and list updates.
#include "engine/transport/zelk_selector.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <set>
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

// Drives a ZelkSelector through the life of a server entry. select takes a server out of the
// available list and puts it in flight, and reportSuccess, reportFailure or checkTimeout brings it
// back, at the front after a success and at the back otherwise. A failure with a non-zero error
// also sets a back-off during which the server can't be selected. Time is moved by advancing the
// steady clock, so no test sleeps. Addresses are compared as text, with the port after the last
// colon.
std::string zelk_selector_text(const sockaddr_t& a) { return commons::ip::to_string(a); }

TEST(ZelkSelectorTest, BuiltInListGivesTheLoopbackHostOnThreePortsWithTwins) {
  ZelkSelector s;
  // One host on three ports gives three IPv4 entries, and a NAT64 twin for each makes six.
  ASSERT_EQ(s.storedCount(), 6u);
  ASSERT_EQ(s.availableCount(), 6u);
  const auto avail = s.available();
  std::set<std::string> hosts;
  std::set<uint16_t> ports;
  size_t v4 = 0;
  for (const auto& server : avail) {
    if (server.address.is_ipv4()) {
      ++v4;
      hosts.insert(commons::ip::address_text(server.address));
      ports.insert(server.address.port());
    } else {
      // Twins sit in the well-known NAT64 prefix.
      ASSERT_TRUE(server.address.is_ipv6());
      EXPECT_TRUE(ZelkSelector::carriedIpv4(server.address, {}));
    }
  }
  EXPECT_EQ(v4, 3u);
  EXPECT_EQ(hosts, (std::set<std::string>{"127.0.0.1"}));
  EXPECT_EQ(ports, (std::set<uint16_t>{8000, 1080, 25000}));

  // Twin first, then its IPv4 server on port 25000; the last entry is on 8000.
  EXPECT_TRUE(avail[0].address.is_ipv6());
  EXPECT_EQ(avail[1].address.port(), 25000);
  EXPECT_EQ(avail[0].address.port(), 25000);
  EXPECT_EQ(avail.back().address.port(), 8000);
  sockaddr_t picked;
  // With true, select hands out IPv4 servers only, so it passes over the twin at index 0 and takes
  // index 1.
  ASSERT_TRUE(s.select(picked, true));
  EXPECT_EQ(zelk_selector_text(picked), zelk_selector_text(avail[1].address));
}

// The port decides first and the host second: all hosts on 25000, then on 1080, then on 8000, and
// within a port from the last host given to the first. The loop ends after nine picks because
// nothing is reported back, so each picked server stays in flight, and the twins are not eligible.
TEST(ZelkSelectorTest, OrderFollowsLastHostLastPortFirst) {
  ZelkSelector s;
  s.updateServerList(std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"});
  std::vector<std::string> order;
  sockaddr_t a;
  while (s.select(a, true)) order.push_back(zelk_selector_text(a));
  const std::vector<std::string> expected = {
      "127.0.0.3:25000", "127.0.0.2:25000", "127.0.0.1:25000", "127.0.0.3:1080", "127.0.0.2:1080",
      "127.0.0.1:1080",  "127.0.0.3:8000",  "127.0.0.2:8000",  "127.0.0.1:8000"};
  EXPECT_EQ(order, expected);
}

TEST(ZelkSelectorTest, LearnedPrefixShapesTheTwins) {
  std::vector<uint8_t> prefix = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0};
  // The selector calls back for the prefix, and the lambda refers to the local vector, which
  // therefore has to be declared before the selector and outlive it.
  ZelkSelector s([&] { return prefix; });
  s.clear();
  s.updateServerList2({{"127.0.0.9", 4000}});
  const auto avail = s.available();
  ASSERT_EQ(avail.size(), 2u);
  EXPECT_EQ(zelk_selector_text(avail[0].address), "2001:db8::7f00:9:4000");
  // An IPv6 server carrying IPv4 gets an IPv4 twin.
  s.clear();
  // The last 32 bits, 0a00:0001, are 10.0.0.1. The well-known prefix is recognised even though a
  // different one was learned.
  s.updateServerList2({{"64:ff9b::a00:1", 5000}});
  ASSERT_EQ(s.storedCount(), 2u);
  EXPECT_EQ(zelk_selector_text(s.available()[0].address), "10.0.0.1:5000");
  // A native IPv6 server has none.
  s.clear();
  // 2001:db9 matches neither the learned 2001:db8 prefix nor the well-known one, so no IPv4
  // address is read out of it.
  s.updateServerList2({{"2001:db9::1", 5000}});
  EXPECT_EQ(s.storedCount(), 1u);
}

TEST(ZelkSelectorTest, BackoffDoublesUpToThirtySecondsUntilASuccess) {
  ZelkSelector s;
  s.clear();
  s.updateServerList2({{"127.0.0.1", 8000}});
  // Each failure in a row doubles the wait: 4000, 8000, 16000, and then 32000 is cut to 30000,
  // where it stays.
  const std::vector<uint32_t> expected = {4000, 8000, 16000, 30000, 30000};
  for (uint32_t backoff : expected) {
    sockaddr_t a;
    ASSERT_TRUE(s.select(a, true));
    // Backed off: cannot be handed out again until the period has passed.
    s.reportFailure(a, 7);
    const auto avail = s.available();
    ASSERT_FALSE(avail.empty());
    EXPECT_EQ(avail.back().backoff, backoff);
    sockaddr_t again;
    // The IPv6 twin may still be listed, but a call with true can't return it, so the backed-off
    // server is the only candidate.
    EXPECT_FALSE(s.select(again, true));
    commons::advance_steady_clock_for_testing(backoff + 1);
  }
  // After a success every failure backs off 4 s.
  sockaddr_t a;
  ASSERT_TRUE(s.select(a, true));
  // The success also returns the server to the list, without which the select in the loop below
  // would find nothing. The succeeded mark outlives later failures, so the wait stays at 4000 and
  // doesn't double.
  s.reportSuccess(a);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(s.select(a, true));
    s.reportFailure(a, 3);
    EXPECT_EQ(s.available().back().backoff, 4000u);
    EXPECT_TRUE(s.available().back().succeeded);
    commons::advance_steady_clock_for_testing(4001);
  }
}

TEST(ZelkSelectorTest, SuccessGoesFrontFailureBackUnknownIgnored) {
  ZelkSelector s;
  s.updateServerList(std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"});
  sockaddr_t first, second;
  ASSERT_TRUE(s.select(first, true));
  ASSERT_TRUE(s.select(second, true));
  s.reportSuccess(first);
  EXPECT_EQ(zelk_selector_text(s.available().front().address), zelk_selector_text(first));
  s.reportFailure(second, 0);  // error 0: no back-off
  EXPECT_EQ(zelk_selector_text(s.available().back().address), zelk_selector_text(second));
  EXPECT_EQ(s.available().back().time, 0u);
  const size_t before = s.availableCount();
  // This address was never handed out. Reports for it must neither add an entry nor disturb the
  // ones in the list.
  s.reportFailure(to_address("127.9.9.9", 1), 5);
  s.reportSuccess(to_address("127.9.9.9", 1));
  EXPECT_EQ(s.availableCount(), before);
  EXPECT_EQ(s.inFlightCount(), 0u);
}

TEST(ZelkSelectorTest, TimedOutServerReturnsWithoutBackoff) {
  ZelkSelector s;
  s.clear();
  s.updateServerList2({{"127.0.0.1", 8000}, {"127.0.0.2", 8000}});
  sockaddr_t a, b;
  ASSERT_TRUE(s.select(a, true));
  commons::advance_steady_clock_for_testing(1000);
  ASSERT_TRUE(s.select(b, true));
  std::list<sockaddr_t> out;
  // The first server has waited 1000 ms here and stays. After the next step it has waited 2000,
  // and an age equal to the limit must count as timed out, while the second server is only at
  // 1000.
  EXPECT_EQ(s.checkTimeout(2000, &out), 0);
  commons::advance_steady_clock_for_testing(1000);
  EXPECT_EQ(s.checkTimeout(2000, &out), 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(zelk_selector_text(out.front()), zelk_selector_text(a));
  EXPECT_EQ(s.inFlightCount(), 1u);
  // The timed-out server is at the back and can be handed out at once.
  EXPECT_EQ(zelk_selector_text(s.available().back().address), zelk_selector_text(a));
  EXPECT_EQ(s.available().back().backoff, 0u);
  s.clear();
  s.updateServerList2({{"127.0.0.1", 8000}});
  ASSERT_TRUE(s.select(a, true));
  commons::advance_steady_clock_for_testing(2000);
  // The result 1 also shows that clear drops servers in flight: the second server from above would
  // by now be 3000 ms old and make it 2. The output list is optional.
  EXPECT_EQ(s.checkTimeout(2000), 1);
  EXPECT_TRUE(s.select(b, true));
}

TEST(ZelkSelectorTest, WrongFamilyOnlyLogsListSize) {
  fakes::scoped_log_recorder rec;
  ZelkSelector s;
  s.clear();
  // Both are native IPv6 addresses without twins, hence exactly 2 in the logged list size.
  s.updateServerList2({{"2001:db8::1", 8000}, {"2001:db8::2", 8000}});
  sockaddr_t a;
  EXPECT_FALSE(s.select(a, true));
  EXPECT_EQ(rec->count_containing("[zelk] No available ZELK can be selected. 2 in list"), 1u);
  EXPECT_TRUE(s.select(a, false));
  EXPECT_TRUE(a.is_ipv6());
}

TEST(ZelkSelectorTest, DnsAnswersAreCutOrTopped) {
  ZelkSelector s;
  s.updateServerList(
      std::vector<std::string>{"127.1.0.1", "127.1.0.2", "127.1.0.3", "127.1.0.4", "bogus"});
  std::set<std::string> hosts;
  for (const auto& server : s.available())
    if (server.address.is_ipv4()) hosts.insert(commons::ip::address_text(server.address));
  // Four usable addresses are cut to three and "bogus" is dropped. Which three remain is not
  // fixed, so only the common start of the text is checked.
  EXPECT_EQ(hosts.size(), 3u);
  for (const auto& h : hosts) EXPECT_EQ(h.rfind("127.1.0.", 0), 0u);

  // Two addresses keep one host of the previous list (twins count as the same host).
  const std::set<std::string> previous = hosts;
  s.updateServerList(std::vector<std::string>{"127.2.0.1", "127.2.0.2"});
  std::set<std::string> now;
  for (const auto& server : s.available())
    if (server.address.is_ipv4()) now.insert(commons::ip::address_text(server.address));
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(now.count("127.2.0.1"), 1u);
  EXPECT_EQ(now.count("127.2.0.2"), 1u);
  size_t kept = 0;
  for (const auto& h : now) kept += previous.count(h);
  EXPECT_EQ(kept, 1u);
  // Three hosts, three ports, and an IPv4 and an IPv6 entry for each: 3 * 3 * 2 = 18.
  EXPECT_EQ(s.storedCount(), 18u);
}

TEST(ZelkSelectorTest, ConfiguredPortStaysOnThatPort) {
  ZelkSelector s;
  s.clear();
  s.updateServerList2({{"127.0.0.1", 9999}, {"127.0.0.2", 9999}});
  for (const auto& server : s.available()) EXPECT_EQ(server.address.port(), 9999);
  // Two servers and their twins. Spreading over the three built-in ports, as updateServerList
  // does, would give 12.
  EXPECT_EQ(s.storedCount(), 4u);
}

TEST(ZelkSelectorTest, CandidateHelpers) {
  std::set<std::string> known;
  std::vector<std::string> out;
  // True means the address was new and usable, and it goes into both the set and the list. A
  // repeat, the unspecified address and a host name are turned away.
  EXPECT_TRUE(ZelkSelector::addCandidate("1.2.3.4", known, out));
  EXPECT_FALSE(ZelkSelector::addCandidate("1.2.3.4", known, out));
  EXPECT_FALSE(ZelkSelector::addCandidate("0.0.0.0", known, out));
  EXPECT_FALSE(ZelkSelector::addCandidate("host.example", known, out));
  EXPECT_TRUE(ZelkSelector::addCandidate("::1", known, out));
  std::vector<std::string> picked;
  ZelkSelector::selectCandidates(out, picked, 0);
  EXPECT_TRUE(picked.empty());
  ZelkSelector::selectCandidates(out, picked, 5);
  // Asking for more than there are returns them all. Sets are compared because the order of the
  // picks is not part of the contract.
  EXPECT_EQ(std::set<std::string>(picked.begin(), picked.end()),
            std::set<std::string>(out.begin(), out.end()));
  // The host text decides before the port: "ab" sorts before "abc" although its port is higher.
  // Ports count only between equal hosts.
  EXPECT_TRUE((ZelkSelector::Server2{"ab", 1} < ZelkSelector::Server2{"abc", 0}));
  EXPECT_TRUE((ZelkSelector::Server2{"ab", 1} < ZelkSelector::Server2{"ab", 2}));
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
