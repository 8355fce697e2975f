// The network monitor: snapshots applied and the changes they report, the
// platform snapshot with its wired/Wi-Fi classification, the hand-over of
// platform snapshots to the engine object, the NAT64 prefix (learned from an
// address or discovered through a DNS server on loopback, with the back-off
// of failed lookups on the driven clock), and the ping settings.
#include "engine/rtc/monitors/network_monitor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/net/dns_parser_manager.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/net/network_info.h"
#include "engine/commons/net/network_link_kind.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/loopback_dns_server.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace rtc {
namespace {

using commons::network::network_info_t;

// Keeps the snapshots the monitor hands to the engine object.
class NetworkChangeEngine : public fakes::IdleRtcEngine {
 public:
  // Stores the snapshot without passing it on to a monitor, which lets a test tell the hand-over
  // from the moment a snapshot is applied.
  int notifyNetworkChange(network_info_t&& info) override {
    notified.push_back(std::move(info));
    return 0;
  }
  std::vector<network_info_t> notified;
};

// The has_slots base drops its connections on destruction. Tests declare the receiver after the
// monitor it listens to, so it goes away first and no signal reaches a dead object.
struct ChangeReceiver : sigslot::has_slots<> {
  void onChanged(bool ipv6Changed, int oldType, int newType) {
    changes.push_back({ipv6Changed, oldType, newType});
  }
  void onLearned() { ++learned; }
  struct Change {
    bool ipv6Changed;
    int oldType;
    int newType;
  };
  std::vector<Change> changes;
  int learned = 0;
};

// Has an IPv4 address next to a link-local IPv6 one, so the monitor doesn't treat it as IPv6-only:
// it starts no prefix lookup and ends a running retry series.
network_info_t dualStack(int type = commons::network::NETWORK_WIFI) {
  network_info_t info;
  info.network_type = type;
  info.local_ip4 = "192.168.1.5";
  info.gateway_ip4 = "192.168.1.1";
  info.local_ip6_list = {"fe80::1"};
  info.local_ip6 = "fe80::1";
  return info;
}

// A NAT64 network: no IPv4, a global IPv6 address, Wi-Fi.
network_info_t ipv6Only(const std::string& dnsServer = "") {
  network_info_t info;
  info.network_type = commons::network::NETWORK_WIFI;
  info.local_ip6_list = {"fe80::1", "2001:db8::5"};
  info.local_ip6 = "2001:db8::5";
  info.gateway_ip6 = "fe80::1";
  // Without a server the list keeps its default, for tests that need the IPv6-only state but no
  // answer from a resolver.
  if (!dnsServer.empty()) info.dns_list = {dnsServer};
  return info;
}

// Runs the loop until done() holds or the guard passes; whether done() held.
bool runUntil(commons::event_engine& loop, const std::function<bool()>& done,
              uint64_t guardMs = 5000) {
  // A condition that already holds returns at once, without running the loop or handling any
  // pending event.
  if (done()) return true;
  auto poll = loop.create_timer(
      [&] {
        if (done()) loop.break_loop();
      },
      2, true);
  // Bounds the wait, so a missing answer fails the calling test instead of hanging it.
  auto guard = loop.create_timer([&] { loop.break_loop(); }, guardMs, false);
  guard->schedule(guardMs);
  loop.run();
  // The loop stops in the same way for both timers, so the condition is asked again to tell
  // success from a timeout.
  return done();
}

class NetworkMonitorTest : public ::testing::Test {
 protected:
  NetworkMonitorTest() {
    // The product looks nothing up unless configured; these tests name the
    // well-known discovery name, answered by a resolver on loopback.
    NetworkMonitor::setDns64DiscoveryHost("ipv4only.arpa");
    RtcEngineContextEx c;
    c.appId = "app";
    c.deviceId = "test-device";
    context = std::make_unique<RtcContext>(engine, c);
  }
  // The discovery name is a static setting shared by all monitors, so it is cleared for tests that
  // run later in the same process.
  ~NetworkMonitorTest() override { NetworkMonitor::setDns64DiscoveryHost(""); }

  // The context's own monitor, with the resolver it looks names up with.
  NetworkMonitor& startService() {
    // For tests that need real lookups or the context's parameters. The returned monitor belongs
    // to the context and must not be used after it.
    protocol::CmdStartService start;
    start.dataDir = dir.path();
    start.pluginDir = dir.path();
    context->startService(start);
    context->dnsParserManager()->set_timeout(1000, 1);
    // A known starting point whatever network this host is on.
    context->networkMonitor()->onNetworkChange(dualStack());
    return *context->networkMonitor();
  }

  fakes::scratch_dir dir;
  NetworkChangeEngine engine;
  // Comes after engine and dir so that it is destroyed before them; it holds a reference to the
  // engine and was given the directory's path.
  std::unique_ptr<RtcContext> context;
};

TEST(NetworkTypeNameTest, NamesOfTheNetworkTypes) {
  const struct {
    int type;
    const char* name;
  } cases[] = {{-1, "NETWORK_UNKOWN"}, {0, "DISCONNECTED"}, {1, "LAN"}, {2, "WIFI"},
               {3, "2G"},              {4, "3G"},           {5, "4G"},  {6, "NETWORK_UNKOWN"}};
  // The values just outside 0 to 5 share one fallback name, so logging an unexpected type still
  // yields a usable string.
  for (const auto& c : cases) EXPECT_STREQ(networkTypeName(c.type), c.name) << c.type;
}

TEST_F(NetworkMonitorTest, ChangesOfTypeOrIpv6OnlyStateAreReported) {
  NetworkMonitor monitor(*context, context->eventLoop);
  EXPECT_EQ(monitor.networkType(), -1);
  ChangeReceiver receiver;
  monitor.networkChanged.connect(&receiver, &ChangeReceiver::onChanged);

  // The steps build on each other: each starts from the state the previous one left, so their
  // order matters. A step that reports nothing has zeros as fillers, which are not compared.
  const struct {
    const char* what;
    network_info_t next;
    bool fires;
    bool ipv6Changed;
    int oldType;
    int newType;
  } steps[] = {
      {"first real snapshot", dualStack(), true, false, -1, 2},
      {"same type, same state", dualStack(), false, false, 0, 0},
      {"other addresses only", [] {
         auto i = dualStack();
         i.local_ip4 = "10.1.2.3";
         return i;
       }(), false, false, 0, 0},
      {"Wi-Fi to IPv6-only Wi-Fi", ipv6Only(), true, true, 2, 2},
      {"IPv6-only Wi-Fi to dual-stack LAN", dualStack(1), true, true, 2, 1},
      {"LAN to disconnected", [] {
         network_info_t i;
         i.network_type = 0;
         return i;
       }(), true, false, 1, 0},
  };
  for (const auto& step : steps) {
    receiver.changes.clear();
    // The monitor takes its argument by move, while step.next is still needed for the comparison
    // at the end of the loop.
    network_info_t next = step.next;
    const bool result = monitor.onNetworkChange(std::move(next));
    // The result says whether the IPv6-only state flipped, not whether a change was reported: the
    // first snapshot fires the signal with types -1 and 2 but returns false.
    EXPECT_EQ(result, step.fires && step.ipv6Changed) << step.what;
    ASSERT_EQ(receiver.changes.size(), step.fires ? 1u : 0u) << step.what;
    if (step.fires) {
      EXPECT_EQ(receiver.changes[0].ipv6Changed, step.ipv6Changed) << step.what;
      EXPECT_EQ(receiver.changes[0].oldType, step.oldType) << step.what;
      EXPECT_EQ(receiver.changes[0].newType, step.newType) << step.what;
    }
    EXPECT_EQ(monitor.current().local_ip4, step.next.local_ip4) << step.what;
  }
}

TEST_F(NetworkMonitorTest, AChangeIsLoggedOnceAndARepeatLogsNothing) {
  fakes::scoped_log_recorder log;
  NetworkMonitor monitor(*context, context->eventLoop);
  monitor.onNetworkChange(dualStack());
  // The old type reads as unknown because a new monitor starts at -1. The whole line is compared,
  // so a change to its wording or field order has to be made here as well.
  EXPECT_EQ(log->count("network: 'NETWORK_UNKOWN' -> 'WIFI' ipv4/v6 '192.168.1.5'/'fe80::1' gw "
                       "'192.168.1.1'/'' subtype 0 level 0 ssid '' bssid '' rssi 0 asu 0",
                       commons::LOG_INFO),
            1u);
  const size_t lines = log->size();
  monitor.onNetworkChange(dualStack());
  EXPECT_EQ(log->size(), lines);
}

TEST_F(NetworkMonitorTest, ARepeatedSnapshotStillDropsThePrefix) {
  NetworkMonitor monitor(*context, context->eventLoop);
  monitor.onNetworkChange(dualStack());
  ASSERT_TRUE(monitor.updateIpv6Prefix("64:ff9b::c000:aa"));
  ChangeReceiver receiver;
  monitor.networkChanged.connect(&receiver, &ChangeReceiver::onChanged);
  // Neither the result nor the signal tells that the prefix was lost, so code that depends on it
  // has to ask for it again after every snapshot.
  EXPECT_FALSE(monitor.onNetworkChange(dualStack()));
  EXPECT_TRUE(receiver.changes.empty());
  EXPECT_TRUE(monitor.ipv6Prefix().empty());
  EXPECT_EQ(commons::network::getIpv6Prefix(), nullptr);
}

TEST_F(NetworkMonitorTest, ThePlatformSnapshotTellsWiredFromWireless) {
  NetworkMonitor monitor(*context, context->eventLoop);
  monitor.updateNetworkInfo();
  network_info_t platform;
  commons::network::get_network_info(platform);
  // Computes the expectation from the host's real network with the same classifier, so the test
  // holds on wired, wireless and offline machines alike. An SSID counts as evidence of Wi-Fi only
  // together with a BSSID.
  const int expected = commons::network::classify_network_type(
      platform.network_type, commons::network::primary_link_kind(),
      !platform.ssid.empty() && !platform.bssid.empty());
  EXPECT_EQ(monitor.networkType(), expected);
  // Linux never reports mobile networks.
  EXPECT_GE(monitor.networkType(), -1);
  EXPECT_LE(monitor.networkType(), 2);
}

TEST_F(NetworkMonitorTest, PlatformSnapshotsOnlyGoToTheEngineObject) {
  NetworkMonitor monitor(*context, context->eventLoop);
  monitor.onNetworkChange(dualStack());
  network_info_t changed = ipv6Only();
  // The snapshot is passed as an lvalue and stays intact for the caller, as the last check of this
  // test confirms, although the engine object receives its own by move.
  monitor.onAsyncNetworkChange(changed);
  ASSERT_EQ(engine.notified.size(), 1u);
  EXPECT_EQ(engine.notified[0].local_ip6, "2001:db8::5");
  EXPECT_EQ(engine.notified[0].network_type, 2);
  // Applied only when the engine thread gets the command.
  EXPECT_EQ(monitor.current().local_ip4, "192.168.1.5");
  EXPECT_EQ(changed.local_ip6, "2001:db8::5");
}

TEST_F(NetworkMonitorTest, PrefixFromAnAddress) {
  NetworkMonitor monitor(*context, context->eventLoop);
  // The prefix is the first 12 of the address's 16 bytes; the last four carry the IPv4 address,
  // here c000:aa for 192.0.0.170. A zone suffix such as %eth0 is ignored. IPv4 text, empty text
  // and malformed addresses teach nothing; the last case has nine groups where eight is the
  // maximum.
  const struct {
    const char* address;
    bool learned;
    std::vector<uint8_t> prefix;
  } cases[] = {
      {"64:ff9b::c000:aa", true, {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"2001:db8:1:2:3:4:c000:ab%eth0", true,
       {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 2, 0, 3, 0, 4}},
      {"192.0.2.1", false, {}},
      {"", false, {}},
      {"not:an:address", false, {}},
      {"64:ff9b::c000:aa:1:2:3:4:5", false, {}},
  };
  for (const auto& c : cases) {
    // Without this the second case would fail, since the prefix learned in the first would still
    // be held and a known prefix is not replaced.
    monitor.onNetworkChange(dualStack());  // forgets the prefix
    EXPECT_EQ(monitor.updateIpv6Prefix(c.address), c.learned) << c.address;
    EXPECT_EQ(monitor.ipv6Prefix(), c.prefix) << c.address;
  }
  // A known prefix is kept.
  ASSERT_TRUE(monitor.updateIpv6Prefix("64:ff9b::1"));
  EXPECT_FALSE(monitor.updateIpv6Prefix("2001:db8::1"));
  // Byte 1 tells the two apart: it is 0x64 in 64:ff9b:: and 0x01 in 2001:db8::.
  EXPECT_EQ(monitor.ipv6Prefix()[1], 0x64);
}

TEST_F(NetworkMonitorTest, ThePrefixIsPublishedOnlyWhileTheMonitorLives) {
  EXPECT_EQ(commons::network::getIpv6Prefix(), nullptr);
  {
    NetworkMonitor monitor(*context, context->eventLoop);
    EXPECT_EQ(commons::network::getIpv6Prefix(), nullptr);  // none learned
    ASSERT_TRUE(monitor.updateIpv6Prefix("64:ff9b::c000:aa"));
    const std::vector<uint8_t>* published = commons::network::getIpv6Prefix();
    ASSERT_NE(published, nullptr);
    EXPECT_EQ(*published, monitor.ipv6Prefix());
  }
  // The getter hands out a pointer, so the monitor has to withdraw the prefix when it is
  // destroyed; otherwise callers would read memory that is gone.
  EXPECT_EQ(commons::network::getIpv6Prefix(), nullptr);
}

TEST_F(NetworkMonitorTest, OnlyIpv4AnswersOnAnIpv6OnlyNetworkLeadToAnotherLookup) {
  NetworkMonitor monitor(*context, context->eventLoop);
  monitor.onNetworkChange(ipv6Only());
  // No resolver runs here: the lookup cannot start, and waits like a failed one.
  EXPECT_EQ(monitor.dns64Lookups(), 1u);
  EXPECT_EQ(monitor.dns64RetryDelayMs(), NetworkMonitor::kDns64FirstRetryMs);
  ChangeReceiver receiver;
  monitor.dns64PrefixLearned.connect(&receiver, &ChangeReceiver::onLearned);
  monitor.onParsedDns(0, {"192.0.0.170", "192.0.0.171"});
  EXPECT_TRUE(monitor.ipv6Prefix().empty());
  EXPECT_EQ(receiver.learned, 0);
  // An answer without an IPv6 address counts as one more failure, so the wait doubles to 2000 ms.
  EXPECT_EQ(monitor.dns64RetryDelayMs(), 2000u);
  // An answer for a network that has meanwhile become dual-stack ends it.
  monitor.onNetworkChange(dualStack());
  // This answer does hold a valid prefix, so it can be ignored only because the network is no
  // longer IPv6-only. It schedules no retry either.
  monitor.onParsedDns(0, {"64:ff9b::c000:aa"});
  EXPECT_TRUE(monitor.ipv6Prefix().empty());
  EXPECT_EQ(receiver.learned, 0);
  EXPECT_EQ(monitor.dns64RetryDelayMs(), 0u);
}

TEST_F(NetworkMonitorTest, DiscoversTheNat64PrefixThroughTheNetworksResolver) {
  if (!fakes::loopback_dns_server::available()) GTEST_SKIP() << "dnsmasq is not installed";
  fakes::loopback_dns_server dns;
  // The name resolves to both families, as behind a real DNS64 resolver; the IPv4 record must not
  // keep the prefix from being learned.
  ASSERT_TRUE(dns.start("64:ff9b::c000:aa ipv4only.arpa\n192.0.0.170 ipv4only.arpa\n"));
  NetworkMonitor& monitor = startService();
  ChangeReceiver receiver;
  monitor.dns64PrefixLearned.connect(&receiver, &ChangeReceiver::onLearned);

  monitor.onNetworkChange(ipv6Only(dns.server()));
  // The lookup is counted and pending as soon as the snapshot is applied, but its answer can
  // arrive only once the loop runs.
  EXPECT_EQ(monitor.dns64Lookups(), 1u);
  EXPECT_TRUE(monitor.dns64LookupPending());
  ASSERT_TRUE(runUntil(context->eventLoop, [&] { return receiver.learned > 0; }));
  EXPECT_EQ(receiver.learned, 1);
  const std::vector<uint8_t> wellKnown = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(monitor.ipv6Prefix(), wellKnown);
  ASSERT_NE(commons::network::getIpv6Prefix(), nullptr);
  EXPECT_EQ(*commons::network::getIpv6Prefix(), wellKnown);
  EXPECT_FALSE(monitor.dns64LookupPending());
  EXPECT_EQ(monitor.dns64RetryDelayMs(), 0u);
  EXPECT_EQ(monitor.dns64Lookups(), 1u);
}

TEST_F(NetworkMonitorTest, AnAnswerForANetworkThatBecameDualStackIsDropped) {
  if (!fakes::loopback_dns_server::available()) GTEST_SKIP() << "dnsmasq is not installed";
  fakes::loopback_dns_server dns;
  ASSERT_TRUE(dns.start("64:ff9b::c000:aa ipv4only.arpa\n"));
  NetworkMonitor& monitor = startService();
  ChangeReceiver receiver;
  monitor.dns64PrefixLearned.connect(&receiver, &ChangeReceiver::onLearned);
  monitor.onNetworkChange(ipv6Only(dns.server()));
  // Makes sure the network changes while the lookup is still in flight. The loop has not run yet,
  // so the answer can't have been handled.
  ASSERT_TRUE(monitor.dns64LookupPending());
  monitor.onNetworkChange(dualStack());
  ASSERT_TRUE(runUntil(context->eventLoop, [&] { return !monitor.dns64LookupPending(); }));
  // The server's answer contains a usable prefix, so applying it late would show up here as a
  // learned prefix for a network that doesn't need one.
  EXPECT_EQ(receiver.learned, 0);
  EXPECT_TRUE(monitor.ipv6Prefix().empty());
  EXPECT_EQ(monitor.dns64RetryDelayMs(), 0u);
  EXPECT_EQ(monitor.dns64Lookups(), 1u);
}

TEST_F(NetworkMonitorTest, NoPrefixLookupLeavesTheMachineWithoutAConfiguredName) {
  NetworkMonitor& monitor = startService();
  // Has to follow the fixture's constructor, which sets a name, and precede the snapshot, which
  // would start the lookup.
  NetworkMonitor::setDns64DiscoveryHost("");
  // A server is supplied on purpose, so that the missing name is the sole reason for not looking
  // anything up.
  monitor.onNetworkChange(ipv6Only("127.0.0.1"));
  EXPECT_EQ(monitor.dns64Lookups(), 0u);
  EXPECT_FALSE(monitor.dns64LookupPending());
  EXPECT_EQ(monitor.dns64RetryDelayMs(), 0u);
}

TEST_F(NetworkMonitorTest, FailedLookupsBackOffFromOneSecondToThirty) {
  if (!fakes::loopback_dns_server::available()) GTEST_SKIP() << "dnsmasq is not installed";
  fakes::loopback_dns_server dns;
  // The name exists without an IPv6 address: no prefix in any answer.
  ASSERT_TRUE(dns.start("192.0.0.170 ipv4only.arpa\n"));
  NetworkMonitor& monitor = startService();
  monitor.onNetworkChange(ipv6Only(dns.server()));

  // The wait doubles with each failure until the ceiling: after 16000 would come 32000, which is
  // cut to 30000 and stays there.
  const uint32_t delays[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
  // Starts at 1 because the snapshot above has already begun the first lookup; each round then
  // waits for that answer and ends by starting the next.
  uint32_t lookups = 1;
  for (uint32_t delay : delays) {
    ASSERT_TRUE(runUntil(context->eventLoop, [&] { return !monitor.dns64LookupPending(); }))
        << "no answer from the resolver";
    EXPECT_EQ(monitor.dns64RetryDelayMs(), delay);
    EXPECT_EQ(monitor.dns64Lookups(), lookups);
    // Half way: the check only waits for the rest (real time moves on too,
    // hence the wide margin).
    commons::advance_steady_clock_for_testing(delay / 2);
    monitor.onDns64RetryTimer();
    EXPECT_EQ(monitor.dns64Lookups(), lookups) << delay;
    EXPECT_FALSE(monitor.dns64LookupPending());
    EXPECT_EQ(monitor.dns64RetryDelayMs(), delay);
    // Subtracting the first half, instead of halving again, makes the two steps add up to the full
    // delay even if an odd one is added to the list.
    commons::advance_steady_clock_for_testing(delay - delay / 2);
    monitor.onDns64RetryTimer();
    ++lookups;
    EXPECT_EQ(monitor.dns64Lookups(), lookups) << delay;
    EXPECT_TRUE(monitor.dns64LookupPending());
    // No retry is scheduled while a lookup is running; the next delay is set when its answer turns
    // out to have no prefix.
    EXPECT_EQ(monitor.dns64RetryDelayMs(), 0u);
  }
  EXPECT_TRUE(monitor.ipv6Prefix().empty());

  // Another network starts the series over.
  monitor.onNetworkChange(dualStack());
  EXPECT_EQ(monitor.dns64RetryDelayMs(), 0u);
  monitor.onNetworkChange(ipv6Only(dns.server()));
  EXPECT_EQ(monitor.dns64Lookups(), lookups + 1);
  // Waits for a delay as well as for the end of the lookup, because the check below needs a
  // failure that has been recorded. It must be back at 1000 and not continue at 30000.
  ASSERT_TRUE(runUntil(context->eventLoop, [&] {
    return !monitor.dns64LookupPending() && monitor.dns64RetryDelayMs() != 0;
  }));
  EXPECT_EQ(monitor.dns64RetryDelayMs(), 1000u);
}

TEST_F(NetworkMonitorTest, PingSettingsAreOffUntilSet) {
  NetworkMonitor& monitor = startService();
  EXPECT_EQ(monitor.pingGateway(), "");
  EXPECT_EQ(monitor.pingPublic(), "");
  const struct {
    const char* json;
    const char* gateway;
  } cases[] = {
      {R"({"rtc.ping.gateway":"127.0.0.1"})", "127.0.0.1"},
      {R"({"rtc.ping.gateway":"auto"})", "auto"},
      {R"({"rtc.ping.gateway":false})", ""},
      {R"({"rtc.ping.gateway":true})", "auto"},
      {R"({"rtc.ping.gateway":"somewhere"})", "auto"},     // refused
      {R"({"rtc.ping.gateway":"127.0.0.300"})", "auto"},   // refused
      {R"({"rtc.ping.gateway":5})", "auto"},               // refused
      {R"({"rtc.ping.gateway":""})", ""},
  };
  for (const auto& c : cases) {
    context->parameters.onSetParameters(c.json, false, true);
    EXPECT_EQ(monitor.pingGateway(), c.gateway) << c.json;
  }
  context->parameters.onSetParameters(R"({"rtc.ping.public":"127.0.0.2"})", false, true);
  EXPECT_EQ(monitor.pingPublic(), "127.0.0.2");
  JsonWrapper out;
  context->parameters.onGetParameters(R"(["rtc.ping.public","rtc.ping.gateway"])", out);
  // The fallback "?" differs from the empty string, so a key missing from the output can't pass
  // for a setting that is switched off.
  EXPECT_STREQ(out.getStringValue("rtc.ping.public", "?"), "127.0.0.2");
  EXPECT_STREQ(out.getStringValue("rtc.ping.gateway", "?"), "");
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
