// The loopback peer-to-peer server through its UDP ports, as engines and a
// forger would talk to it: joins and member lists, "start stun" to both
// peers with their seen address first and only loopback candidates, a member
// speaking only for itself, and the failure options.
#include "tools/loopback_service/p2p_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/transport/p2p_packets.h"
#include "tests/tools/loopback_service/loopback_test_client.h"

namespace kovra {
namespace loopback {
namespace test {
namespace {

using rtc::protocol::hostToWirePort;
using rtc::protocol::p_join_ice3;
using rtc::protocol::p_join_ice3_reply;
using rtc::protocol::p_ping_ice2;
using rtc::protocol::p_pong_ice2;
using rtc::protocol::p_quit_ice;
using rtc::protocol::p_start_stun3;
using rtc::protocol::p_stun_request3;

// A service whose peer-to-peer server got a loopback address of its own.
std::unique_ptr<ServiceRunner> startWithP2P(std::string& host, ServiceOptions options = {}) {
  // These two ports and p2pHost are overwritten whatever the caller passed; the other fields, such
  // as the failure options, go through unchanged.
  options.controlPort = 0;
  options.edgePort = 0;
  for (int n = 0; n < 40; ++n) {
    host = "127.0.1." + std::to_string(1 + (getpid() + n * 11) % 250);
    options.p2pHost = host;
    auto runner = std::make_unique<ServiceRunner>(options);
    // Both checks are needed, because a runner can report 0 and still have no peer-to-peer server.
    // A runner that fails here is destroyed before the next address is tried, and on success host
    // is left holding the address that worked.
    if (runner->result() == 0 && runner->hasP2P()) return runner;
  }
  return nullptr;
}

// One peer: a UDP socket of its own that talks to one server port. The socket is kept for the
// object's whole life, so the source port the server sees stays the same from join to quit.
class IceClient {
 public:
  IceClient(const std::string& localHost, const std::string& serverHost, uint16_t port) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    // Binding to port 0 lets the kernel choose a free port; getsockname then writes the choice
    // back into local_, which is what port() reports.
    local_ = commons::ip::to_address(localHost, 0);
    EXPECT_EQ(0, bind(fd_, local_.get(), local_.length()));
    socklen_t length = sizeof local_;
    getsockname(fd_, local_.get(), &length);
    server_ = commons::ip::to_address(serverHost, port);
  }
  ~IceClient() { close(fd_); }
  void send(const commons::packet& p) {
    const std::string frame = frameOf(p);
    sendto(fd_, frame.data(), frame.size(), 0, server_.get(), server_.length());
  }
  // Returns the next frame with this uri and throws away frames of other kinds on the way, so read
  // replies in the order they are expected. An empty string stands for a timeout, a socket error
  // or an empty datagram. The timeout starts afresh after each discarded frame.
  std::string receiveUri(uint16_t uri, int timeoutMs = kWaitMs) {
    for (;;) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) return "";
      char buf[65536];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return "";
      std::string frame(buf, static_cast<size_t>(n));
      if (uriOf(frame) == uri) return frame;
    }
  }
  uint16_t port() const { return local_.port(); }

 private:
  int fd_ = -1;
  commons::ip::sockaddr_t local_;
  commons::ip::sockaddr_t server_;
};

// App and resource are fixed, so peers made here meet in the same room and differ only by uid and
// peerId.
p_join_ice3 joinOf(uint32_t uid, const std::string& peerId) {
  p_join_ice3 j;
  j.appId = "app";
  j.resource = "app-room";
  j.peerId = peerId;
  j.uid = uid;
  // One loopback candidate and one that is not: only the first is passed on.
  j.addresses.emplace_back("127.0.0.1", std::vector<uint16_t>{hostToWirePort(4444)});
  j.addresses.emplace_back("192.0.2.7", std::vector<uint16_t>{hostToWirePort(5555)});
  return j;
}

TEST(P2PServerTest, JoinListsMembersAndStartStunGoesToBothPeers) {
  std::string host;
  auto service = startWithP2P(host);
  ASSERT_TRUE(service) << "no loopback address with UDP 3000 to 3003 free";
  IceClient a("127.0.0.1", host, 3002);
  IceClient b("127.0.0.1", host, 3002);
  a.send(joinOf(11, "peer-a"));
  p_join_ice3_reply reply;
  ASSERT_TRUE(decodeAs(a.receiveUri(p_join_ice3_reply::URI), reply));
  EXPECT_EQ(reply.code, 0u);
  EXPECT_EQ(reply.uid, 11u);
  EXPECT_EQ(reply.publicAddress.address, "127.0.0.1");
  // The public address is the one the server saw the join come from, hence the socket's own port
  // and not the candidate's 4444.
  EXPECT_EQ(reply.publicAddress.ports, std::vector<uint16_t>({a.port()}));
  // The list includes the member that has just joined.
  ASSERT_EQ(reply.peers.size(), 1u);

  b.send(joinOf(22, "peer-b"));
  p_join_ice3_reply second;
  ASSERT_TRUE(decodeAs(b.receiveUri(p_join_ice3_reply::URI), second));
  ASSERT_EQ(second.peers.size(), 2u);
  // Members are listed in the order they joined, so a must have its reply before b sends.
  EXPECT_EQ(second.peers[0].uid, 11u);
  EXPECT_EQ(second.peers[1].id, "peer-b");

  p_stun_request3 request;
  request.resource = "app-room";
  request.peerId = "peer-a";
  request.remotePeerId = "peer-b";
  request.uid = 11;
  request.remoteUid = 22;
  // Only a asks, yet both sides get a start stun, each naming the other and sharing one stunId.
  a.send(request);
  p_start_stun3 toA, toB;
  ASSERT_TRUE(decodeAs(a.receiveUri(p_start_stun3::URI), toA));
  ASSERT_TRUE(decodeAs(b.receiveUri(p_start_stun3::URI), toB));
  EXPECT_EQ(toA.remoteUid, 22u);
  EXPECT_EQ(toB.remoteUid, 11u);
  EXPECT_EQ(toA.stunId, toB.stunId);
  ASSERT_EQ(toA.remoteAddresses.size(), 2u);
  EXPECT_EQ(toA.remoteAddresses[0].ports, std::vector<uint16_t>({b.port()}));
  EXPECT_EQ(toA.remoteAddresses[1].address, "127.0.0.1");
  EXPECT_EQ(toA.remoteAddresses[1].ports, std::vector<uint16_t>({4444}));

  // Pings are answered with the member list; quit removes the member.
  p_ping_ice2 ping;
  ping.resource = "app-room";
  ping.peerId = "peer-a";
  ping.uid = 11;
  ping.seq = 5;
  a.send(ping);
  p_pong_ice2 pong;
  ASSERT_TRUE(decodeAs(a.receiveUri(p_pong_ice2::URI), pong));
  EXPECT_EQ(pong.seq, 5);
  EXPECT_EQ(pong.peers.size(), 2u);
  p_quit_ice quit;
  quit.resource = "app-room";
  quit.peerId = "peer-b";
  quit.uid = 22;
  b.send(quit);
  // Waiting for the quit reply makes sure the server has handled it. Without the wait, the ping
  // from the other socket could be served first and still count two members.
  EXPECT_FALSE(b.receiveUri(p_quit_ice::REPLY_URI).empty());
  a.send(ping);
  p_pong_ice2 after;
  ASSERT_TRUE(decodeAs(a.receiveUri(p_pong_ice2::URI), after));
  EXPECT_EQ(after.peers.size(), 1u);
}

// Another sender cannot ping, quit or ask for a connection in a member's
// name.
TEST(P2PServerTest, AMemberSpeaksForItselfOnly) {
  std::string host;
  auto service = startWithP2P(host);
  ASSERT_TRUE(service);
  IceClient a("127.0.0.1", host, 3000);
  IceClient b("127.0.0.1", host, 3000);
  IceClient forger("127.0.0.1", host, 3000);
  a.send(joinOf(11, "peer-a"));
  ASSERT_FALSE(a.receiveUri(p_join_ice3_reply::URI).empty());
  b.send(joinOf(22, "peer-b"));
  ASSERT_FALSE(b.receiveUri(p_join_ice3_reply::URI).empty());
  p_stun_request3 request;
  request.resource = "app-room";
  request.peerId = "peer-a";
  request.remotePeerId = "peer-b";
  request.uid = 11;
  request.remoteUid = 22;
  // The request is the one a itself could send, and the forger shares a's IP address, so only the
  // source port tells the two apart.
  forger.send(request);
  p_quit_ice quit;
  quit.resource = "app-room";
  quit.peerId = "peer-a";
  quit.uid = 11;
  forger.send(quit);
  // Silence can only be shown by waiting. The second wait can be shorter because the quit has
  // already had these 300 ms to be answered.
  EXPECT_TRUE(b.receiveUri(p_start_stun3::URI, 300).empty());
  EXPECT_TRUE(forger.receiveUri(p_quit_ice::REPLY_URI, 100).empty());
  // Both are still members.
  p_ping_ice2 ping;
  ping.resource = "app-room";
  ping.peerId = "peer-b";
  ping.uid = 22;
  // b asks for the list, so a count of 2 shows that the forged quit did not remove a.
  b.send(ping);
  p_pong_ice2 pong;
  ASSERT_TRUE(decodeAs(b.receiveUri(p_pong_ice2::URI), pong));
  EXPECT_EQ(pong.peers.size(), 2u);
}

TEST(P2PServerTest, FailureOptions) {
  struct Row {
    const char* name;
    bool silent;
    uint32_t refuse;
    int extra;
  };
  // Each row switches on one failure and leaves the others at zero or false. The crowd row expects
  // 3 peers: the joiner and 2 extra members.
  const Row rows[] = {{"silent", true, 0, 0}, {"refuse", false, 7, 0}, {"crowd", false, 0, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ServiceOptions options;
    options.p2pSilent = row.silent;
    options.p2pRefuseCode = row.refuse;
    options.p2pExtraMembers = row.extra;
    std::string host;
    auto service = startWithP2P(host, options);
    ASSERT_TRUE(service);
    IceClient a("127.0.0.1", host, 3001);
    a.send(joinOf(11, "peer-a"));
    // The silent row is expected to run into its timeout, so it gets a short one; the others may
    // use the full wait.
    const std::string frame = a.receiveUri(p_join_ice3_reply::URI, row.silent ? 300 : kWaitMs);
    if (row.silent) {
      EXPECT_TRUE(frame.empty());
      continue;
    }
    p_join_ice3_reply reply;
    ASSERT_TRUE(decodeAs(frame, reply));
    EXPECT_EQ(reply.code, row.refuse);
    if (row.extra > 0) {
      EXPECT_EQ(reply.peers.size(), 1u + static_cast<size_t>(row.extra));
    }
  }
}

TEST(P2PServerTest, OptionsTurnItOffAndSetItUp) {
  ServiceOptions options;
  std::string error;
  std::vector<std::string> args = {
      "kovra_loopback_service", "--no-p2p",       "--p2p-host",          "127.0.3.4",
      "--p2p-silent",           "--p2p-refuse=9", "--p2p-extra-members", "2"};
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  // The other peer-to-peer options are still read and stored after --no-p2p; the flag only clears
  // options.p2p.
  ASSERT_EQ(0, parseServiceOptions(static_cast<int>(argv.size()), argv.data(), options, error))
      << error;
  EXPECT_FALSE(options.p2p);
  EXPECT_EQ(options.p2pHost, "127.0.3.4");
  EXPECT_TRUE(options.p2pSilent);
  EXPECT_EQ(options.p2pRefuseCode, 9u);
  EXPECT_EQ(options.p2pExtraMembers, 2);
  std::vector<const char*> bad = {"kovra_loopback_service", "--p2p-host", "10.0.0.1"};
  EXPECT_EQ(-1, parseServiceOptions(3, bad.data(), options, error));
  EXPECT_NE(error.find("127.0.0.0/8"), std::string::npos);

  ServiceOptions off;
  off.p2p = false;
  off.controlPort = 0;
  off.edgePort = 0;
  ServiceRunner runner(off);
  ASSERT_EQ(runner.result(), 0);
  EXPECT_FALSE(runner.hasP2P());
}

}  // namespace
}  // namespace test
}  // namespace loopback
}  // namespace kovra
