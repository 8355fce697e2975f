// The link controller against a fake control server and fake media edge
// servers on 127.0.0.x, with the real control-server client and real links:
// the first answer logs link 0 in, silent servers get three attempts on the
// driven clock before the next server, a used-up list asks for a new one,
// refusals disable at once, the link count follows setMaxLinkCount and
// shutdownLink, network changes keep or drop the links, a socket that cannot
// be bound does not make the retry run away, and sends and statistics reach
// every link.
#include "engine/transport/zel_controller.h"

#include <arpa/inet.h>
#include <event2/event.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/packet.h"
#include "engine/commons/net/port_allocator.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/call/call_signal_data.h"
#include "engine/rtc/monitors/network_monitor.h"
#include "engine/rtc/peers/peer_manager.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/packets/rtc_packet.h"
#include "engine/transport/inner_frame.h"
#include "engine/transport/zel_client.h"
#include "engine/transport/zel_packets.h"
#include "engine/transport/zel_qos.h"
#include "engine/transport/zel_report_packets.h"
#include "engine/transport/zelk_client.h"
#include "engine/transport/zelk_packets.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/loopback_dns_server.h"
#include "tests/fakes/recording_call_manager.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace rtc {
namespace {

using commons::ip::sockaddr_t;

std::string frame_of(const commons::packet& p) {
  commons::packer pk;
  const int n = p.pack(pk);
  return n > 0 ? std::string(pk.data(), static_cast<size_t>(n)) : std::string();
}

uint16_t uri_of(const std::string& frame) {
  return frame.size() >= 6 ? static_cast<uint16_t>(static_cast<uint8_t>(frame[4]) |
                                                   (static_cast<uint8_t>(frame[5]) << 8))
                           : 0;
}

template <class P>
P decode(const std::string& frame) {
  P p;
  commons::unpacker u(frame.data(), frame.size(), 2);
  p.unmarshall(u);
  EXPECT_FALSE(u.failed());
  return p;
}

// One UDP socket on a loopback address that records every datagram and
// answers with what its reply function gives.
class FakeUdpServer {
 public:
  using Reply = std::function<std::vector<std::string>(const std::string& frame)>;

  FakeUdpServer(const std::string& host, uint16_t port) {
    address_ = commons::ip::to_address(host, port);
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    ok_ = ::bind(fd_, address_.get(), address_.length()) == 0;
    socklen_t len = sizeof(address_);
    getsockname(fd_, address_.get(), &len);
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~FakeUdpServer() { ::close(fd_); }
  FakeUdpServer(const FakeUdpServer&) = delete;
  FakeUdpServer& operator=(const FakeUdpServer&) = delete;

  bool ok() const { return ok_; }
  uint16_t port() const { return address_.port(); }
  const sockaddr_t& address() const { return address_; }
  std::string text() const { return commons::ip::to_string(address_); }

  size_t count(uint16_t uri) const {
    size_t n = 0;
    for (const auto& f : frames) n += uri_of(f) == uri ? 1 : 0;
    return n;
  }
  std::vector<std::string> framesOf(uint16_t uri) const {
    std::vector<std::string> out;
    for (const auto& f : frames)
      if (uri_of(f) == uri) out.push_back(f);
    return out;
  }

  void poll() {
    char buf[2048];
    for (;;) {
      sockaddr_t from;
      socklen_t len = sizeof(from);
      const ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, from.get(), &len);
      if (n <= 0) break;
      std::string frame(buf, static_cast<size_t>(n));
      frames.push_back(frame);
      if (reply)
        for (const auto& f : reply(frame))
          sendto(fd_, f.data(), f.size(), 0, from.get(), from.length());
    }
  }

  Reply reply;
  std::vector<std::string> frames;

 private:
  sockaddr_t address_;
  int fd_ = -1;
  bool ok_ = false;
};

// A media edge server: answers logins as its mode says (kTicket: accepts
// only `ticket`, refuses others with code 1, as a restarted server refuses
// the tickets of its previous run).
struct FakeEdge {
  enum Mode { kAccept, kRefuse, kSilent, kTicket };
  explicit FakeEdge(const std::string& host, uint16_t port) : udp(host, port) {
    udp.reply = [this](const std::string& frame) {
      std::vector<std::string> out;
      if (mode == kSilent) return out;
      if (uri_of(frame) == protocol::PPing1_v4::URI) {
        out.push_back(frame_of(protocol::PPong1_v4()));
        return out;
      }
      if (uri_of(frame) != protocol::PLoginZel_v6::URI) return out;
      protocol::PLoginZelRes_v2 res;
      if (mode == kTicket)
        res.code = decode<protocol::PLoginZel_v6>(frame).ticket == ticket ? 0 : 1;
      else
        res.code = mode == kAccept ? 0 : refusal;
      res.serverTs = 1700000000000ull;
      out.push_back(frame_of(res));
      return out;
    };
  }
  size_t logins() const { return udp.count(protocol::PLoginZel_v6::URI); }
  std::vector<std::string> tickets() const {
    std::vector<std::string> out;
    for (const auto& f : udp.framesOf(protocol::PLoginZel_v6::URI))
      out.push_back(decode<protocol::PLoginZel_v6>(f).ticket);
    return out;
  }

  FakeUdpServer udp;
  Mode mode = kAccept;
  uint32_t refusal = 5;
  std::string ticket;
};

struct RefreshCounter : sigslot::has_slots<> {
  void onRefresh() { ++count; }
  int count = 0;
};

class ZelControllerTest : public ::testing::Test {
 protected:
  ZelControllerTest() {
    RtcEngineContextEx c;
    c.appId = "app";
    c.deviceId = "test-device";
    rtc = std::make_unique<RtcContext>(engine, c);
    call = new CallContext(*rtc, "");
    rtc->resetTaskContext(call);
    call->attachCallSession(&manager, nullptr, nullptr);
    call->signals().refreshZelList.connect(&refreshes, &RefreshCounter::onRefresh);
  }
  ~ZelControllerTest() override {
    controller.reset();
    call->attachCallSession(nullptr, nullptr, nullptr);
    peers.reset();
    if (rtc->networkMonitor() != nullptr) rtc->stopService();
  }

  // The engine services with a network monitor on an IPv4 LAN snapshot.
  void startService() {
    protocol::CmdStartService start;
    start.dataDir = dir.path();
    start.pluginDir = dir.path();
    rtc->startService(start);
    ASSERT_NE(rtc->networkMonitor(), nullptr);
    commons::network::network_info_t info;
    info.network_type = commons::network::NETWORK_LAN;
    info.local_ip4 = "198.51.100.7";
    rtc->networkMonitor()->onNetworkChange(std::move(info));
  }

  // A control server on 127.0.0.1 and n edge servers on 127.0.0.20.. (one
  // port for all edges). The control server answers every create-channel
  // request with `answer`, which starts as every edge in order.
  bool startServers(int n) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      control = std::make_unique<FakeUdpServer>("127.0.0.1", 0);
      edges.clear();
      if (!control->ok()) continue;
      edges.push_back(std::make_unique<FakeEdge>("127.0.0.20", 0));
      bool all = edges[0]->udp.ok();
      const uint16_t port = edges[0]->udp.port();
      for (int i = 1; i < n && all; ++i) {
        edges.push_back(std::make_unique<FakeEdge>("127.0.0." + std::to_string(20 + i), port));
        all = edges.back()->udp.ok();
      }
      if (!all) continue;
      answer.clear();
      for (int i = 0; i < n; ++i) answer.push_back(edgeEntry(i));
      control->reply = [this](const std::string& frame) {
        std::vector<std::string> out;
        if (uri_of(frame) != protocol::PCreateChannelAndGetAddrs_v3::URI) return out;
        protocol::PCreateChannelAndGetAddrs_Res_v4 res;
        res.cid = 4242;
        res.uid = 99;
        res.serverTs = 1700000000000ull;
        res.addresses = answer;
        out.push_back(frame_of(res));
        return out;
      };
      // The list parameter appends, so it is set once per test.
      if (transportList().empty()) set(R"({"rtc.zelk_list":["127.0.0.1"]})");
      set(R"({"rtc.zelk_port":)" + std::to_string(control->port()) + "}");
      return true;
    }
    return false;
  }

  protocol::zel_address_info_v2 edgeEntry(int i) const {
    protocol::zel_address_info_v2 e;
    const sockaddr_t& a = edges[static_cast<size_t>(i)]->udp.address();
    const auto* bytes = reinterpret_cast<const uint8_t*>(&a.sin.sin_addr);
    e.ip.assign(bytes, bytes + 4);
    e.port = a.port();
    e.ticket = "ticket-" + std::to_string(i);
    return e;
  }

  void set(const std::string& json) { rtc->parameters.onSetParameters(json.c_str(), false, true); }
  std::vector<std::string> transportList() const {
    return call->getStringListParameter("rtc.zelk_list");
  }

  void makeController() {
    controller = std::make_unique<ZelController>(*call);
    controller->setManualTimersForTesting(true);
  }

  void joinChannel() {
    protocol::CmdJoinChannel cmd;
    cmd.requestTs = commons::steady_ms();
    cmd.channelKey = "key";
    cmd.channelName = "room";
    cmd.info = "info";
    call->signals().joinChannel.emit(cmd);
  }

  bool runUntil(const std::function<bool()>& pred, int guardMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      event_base_loop(rtc->eventLoop.base(), EVLOOP_NONBLOCK);
      control->poll();
      for (auto& e : edges) e->udp.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  void runFor(int ms) { runUntil([] { return false; }, ms); }

  // Moves the driven clock and runs one tick of the join timer.
  void joinTimerTick(uint64_t ms) {
    commons::advance_steady_clock_for_testing(ms);
    controller->onTimerJoinZel();
  }

  ZelClient* link(int id) const { return controller->findLink(id); }
  std::string server(int id) const {
    ZelClient* l = link(id);
    return l ? commons::ip::to_string(l->server()) : std::string();
  }
  std::string edgeText(int i) const { return edges[static_cast<size_t>(i)]->udp.text(); }

  // Joins the channel and waits for link 0 to log in.
  void joinedOnFirstEdge() {
    makeController();
    joinChannel();
    ASSERT_TRUE(runUntil([&] { return !manager.joinedLinks.empty(); }));
  }

  fakes::scratch_dir dir;
  fakes::IdleRtcEngine engine;
  std::unique_ptr<RtcContext> rtc;
  CallContext* call = nullptr;
  fakes::RecordingCallManager manager;
  RefreshCounter refreshes;
  std::unique_ptr<FakeUdpServer> control;
  std::vector<std::unique_ptr<FakeEdge>> edges;
  std::vector<protocol::zel_address_info_v2> answer;
  std::unique_ptr<PeerManager> peers;
  std::unique_ptr<ZelController> controller;
};

TEST_F(ZelControllerTest, FirstAnswerLogsLinkZeroInToTheFirstIpv4Server) {
  fakes::scoped_log_recorder logs;
  ASSERT_TRUE(startServers(2));
  // An IPv6 server first: not taken on a network that is not IPv6-only.
  protocol::zel_address_info_v2 v6;
  v6.ip.assign(16, 0);
  v6.ip[15] = 1;
  v6.port = edges[0]->udp.port();
  v6.ticket = "ticket-v6";
  answer.insert(answer.begin(), v6);

  makeController();
  EXPECT_TRUE(controller->links().empty());
  EXPECT_EQ(controller->maxLinkCount(), 1);
  joinChannel();
  ASSERT_TRUE(runUntil([&] { return !manager.joinedLinks.empty(); }));

  // The call's join reached the control server in the client's form.
  ASSERT_GE(control->frames.size(), 1u);
  const auto create = decode<protocol::PCreateChannelAndGetAddrs_v3>(control->frames[0]);
  EXPECT_EQ(create.key, "key");
  EXPECT_EQ(create.channel, "room");
  EXPECT_EQ(create.info, "info");

  ASSERT_EQ(controller->links().size(), 1u);
  EXPECT_EQ(controller->links()[0]->linkId(), 0);
  EXPECT_EQ(server(0), edgeText(0));
  EXPECT_EQ(edges[0]->tickets(), std::vector<std::string>{"ticket-0"});
  EXPECT_EQ(edges[1]->logins(), 0u);
  EXPECT_EQ(manager.joinedLinks, std::vector<int>{0});
  EXPECT_EQ(call->cid(), 4242u);
  EXPECT_EQ(call->uid(), 99u);
  EXPECT_TRUE(controller->joined());
  EXPECT_EQ(controller->getActiveLinkCount(), 1);
  EXPECT_TRUE(controller->selector().isInuse(edges[0]->udp.address()));
  EXPECT_EQ(logs->count("[zel] selected: " + edgeText(0)), 1u);

  // The join timer goes on the first tick with every link joined.
  EXPECT_TRUE(controller->joinTimerRunning());
  controller->onTimerJoinZel();
  EXPECT_FALSE(controller->joinTimerRunning());
}

TEST_F(ZelControllerTest, KnownCidAndUidAreKept) {
  ASSERT_TRUE(startServers(1));
  call->setCid(7);
  call->setUid(8);
  joinedOnFirstEdge();
  EXPECT_EQ(call->cid(), 7u);
  EXPECT_EQ(call->uid(), 8u);
}

TEST_F(ZelControllerTest, SilentServersGetThreeAttemptsEachThenANewListIsAskedFor) {
  fakes::scoped_log_recorder logs;
  ASSERT_TRUE(startServers(2));
  edges[0]->mode = FakeEdge::kSilent;
  edges[1]->mode = FakeEdge::kSilent;
  makeController();
  joinChannel();
  ASSERT_TRUE(runUntil([&] { return edges[0]->logins() == 1; }));
  ASSERT_NE(link(0), nullptr);
  EXPECT_TRUE(controller->joinTimerRunning());

  // One second is not a time-out.
  joinTimerTick(1000);
  runFor(50);
  EXPECT_EQ(edges[0]->logins(), 1u);

  // Attempts 2 and 3 on the first server, two seconds apart.
  for (size_t attempt = 2; attempt <= 3; ++attempt) {
    joinTimerTick(2000);
    ASSERT_TRUE(runUntil([&] { return edges[0]->logins() == attempt; }));
  }
  EXPECT_EQ(logs->count("[ch0] join zel timeout: " + edgeText(0)), 2u);
  // None left: the server is disabled and the link moves on.
  joinTimerTick(2000);
  EXPECT_EQ(logs->count("[zel] failed to join zel " + edgeText(0)), 1u);
  EXPECT_EQ(logs->count("[zel] ZEL " + edgeText(0) + " is disabled due to failing to join"), 1u);
  EXPECT_EQ(server(0), edgeText(1));
  ASSERT_TRUE(runUntil([&] { return edges[1]->logins() == 1; }));
  EXPECT_EQ(refreshes.count, 0);

  const size_t requestsBefore = control->count(protocol::PCreateChannelAndGetAddrs_v3::URI);
  for (size_t attempt = 2; attempt <= 3; ++attempt) {
    joinTimerTick(2000);
    ASSERT_TRUE(runUntil([&] { return edges[1]->logins() == attempt; }));
  }
  joinTimerTick(2000);
  EXPECT_EQ(controller->selector().disabledCount(), 2u);
  // The list is used up: the call asks the control servers again.
  EXPECT_EQ(refreshes.count, 1);
  ASSERT_TRUE(runUntil([&] {
    return control->count(protocol::PCreateChannelAndGetAddrs_v3::URI) > requestsBefore;
  }));
  // The answer names both again: they come back and the link tries the first.
  ASSERT_TRUE(runUntil([&] { return edges[0]->logins() == 4; }));
  EXPECT_EQ(logs->count("[zel] recycle server: " + edgeText(0)), 1u);
  EXPECT_EQ(server(0), edgeText(0));
}

// A refused login may carry a stale ticket: the control servers are asked
// again a few times before the refusing servers are disabled, and when no
// server is left the call manager hears that the link is down.
TEST_F(ZelControllerTest, RefusalAsksForNewTicketsAFewTimesThenDisables) {
  struct Case {
    uint32_t refusal;
    uint32_t event;
  };
  const Case cases[] = {{5, 107}, {1, 107}, {3, 119}, {4, 119}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    fakes::scoped_log_recorder logs;
    ASSERT_TRUE(startServers(2));
    for (auto& e : edges) {
      e->mode = FakeEdge::kRefuse;
      e->refusal = c.refusal;
    }
    refreshes.count = 0;
    manager.linkStatus.clear();
    makeController();
    joinChannel();
    ASSERT_TRUE(runUntil([&] { return controller->selector().disabledCount() == 2; }));
    const int n = ZelController::kMaxTicketRefreshes;
    // The first server: its first login and one more per new answer.
    EXPECT_EQ(edges[0]->logins(), static_cast<size_t>(n + 1));
    EXPECT_EQ(edges[1]->logins(), 1u);
    EXPECT_EQ(refreshes.count, n);
    for (int i = 1; i <= n; ++i) {
      EXPECT_EQ(logs->count("[zel] login refused by " + edgeText(0) + ", asking for a new ticket (" +
                            std::to_string(i) + " of " + std::to_string(n) + ")"),
                1u);
    }
    const std::string line0 = "[ch0] join zel failed, err " + std::to_string(c.refusal) + " - ";
    EXPECT_EQ(logs->count(line0 + edgeText(0)), static_cast<size_t>(n + 1));
    EXPECT_EQ(logs->count(line0 + edgeText(1)), 1u);
    EXPECT_EQ(logs->count("[zel] [rejected] failed to join zel " + edgeText(0)), 1u);
    EXPECT_EQ(logs->count("[zel] [rejected] failed to join zel " + edgeText(1)), 1u);
    EXPECT_EQ(manager.linkStatus.front(), (std::pair<int, int>(0, static_cast<int>(c.event))));
    // Nothing left to rejoin: said, not left in silence.
    EXPECT_EQ(logs->count("[ch0] no media edge server left to rejoin"), 1u);
    EXPECT_EQ(manager.linkStatus.back(), (std::pair<int, int>(0, 106)));
    runFor(200);
    EXPECT_EQ(refreshes.count, n);
    EXPECT_EQ(control->count(protocol::PCreateChannelAndGetAddrs_v3::URI),
              static_cast<size_t>(n + 1));
    EXPECT_TRUE(manager.joinedLinks.empty());
    controller.reset();
  }
}

// A server that restarted knows only the tickets of its new run: the link
// is refused with the old one, asks again, and takes the new answer's
// ticket for the server it already knows.
TEST_F(ZelControllerTest, ServerKnownFromAnEarlierAnswerTakesTheNewTicket) {
  fakes::scoped_log_recorder logs;
  ASSERT_TRUE(startServers(1));
  edges[0]->mode = FakeEdge::kTicket;
  edges[0]->ticket = "ticket-new";
  auto reply = control->reply;
  int answers = 0;
  control->reply = [&, reply](const std::string& frame) {
    if (uri_of(frame) == protocol::PCreateChannelAndGetAddrs_v3::URI && ++answers == 2)
      answer[0].ticket = "ticket-new";
    return reply(frame);
  };
  makeController();
  joinChannel();
  ASSERT_TRUE(runUntil([&] { return !manager.joinedLinks.empty(); }));
  EXPECT_EQ(manager.joinedLinks, std::vector<int>{0});
  EXPECT_EQ(edges[0]->tickets(), (std::vector<std::string>{"ticket-0", "ticket-new"}));
  EXPECT_EQ(refreshes.count, 1);
  EXPECT_EQ(controller->selector().disabledCount(), 0u);
  EXPECT_EQ(logs->count("[zel] new ticket for server: " + edgeText(0)), 1u);
  // The tickets themselves never reach the log.
  EXPECT_EQ(logs->count_containing("ticket-new"), 0u);
}

TEST_F(ZelControllerTest, MaxLinkCountAddsAndRemovesLinksAndIdsAreReused) {
  fakes::scoped_log_recorder logs;
  ASSERT_TRUE(startServers(3));
  edges[0]->mode = FakeEdge::kSilent;
  makeController();
  controller->setMaxLinkCount(2);
  ASSERT_EQ(controller->links().size(), 2u);
  joinChannel();
  // Link 0 waits on the silent first server, link 1 is in on the second.
  ASSERT_TRUE(runUntil([&] { return manager.joinedLinks == std::vector<int>{1}; }));
  EXPECT_EQ(server(0), edgeText(0));
  EXPECT_EQ(server(1), edgeText(1));
  EXPECT_GT(controller->holdOffUntil(), commons::steady_ms());

  // Down to one: the link that is not joined goes.
  controller->setMaxLinkCount(1);
  ASSERT_EQ(controller->links().size(), 1u);
  EXPECT_EQ(controller->links()[0]->linkId(), 1);
  EXPECT_EQ(logs->count("[zel] shut down zel 0"), 1u);

  // Up again: the free id 0 is used, on a server not in use.
  controller->setMaxLinkCount(2);
  ASSERT_EQ(controller->links().size(), 2u);
  EXPECT_EQ(controller->links()[1]->linkId(), 0);
  EXPECT_EQ(server(0), edgeText(2));
  ASSERT_TRUE(runUntil([&] { return manager.joinedLinks.size() == 2; }));
  EXPECT_EQ(controller->getActiveLinkCount(), 2);

  // Both joined: the last link goes.
  controller->setMaxLinkCount(1);
  ASSERT_EQ(controller->links().size(), 1u);
  EXPECT_EQ(controller->links()[0]->linkId(), 1);
}

TEST_F(ZelControllerTest, ShuttingDownTheOnlyLinkLowersTheMaximum) {
  fakes::scoped_log_recorder logs;
  ASSERT_TRUE(startServers(2));
  joinedOnFirstEdge();
  EXPECT_EQ(controller->shutdownLink(3), -2);
  EXPECT_EQ(logs->count("[zel] cannot find zel 3 to shut down", commons::LOG_WARN), 1u);
  EXPECT_EQ(controller->links().size(), 1u);

  EXPECT_EQ(controller->shutdownLink(0), 0);
  EXPECT_EQ(logs->count("[zel] shut down zel 0"), 1u);
  EXPECT_TRUE(controller->links().empty());
  EXPECT_EQ(controller->maxLinkCount(), 0);
  EXPECT_FALSE(controller->joined());
  // The link reported leaving to the call.
  EXPECT_EQ(manager.linkStatus.back(), (std::pair<int, int>(0, 106)));
  // With a maximum of 0 a new answer builds nothing.
  controller->reinitializeZeles();
  EXPECT_TRUE(controller->links().empty());
}

TEST_F(ZelControllerTest, NetworkChangesKeepOrDropTheLinks) {
  ASSERT_TRUE(startServers(1));
  joinedOnFirstEdge();
  struct Case {
    bool changed;
    int oldType;
    int newType;
    uint64_t silenceMs;  // clock moved on after the last datagram
    bool kept;
  };
  const Case cases[] = {
      {false, 4, 5, 0, true},     // 3G to 4G, links alive
      {false, 3, 5, 0, true},     // 2G to 4G
      {false, 2, 2, 0, true},     // same type
      {false, 2, 5, 0, false},    // Wi-Fi to 4G
      {false, 1, 2, 0, false},    // LAN to Wi-Fi
      {true, 5, 5, 0, false},     // the IPv6-only state changed
      {false, 4, 5, 200, false},  // a silent link
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.oldType) + "->" + std::to_string(c.newType));
    // Every removal is followed by a new list and a new link.
    ASSERT_TRUE(runUntil([&] { return controller->joined(); }));
    // A fresh datagram on the link: a keep-alive answer.
    const uint64_t before = commons::steady_ms();
    ASSERT_EQ(link(0)->ping1(), 0);
    ASSERT_TRUE(runUntil([&] { return link(0)->lastRecvTick() >= before; }));
    if (c.silenceMs) commons::advance_steady_clock_for_testing(c.silenceMs);
    call->signals().networkChanged.emit(c.changed, c.oldType, c.newType);
    EXPECT_EQ(!controller->links().empty(), c.kept);
    EXPECT_EQ(controller->selector().storedCount() != 0, c.kept);
  }
}

TEST_F(ZelControllerTest, Nat64PrefixLearnedStartsAgainFromTheControlServers) {
  ASSERT_TRUE(startServers(1));
  joinedOnFirstEdge();
  const size_t before = control->count(protocol::PCreateChannelAndGetAddrs_v3::URI);
  controller->onDns64Responsed();
  EXPECT_TRUE(controller->links().empty());
  EXPECT_EQ(controller->selector().storedCount(), 0u);
  ASSERT_TRUE(runUntil([&] {
    return control->count(protocol::PCreateChannelAndGetAddrs_v3::URI) > before;
  }));
  ASSERT_TRUE(runUntil([&] { return manager.joinedLinks.size() == 2; }));
  EXPECT_EQ(edges[0]->logins(), 2u);
}

TEST_F(ZelControllerTest, TheMonitorsNat64SignalReachesTheController) {
  ASSERT_TRUE(startServers(1));
  startService();
  joinedOnFirstEdge();
  rtc->networkMonitor()->dns64PrefixLearned.emit();
  EXPECT_TRUE(controller->links().empty());
  EXPECT_EQ(controller->selector().storedCount(), 0u);
  // Dual links are allowed on a LAN only with channel mode 2.
  EXPECT_FALSE(controller->isAllowedDualZel());
  set(R"({"rtc.channel_mode":2})");
  EXPECT_TRUE(controller->isAllowedDualZel());
}

// Two consecutive UDP ports that were free a moment ago.
bool freePortPair(uint16_t& first) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const uint16_t p = fakes::free_udp_port();
    if (p == 0 || p == 65535) continue;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(p + 1));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) == 0;
    ::close(fd);
    if (ok) {
      first = p;
      return true;
    }
  }
  return false;
}

TEST_F(ZelControllerTest, SocketThatCannotBeBoundGivesUpTheServerInsteadOfRetryingForever) {
  fakes::scoped_log_recorder logs;
  ASSERT_TRUE(startServers(2));
  uint16_t first = 0;
  ASSERT_TRUE(freePortPair(first));
  set(R"({"rtc.udp_port_range":[)" + std::to_string(first) + "," + std::to_string(first + 1) +
      "]}");
  makeController();
  joinChannel();
  // The control-server client has its port; the test takes the last one,
  // so no link can bind.
  auto allocator = call->portAllocator();
  ASSERT_NE(allocator, nullptr);
  uint16_t taken = 0;
  ASSERT_TRUE(allocator->alloc_port(taken));
  ASSERT_TRUE(runUntil([&] { return link(0) != nullptr; }));
  EXPECT_EQ(server(0), edgeText(0));
  EXPECT_EQ(logs->count_containing("[ch0] cannot bind to socket"), 1u);

  // The time-out finds the retry using no attempt: the server is given up.
  joinTimerTick(2000);
  EXPECT_EQ(logs->count("[zel] failed to join zel " + edgeText(0)), 1u);
  EXPECT_EQ(server(0), edgeText(1));
  joinTimerTick(2000);
  EXPECT_EQ(logs->count("[zel] failed to join zel " + edgeText(1)), 1u);
  EXPECT_EQ(controller->selector().disabledCount(), 2u);
  EXPECT_EQ(refreshes.count, 1);
  EXPECT_EQ(logs->count_containing("[ch0] cannot bind to socket"), 4u);
  runFor(50);
  EXPECT_EQ(edges[0]->logins(), 0u);
  EXPECT_EQ(edges[1]->logins(), 0u);
}

TEST_F(ZelControllerTest, SendsGoOutOnEveryLink) {
  set(R"({"rtc.video.enabled":true})");
  ASSERT_TRUE(startServers(2));
  makeController();
  controller->setMaxLinkCount(2);
  joinChannel();
  ASSERT_TRUE(runUntil([&] { return manager.joinedLinks.size() == 2; }));

  struct Case {
    const char* name;
    std::function<void()> send;
    uint16_t uri;
  };
  const uint16_t seqs[2] = {10, 11};
  const std::vector<Case> cases = {
      {"audio", [&] { audio_packet_t p; p.payload = "abc"; controller->sendAudioPacket(p); }, 25},
      {"video", [&] { video_packet_t p; p.payload = "frame"; controller->sendVideoPacket(p); }, 103},
      {"video repair",
       [&] { controller->sendVideoRexferReq4(77, 5, 2, seqs, 0); }, 107},
      {"stream message",
       [&] { data_stream_packet_t p; p.payload = "m"; p.streamId = 1; controller->sendStreamMessage(p); },
       119},
      {"stream nak", [&] { protocol::PStreamMessageNak p; controller->sendStreamMessageNak(p); }, 120},
      {"stream sync",
       [&] { data_stream_sync_packet_t p; p.streamId = 1; controller->sendStreamMessageSync(p); },
       122},
      {"broadcast",
       [&] { broadcast_packet_t p; p.uid = 99; p.payload = "b"; controller->sendBroadcastPacket(p); },
       97},
      {"broadcast compat", [&] { controller->sendBroadcastPacket_compat("payload"); }, 31},
      {"rtcp", [&] { controller->sendVideoRtcpPacket("rtcp"); }, 116},
      {"role change", [&] { controller->sendClientRoleChangeReq(); }, 123},
      {"user report", [&] { controller->sendUserReport(protocol::PAudioReport_v4()); }, 34},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before0 = edges[0]->udp.count(c.uri);
    const size_t before1 = edges[1]->udp.count(c.uri);
    c.send();
    ASSERT_TRUE(runUntil([&] {
      return edges[0]->udp.count(c.uri) == before0 + 1 && edges[1]->udp.count(c.uri) == before1 + 1;
    }));
  }
}

TEST_F(ZelControllerTest, RoundTripIsTheSmallestOfTheActiveLinks) {
  ASSERT_TRUE(startServers(2));
  makeController();
  controller->setMaxLinkCount(2);
  EXPECT_EQ(controller->getRtt(), 0);
  link(0)->quality().updateRtt(80);
  EXPECT_EQ(controller->getRtt(), 80);
  link(1)->quality().updateRtt(40);
  EXPECT_EQ(controller->getRtt(), 40);
  EXPECT_EQ(controller->getActiveLinkCount(), 0);  // none joined
  EXPECT_FALSE(controller->joined());
}

TEST_F(ZelControllerTest, StatisticsBecomeReportsOnEveryLink) {
  ASSERT_TRUE(startServers(2));
  peers = std::make_unique<PeerManager>(call->signals(), call->parameters(), PeerManager::Hooks());
  ASSERT_NE(peers->peerForPacket(77, true), nullptr);
  call->attachCallSession(&manager, nullptr, peers.get());
  makeController();
  controller->setMaxLinkCount(2);
  joinChannel();
  ASSERT_TRUE(runUntil([&] { return manager.joinedLinks.size() == 2; }));

  auto reportsOf = [&](size_t edge, uint16_t innerUri) {
    std::vector<std::string> inner;
    for (const auto& f : edges[edge]->udp.framesOf(protocol::PUserReport::URI)) {
      const auto report = decode<protocol::PUserReport>(f);
      uint16_t service = 0;
      uint16_t uri = 0;
      if (protocol::peekInnerFrame(report.report, service, uri) == 0 && uri == innerUri)
        inner.push_back(report.report);
    }
    return inner;
  };

  // Audio report: as it is, inside a user report.
  protocol::PAudioReport_v4 audio;
  audio.cid = 4242;
  audio.peerUid = 77;
  audio.delay = 120;
  call->signals().audioStat.emit(audio, signal::AudioReportData2());
  ASSERT_TRUE(runUntil([&] {
    return reportsOf(0, protocol::PAudioReport_v4::URI).size() == 1 &&
           reportsOf(1, protocol::PAudioReport_v4::URI).size() == 1;
  }));
  protocol::PAudioReport_v4 got;
  ASSERT_EQ(protocol::decodeInnerFrame(reportsOf(1, protocol::PAudioReport_v4::URI)[0], got), 0);
  EXPECT_EQ(got.peerUid, 77u);
  EXPECT_EQ(got.delay, 120);

  // Video statistics: one downlink report per remote user on every link.
  protocol::PVideoStats stats;
  stats.local.f1 = 0x1234;
  protocol::PRemoteVideoStat known;
  known.uid = 77;
  known.receivedBytes = 8000;
  protocol::PRemoteVideoStat unknown;
  unknown.uid = 78;
  unknown.receivedBytes = 8000;
  stats.remotes = {known, unknown};
  call->signals().videoStat.emit(stats);
  ASSERT_TRUE(runUntil([&] {
    return edges[0]->udp.count(protocol::PVideoDownlinkStat::URI) == 2 &&
           edges[1]->udp.count(protocol::PVideoDownlinkStat::URI) == 2;
  }));
  for (size_t e = 0; e < 2; ++e) {
    const auto frames = edges[e]->udp.framesOf(protocol::PVideoDownlinkStat::URI);
    const auto first = decode<protocol::PVideoDownlinkStat>(frames[0]);
    const auto second = decode<protocol::PVideoDownlinkStat>(frames[1]);
    EXPECT_EQ(first.cid, 4242u);
    EXPECT_EQ(first.uid, 99u);
    EXPECT_EQ(first.peerUid, 77u);
    EXPECT_EQ(first.statByte, 0x34);
    // The peer's smoothed figure: 7/8 of 0 plus 1/8 of 8000.
    EXPECT_EQ(first.receivedBytes, 1000u);
    EXPECT_EQ(second.peerUid, 78u);
    EXPECT_EQ(second.receivedBytes, 0u);
  }

  // Listener reports carry every link's server, address and port as they
  // sit in the socket address.
  protocol::simple_receive_stat_data stat;
  stat.delay = 33;
  stat.jitter.j95 = 12;
  stat.loss.lost = 4;
  struct Case {
    bool audio;
    uint16_t uri;
  };
  const Case cases[] = {{true, protocol::PListenerAudioReport_v2::URI},
                        {false, protocol::PListenerVideoReport::URI}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    if (c.audio) {
      call->signals().audioListenerStat.emit(77, stat);
    } else {
      call->signals().videoListenerStat.emit(77, stat);
    }
    ASSERT_TRUE(
        runUntil([&] { return reportsOf(0, c.uri).size() == 1 && reportsOf(1, c.uri).size() == 1; }));
    protocol::PListenerVideoReport report;  // same layout under both uris
    const std::string inner = reportsOf(0, c.uri)[0];
    commons::unpacker u(inner.data(), inner.size(), 2);
    report.unmarshall(u);
    ASSERT_FALSE(u.failed());
    EXPECT_EQ(report.cid, 4242u);
    EXPECT_EQ(report.uid, 99u);
    EXPECT_EQ(report.peerUid, 77u);
    EXPECT_EQ(report.stat, stat);
    ASSERT_EQ(report.addresses.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const sockaddr_t& a = edges[i]->udp.address();
      EXPECT_EQ(report.addresses[i].address, a.sin.sin_addr.s_addr);
      EXPECT_EQ(report.addresses[i].port, a.sin.sin_port);
    }
  }
}

TEST_F(ZelControllerTest, NoLinksNoListenerReports) {
  ASSERT_TRUE(startServers(1));
  makeController();
  protocol::simple_receive_stat_data stat;
  call->signals().audioListenerStat.emit(1, stat);
  call->signals().videoStat.emit(protocol::PVideoStats());
  runFor(50);
  EXPECT_TRUE(edges[0]->udp.frames.empty());
}

TEST_F(ZelControllerTest, DualLinkDecision) {
  ASSERT_TRUE(startServers(2));
  makeController();
  controller->setMaxLinkCount(2);
  joinChannel();
  ASSERT_TRUE(runUntil([&] { return manager.joinedLinks.size() == 2; }));

  // Held off after links were added.
  // Both directions excellent; the shorter run (tx, 5) is the one read.
  ZelQuality& tx = link(1)->quality().allQuality.tx;
  ZelQuality& rx = link(1)->quality().allQuality.rx;
  tx.level = kQualityExcellent;
  tx.count = 5;
  rx.level = kQualityExcellent;
  rx.count = 7;
  controller->onTimerCtrlZel();
  EXPECT_EQ(controller->links().size(), 2u);

  // The second link excellent five times in a row: the first goes.
  controller->disableAutoZelControl(0);
  controller->onTimerCtrlZel();
  ASSERT_EQ(controller->links().size(), 1u);
  EXPECT_EQ(controller->links()[0]->linkId(), 1);
  // The record that was read starts again.
  EXPECT_EQ(link(1)->quality().allQuality.tx.count, 0);
  EXPECT_EQ(link(1)->quality().allQuality.rx.count, 7);

  // One link, bad twice in a row: the decision asks for a second link.
  fakes::scoped_log_recorder logs;
  rx.level = kQualityUnknown;
  rx.count = 0;
  tx.level = kQualityBad;
  tx.count = 2;
  controller->disableAutoZelControl(0);
  controller->onTimerCtrlZel();
  EXPECT_EQ(logs->count("[zel] enable dual channel"), 1u);
  EXPECT_EQ(link(1)->quality().allQuality.tx.count, 0);

  EXPECT_FALSE(controller->isAllowedDualZel());  // no network monitor here
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
