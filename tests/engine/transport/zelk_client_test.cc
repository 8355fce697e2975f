// The control-server client against small fake control servers on loopback
// UDP and TCP ports: channel creation in both address forms, parallel
// requests with the TCP path beside them, answer time-outs driven by the test
// clock, error answers, malformed answers, find requests and key renewal.
#include "engine/transport/zelk_client.h"

#include <arpa/inet.h>
#include <event2/event.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/packet.h"
#include "engine/commons/net/udp_server.h"
#include "engine/transport/zelk_packets.h"
#include "tests/fakes/fake_transport_context.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace rtc {
namespace {

using commons::ip::sockaddr_t;
using protocol::PCreateChannelAndGetAddrs_Res_v3;
using protocol::PCreateChannelAndGetAddrs_Res_v4;
using protocol::PCreateChannelAndGetAddrs_v3;

std::string zelk_client_frame_of(const commons::packet& p) {
  commons::packer pk;
  const int n = p.pack(pk);
  return n > 0 ? std::string(pk.data(), static_cast<size_t>(n)) : std::string();
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// One fake control server: a UDP socket and a TCP listener on the same
// address and port. Requests are recorded; the reply functions give the
// frames (zero or more) to send back on the same transport.
class FakeZelkServer {
 public:
  struct Request {
    uint16_t uri = 0;
    std::string frame;
    bool udp = true;
    sockaddr_t from;  // the client's address (UDP)
  };
  using Reply = std::function<std::vector<std::string>(const Request&)>;

  FakeZelkServer(const std::string& host, uint16_t port) {
    address_ = commons::ip::to_address(host, port);
    const int family = address_.family();
    udp_ = socket(family, SOCK_DGRAM, 0);
    ok_ = ::bind(udp_, address_.get(), address_.length()) == 0;
    socklen_t len = sizeof(address_);
    getsockname(udp_, address_.get(), &len);
    set_nonblocking(udp_);
    tcp_ = socket(family, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    ok_ = ok_ && ::bind(tcp_, address_.get(), address_.length()) == 0 && listen(tcp_, 4) == 0;
    set_nonblocking(tcp_);
  }
  ~FakeZelkServer() {
    ::close(udp_);
    ::close(tcp_);
    for (auto& c : conns_) ::close(c.fd);
  }
  bool ok() const { return ok_; }
  uint16_t port() const { return address_.port(); }
  void sendTo(const sockaddr_t& to, const std::string& frame) {
    sendto(udp_, frame.data(), frame.size(), 0, to.get(), to.length());
  }
  std::string text() const { return commons::ip::to_string(address_); }

  Reply udpReply;
  Reply tcpReply;
  std::vector<Request> requests;
  int accepted = 0;

  size_t count(bool udp) const {
    size_t n = 0;
    for (const auto& r : requests) n += r.udp == udp ? 1 : 0;
    return n;
  }

  void poll() {
    char buf[2048];
    for (;;) {
      sockaddr_t from;
      socklen_t len = sizeof(from);
      const ssize_t n = recvfrom(udp_, buf, sizeof(buf), 0, from.get(), &len);
      if (n <= 0) break;
      Request r = parse(std::string(buf, static_cast<size_t>(n)), true);
      r.from = from;
      requests.push_back(r);
      if (udpReply)
        for (const auto& f : udpReply(r))
          sendto(udp_, f.data(), f.size(), 0, from.get(), from.length());
    }
    for (;;) {
      const int fd = accept(tcp_, nullptr, nullptr);
      if (fd < 0) break;
      set_nonblocking(fd);
      conns_.push_back({fd, std::string()});
      ++accepted;
    }
    for (auto& c : conns_) {
      const ssize_t n = recv(c.fd, buf, sizeof(buf), 0);
      if (n > 0) c.pending.append(buf, static_cast<size_t>(n));
      while (c.pending.size() >= 6) {
        const size_t flen = static_cast<uint8_t>(c.pending[0]) |
                            (static_cast<size_t>(static_cast<uint8_t>(c.pending[1])) << 8);
        if (flen < 6 || c.pending.size() < flen) break;
        Request r = parse(c.pending.substr(0, flen), false);
        c.pending.erase(0, flen);
        requests.push_back(r);
        if (tcpReply)
          for (const auto& f : tcpReply(r)) (void)!send(c.fd, f.data(), f.size(), MSG_NOSIGNAL);
      }
    }
  }

  // The create-channel request of a recorded frame.
  static PCreateChannelAndGetAddrs_v3 decodeCreate(const Request& r) {
    PCreateChannelAndGetAddrs_v3 p;
    commons::unpacker u(r.frame.data(), r.frame.size(), 2);
    p.unmarshall(u);
    EXPECT_FALSE(u.failed());
    return p;
  }

 private:
  static Request parse(const std::string& frame, bool udp) {
    Request r;
    r.frame = frame;
    r.udp = udp;
    if (frame.size() >= 6)
      r.uri = static_cast<uint16_t>(static_cast<uint8_t>(frame[4]) |
                                    (static_cast<uint8_t>(frame[5]) << 8));
    return r;
  }
  struct Conn {
    int fd;
    std::string pending;
  };
  sockaddr_t address_;
  int udp_ = -1;
  int tcp_ = -1;
  bool ok_ = false;
  std::vector<Conn> conns_;
};

struct RecordedEvent {
  signal::ZelkEventData data;
  std::string server;
  std::vector<std::string> timedOut;
};

class EventRecorder : public sigslot::has_slots<> {
 public:
  void onResult(const signal::ZelkEventData& e) {
    RecordedEvent r;
    r.data = e;
    r.data.server = nullptr;
    r.data.timedOutServers = nullptr;
    if (e.server) r.server = commons::ip::to_string(*e.server);
    if (e.timedOutServers)
      for (const auto& a : *e.timedOutServers) r.timedOut.push_back(commons::ip::to_string(a));
    events.push_back(r);
  }
  std::vector<RecordedEvent> events;
};

PCreateChannelAndGetAddrs_Res_v3 goodAnswerV3() {
  PCreateChannelAndGetAddrs_Res_v3 res;
  res.cid = 4242;
  res.uid = 99;
  res.serverTs = 1700000000000ull;
  protocol::zel_address_info_v1 a;
  inet_pton(AF_INET, "127.0.0.20", &a.ip);
  a.port = 4001;
  a.ticket = "ticket-a";
  protocol::zel_address_info_v1 b = a;
  inet_pton(AF_INET, "127.0.0.21", &b.ip);
  b.port = 4002;
  b.ticket = "ticket-b";
  res.addresses = {a, b};
  res.details["uip"] = "203.0.113.5";
  res.details["country"] = "CN";
  res.details["app"] = "app-detail";
  return res;
}

class ZelkClientTest : public ::testing::Test {
 protected:
  // Servers on 127.0.0.1..n, all on one port.
  bool startServers(int n) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      servers.clear();
      servers.push_back(std::make_unique<FakeZelkServer>("127.0.0.1", 0));
      if (!servers[0]->ok()) continue;
      const uint16_t port = servers[0]->port();
      bool all = true;
      for (int i = 1; i < n && all; ++i) {
        servers.push_back(
            std::make_unique<FakeZelkServer>("127.0.0." + std::to_string(i + 1), port));
        all = servers.back()->ok();
      }
      if (!all) continue;
      std::vector<std::string> hosts;
      for (int i = 0; i < n; ++i) hosts.push_back("127.0.0." + std::to_string(i + 1));
      ctx.string_lists["rtc.zelk_list"] = hosts;
      ctx.ints["rtc.zelk_port"] = port;
      return true;
    }
    return false;
  }

  void makeClient(bool withRefresh = true) {
    ZelkClient::Context c;
    c.joinSignal = &join;
    if (withRefresh) c.refreshSignal = &refresh;
    c.resultSignal = &result;
    c.findSignal = &find;
    c.networkSignal = &network;
    client = std::make_unique<ZelkClient>(ctx, c);
    result.connect(&recorder, &EventRecorder::onResult);
  }

  void joinAs(uint32_t uid, const std::string& key = "key-1") {
    ZelkJoinInfo j;
    j.channelKey = key;
    j.channelName = "room";
    j.info = "info";
    j.uid = uid;
    join.emit(j);
  }

  bool runUntil(const std::function<bool()>& pred, int guardMs = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      event_base_loop(ctx.engine.base(), EVLOOP_NONBLOCK);
      for (auto& s : servers) s->poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Runs the loop for a while, for checks that something does not happen.
  void runFor(int ms) { runUntil([] { return false; }, ms); }

  size_t totalRequests(bool udp) const {
    size_t n = 0;
    for (const auto& s : servers) n += s->count(udp);
    return n;
  }

  fakes::fake_transport_context ctx;
  sigslot::signal<sigslot::thread::st, const ZelkJoinInfo&> join;
  sigslot::signal<sigslot::thread::st> refresh;
  sigslot::signal<sigslot::thread::st, const signal::ZelkEventData&> result;
  sigslot::signal<sigslot::thread::st> find;
  sigslot::signal<sigslot::thread::st, bool, int, int> network;
  EventRecorder recorder;
  std::vector<std::unique_ptr<FakeZelkServer>> servers;
  std::unique_ptr<ZelkClient> client;
};

TEST_F(ZelkClientTest, CreateChannelOverUdpYieldsChannelUserAndEdgeServers) {
  ASSERT_TRUE(startServers(1));
  servers[0]->udpReply = [](const FakeZelkServer::Request& r) {
    if (r.uri != 36) return std::vector<std::string>();
    return std::vector<std::string>{zelk_client_frame_of(goodAnswerV3())};
  };
  makeClient();
  EXPECT_TRUE(ctx.handlers.count("rtc.renew_channel_key"));
  joinAs(0);
  ASSERT_TRUE(runUntil([&] { return !recorder.events.empty(); }));

  const auto& req = servers[0]->requests.front();
  ASSERT_EQ(req.uri, 36);
  const auto create = FakeZelkServer::decodeCreate(req);
  EXPECT_EQ(create.key, "key-1");
  EXPECT_EQ(create.channel, "room");
  EXPECT_EQ(create.info, "info");
  EXPECT_EQ(create.uid, 0u);
  EXPECT_TRUE(create.details.empty());
  const uint64_t wall = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count());
  EXPECT_LE(create.ts, wall);
  EXPECT_GT(create.ts + 60000, wall);

  ASSERT_EQ(recorder.events.size(), 1u);
  const auto& e = recorder.events[0];
  EXPECT_EQ(e.data.code, 0u);
  EXPECT_EQ(e.data.cid, 4242u);
  EXPECT_EQ(e.data.uid, 99u);
  EXPECT_EQ(e.data.count, 1u);
  EXPECT_EQ(e.data.error, 0u);
  EXPECT_EQ(e.data.wanIp, "203.0.113.5");
  EXPECT_EQ(e.server, servers[0]->text());
  ASSERT_EQ(e.data.zelList.size(), 2u);
  EXPECT_EQ(e.data.zelList[0], protocol::zel_address_info("127.0.0.20", 4001, "ticket-a"));
  EXPECT_EQ(e.data.zelList[1], protocol::zel_address_info("127.0.0.21", 4002, "ticket-b"));
  EXPECT_EQ(client->uid(), 99u);
  EXPECT_FALSE(client->working());
  EXPECT_EQ(ctx.in_country, 1);
  EXPECT_EQ(ctx.app_detail, "app-detail");
  EXPECT_EQ(ctx.server_ts, 1700000000000ull);
  EXPECT_EQ(client->tcpClient(), nullptr);

  client.reset();
  EXPECT_FALSE(ctx.handlers.count("rtc.renew_channel_key"));
}

TEST_F(ZelkClientTest, AnswersFromServersNotAskedAreDropped) {
  ASSERT_TRUE(startServers(1));
  makeClient();
  joinAs(0);
  ASSERT_TRUE(runUntil([&] { return servers[0]->count(true) > 0; }));
  const sockaddr_t client = servers[0]->requests.front().from;

  // Another sender on loopback forges an error and a list of its own.
  FakeZelkServer spoofer("127.0.0.9", 0);
  ASSERT_TRUE(spoofer.ok());
  PCreateChannelAndGetAddrs_Res_v3 refusal = goodAnswerV3();
  refusal.code = 10;
  fakes::scoped_log_recorder logs;
  spoofer.sendTo(client, zelk_client_frame_of(refusal));
  spoofer.sendTo(client, zelk_client_frame_of(goodAnswerV3()));
  runFor(100);
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(ctx.connection_state, kConnectionNormal);
  EXPECT_EQ(logs->count_containing("dropped: no request in flight there"), 2u);

  // The server that was asked is heard.
  servers[0]->sendTo(client, zelk_client_frame_of(goodAnswerV3()));
  ASSERT_TRUE(runUntil([&] { return !recorder.events.empty(); }));
  EXPECT_EQ(recorder.events[0].data.code, 0u);
  EXPECT_EQ(recorder.events[0].server, servers[0]->text());
}

TEST_F(ZelkClientTest, NonZeroUidIsKept) {
  ASSERT_TRUE(startServers(1));
  servers[0]->udpReply = [](const FakeZelkServer::Request&) {
    return std::vector<std::string>{zelk_client_frame_of(goodAnswerV3())};
  };
  makeClient();
  joinAs(7);
  ASSERT_TRUE(runUntil([&] { return !recorder.events.empty(); }));
  EXPECT_EQ(FakeZelkServer::decodeCreate(servers[0]->requests.front()).uid, 7u);
  EXPECT_EQ(client->uid(), 7u);
}

TEST_F(ZelkClientTest, ThreeServersInParallelWithTcpBeside) {
  ASSERT_TRUE(startServers(3));
  // UDP stays silent; only the TCP path answers, in the IPv6-capable form.
  for (auto& s : servers) {
    s->tcpReply = [](const FakeZelkServer::Request& r) {
      if (r.uri != 36) return std::vector<std::string>();
      PCreateChannelAndGetAddrs_Res_v4 res;
      res.cid = 5;
      res.uid = 6;
      protocol::zel_address_info_v2 a;
      a.ip = {127, 0, 0, 30};
      a.port = 4100;
      a.ticket = "t";
      res.addresses = {a};
      return std::vector<std::string>{zelk_client_frame_of(res)};
    };
  }
  makeClient();
  joinAs(0);
  ASSERT_TRUE(runUntil([&] { return !recorder.events.empty(); }));
  EXPECT_EQ(totalRequests(true), 3u);
  for (auto& s : servers) EXPECT_EQ(s->count(true), 1u) << s->text();
  int tcpServers = 0;
  std::string tcpServer;
  for (auto& s : servers) {
    if (s->count(false) > 0) {
      ++tcpServers;
      tcpServer = s->text();
    }
  }
  ASSERT_EQ(tcpServers, 1);
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].data.code, 0u);
  EXPECT_EQ(recorder.events[0].server, tcpServer);
  ASSERT_EQ(recorder.events[0].data.zelList.size(), 1u);
  EXPECT_EQ(recorder.events[0].data.zelList[0].address, "127.0.0.30");
  EXPECT_EQ(client->tcpClient(), nullptr);
  // The answering server went back to the front of the available list.
  EXPECT_EQ(commons::ip::to_string(client->selector().available().front().address), tcpServer);
}

TEST_F(ZelkClientTest, RejoiningStateSendsOneUdpRequestAndNoTcp) {
  ASSERT_TRUE(startServers(3));
  ctx.connection_state = kConnectionRejoining;
  makeClient();
  joinAs(0);
  runFor(300);
  EXPECT_EQ(totalRequests(true), 1u);
  EXPECT_EQ(totalRequests(false), 0u);
  for (auto& s : servers) EXPECT_EQ(s->accepted, 0);
  EXPECT_EQ(client->tcpClient(), nullptr);
}

TEST_F(ZelkClientTest, PortRangeOrProxyKeepsTcpClosed) {
  ASSERT_TRUE(startServers(1));
  ctx.allocator = std::make_shared<commons::port_allocator>(40000, 40100);
  makeClient();
  joinAs(0);
  ASSERT_TRUE(runUntil([&] { return totalRequests(true) == 1; }));
  EXPECT_EQ(client->tcpClient(), nullptr);
  EXPECT_GE(client->udpServer()->local_address().port(), 40000);
  EXPECT_LE(client->udpServer()->local_address().port(), 40100);
}

TEST_F(ZelkClientTest, SilentServerTimesOutAfterTwoSecondsAndTheNextIsAsked) {
  ASSERT_TRUE(startServers(2));
  ctx.connection_state = kConnectionRejoining;  // one request at a time
  makeClient();
  joinAs(0);
  ASSERT_TRUE(runUntil([&] { return totalRequests(true) == 1; }));
  FakeZelkServer* first = servers[0]->count(true) ? servers[0].get() : servers[1].get();
  FakeZelkServer* second = first == servers[0].get() ? servers[1].get() : servers[0].get();

  commons::advance_steady_clock_for_testing(1000);
  client->onTimer(true);
  EXPECT_TRUE(recorder.events.empty());

  commons::advance_steady_clock_for_testing(1001);
  client->onTimer(true);
  ASSERT_EQ(recorder.events.size(), 1u);
  const auto& e = recorder.events[0];
  EXPECT_EQ(e.data.code, 104u);
  EXPECT_EQ(e.data.cid, 0u);
  EXPECT_EQ(e.data.uid, 0u);
  EXPECT_EQ(e.data.count, 0u);
  EXPECT_TRUE(e.server.empty());
  EXPECT_EQ(e.timedOut, std::vector<std::string>{first->text()});
  ASSERT_TRUE(runUntil([&] { return second->count(true) == 1; }));
  EXPECT_EQ(first->count(true), 1u);
}

TEST(ZelkClientCodes, ErrorCodesMapToEventCodes) {
  const std::vector<std::pair<uint32_t, uint32_t>> create = {
      {5, 101}, {11, 101}, {7, 102}, {9, 110}, {12, 110}, {10, 109}, {13, 109}, {1, 105}, {3, 105}};
  for (const auto& c : create)
    EXPECT_EQ(ZelkClient::mapCreateChannelError(c.first), c.second) << c.first;
  const std::vector<std::pair<uint32_t, uint32_t>> findCodes = {{7, 102}, {5, 101}, {10, 105}};
  for (const auto& c : findCodes)
    EXPECT_EQ(ZelkClient::mapFindError(c.first), c.second) << c.first;
}

TEST_F(ZelkClientTest, ErrorAnswerAbortsUntilTheKeyIsRenewed) {
  fakes::scoped_log_recorder rec;
  ASSERT_TRUE(startServers(1));
  servers[0]->udpReply = [](const FakeZelkServer::Request& r) {
    PCreateChannelAndGetAddrs_Res_v3 res;
    res.code = FakeZelkServer::decodeCreate(r).key == "key-2" ? 0 : 10;
    if (res.code == 0) res = goodAnswerV3();
    return std::vector<std::string>{zelk_client_frame_of(res)};
  };
  makeClient();
  joinAs(0);
  ASSERT_TRUE(runUntil([&] { return !recorder.events.empty(); }));
  EXPECT_EQ(recorder.events[0].data.code, 109u);
  EXPECT_EQ(recorder.events[0].data.error, 10u);
  EXPECT_EQ(ctx.connection_state, kConnectionAborted);
  EXPECT_EQ(client->selectAndOpenChannels(true), kZelkErrState);
  // The refusing server is backed off.
  EXPECT_GT(client->selector().available().back().backoff, 0u);

  ctx.handlers["rtc.renew_channel_key"]("key-1");
  EXPECT_EQ(rec->count_containing("[zelk] dynamic key is not updated"), 1u);
  EXPECT_EQ(ctx.connection_state, kConnectionAborted);

  // Let the back-off pass so the only server can be asked again.
  commons::advance_steady_clock_for_testing(4001);
  client->onTimer(true);
  ctx.handlers["rtc.renew_channel_key"]("key-2");
  EXPECT_EQ(ctx.connection_state, kConnectionRejoining);
  // The failed job is still under way, so its next tick sends the new key.
  client->onTimer(true);
  ASSERT_TRUE(runUntil([&] { return recorder.events.size() == 2; }));
  EXPECT_EQ(recorder.events[1].data.code, 0u);
  EXPECT_EQ(FakeZelkServer::decodeCreate(servers[0]->requests.back()).key, "key-2");
}

TEST_F(ZelkClientTest, AnswerWithoutServersIsAFailure) {
  ASSERT_TRUE(startServers(1));
  servers[0]->udpReply = [](const FakeZelkServer::Request&) {
    PCreateChannelAndGetAddrs_Res_v3 res;
    res.cid = 1;
    return std::vector<std::string>{zelk_client_frame_of(res)};
  };
  makeClient();
  joinAs(0);
  ASSERT_TRUE(runUntil([&] { return !recorder.events.empty(); }));
  EXPECT_EQ(recorder.events[0].data.code, 103u);
  EXPECT_EQ(recorder.events[0].data.count, 0u);
  EXPECT_EQ(ctx.connection_state, kConnectionNormal);
  EXPECT_TRUE(client->working());
}

TEST_F(ZelkClientTest, MalformedAnswersAreDropped) {
  ASSERT_TRUE(startServers(1));
  servers[0]->udpReply = [](const FakeZelkServer::Request&) {
    std::string good = zelk_client_frame_of(goodAnswerV3());
    // Same frame with its body cut: the length field still matches.
    std::string cut = good.substr(0, good.size() - 5);
    cut[0] = static_cast<char>(cut.size() & 0xff);
    cut[1] = static_cast<char>(cut.size() >> 8);
    // A record count far beyond the bytes.
    PCreateChannelAndGetAddrs_Res_v4 bad;
    std::string huge = zelk_client_frame_of(bad);
    huge[6 + 4 + 4 + 4 + 8 + 2] = '\x7f';
    return std::vector<std::string>{cut, huge, std::string("\x03\x00\x00", 3), good};
  };
  makeClient();
  joinAs(0);
  ASSERT_TRUE(runUntil([&] { return !recorder.events.empty(); }));
  runFor(50);
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].data.code, 0u);
  EXPECT_EQ(recorder.events[0].data.cid, 4242u);
}

TEST_F(ZelkClientTest, Ipv6OnlyNetworkUsesTheIpv6FormAndDropsOddRecords) {
  FakeZelkServer probe("::1", 0);
  if (!probe.ok()) GTEST_SKIP() << "no IPv6 loopback";
  servers.push_back(std::make_unique<FakeZelkServer>("::1", 0));
  ASSERT_TRUE(servers[0]->ok());
  ctx.string_lists["rtc.zelk_list"] = {"::1"};
  ctx.ints["rtc.zelk_port"] = servers[0]->port();
  ctx.ipv6_only = true;
  servers[0]->udpReply = [](const FakeZelkServer::Request& r) {
    if (r.uri != 40) return std::vector<std::string>();
    PCreateChannelAndGetAddrs_Res_v4 res;
    res.cid = 11;
    res.uid = 12;
    protocol::zel_address_info_v2 a, b, odd;
    a.ip = {127, 0, 0, 40};
    a.port = 1;
    b.ip = std::vector<uint8_t>(16, 0);
    b.ip[15] = 1;
    b.port = 2;
    odd.ip = {1, 2, 3, 4, 5};
    res.addresses = {a, odd, b};
    res.details["uip"] = "fe80::1%eth0";
    return std::vector<std::string>{zelk_client_frame_of(res)};
  };
  makeClient();
  joinAs(0);
  ASSERT_TRUE(runUntil([&] { return !recorder.events.empty(); }));
  EXPECT_EQ(servers[0]->requests.front().uri, 40);
  EXPECT_EQ(servers[0]->accepted, 0);  // a native IPv6 server gets no TCP
  const auto& e = recorder.events[0];
  ASSERT_EQ(e.data.zelList.size(), 2u);
  EXPECT_EQ(e.data.zelList[0].address, "127.0.0.40");
  EXPECT_EQ(e.data.zelList[1].address, "::1");
  EXPECT_EQ(e.data.wanIp, "fe80::1");
  EXPECT_EQ(ctx.prefix_updates, std::vector<std::string>{"::1"});
}

TEST_F(ZelkClientTest, FindAnswerGivesEdgeServersOnTheFixedPort) {
  ASSERT_TRUE(startServers(1));
  servers[0]->udpReply = [](const FakeZelkServer::Request& r) {
    if (r.uri != 28) return std::vector<std::string>();
    protocol::PGetZel_Res_v1 res;
    uint32_t ip = 0;
    inet_pton(AF_INET, "127.0.0.50", &ip);
    res.addresses.emplace_back(ip, 1234);
    return std::vector<std::string>{zelk_client_frame_of(res)};
  };
  makeClient();
  find.emit();
  ASSERT_TRUE(runUntil([&] { return !recorder.events.empty(); }));
  protocol::PGetZel_v1 request;
  commons::unpacker u(servers[0]->requests.front().frame.data(),
                      servers[0]->requests.front().frame.size(), 2);
  request.unmarshall(u);
  EXPECT_EQ(request.uri, 28);
  EXPECT_EQ(request.appId, "app");
  const auto& e = recorder.events[0];
  EXPECT_EQ(e.data.code, 0u);
  EXPECT_EQ(e.data.cid, 0xFFFFFFFFu);
  EXPECT_EQ(e.data.uid, 0xFFFFFFFFu);
  EXPECT_EQ(e.data.count, 0u);
  ASSERT_EQ(e.data.zelList.size(), 1u);
  EXPECT_EQ(e.data.zelList[0], protocol::zel_address_info("127.0.0.50", 5888, ""));
}

TEST_F(ZelkClientTest, ConfiguredEdgeListReplacesTheAnswer) {
  ASSERT_TRUE(startServers(1));
  ctx.string_lists["rtc.zel_list"] = {"127.0.0.9", "not-an-address"};
  servers[0]->udpReply = [](const FakeZelkServer::Request&) {
    return std::vector<std::string>{zelk_client_frame_of(goodAnswerV3())};
  };
  makeClient();
  joinAs(0);
  ASSERT_TRUE(runUntil([&] { return !recorder.events.empty(); }));
  ASSERT_EQ(recorder.events[0].data.zelList.size(), 1u);
  EXPECT_EQ(recorder.events[0].data.zelList[0], protocol::zel_address_info("127.0.0.9", 4001, ""));
}

TEST_F(ZelkClientTest, MissingFieldsAndForbiddenStateRefuseTheRequest) {
  ASSERT_TRUE(startServers(1));
  makeClient();
  ZelkJoinInfo j;
  j.channelKey = "k";
  join.emit(j);  // no channel name
  EXPECT_EQ(client->selectAndOpenChannels(true), kZelkErrNoChannelName);
  j.channelKey.clear();
  j.channelName = "room";
  join.emit(j);
  EXPECT_EQ(client->selectAndOpenChannels(true), kZelkErrNoAppId);
  ctx.app_id.clear();
  EXPECT_EQ(client->selectAndOpenChannels(false), kZelkErrNoAppId);
  ctx.connection_state = kConnectionAborted;
  EXPECT_EQ(client->selectAndOpenChannels(true), kZelkErrState);
  runFor(50);
  EXPECT_EQ(totalRequests(true), 0u);
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(ZelkClientTest, BuiltInHostIsResolvedWhenNoListIsConfigured) {
  makeClient();
  EXPECT_TRUE(ctx.dns_hosts.empty());  // no built-in host by default
  client->setBuiltInHost("zelk.test");
  client->onNetworkChanged(false, 1, 2);
  ASSERT_EQ(ctx.dns_hosts, std::vector<std::string>{"zelk.test"});
  ctx.dns_callback(0, {"127.3.0.1"});
  std::set<std::string> hosts;
  for (const auto& s : client->selector().available())
    if (s.address.is_ipv4()) hosts.insert(commons::ip::address_text(s.address));
  // The answer joins the built-in loopback host.
  EXPECT_EQ(hosts, (std::set<std::string>{"127.0.0.1", "127.3.0.1"}));
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
