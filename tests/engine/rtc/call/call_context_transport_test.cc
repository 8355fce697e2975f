// The call context as the signalling classes see it: event loop and app id,
// parameters read through the registry, the key-renewal trigger, the port
// range and relay settings, the network facts of the engine's network
// monitor and DNS look-ups through a resolver the test starts on loopback.
#include <event2/event.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/commons/event_engine.h"
#include "engine/commons/net/network_info.h"
#include "engine/commons/net/port_allocator.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/monitors/network_monitor.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/transport/transport_context.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/loopback_dns_server.h"

namespace kovra {
namespace rtc {
namespace {

class CallContextTransportTest : public ::testing::Test {
 protected:
  CallContextTransportTest() {
    RtcEngineContextEx c;
    c.appId = "app-42";
    c.deviceId = "test-device";
    context = std::make_unique<RtcContext>(engine, c);
    call = new CallContext(*context, "");
    context->resetTaskContext(call);
  }

  void set(const std::string& json) { context->parameters.onSetParameters(json.c_str(), false, true); }

  TransportContext& transport() { return *call; }

  // Starts the engine services (network monitor, resolver) in a scratch
  // directory, with a snapshot the test chooses instead of the host's.
  void startService(commons::network::network_info_t info) {
    protocol::CmdStartService start;
    start.dataDir = dir.path();
    start.pluginDir = dir.path();
    context->startService(start);
    ASSERT_NE(context->networkMonitor(), nullptr);
    context->networkMonitor()->onNetworkChange(std::move(info));
  }

  bool runUntil(const std::function<bool()>& pred, int guardMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      event_base_loop(context->eventLoop.base(), EVLOOP_NONBLOCK);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  ~CallContextTransportTest() override {
    if (context->networkMonitor() != nullptr) context->stopService();
  }

  fakes::scratch_dir dir;
  fakes::IdleRtcEngine engine;
  std::unique_ptr<RtcContext> context;
  CallContext* call = nullptr;
};

TEST_F(CallContextTransportTest, EventLoopAppIdStateAndCallFields) {
  EXPECT_EQ(&transport().eventEngine(), &context->eventLoop);
  EXPECT_EQ(transport().appId(), "app-42");

  EXPECT_EQ(transport().connectionState(), kConnectionNormal);
  transport().setConnectionState(kConnectionAborted);
  EXPECT_EQ(call->connectionState(), kConnectionAborted);
  EXPECT_FALSE(transport().isConnected());
  call->setConnected(true);
  EXPECT_TRUE(transport().isConnected());

  transport().setInCountry(1);
  transport().setAppDetail("detail");
  transport().setServerTime(1700000000000ull, 12345);
  EXPECT_EQ(call->regionFlag(), 1);
  EXPECT_EQ(call->appDetail(), "detail");
  EXPECT_EQ(call->serverTs(), 1700000000000ull);
  EXPECT_EQ(call->serverTsLocalMs(), 12345u);
}

TEST_F(CallContextTransportTest, ParametersAreReadThroughTheRegistry) {
  // Defaults of the registered items.
  EXPECT_EQ(transport().getIntParameter("rtc.zel_port", 1), 4001);
  EXPECT_EQ(transport().getIntParameter("rtc.zelk_port", 1), 0);
  EXPECT_TRUE(transport().getStringListParameter("rtc.zel_list").empty());

  set(R"({"rtc.zelk_list":["127.0.0.1","127.0.0.2"],"rtc.zelk_port":8123,)"
      R"("rtc.channel_mode":2})");
  EXPECT_EQ(transport().getStringListParameter("rtc.zelk_list"),
            (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
  EXPECT_EQ(transport().getIntParameter("rtc.zelk_port", 1), 8123);
  EXPECT_EQ(transport().getIntParameter("rtc.channel_mode", 1), 2);

  // Unknown keys, other kinds and keys that cannot be asked for give the
  // default.
  struct Case {
    const char* key;
  };
  const Case cases[] = {{"rtc.no_such_key"}, {"rtc.audio.mute_me"}, {"rtc.zelk_list"},
                        {"rtc.zel\"port"}, {""}};
  for (const auto& c : cases) EXPECT_EQ(transport().getIntParameter(c.key, -7), -7) << c.key;
  EXPECT_TRUE(transport().getStringListParameter("rtc.zelk_port").empty());
  EXPECT_TRUE(transport().getStringListParameter("rtc.no_such_key").empty());
  EXPECT_TRUE(transport().getStringListParameter("rtc.zel\\list").empty());
}

TEST_F(CallContextTransportTest, RenewKeyTriggerReachesTheInstalledHandler) {
  std::vector<std::string> keys;
  transport().setParameterHandler("rtc.renew_channel_key",
                                  [&keys](const std::string& key) { keys.push_back(key); });
  set(R"({"rtc.renew_channel_key":"key-2"})");
  EXPECT_EQ(keys, std::vector<std::string>{"key-2"});

  // Another key takes no handler.
  transport().setParameterHandler("rtc.zel_port", [&keys](const std::string&) {
    keys.push_back("wrong");
  });
  set(R"({"rtc.zel_port":5000})");
  EXPECT_EQ(keys.size(), 1u);

  transport().setParameterHandler("rtc.renew_channel_key", nullptr);
  set(R"({"rtc.renew_channel_key":"key-3"})");
  EXPECT_EQ(keys.size(), 1u);
}

TEST_F(CallContextTransportTest, PortRangeGivesOneSharedAllocator) {
  EXPECT_EQ(transport().portAllocator(), nullptr);
  // Ranges that are refused leave no allocator.
  for (const char* range :
       {"[41003,41000]", "[41000,41000]", "[0,41000]", "[41000,70000]", "[-1,-1]"}) {
    set(std::string(R"({"rtc.udp_port_range":)") + range + "}");
    EXPECT_EQ(transport().portAllocator(), nullptr) << range;
  }

  set(R"({"rtc.udp_port_range":[41000,41003]})");
  auto first = transport().portAllocator();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(transport().portAllocator(), first);  // shared, not made anew
  std::set<uint16_t> ports;
  uint16_t port = 0;
  while (first->alloc_port(port)) ports.insert(port);
  EXPECT_EQ(ports, (std::set<uint16_t>{41000, 41001, 41002, 41003}));
  // The range is set once: a second one is refused and the sockets keep
  // sharing the first allocator.
  set(R"({"rtc.udp_port_range":[41010,41011]})");
  EXPECT_EQ(transport().portAllocator(), first);
  EXPECT_EQ(call->parameters().network.udpPortRange.first(), 41000);
}

TEST_F(CallContextTransportTest, ProxySettingGivesTheRelayAddress) {
  EXPECT_EQ(transport().proxyServer(), nullptr);
  // Settings that give no relay.
  for (const char* setting :
       {R"([1,"127.0.0.9",1080])", R"([0,"relay.kovra.test",1080])", R"([0,"0.0.0.0",1080])",
        R"([0,"127.0.0.9",0])", R"([0,"127.0.0.9",70000])", R"([0,"",1080])",
        R"([0,"no:such:address",1080])"}) {
    set(std::string(R"({"rtc.proxy_server":)") + setting + "}");
    EXPECT_EQ(transport().proxyServer(), nullptr) << setting;
  }
  set(R"({"rtc.proxy_server":[0,"127.0.0.9",1080]})");
  const commons::ip::sockaddr_t* relay = transport().proxyServer();
  ASSERT_NE(relay, nullptr);
  EXPECT_EQ(commons::ip::to_string(*relay), "127.0.0.9:1080");
  // Set once: a second relay is refused.
  set(R"({"rtc.proxy_server":[0,"::1",1081]})");
  ASSERT_NE(transport().proxyServer(), nullptr);
  EXPECT_EQ(commons::ip::to_string(*transport().proxyServer()), "127.0.0.9:1080");
}

TEST_F(CallContextTransportTest, AnIpv6RelayIsTakenAsIs) {
  set(R"({"rtc.proxy_server":[0,"::1",1081]})");
  ASSERT_NE(transport().proxyServer(), nullptr);
  EXPECT_EQ(commons::ip::to_string(*transport().proxyServer()), "::1:1081");
}

TEST_F(CallContextTransportTest, NetworkFactsWithoutAndWithTheMonitor) {
  // Before the engine service runs there is no monitor.
  EXPECT_FALSE(transport().ipv6Only());
  EXPECT_TRUE(transport().ipv6Prefix().empty());
  transport().updateIpv6Prefix("2001:db8:64::c000:201");
  EXPECT_TRUE(transport().ipv6Prefix().empty());

  // An IPv6-only Wi-Fi network without name servers (no look-up leaves).
  commons::network::network_info_t info;
  info.network_type = commons::network::NETWORK_WIFI;
  info.local_ip6 = "2001:db8::5";
  info.gateway_ip6 = "fe80::1";
  startService(info);
  EXPECT_TRUE(transport().ipv6Only());

  transport().updateIpv6Prefix("not an address");
  EXPECT_TRUE(transport().ipv6Prefix().empty());
  transport().updateIpv6Prefix("2001:db8:64::c000:201");
  const std::vector<uint8_t> expected = {0x20, 0x01, 0x0d, 0xb8, 0x00, 0x64,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(transport().ipv6Prefix(), expected);
  // A known prefix is kept.
  transport().updateIpv6Prefix("2001:db8:99::c000:201");
  EXPECT_EQ(transport().ipv6Prefix(), expected);

  // Back on an IPv4 network.
  commons::network::network_info_t v4;
  v4.network_type = commons::network::NETWORK_LAN;
  v4.local_ip4 = "198.51.100.7";
  context->networkMonitor()->onNetworkChange(std::move(v4));
  EXPECT_FALSE(transport().ipv6Only());
}

TEST_F(CallContextTransportTest, DnsWithoutTheResolverAnswersAnErrorAtOnce) {
  int calls = 0;
  int error = 0;
  auto request = transport().queryDns("zelk.kovra.test", [&](int e, const std::vector<std::string>&) {
    ++calls;
    error = e;
  });
  EXPECT_NE(request, nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_NE(error, 0);
}

TEST_F(CallContextTransportTest, DnsGoesToTheLoopbackResolverAndCancelsWithItsRequest) {
  if (!fakes::loopback_dns_server::available())
    GTEST_SKIP() << "dnsmasq is not installed (" << fakes::kDnsmasqPath << ")";
  fakes::loopback_dns_server dns;
  ASSERT_TRUE(dns.start("127.0.0.7 zelk.kovra.test\n127.0.0.8 other.kovra.test\n"));
  commons::network::network_info_t info;
  info.network_type = commons::network::NETWORK_LAN;
  info.local_ip4 = "198.51.100.7";
  info.dns_list = {dns.server()};
  startService(info);

  int cancelledCalls = 0;
  auto cancelled = transport().queryDns(
      "other.kovra.test", [&](int, const std::vector<std::string>&) { ++cancelledCalls; });
  int calls = 0;
  int error = -1;
  std::vector<std::string> addresses;
  auto request = transport().queryDns("zelk.kovra.test",
                                      [&](int e, const std::vector<std::string>& a) {
                                        ++calls;
                                        error = e;
                                        addresses = a;
                                      });
  cancelled.reset();
  EXPECT_EQ(calls, 0);  // the answer needs the loop
  ASSERT_TRUE(runUntil([&] { return calls > 0; }));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(addresses, std::vector<std::string>{"127.0.0.7"});
  runUntil([] { return false; }, 200);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(cancelledCalls, 0);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
