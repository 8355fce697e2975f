// The control server of the loopback service, driven in-process over real
// loopback UDP and TCP sockets with the engine's control-server packets.
#include "tools/loopback_service/control_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/transport/zelk_packets.h"
#include "tests/tools/loopback_service/loopback_test_client.h"

namespace kovra {
namespace loopback {
namespace test {
namespace {

namespace protocol = rtc::protocol;

// 127.0.0.1 as zel_address_info_v1 keeps it: the four bytes in network order.
uint32_t loopbackIp() { return htonl(INADDR_LOOPBACK); }

// A UDP join checked field by field; the grant is usable only if cid, edge address and ticket all
// come in the one answer.
TEST(ControlServerTest, CreateChannelOverUdpHandsOutTheEdgeWithATicket) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  UdpClient control(service.controlPort());
  // Taken before the request leaves, so it bounds serverTs from below, while the wallMs() in the
  // check bounds it from above. Moving this line below send() would let a quick answer fall under
  // the bound.
  const uint64_t before = wallMs();
  control.send(createRequest("room-1", 77));
  protocol::PCreateChannelAndGetAddrs_Res_v3 answer;
  ASSERT_TRUE(decodeAs(control.receive(), answer));

  EXPECT_EQ(0u, answer.code);
  EXPECT_NE(0u, answer.cid);
  EXPECT_EQ(77u, answer.uid);
  EXPECT_GE(answer.serverTs, before);
  EXPECT_LE(answer.serverTs, wallMs());
  // ASSERT and not EXPECT, because the lines below index addresses[0], which is undefined on an
  // empty vector.
  ASSERT_EQ(1u, answer.addresses.size());
  EXPECT_EQ(loopbackIp(), answer.addresses[0].ip);
  EXPECT_EQ(service.edgePort(), answer.addresses[0].port);
  EXPECT_EQ(32u, answer.addresses[0].ticket.size());
  // Counted before it is read: operator[] on a map inserts a missing key with an empty value, so
  // the lookup alone would hide the difference between an absent entry and an empty one.
  ASSERT_EQ(1u, answer.details.count("uip"));
  EXPECT_EQ("127.0.0.1", answer.details["uip"]);
  // The client's own local port is part of the expected text, which ties the line to this socket
  // and not just to the channel.
  EXPECT_TRUE(service.waitForLine("join channel \"room-1\" cid " + std::to_string(answer.cid) +
                                  " uid 77 from 127.0.0.1:" +
                                  std::to_string(control.localPort()) + " (udp)"));
}

// The four joins change one thing at a time against a1: a2 the user, a1again nothing, b1 the
// channel name. A difference in cid or ticket can therefore be put down to one cause.
TEST(ControlServerTest, ChannelIdIsStablePerNameAndTicketPerUser) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  const JoinGrant a1 = createChannel(service.controlPort(), "alpha", 1);
  const JoinGrant a2 = createChannel(service.controlPort(), "alpha", 2);
  const JoinGrant a1again = createChannel(service.controlPort(), "alpha", 1);
  const JoinGrant b1 = createChannel(service.controlPort(), "beta", 1);
  EXPECT_EQ(a1.cid, a2.cid);
  EXPECT_EQ(a1.cid, a1again.cid);
  EXPECT_NE(a1.cid, b1.cid);
  // Zero is the cid a refused join carries, so a granted channel must not have it.
  EXPECT_NE(0u, b1.cid);
  // A ticket names one user in one channel.
  EXPECT_EQ(a1.ticket, a1again.ticket);
  EXPECT_NE(a1.ticket, a2.ticket);
  // The uid is 1 in both, so only the channel can make these tickets differ; the line above holds
  // the channel fixed and varies the user. Together they show that both go into the ticket.
  EXPECT_NE(a1.ticket, b1.ticket);
}

// The v4 request is answered with the v4 result, where an address is a vector of bytes instead of
// a 32-bit number; the grant itself must be the same as in the other form.
TEST(ControlServerTest, IpV6FormGetsAddressBytesRecords) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  UdpClient control(service.controlPort());
  protocol::PCreateChannelAndGetAddrs_v4 request;
  request.ts = wallMs();
  request.key = "app";
  request.channel = "v6-room";
  request.uid = 9;
  control.send(request);
  protocol::PCreateChannelAndGetAddrs_Res_v4 answer;
  ASSERT_TRUE(decodeAs(control.receive(), answer));
  EXPECT_EQ(0u, answer.code);
  EXPECT_EQ(9u, answer.uid);
  ASSERT_EQ(1u, answer.addresses.size());
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas between the four bytes would split the macro's arguments.
  EXPECT_EQ((std::vector<uint8_t>{127, 0, 0, 1}), answer.addresses[0].ip);
  EXPECT_EQ("127.0.0.1", answer.addresses[0].address_text());
  EXPECT_EQ(service.edgePort(), answer.addresses[0].port);
  // Joins again under the same name and uid and expects the same ticket, which works because a
  // ticket is stable for a user in a channel.
  EXPECT_EQ(createChannel(service.controlPort(), "v6-room", 9).ticket, answer.addresses[0].ticket);
}

TEST(ControlServerTest, TcpAnswersEveryRequestOnTheSameConnection) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  TcpClient tcp(service.controlPort());
  ASSERT_TRUE(tcp.connected());
  // Two requests in one write: the server must split the stream by frames.
  protocol::PCreateChannelAndGetAddrs_v4 second;
  second.key = "app";
  second.channel = "tcp-room";
  second.uid = 5;
  // The two frames are of different forms, v3 then v4, so the server has to choose the answer's
  // form for each frame and not once for the connection.
  tcp.sendBytes(frameOf(createRequest("tcp-room", 4)) + frameOf(second));

  protocol::PCreateChannelAndGetAddrs_Res_v3 first_answer;
  ASSERT_TRUE(decodeAs(tcp.receiveFrame(), first_answer));
  // Answers are read in the order of the requests: the first frame must decode as the v3 result
  // and the second as the v4 result. Swapped answers would fail here.
  protocol::PCreateChannelAndGetAddrs_Res_v4 second_answer;
  ASSERT_TRUE(decodeAs(tcp.receiveFrame(), second_answer));
  EXPECT_EQ(0u, first_answer.code);
  EXPECT_EQ(4u, first_answer.uid);
  EXPECT_EQ(5u, second_answer.uid);
  // Users 4 and 5 named the same channel through different packet forms, so the cid depends on the
  // name and not on the form of the request.
  EXPECT_EQ(first_answer.cid, second_answer.cid);
  ASSERT_EQ(1u, first_answer.addresses.size());
  EXPECT_EQ(service.edgePort(), first_answer.addresses[0].port);
  EXPECT_EQ("127.0.0.1", first_answer.details["uip"]);
  EXPECT_TRUE(service.waitForLine("join channel \"tcp-room\""));
  EXPECT_TRUE(service.waitForLine("(tcp)"));
}

// A uid of 0 asks the server to choose one. The choice has to skip numbers that clients brought
// themselves, or two users of a channel would share an identity.
TEST(ControlServerTest, UidZeroIsAssignedFreshAndNeverOneAClientAskedFor) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  // A client that chose the first number the server would hand out.
  createChannel(service.controlPort(), "room", ControlServer::kFirstAssignedUid);
  // Both joins are alike in channel and uid 0, yet must be told apart as two users; the inequality
  // below checks that the second does not get the first one's number.
  const JoinGrant first = createChannel(service.controlPort(), "room", 0);
  const JoinGrant second = createChannel(service.controlPort(), "room", 0);
  EXPECT_EQ(0u, first.code);
  EXPECT_NE(0u, first.uid);
  EXPECT_NE(0u, second.uid);
  EXPECT_NE(first.uid, second.uid);
  EXPECT_NE(ControlServer::kFirstAssignedUid, first.uid);
  EXPECT_NE(ControlServer::kFirstAssignedUid, second.uid);
}

// The engine asks over UDP and TCP at once, each copy of the request with
// its own time stamp: one join gets one uid, whichever answer comes first.
// Two joins of one channel from this host, interleaved, stay apart, and a
// TCP copy may come first.
TEST(ControlServerTest, OneJoinAskedOverUdpAndTcpGetsOneUid) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  // One client of the engine's kind: a socket for each transport, and a single request that both
  // copies are made from. The members are initialised in the order they are declared, so both
  // sockets exist before the request is built.
  struct Client {
    UdpClient udp;
    TcpClient tcp;
    protocol::PCreateChannelAndGetAddrs_v3 request;
    protocol::PCreateChannelAndGetAddrs_Res_v3 udpAnswer, tcpAnswer;
    explicit Client(uint16_t port) : udp(port), tcp(port), request(createRequest("pair-room", 0)) {}
  };
  Client a(service.controlPort()), b(service.controlPort()), c(service.controlPort());
  ASSERT_TRUE(a.tcp.connected() && b.tcp.connected() && c.tcp.connected());
  // The stamps are set relative to a's, so the gaps do not depend on how long the construction
  // took. With a at T, the copies sent below carry T and T+2 for a, T+40 and T+41 for b, T+200 and
  // T+201 for c.
  b.request.ts = a.request.ts + 40;
  c.request.ts = a.request.ts + 200;
  // ASSERT_TRUE needs a function returning void, and on failure it leaves only this lambda. The
  // test then runs on, and the loop below checks whatever is in the answers.
  auto overUdp = [](Client& x, uint64_t later) {
    // The shift is added to the request itself and stays there, so the second copy is stamped
    // relative to the first. For a, the calls with 0 and then 2 send T and T+2.
    x.request.ts += later;
    x.udp.send(x.request);
    ASSERT_TRUE(decodeAs(x.udp.receive(), x.udpAnswer));
  };
  auto overTcp = [](Client& x, uint64_t later) {
    x.request.ts += later;
    x.tcp.sendBytes(frameOf(x.request));
    ASSERT_TRUE(decodeAs(x.tcp.receiveFrame(), x.tcpAnswer));
  };
  overUdp(a, 0);
  overUdp(b, 0);
  // b's TCP copy comes while the UDP copies of both a and b still wait for their partners. Pairing
  // with the oldest open join would give T+41 to a; only the nearness of the time stamps gives it
  // to b at T+40.
  overTcp(b, 1);
  overTcp(a, 2);
  overTcp(c, 0);  // the TCP copy first
  overUdp(c, 1);
  for (Client* x : {&a, &b, &c}) {
    EXPECT_EQ(0u, x->udpAnswer.code);
    EXPECT_EQ(0u, x->tcpAnswer.code);
    EXPECT_NE(0u, x->udpAnswer.uid);
    EXPECT_EQ(x->udpAnswer.uid, x->tcpAnswer.uid);
    ASSERT_EQ(1u, x->udpAnswer.addresses.size());
    ASSERT_EQ(1u, x->tcpAnswer.addresses.size());
    // The ticket names a user in a channel, so equal tickets confirm that both copies led to one
    // and the same grant, whichever of them the client goes on with.
    EXPECT_EQ(x->udpAnswer.addresses[0].ticket, x->tcpAnswer.addresses[0].ticket);
  }
  EXPECT_NE(a.udpAnswer.uid, b.udpAnswer.uid);
  EXPECT_NE(a.udpAnswer.uid, c.udpAnswer.uid);
  EXPECT_NE(b.udpAnswer.uid, c.udpAnswer.uid);
  // A later join of the same client is a new one.
  const JoinGrant again = createChannel(service.controlPort(), "pair-room", 0);
  for (Client* x : {&a, &b, &c}) EXPECT_NE(x->udpAnswer.uid, again.uid);
  // One "join channel" line a join; each second copy is named as such.
  ASSERT_TRUE(service.waitForLine("uid " + std::to_string(again.uid) + " "));
  // A snapshot taken after the line of the last join has appeared; counting earlier could miss
  // lines still to come.
  const std::vector<std::string> lines = service.lines();
  auto count = [&](const std::string& text) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  // Four joins: a, b, c and the later one. The comma in "a join, channel" keeps the lines of
  // second copies from matching this text, so the two counts do not overlap.
  EXPECT_EQ(4, count("join channel \"pair-room\" cid "));
  EXPECT_EQ(3, count("the other copy of a join, channel \"pair-room\" cid "));
  for (Client* x : {&a, &b, &c}) {
    // The space after the uid ends the number; without it a uid of 12 would also match a line with
    // 123.
    EXPECT_EQ(1, count("join channel \"pair-room\" cid " + std::to_string(x->udpAnswer.cid) +
                       " uid " + std::to_string(x->udpAnswer.uid) + " "));
  }
}

// Two clients of this host join one channel 40 ms apart and the first
// one's UDP copy is lost: the second client's UDP copy is not taken for the
// first one's (both would get one uid, and each would push the other off
// the media edge), and the second client's two copies still agree.
TEST(ControlServerTest, AJoinWhoseCopyWasLostKeepsItsUidToItself) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  UdpClient bUdp(service.controlPort());
  TcpClient aTcp(service.controlPort()), bTcp(service.controlPort());
  ASSERT_TRUE(aTcp.connected() && bTcp.connected());
  protocol::PCreateChannelAndGetAddrs_v3 a = createRequest("lossy-room", 0);
  protocol::PCreateChannelAndGetAddrs_v3 b = createRequest("lossy-room", 0);
  // Derived from a's stamp and not from the clock, so the gap is exactly 40 ms however fast the
  // two requests were built.
  b.ts = a.ts + 40;
  protocol::PCreateChannelAndGetAddrs_Res_v3 aTcpAnswer, bUdpAnswer, bTcpAnswer;
  // a's UDP copy never arrives.
  aTcp.sendBytes(frameOf(a));
  ASSERT_TRUE(decodeAs(aTcp.receiveFrame(), aTcpAnswer));
  // At this point a's TCP copy is the only join still without its other half, and this is a copy
  // over the other transport for the same channel. It is the tempting wrong match: only the 40 ms
  // between the stamps tells them apart.
  bUdp.send(b);
  ASSERT_TRUE(decodeAs(bUdp.receive(), bUdpAnswer));
  // b's second copy is 1 ms from its first and 41 ms from a's, so it has to join up with b's.
  b.ts += 1;
  bTcp.sendBytes(frameOf(b));
  ASSERT_TRUE(decodeAs(bTcp.receiveFrame(), bTcpAnswer));
  EXPECT_EQ(0u, aTcpAnswer.code);
  EXPECT_EQ(0u, bUdpAnswer.code);
  EXPECT_NE(0u, aTcpAnswer.uid);
  EXPECT_NE(aTcpAnswer.uid, bUdpAnswer.uid);
  EXPECT_EQ(bUdpAnswer.uid, bTcpAnswer.uid);
}

TEST(ControlServerTest, RefusalsByKeyAndChannelText) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  struct Case {
    const char* key;
    const char* channel;
    uint32_t code;  // the engine's event code in the comment
  };
  // Each refusal row spoils one field and leaves the other acceptable, so the code can come only
  // from the spoilt one. The last row shows that the ordinary values used in the others are
  // accepted.
  const Case cases[] = {
      {"bad-key", "room", 5},      // 101
      {"", "room", 5},             // 101
      {"invalid-key", "room", 9},  // 110
      {"expired-key", "room", 10}, // 109
      {"app", "bad-channel", 7},   // 102
      {"app", "", 7},              // 102
      {"app", "room", 0},
  };
  // A new socket for each row, so an answer that arrives late cannot be read as the answer to the
  // next row.
  for (const Case& c : cases) {
    UdpClient control(service.controlPort());
    control.send(createRequest(c.channel, 3, c.key));
    protocol::PCreateChannelAndGetAddrs_Res_v3 answer;
    ASSERT_TRUE(decodeAs(control.receive(), answer)) << c.key << "/" << c.channel;
    EXPECT_EQ(c.code, answer.code) << c.key << "/" << c.channel;
    // A refusal must hand out nothing that could be used: no edge address, hence no ticket, and a
    // zero cid.
    if (c.code != 0) {
      EXPECT_TRUE(answer.addresses.empty());
      EXPECT_EQ(0u, answer.cid);
    }
  }
  // Code 10 belongs to the expired-key row alone, and that request was sent before the last ones.
  // The wait has to find lines that are already there as well as new ones.
  EXPECT_TRUE(service.waitForLine("refused with code 10"));
}

// Tries one key that is accepted and one that is refused, since the two cases print different
// lines and either could let the key slip out.
TEST(ControlServerTest, ChannelKeysNeverAppearInTheOutput) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  createChannel(service.controlPort(), "room", 1, "secret-key-4711");
  createChannel(service.controlPort(), "room", 2, "expired-key");
  // The refusal is the last thing this test provokes; reading the lines before it appears would
  // check output that is not complete.
  ASSERT_TRUE(service.waitForLine("refused"));
  for (const auto& line : service.lines()) {
    EXPECT_EQ(std::string::npos, line.find("secret-key-4711")) << line;
    EXPECT_EQ(std::string::npos, line.find("expired-key")) << line;
  }
}

TEST(ControlServerTest, RefuseCodeOptionRefusesCreateAndFind) {
  ServiceOptions options;
  options.refuseCode = 12;
  ServiceRunner service(options);
  ASSERT_EQ(0, service.result());
  // Key and channel are acceptable here, so the 12 can only come from the option.
  EXPECT_EQ(12u, createChannel(service.controlPort(), "room", 1).code);
  UdpClient control(service.controlPort());
  protocol::PGetZel_v1 find;
  find.appId = "app";
  control.send(find);
  protocol::PGetZel_Res_v1 answer;
  ASSERT_TRUE(decodeAs(control.receive(), answer));
  EXPECT_EQ(12u, answer.code);
  EXPECT_TRUE(answer.addresses.empty());
}

// The v1 answer holds a numeric address with one port, the v2 answer an address text with a list
// of ports. Both must name the same edge.
TEST(ControlServerTest, FindAnswersWithTheEdgeInBothForms) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  UdpClient control(service.controlPort());

  protocol::PGetZel_v1 v1;
  v1.appId = "app";
  control.send(v1);
  protocol::PGetZel_Res_v1 answer1;
  ASSERT_TRUE(decodeAs(control.receive(), answer1));
  EXPECT_EQ(0u, answer1.code);
  ASSERT_EQ(1u, answer1.addresses.size());
  EXPECT_EQ(loopbackIp(), answer1.addresses[0].address);
  EXPECT_EQ(service.edgePort(), answer1.addresses[0].port);

  protocol::PGetZel_v2 v2;
  v2.appId = "app";
  control.send(v2);
  protocol::PGetZel_Res_v2 answer2;
  ASSERT_TRUE(decodeAs(control.receive(), answer2));
  EXPECT_EQ(0u, answer2.code);
  ASSERT_EQ(1u, answer2.addresses.size());
  EXPECT_EQ("127.0.0.1", answer2.addresses[0].address);
  // Comparing whole vectors also fixes the length: without a second edge port the list holds one
  // port and no more.
  EXPECT_EQ(std::vector<uint16_t>{service.edgePort()}, answer2.addresses[0].ports);

  protocol::PGetZel_v1 bad;
  bad.appId = "bad-key";
  control.send(bad);
  protocol::PGetZel_Res_v1 refused;
  ASSERT_TRUE(decodeAs(control.receive(), refused));
  // The same code as a create request gets for this key, although the find packet carries it in
  // appId.
  EXPECT_EQ(5u, refused.code);
  EXPECT_TRUE(refused.addresses.empty());
}

TEST(ControlServerTest, DropControlAnswersReadsButNeverAnswers) {
  ServiceOptions options;
  options.dropControlAnswers = true;
  ServiceRunner service(options);
  ASSERT_EQ(0, service.result());
  UdpClient control(service.controlPort());
  control.send(createRequest("quiet-room", 1));
  // The line proves that the request was read. Without this wait, the silence checked next could
  // simply mean that the server had not got to it yet.
  ASSERT_TRUE(service.waitForLine("join channel \"quiet-room\""));
  EXPECT_TRUE(control.receive(200).empty());
  TcpClient tcp(service.controlPort());
  ASSERT_TRUE(tcp.connected());
  tcp.sendBytes(frameOf(createRequest("quiet-tcp", 1)));
  ASSERT_TRUE(service.waitForLine("join channel \"quiet-tcp\""));
  EXPECT_TRUE(tcp.receiveFrame(200).empty());
}

TEST(ControlServerTest, MalformedFramesAreDroppedAndServiceGoesOn) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  UdpClient control(service.controlPort());
  const std::string good = frameOf(createRequest("room", 1));
  // Frames begin with their own total length, low byte first. The length is rewritten to fit the
  // shortened frame, so the framing is right and only the body runs out; a cut frame of 300 bytes
  // would begin 0x2c 0x01. Left as it was, the length would make this another case of the overlong
  // frame.
  std::string cut = good.substr(0, good.size() - 3);  // body ends inside the uid
  cut[0] = static_cast<char>(cut.size() & 0xff);
  cut[1] = static_cast<char>(cut.size() >> 8);
  std::string overlong = good;  // declares more bytes than it has
  overlong[0] = static_cast<char>((good.size() + 10) & 0xff);
  overlong[1] = static_cast<char>((good.size() + 10) >> 8);
  // A channel name count far larger than the frame.
  std::string bad_count = good;
  // 6 + 8 + 2 + 3 = 19 bytes stand before the count, the 3 being the key's length, so the offset
  // moves if the default key changes. With both bytes 0xff the count claims 65535 characters, and
  // a reader that trusted it would run past the end of the frame.
  bad_count[6 + 8 + 2 + 3] = static_cast<char>(0xff);
  bad_count[6 + 8 + 2 + 3 + 1] = static_cast<char>(0xff);
  // The length 2 is passed because the literal contains a zero byte, at which the plain
  // constructor would stop. These two bytes announce a frame of 4.
  for (const std::string& bytes : {std::string("\x04\x00", 2), cut, overlong, bad_count})
    control.sendBytes(bytes);
  // The next good request is the first to be answered.
  control.sendBytes(good);
  protocol::PCreateChannelAndGetAddrs_Res_v3 answer;
  // All frames went out through one socket, so an answer to any of the malformed ones would be
  // waiting ahead of this one and be read in its place.
  ASSERT_TRUE(decodeAs(control.receive(), answer));
  EXPECT_EQ(0u, answer.code);
  EXPECT_EQ(1u, answer.uid);

  // On TCP a length below the frame header ends the connection.
  TcpClient tcp(service.controlPort());
  ASSERT_TRUE(tcp.connected());
  // Announces 3 bytes where the header alone takes 6. A datagram can be dropped by itself, but in
  // a stream the length is what finds the next frame, so after a bad one there is no place to go
  // on from.
  tcp.sendBytes(std::string("\x03\x00\x00\x00\x24\x00", 6));
  EXPECT_TRUE(tcp.closedByPeer());
}

TEST(ControlServerTest, SilentAfterStopsAnswering) {
  ServiceOptions options;
  options.silentAfterMs = 100;
  ServiceRunner service(options);
  ASSERT_EQ(0, service.result());
  // Waiting for the line and not for 100 ms keeps the test independent of timing: the request is
  // sent only once the silence has begun.
  ASSERT_TRUE(service.waitForLine("silent from now on"));
  UdpClient control(service.controlPort());
  control.send(createRequest("room", 1));
  EXPECT_TRUE(control.receive(300).empty());
}

// With a second edge port every answer names both ports of the edge, the
// first port first, and a channel answer gives both the same ticket.
TEST(ControlServerTest, SecondEdgePortIsNamedAfterTheFirstInEveryAnswer) {
  ServiceOptions options;
  // Port 0 asks the system for any free port; the number actually bound is read back through
  // secondEdgePort().
  options.secondEdgePort = 0;
  ServiceRunner service(options);
  ASSERT_EQ(0, service.result());
  ASSERT_NE(0, service.secondEdgePort());
  const std::vector<uint16_t> ports{service.edgePort(), service.secondEdgePort()};
  // The ticket of this join is the yardstick for the forms below, which join as the same user 5 in
  // the same channel and so must get it again.
  const std::string ticket = createChannel(service.controlPort(), "two-ports", 5).ticket;
  ASSERT_EQ(32u, ticket.size());
  UdpClient control(service.controlPort());

  // Pairs a request with a reader of its answer, so that one loop can check packet types that have
  // no common shape. The lambdas capture by reference and must not outlive control.
  struct Form {
    const char* name;
    std::function<void()> send;
    // The ports and tickets of the answer; false when it does not decode.
    std::function<bool(const std::string&, std::vector<uint16_t>&, std::vector<std::string>&)>
        read;
  };
  const Form forms[] = {
      {"create, IPv4 records",
       [&] { control.send(createRequest("two-ports", 5)); },
       [&](const std::string& frame, std::vector<uint16_t>& got, std::vector<std::string>& t) {
         protocol::PCreateChannelAndGetAddrs_Res_v3 answer;
         if (!decodeAs(frame, answer)) return false;
         for (const auto& a : answer.addresses) {
           EXPECT_EQ(loopbackIp(), a.ip);
           got.push_back(a.port);
           t.push_back(a.ticket);
         }
         return true;
       }},
      {"create, address bytes records",
       [&] {
         protocol::PCreateChannelAndGetAddrs_v4 request;
         request.ts = wallMs();
         request.key = "app";
         request.channel = "two-ports";
         request.uid = 5;
         control.send(request);
       },
       [&](const std::string& frame, std::vector<uint16_t>& got, std::vector<std::string>& t) {
         protocol::PCreateChannelAndGetAddrs_Res_v4 answer;
         if (!decodeAs(frame, answer)) return false;
         for (const auto& a : answer.addresses) {
           EXPECT_EQ("127.0.0.1", a.address_text());
           got.push_back(a.port);
           t.push_back(a.ticket);
         }
         return true;
       }},
      {"server list, IPv4 records",
       [&] {
         protocol::PGetZel_v1 request;
         request.appId = "app";
         control.send(request);
       },
       [&](const std::string& frame, std::vector<uint16_t>& got, std::vector<std::string>&) {
         protocol::PGetZel_Res_v1 answer;
         if (!decodeAs(frame, answer)) return false;
         for (const auto& a : answer.addresses) {
           EXPECT_EQ(loopbackIp(), a.address);
           got.push_back(a.port);
         }
         return true;
       }},
      {"server list, address texts",
       [&] {
         protocol::PGetZel_v2 request;
         request.appId = "app";
         control.send(request);
       },
       [&](const std::string& frame, std::vector<uint16_t>& got, std::vector<std::string>&) {
         protocol::PGetZel_Res_v2 answer;
         if (!decodeAs(frame, answer)) return false;
         for (const auto& a : answer.addresses) {
           EXPECT_EQ("127.0.0.1", a.address);
           // The two ports come as two records of one port each, not as one record with two ports.
           EXPECT_EQ(1u, a.ports.size());
           if (!a.ports.empty()) got.push_back(a.ports[0]);
         }
         return true;
       }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    form.send();
    std::vector<uint16_t> got;
    std::vector<std::string> tickets;
    ASSERT_TRUE(form.read(control.receive(), got, tickets));
    // Vector equality checks number and order at once: exactly two ports, the first edge port in
    // front.
    EXPECT_EQ(ports, got);
    // Runs over two tickets for the create forms and over none for the server lists.
    for (const auto& t : tickets) EXPECT_EQ(ticket, t);
  }
}

}  // namespace
}  // namespace test
}  // namespace loopback
}  // namespace kovra
