// The last-mile test against a local echo on loopback, with the engine's
// steady clock driven by the test: levels, ping sizes and lines, server
// choice, no-network reports, forged echoes, and when the call context makes
// and ends the test.
#include "engine/services/nettest/last_mile_test.h"

#include <event2/event.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/log.h"
#include "engine/commons/net/network_info.h"
#include "engine/commons/net/udp_server.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/media/video_net_options.h"
#include "engine/rtc/monitors/network_monitor.h"
#include "engine/transport/zelk_client.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/recording_call_manager.h"
#include "tests/fakes/recording_log_bridge.h"
#include "tests/fakes/recording_rtc_event_handler.h"
#include "tests/fakes/silent_control_server.h"
#include "tools/loopback_service/loopback_service.h"

namespace kovra {
namespace rtc {
namespace {

// A UDP socket on 127.0.0.1 that answers last-mile pings (uri 113) with
// their echo (uri 65), as the media edge server does; it keeps what it got.
class LocalEcho {
 public:
  struct Ping {
    uint16_t seq;
    uint16_t ts;
    size_t payload;
    size_t frame;
  };

  LocalEcho() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~LocalEcho() { ::close(fd_); }

  uint16_t port() const { return port_; }

  // Reads every waiting ping; answers those for which answer(seq) holds.
  void serve(const std::function<bool(uint16_t)>& answer = nullptr) {
    uint8_t buf[2048];
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) return;
      if (n < 12 || get16(buf + 4) != 113) continue;
      Ping p{get16(buf + 6), get16(buf + 8), get16(buf + 10), static_cast<size_t>(n)};
      pings.push_back(p);
      if (!answer || answer(p.seq)) sendPong(fd_, from, p.seq, p.ts);
    }
  }

  // A reply frame: length, server type, uri 65, sequence, send time.
  static void sendPong(int fd, const sockaddr_in& to, uint16_t seq, uint16_t ts) {
    uint8_t out[10];
    put16(out, 10);
    put16(out + 2, 1);
    put16(out + 4, 65);
    put16(out + 6, seq);
    put16(out + 8, ts);
    ::sendto(fd, out, sizeof out, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  std::vector<Ping> pings;

 private:
  static uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
  static void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
  int fd_ = -1;
  uint16_t port_ = 0;
};

commons::network::network_info_t lanInfo() {
  commons::network::network_info_t info;
  info.network_type = commons::network::NETWORK_LAN;
  info.local_ip4 = "127.0.0.1";
  info.gateway_ip4 = "127.0.0.1";
  return info;
}

commons::network::network_info_t ipv6OnlyInfo() {
  commons::network::network_info_t info;
  info.network_type = commons::network::NETWORK_LAN;
  info.local_ip6 = "2001:db8::5";
  info.local_ip6_list = {"2001:db8::5"};
  info.gateway_ip6 = "fe80::1";
  return info;
}

class LastMileTestTest : public ::testing::Test {
 protected:
  LastMileTestTest() {
    RtcEngineContextEx c;
    c.eventHandler = &handler;
    c.isExHandler = true;
    c.appId = "app";
    c.deviceId = "device";
    context = std::make_unique<RtcContext>(engine, c);
    call = new CallContext(*context, "", CallContext::SessionParts());
    context->resetTaskContext(call);
    call->attachCallSession(&manager, nullptr, nullptr);
    protocol::CmdStartService start;
    start.dataDir = dir.path();
    start.pluginDir = dir.path();
    context->startService(start);
    context->networkMonitor()->onNetworkChange(lanInfo());
    // The lookups of its tests go to a control server of the test's own.
    set(control.zelk_parameters());
  }
  ~LastMileTestTest() override {
    set("{\"rtc.lastmile_test\":false}");
    call->attachCallSession(nullptr, nullptr, nullptr);
    context->notification.stopAsyncHandler(true);
    context->stopService();
  }

  void set(const std::string& json) { context->parameters.onSetParameters(json.c_str(), false, true); }
  void poll() { event_base_loop(context->eventLoop.base(), EVLOOP_NONBLOCK); }

  LastMileTest& startTest() {
    set("{\"rtc.lastmile_test\":true}");
    LastMileTest* test = call->lastmileTest();
    EXPECT_NE(test, nullptr);
    test->setManualTimersForTesting(true);
    return *test;
  }

  // A lookup answer that names the local echo.
  static signal::ZelkEventData answerFor(uint16_t port, uint32_t code = 0) {
    signal::ZelkEventData e;
    e.code = code;
    e.zelList.emplace_back("127.0.0.1", port, "ticket");
    return e;
  }

  // n pings 20 ms apart on the driven clock, each answered (or not) by the
  // echo before the next; the answers are read by the engine loop. Stops at
  // the first ping that does not reach the echo (a failure naming where the
  // test pings instead).
  void pingRounds(LastMileTest& test, int n, const std::function<bool(uint16_t)>& answer = nullptr) {
    for (int i = 0; i < n; ++i) {
      test.onPingTimer();
      if (!waitForPing(test, answer)) return;
      drain();
      commons::advance_steady_clock_for_testing(20);
    }
  }
  // Serves the echo until the test's last ping has come; false, with a
  // failure naming the destination, when it does not come within 5 s.
  bool waitForPing(LastMileTest& test, const std::function<bool(uint16_t)>& answer) {
    const uint32_t seq = test.pingSequence() - 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (countSeq(seq) == 0 && std::chrono::steady_clock::now() < deadline) {
      echo.serve(answer);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (countSeq(seq) != 0) return true;
    ADD_FAILURE() << "ping " << seq << " never reached the test's echo on 127.0.0.1:" << echo.port()
                  << "; the test pings " << commons::ip::to_string(test.destination());
    return false;
  }
  size_t countSeq(uint32_t seq) const {
    size_t n = 0;
    for (const auto& p : echo.pings) n += p.seq == static_cast<uint16_t>(seq) ? 1 : 0;
    return n;
  }
  void drain() {
    for (int i = 0; i < 5; ++i) {
      poll();
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  }

  std::vector<std::string> qualities() {
    std::vector<std::string> out;
    fakes::wait_until([] { return true; }, 1);
    for (const auto& c : handler.calls())
      if (c.rfind("onLastmileQuality(", 0) == 0) out.push_back(c);
    return out;
  }
  bool waitForQualities(size_t n) {
    return fakes::wait_until([&] { return qualities().size() >= n; }, 3000);
  }

  fakes::scratch_dir dir;
  fakes::RecordingRtcEventHandler handler;
  fakes::IdleRtcEngine engine;
  fakes::RecordingCallManager manager;
  fakes::silent_control_server control;
  std::unique_ptr<RtcContext> context;
  CallContext* call = nullptr;  // owned by context
  LocalEcho echo;
};

TEST(LastMileQualityTest, LossAndJitterGiveTheLevel) {
  struct Row {
    uint32_t lost, jitter;
    int level;
  } rows[] = {
      {10, 700, 3}, {51, 0, 5},    {25, 1500, 4}, {0, 2001, 5}, {0, 600, 1},
      {0, 0, 1},    {11, 0, 2},    {20, 0, 2},    {21, 0, 3},   {30, 0, 3},
      {31, 0, 4},   {50, 0, 4},    {100, 0, 5},   {0, 601, 3},  {0, 1000, 3},
      {0, 1001, 4}, {0, 2000, 4},  {40, 700, 4},  {60, 700, 5}, {12, 1200, 4},
  };
  for (const Row& r : rows)
    EXPECT_EQ(LastMileTest::qualityOf(r.lost, r.jitter), r.level)
        << "lost " << r.lost << " jitter " << r.jitter;
}

TEST(LastMileQualityTest, PayloadIsTwentyMillisecondsOfTheProfileClamped) {
  struct Row {
    int kbps;
    uint32_t bytes;
  } rows[] = {{400, 1000}, {40, 120}, {800, 1200}, {48, 120}, {49, 122}, {480, 1200}, {0, 120},
              {-1, 120}};
  for (const Row& r : rows) EXPECT_EQ(LastMileTest::payloadSizeFor(r.kbps), r.bytes) << r.kbps;
}

TEST_F(LastMileTestTest, AllEchoedGivesOneAndHalfLostGivesFour) {
  LastMileTest& test = startTest();
  // Before any edge server is known: one 6 (no socket yet), then silence.
  test.onTimer();
  ASSERT_TRUE(waitForQualities(1));
  EXPECT_EQ(qualities(), (std::vector<std::string>{"onLastmileQuality(6)"}));
  EXPECT_TRUE(test.socketOpen());
  test.onTimer();

  test.onStartTest(answerFor(echo.port()));
  ASSERT_EQ(test.state(), LastMileTest::kPinging);
  pingRounds(test, 150);
  test.onTimer();
  ASSERT_TRUE(waitForQualities(2)) << test.statistics().seqPacketCount() << " echoes kept, "
                                   << test.statistics().rtsPacketCount() << " arrivals";
  EXPECT_EQ(qualities().back(), "onLastmileQuality(1)");
  EXPECT_EQ(test.networkState().quality, 1);
  EXPECT_EQ(test.networkState().loss, -1);

  // Every other echo missing: 50 % lost.
  pingRounds(test, 150, [](uint16_t seq) { return seq % 2 == 0; });
  test.onTimer();
  ASSERT_TRUE(waitForQualities(3));
  EXPECT_EQ(qualities().back(), "onLastmileQuality(4)");
}

TEST_F(LastMileTestTest, ForgedEchoesFromAnotherSenderAreIgnored) {
  LastMileTest& test = startTest();
  test.onStartTest(answerFor(echo.port()));
  ASSERT_TRUE(test.socketOpen());
  // The real edge answers nothing; a third party answers every ping.
  const int forger = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in engineAddr{};
  engineAddr.sin_family = AF_INET;
  engineAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  engineAddr.sin_port = htons(test.socket().local_address().port());
  for (int i = 0; i < 150; ++i) {
    test.pingEchoTestServer();
    ASSERT_TRUE(waitForPing(test, [](uint16_t) { return false; }));
    const LocalEcho::Ping& p = echo.pings.back();
    LocalEcho::sendPong(forger, engineAddr, p.seq, p.ts);
    drain();
    commons::advance_steady_clock_for_testing(20);
  }
  ::close(forger);
  const size_t before = qualities().size();
  test.onTimer();
  drain();
  // No echo of the chosen server: the statistics have no window to report.
  EXPECT_FALSE(fakes::wait_until([&] { return qualities().size() > before; }, 300));
  EXPECT_EQ(test.networkState().quality, 0);
}

TEST_F(LastMileTestTest, PingSizesSequenceAndLines) {
  fakes::scoped_log_recorder recorder(commons::LOG_DEBUG | commons::LOG_INFO |
                                      commons::LOG_WARN | commons::LOG_ERROR);
  set("{\"rtc.video.enabled\":false}");
  LastMileTest& test = startTest();
  test.onStartTest(answerFor(echo.port()));
  pingRounds(test, 11);
  ASSERT_GE(echo.pings.size(), 11u);
  EXPECT_EQ(echo.pings[0].seq, 0);
  for (const auto& p : echo.pings) {
    EXPECT_EQ(p.payload, 120u);
    EXPECT_EQ(p.frame, 132u);
  }
  const std::string dest = "127.0.0.1:" + std::to_string(echo.port());
  for (unsigned seq = 0; seq <= 10; ++seq) {
    const std::string line = "[nettest] Ping seq:" + std::to_string(seq) + " echo test: " + dest +
                             " payload_size:120";
    EXPECT_EQ(recorder.bridge().count(line), seq % 10 == 0 ? 0u : 1u) << line;
  }

  // With video on, the bytes of 20 ms at the profile's bitrate.
  set("{\"rtc.video.enabled\":true}");
  VideoNetOptions options;
  ASSERT_TRUE(call->getVideoProfileOptions(options));
  echo.pings.clear();
  pingRounds(test, 1);
  ASSERT_FALSE(echo.pings.empty());
  EXPECT_EQ(echo.pings.back().payload, LastMileTest::payloadSizeFor(options.bitrate));
  EXPECT_EQ(echo.pings.back().seq, 11);
}

TEST_F(LastMileTestTest, ServerSelectionRows) {
  using L = std::vector<protocol::zel_address_info>;
  auto entry = [](const char* a) { return protocol::zel_address_info(a, 4000, "t"); };
  LastMileTest& test = startTest();

  struct Row {
    bool ipv6Only;
    L list;
    bool chosen;
    std::string destination;  // "" for the all-zero address
  } rows[] = {
      {false, {entry("0.0.0.0"), entry("10.1.2.3")}, true, "10.1.2.3:4000"},
      {false, {entry("edge.example"), entry("1.2.3"), entry("1.2.3.4.5")}, false, ""},
      {false, {entry("2001:db8::7"), entry("127.0.0.9")}, true, "127.0.0.9:4000"},
      {true, {entry("0.0.0.0"), entry("10.1.2.3")}, true, ""},
      {true, {entry("10.1.2.3"), entry("2001:db8::7")}, true, "2001:db8::7:4000"},
      {true, {entry("10.1.2.3")}, false, ""},
  };
  for (const Row& r : rows) {
    context->networkMonitor()->onNetworkChange(r.ipv6Only ? ipv6OnlyInfo() : lanInfo());
    ASSERT_EQ(call->ipv6Only(), r.ipv6Only);
    // A known destination first, which a list without a choice keeps.
    ASSERT_TRUE(test.selectServer({entry("127.0.0.50")}) || r.ipv6Only);
    const std::string before = commons::ip::to_string(test.destination());
    EXPECT_EQ(test.selectServer(r.list), r.chosen);
    EXPECT_EQ(commons::ip::to_string(test.destination()), r.chosen ? r.destination : before);
  }
}

TEST_F(LastMileTestTest, NoNetworkSixAndIpv6OnlyChangeReopensTheSocket) {
  LastMileTest& test = startTest();
  test.onStartTest(answerFor(echo.port()));
  ASSERT_TRUE(test.socketOpen());
  pingRounds(test, 5);

  commons::network::network_info_t off = lanInfo();
  off.network_type = commons::network::NETWORK_DISCONNECTED;
  context->networkMonitor()->onNetworkChange(std::move(off));
  pingRounds(test, 100);  // echoes still arrive
  test.onTimer();
  ASSERT_TRUE(waitForQualities(1));
  EXPECT_EQ(qualities().back(), "onLastmileQuality(6)");

  // IPv6-only now: the socket closes, the next evaluation reports 6 and
  // binds one of the new family.
  context->networkMonitor()->onNetworkChange(ipv6OnlyInfo());
  EXPECT_FALSE(test.socketOpen());
  const size_t before = qualities().size();
  test.onTimer();
  ASSERT_TRUE(waitForQualities(before + 1));
  EXPECT_EQ(qualities().back(), "onLastmileQuality(6)");
  EXPECT_TRUE(test.socketOpen());
  EXPECT_TRUE(test.socket().local_address().is_ipv6());
}

TEST_F(LastMileTestTest, ErrorAnswersDoNotStartPinging) {
  LastMileTest& test = startTest();
  test.onStartTest(answerFor(echo.port(), kZelkNoServers));
  EXPECT_EQ(test.state(), LastMileTest::kIdle);
  signal::ZelkEventData empty;
  test.onStartTest(empty);
  EXPECT_EQ(test.state(), LastMileTest::kIdle);
  test.onStartTest(answerFor(echo.port()));
  EXPECT_EQ(test.state(), LastMileTest::kPinging);
}

TEST_F(LastMileTestTest, LifeWithCallsAndRoles) {
  fakes::scoped_log_recorder recorder;
  EXPECT_EQ(call->lastmileTest(), nullptr);
  LastMileTest* test = &startTest();
  EXPECT_EQ(recorder.bridge().count("[nettest] last mile test enabled"), 1u);
  test->reportQuality(3, commons::steady_ms());
  set("{\"rtc.lastmile_test\":false}");
  EXPECT_EQ(call->lastmileTest(), nullptr);
  EXPECT_EQ(recorder.bridge().count("[nettest] last mile test disabled"), 1u);
  EXPECT_EQ(call->reportCache().lastmileFigure1, 3);
  EXPECT_EQ(call->reportCache().lastmileFigure2, -1);

  // An echo test ends it; its end makes a new one.
  startTest();
  ASSERT_EQ(call->startEchoTest(), 0);
  EXPECT_EQ(call->lastmileTest(), nullptr);
  set("{\"rtc.lastmile_test\":false}");
  set("{\"rtc.lastmile_test\":true}");
  EXPECT_NE(call->lastmileTest(), nullptr) << "an echo test is no call";
  ASSERT_EQ(call->stopEchoTest(), 0);
  EXPECT_NE(call->lastmileTest(), nullptr);

  // A communication call: ended at the start, not made while it runs.
  protocol::CmdJoinChannel join;
  join.channelKey = "key";
  join.channelName = "room";
  join.requestTs = commons::steady_ms();
  ASSERT_EQ(call->startCall(join), 0);
  EXPECT_EQ(call->lastmileTest(), nullptr);
  set("{\"rtc.lastmile_test\":false}");
  set("{\"rtc.lastmile_test\":true}");
  EXPECT_EQ(call->lastmileTest(), nullptr);
  protocol::CmdLeaveChannel leave;
  call->stopCall(leave);
  EXPECT_NE(call->lastmileTest(), nullptr);

  // An audience member of a live broadcast may run it, until it turns
  // broadcaster.
  set("{\"rtc.channel_profile\":1}");
  ASSERT_EQ(call->startCall(join), 0);
  EXPECT_EQ(call->lastmileTest(), nullptr);
  set("{\"rtc.lastmile_test\":false}");
  set("{\"rtc.lastmile_test\":true}");
  EXPECT_NE(call->lastmileTest(), nullptr);
  call->onClientRoleChanged(1);
  EXPECT_EQ(call->lastmileTest(), nullptr);
  call->stopCall(leave);
}

// Run by tests/e2e/lastmile_namespace_check.sh inside a network namespace
// whose lo drops KOVRA_LASTMILE_NAMESPACE_LOSS percent of the datagrams
// (netem): the real timers, the loopback service's control server for the
// edge lookup and its edge for the echoes. Ping and echo both cross lo, so
// the loss seen is 1 - (1 - p)^2. The median of seven reports must match
// KOVRA_LASTMILE_NAMESPACE_LEVEL.
TEST_F(LastMileTestTest, NamespaceLossGivesTheLevel) {
  const char* loss = std::getenv("KOVRA_LASTMILE_NAMESPACE_LOSS");
  const char* level = std::getenv("KOVRA_LASTMILE_NAMESPACE_LEVEL");
  if (loss == nullptr || level == nullptr) GTEST_SKIP() << "runs in the namespace check only";
  loopback::ServiceOptions options;
  options.controlPort = 0;
  // Lookup answers name the edge servers on the echo port.
  options.edgePort = ZelkClient::kFindZelPort;
  loopback::LoopbackService service(options, [](const std::string&) {});
  ASSERT_EQ(service.start(), 0);
  std::thread serving([&] { service.run(); });
  set("{\"rtc.zelk_list\":[\"127.0.0.1\"],\"rtc.zelk_port\":" +
      std::to_string(service.controlPort()) + ",\"rtc.video.enabled\":false}");
  set("{\"rtc.lastmile_test\":true}");
  ASSERT_NE(call->lastmileTest(), nullptr);

  // Reports of windows with echoes (6 is the one before the socket is bound).
  std::vector<int> levels;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  size_t seen = 0;
  while (levels.size() < 7 && std::chrono::steady_clock::now() < deadline) {
    poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::vector<std::string> q = qualities();
    for (; seen < q.size(); ++seen) {
      const int v = std::atoi(q[seen].c_str() + std::strlen("onLastmileQuality("));
      if (v != LastMileTest::kNoNetwork) levels.push_back(v);
    }
  }
  set("{\"rtc.lastmile_test\":false}");
  service.stop();
  serving.join();
  ASSERT_EQ(levels.size(), 7u);
  std::string all;
  for (int v : levels) all += std::to_string(v) + " ";
  std::sort(levels.begin(), levels.end());
  std::printf("# lo loss %s%%: levels %s-> median %d\n", loss, all.c_str(), levels[3]);
  EXPECT_EQ(levels[3], std::atoi(level)) << all;
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
