// The media edge server of the loopback service, driven in-process over real
// loopback UDP sockets with the engine's media edge packets.
#include "tools/loopback_service/edge_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/transport/zel_packets.h"
#include "engine/transport/zel_report_packets.h"
#include "tests/tools/loopback_service/loopback_test_client.h"

namespace kovra {
namespace loopback {
namespace test {
namespace {

namespace protocol = rtc::protocol;

// Builds a login that the edge should accept, straight from what the control server granted. Tests
// that need a bad login change a field of the returned copy.
protocol::PLoginZel_v6 loginPacket(const JoinGrant& grant) {
  protocol::PLoginZel_v6 login;
  login.cid = grant.cid;
  login.uid = grant.uid;
  login.proto = protocol::PLoginZel_v6::kProtocolVersion;
  login.ts = wallMs();
  login.ticket = grant.ticket;
  return login;
}

// Only fills in the packet; which socket sends it is up to the caller. That lets tests send a
// member's ids from another address, or change the ids afterwards.
protocol::PAudioData_v2 audioFrom(const EdgeMember& m, uint16_t seq) {
  protocol::PAudioData_v2 p;
  p.cid = m.cid;
  p.uid = m.uid;
  p.seq = seq;
  p.sentTs = 1000;
  p.payloadFlags = 3;
  p.mediaTs = 48000;
  // The zero byte in the middle shows that payloads are relayed by length. The explicit 11 (5 + 1
  // + 5) is needed, since the literal would otherwise end at that byte.
  p.payload = std::string("audio\0bytes", 11);
  return p;
}

// A PVideoData3 of stream type 0 (high) or 1 (low).
protocol::PVideoData3 video3From(const EdgeMember& m, uint8_t stream_type) {
  protocol::PVideoData3 p;
  p.cid = m.cid;
  p.uid = m.uid;
  p.seq = 9;
  p.sentTs = 77;
  p.header.frameTs = 0x123456;
  // High and low streams share this one packet type, so the edge has to read the stream type from
  // the header to apply a subscription.
  p.header.setTypeAndStream(1, stream_type);
  p.header.codecKind = 1;
  p.header.interop = 1;
  p.payload = "vp8 packet";
  return p;
}

// For the older video packets, where the type itself names the stream; the three types have the
// same fields, so one body fills them all.
template <class P>
P videoOld(const EdgeMember& m) {
  P p;
  p.cid = m.cid;
  p.uid = m.uid;
  p.seq = 3;
  p.sentTs = 4;
  p.payload = "old video";
  p.frameTs = 99;
  p.flags = 0x08;
  return p;
}

TEST(EdgeServerTest, LoginWithTheIssuedTicketIsAccepted) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  const JoinGrant grant = createChannel(service.controlPort(), "room", 21);
  // The channel answer must lead to the very port the link below is opened to.
  ASSERT_EQ(service.edgePort(), grant.edgePort);
  UdpClient link(service.edgePort());
  const uint64_t before = wallMs();
  link.send(loginPacket(grant));
  protocol::PLoginZelRes_v2 answer;
  ASSERT_TRUE(decodeAs(link.receive(), answer));
  EXPECT_EQ(0u, answer.code);
  EXPECT_EQ(grant.cid, answer.cid);
  EXPECT_EQ(21u, answer.uid);
  EXPECT_GE(answer.serverTs, before);
  EXPECT_LE(answer.serverTs, wallMs());
  // Includes the link's local port, so the line must come from this login and show the address the
  // member is known by.
  EXPECT_TRUE(service.waitForLine("login cid " + std::to_string(grant.cid) + " uid 21 from " +
                                  "127.0.0.1:" + std::to_string(link.localPort())));
}

TEST(EdgeServerTest, LoginWithAWrongTicketIsRefusedAndAdmitsNothing) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  // Two users of one channel, so that the first case below offers a ticket that is genuine but was
  // issued for another uid.
  const JoinGrant mine = createChannel(service.controlPort(), "room", 1);
  const JoinGrant other = createChannel(service.controlPort(), "room", 2);
  struct Case {
    const char* what;
    std::string ticket;
  };
  const Case cases[] = {
      {"another user's ticket", other.ticket},
      {"a made-up ticket", std::string(32, 'a')},
      {"no ticket", ""},
  };
  for (const Case& c : cases) {
    // A new socket each time: every attempt comes from an address the edge has not seen, and no
    // earlier reply can be mistaken for this one.
    UdpClient link(service.edgePort());
    protocol::PLoginZel_v6 login = loginPacket(mine);
    login.ticket = c.ticket;
    link.send(login);
    protocol::PLoginZelRes_v2 answer;
    ASSERT_TRUE(decodeAs(link.receive(), answer)) << c.what;
    EXPECT_EQ(kLoginRefusedCode, answer.code) << c.what;
    // Not a member: a ping goes unanswered.
    protocol::PPing1_v4 ping;
    ping.cid = mine.cid;
    ping.uid = mine.uid;
    // Sent from the same socket and with the ids of the refused login. If the refusal had still
    // entered the member, this ping would bring a pong.
    link.send(ping);
    EXPECT_TRUE(link.receive(200).empty()) << c.what;
  }
  EXPECT_TRUE(service.waitForLine("refused with code 1"));
}

TEST(EdgeServerTest, RefuseLoginsOptionRefusesGoodTicketsWithItsCode) {
  ServiceOptions options;
  options.refuseLogins = true;
  options.loginRefusalCode = 3;
  ServiceRunner service(options);
  ASSERT_EQ(0, service.result());
  // The ticket is a good one, so the refusal and its code 3 can only come from the options.
  const JoinGrant grant = createChannel(service.controlPort(), "room", 1);
  UdpClient link(service.edgePort());
  link.send(loginPacket(grant));
  protocol::PLoginZelRes_v2 answer;
  ASSERT_TRUE(decodeAs(link.receive(), answer));
  EXPECT_EQ(3u, answer.code);
}

TEST(EdgeServerTest, PongCarriesRunningTotalsAndEchoesTheTime) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  EdgeMember a(service, "room", 1);
  EdgeMember b(service, "room", 2);
  ASSERT_TRUE(a.loggedIn && b.loggedIn);

  // Sets up the totals checked below: a sends three audio packets and one video packet, b sends
  // one audio packet.
  for (uint16_t seq = 0; seq < 3; ++seq) a.link.send(audioFrom(a, seq));
  a.link.send(video3From(a, 0));
  b.link.send(audioFrom(b, 0));
  // Reading the four packets at b and the one at a proves that the server has handled them before
  // the ping asks for totals. It also empties both queues, so the next packet a receives is the
  // pong.
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(b.link.receive().empty());
  ASSERT_FALSE(a.link.receive().empty());

  protocol::PPing1_v4 ping;
  ping.cid = a.cid;
  ping.uid = a.uid;
  ping.seq = 7;
  // Deliberately not what was really sent (3 and 1): the pong has to repeat the client's own
  // figures beside the server's counts, not replace one with the other.
  ping.audioSent = 30;
  ping.videoSent = 10;
  // No reading of the clock, so it can come back only by being copied from the ping, unlike
  // serverTs.
  ping.ts = 123456789;
  const uint64_t before = wallMs();
  a.link.send(ping);
  protocol::PPong1_v4 pong;
  ASSERT_TRUE(decodeAs(a.link.receive(), pong));
  EXPECT_EQ(a.cid, pong.cid);
  EXPECT_EQ(a.uid, pong.uid);
  EXPECT_EQ(7, pong.seq);
  EXPECT_EQ(123456789u, pong.ts);
  EXPECT_GE(pong.serverTs, before);
  EXPECT_LE(pong.serverTs, wallMs());
  // clientSent as the ping said; received from and sent to a by the server.
  EXPECT_EQ((protocol::LastMileStat{30, 3, 1}), pong.audio);
  // The ping claimed 10, one video packet came from a, and none went to a because b sent no video.
  EXPECT_EQ((protocol::LastMileStat{10, 1, 0}), pong.video);
  // The delays are those of the other members; with two in the channel that leaves b alone, and a
  // is not listed to itself.
  ASSERT_EQ(1u, pong.peerDelays.size());
  EXPECT_EQ(1u, pong.peerDelays.count(b.uid));

  protocol::PPing1_v4 ping_b;
  ping_b.cid = b.cid;
  ping_b.uid = b.uid;
  ping_b.audioSent = 1;
  b.link.send(ping_b);
  protocol::PPong1_v4 pong_b;
  ASSERT_TRUE(decodeAs(b.link.receive(), pong_b));
  // Seen from b the directions turn round: one audio packet came from it and the three of a went
  // to it.
  EXPECT_EQ((protocol::LastMileStat{1, 1, 3}), pong_b.audio);
  // videoSent was left unset in this ping and reads 0; the 1 is the video packet relayed from a.
  EXPECT_EQ((protocol::LastMileStat{0, 0, 1}), pong_b.video);
}

TEST(EdgeServerTest, ChannelTrafficReachesTheOtherMembersByteExact) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  EdgeMember a(service, "room", 1);
  EdgeMember b(service, "room", 2);
  EdgeMember c(service, "room", 3);
  // Logged in like the others but in another channel, to show that relaying stops at the channel's
  // edge.
  EdgeMember stranger(service, "other-room", 4);
  ASSERT_TRUE(a.loggedIn && b.loggedIn && c.loggedIn && stranger.loggedIn);

  protocol::PBroadcastPacket broadcast;
  broadcast.cid = a.cid;
  broadcast.uid = a.uid;
  broadcast.payload = "\x06\x00\x07\x00\x00\x00";
  protocol::PBroadcastPacket3 broadcast3;
  broadcast3.cid = a.cid;
  broadcast3.uid = a.uid;
  broadcast3.seq = 5;
  broadcast3.payload = std::string("\x06\x00\x01\x00\x00\x00", 6);
  protocol::PStreamMessage message;
  message.cid = a.cid;
  message.uid = a.uid;
  message.streamId = 2;
  message.seq = 40;
  message.payload = "hello";
  protocol::PStreamMessageSync sync;
  sync.cid = a.cid;
  sync.uid = a.uid;
  sync.streamId = 2;
  sync.lastSeq = 40;
  // Nobody sent a request for this repeat, so it is relayed to the whole channel. A repeat that
  // answers a recorded request goes to the asker alone, as the repair test shows.
  protocol::PStreamMessageRexferred unasked;
  unasked.cid = a.cid;
  unasked.uid = a.uid;
  unasked.streamId = 2;
  unasked.seq = 39;
  unasked.nakTs = 5;

  // Kept as finished frames so that what arrives can be compared byte for byte, header included.
  const std::vector<std::string> frames = {
      frameOf(audioFrom(a, 1)),
      frameOf(video3From(a, 0)),
      frameOf(video3From(a, 1)),
      frameOf(videoOld<protocol::PVideoDataHigh>(a)),
      frameOf(videoOld<protocol::PVideoDataLow>(a)),
      frameOf(videoOld<protocol::PVideoDataMedium>(a)),
      frameOf(broadcast),
      frameOf(broadcast3),
      frameOf(message),
      frameOf(sync),
      frameOf(unasked),
  };
  // Each frame is read at both receivers before the next is sent, so a lost or changed one is
  // reported under its own URI and does not shift the comparisons after it.
  for (const std::string& f : frames) {
    a.link.sendBytes(f);
    EXPECT_EQ(f, b.link.receive()) << "uri " << uriOf(f);
    EXPECT_EQ(f, c.link.receive()) << "uri " << uriOf(f);
  }
  // Checked once after all eleven frames, which is enough: any one of them going astray would be
  // waiting at this socket.
  EXPECT_TRUE(stranger.receivedNothing());
  // Nothing comes back to the sender.
  EXPECT_TRUE(a.receivedNothing());
}

TEST(EdgeServerTest, SubscriptionFlagsChooseWhatArrives) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  EdgeMember sender(service, "room", 1);
  ASSERT_TRUE(sender.loggedIn);
  // One frame of each kind the flags tell apart: audio, and high and low video in both the newer
  // and the older packets.
  const std::string audio = frameOf(audioFrom(sender, 1));
  const std::string high3 = frameOf(video3From(sender, 0));
  const std::string low3 = frameOf(video3From(sender, 1));
  const std::string high_old = frameOf(videoOld<protocol::PVideoDataHigh>(sender));
  const std::string low_old = frameOf(videoOld<protocol::PVideoDataLow>(sender));
  const std::vector<std::string> all = {audio, high3, low3, high_old, low_old};

  struct Case {
    uint32_t flags;
    std::vector<std::string> expected;
  };
  // The flags are bits: 1 lets audio through, 2 low video, 4 high video. So 5 = 1 + 4 brings audio
  // and high video, 7 brings all five frames and 0 none.
  const Case cases[] = {
      {1, {audio}},
      {2, {low3, low_old}},
      {4, {high3, high_old}},
      {5, {audio, high3, high_old}},
      {7, all},
      {0, {}},
  };
  uint32_t uid = 100;
  for (const Case& c : cases) {
    // Every case logs in a user of its own, 101 to 106, so no subscription is carried over from
    // the case before.
    EdgeMember receiver(service, "room", ++uid);
    ASSERT_TRUE(receiver.loggedIn);
    protocol::PStreamSubscriptionReq subscribe;
    subscribe.cid = receiver.cid;
    subscribe.uid = receiver.uid;
    subscribe.streamFlags = c.flags;
    receiver.link.send(subscribe);
    protocol::PStreamSubscriptionRes acknowledged;
    // The acknowledgement has to be awaited before anything is sent; frames sent sooner could
    // still be relayed under the subscription from the login.
    ASSERT_TRUE(decodeAs(receiver.link.receive(), acknowledged)) << c.flags;
    EXPECT_EQ(c.flags, acknowledged.streamFlags);

    for (const std::string& f : all) sender.link.sendBytes(f);
    // Frames arrive in the order they were sent, so each expected list keeps the order of all. For
    // flags 5 that is audio, then high3, then high_old.
    for (const std::string& f : c.expected)
      EXPECT_EQ(uriOf(f), uriOf(receiver.link.receive())) << "flags " << c.flags;
    // The other half of the check: the frames that were filtered out must not turn up after the
    // expected ones.
    EXPECT_TRUE(receiver.receivedNothing()) << "flags " << c.flags;
    // Leave, so later receivers' lines stay apart.
    protocol::PQuitZel quit;
    quit.cid = receiver.cid;
    quit.uid = receiver.uid;
    receiver.link.send(quit);
  }
}

TEST(EdgeServerTest, LoginStreamFlagsDetailSetsTheStartingSubscription) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  EdgeMember sender(service, "room", 1);
  // The last argument is the stream flags text given with the login; "1" is the audio bit, so this
  // member never sends a subscription request of its own.
  EdgeMember audio_only(service, "room", 2, "1");
  ASSERT_TRUE(sender.loggedIn && audio_only.loggedIn);
  // Video goes first on purpose: if it were relayed, it would be the packet read below in place of
  // the audio.
  sender.link.send(video3From(sender, 0));
  sender.link.send(audioFrom(sender, 1));
  EXPECT_EQ(protocol::PAudioData_v2::URI, uriOf(audio_only.link.receive()));
  EXPECT_TRUE(audio_only.receivedNothing());
}

TEST(EdgeServerTest, RepairRequestsGoToTheNamedPeerAndAnswersBackToTheAsker) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  EdgeMember asker(service, "room", 1);
  EdgeMember owner(service, "room", 2);
  EdgeMember bystander(service, "room", 3);
  ASSERT_TRUE(asker.loggedIn && owner.loggedIn && bystander.loggedIn);

  // Audio: 26 out, 27 back.
  protocol::PAudioRexferReq_v2 audio_request;
  audio_request.cid = asker.cid;
  audio_request.uid = asker.uid;
  // Names the member that is to repeat the packets. The request goes to that one only and arrives
  // unchanged, still with the asker's uid, while an answer carries the owner's uid and does not
  // say who asked.
  audio_request.peerUid = owner.uid;
  audio_request.seqs = {5, 6};
  asker.link.send(audio_request);
  EXPECT_EQ(frameOf(audio_request), owner.link.receive());
  protocol::PAudioRexferRes_v2 audio_answer;
  audio_answer.cid = owner.cid;
  audio_answer.uid = owner.uid;
  audio_answer.seq = 5;
  audio_answer.payload = "again";
  protocol::PAudioRexferRes_v2 not_asked = audio_answer;
  // A sequence number outside the request's 5 and 6. It is sent ahead of the proper answer, so if
  // it were passed on, the asker's next read would return it and the comparison would fail.
  not_asked.seq = 99;
  owner.link.send(not_asked);
  owner.link.send(audio_answer);
  EXPECT_EQ(frameOf(audio_answer), asker.link.receive());

  // Video: 107 out, 108 back, matched by request tag and sequence number.
  protocol::PVideoRexferReq4 video_request;
  video_request.cid = asker.cid;
  video_request.uid = asker.uid;
  video_request.peerUid = owner.uid;
  video_request.seqs = {11};
  video_request.requestTag = 0xabcd;
  video_request.streamType = 1;
  asker.link.send(video_request);
  EXPECT_EQ(frameOf(video_request), owner.link.receive());
  protocol::PVideoRexferRes4 video_answer;
  video_answer.cid = owner.cid;
  video_answer.uid = owner.uid;
  video_answer.seq = 11;
  video_answer.requestTag = 0xabcd;
  video_answer.header.setTypeAndStream(0, 1);
  video_answer.payload = "frame part";
  protocol::PVideoRexferRes4 other_tag = video_answer;
  // The sequence number is the requested 11, but the tag is 1 and not 0xabcd. Matching on the
  // sequence number alone would let this through ahead of the real answer.
  other_tag.requestTag = 1;
  owner.link.send(other_tag);
  owner.link.send(video_answer);
  EXPECT_EQ(frameOf(video_answer), asker.link.receive());

  // Stream messages: 120 out, 121 back, matched by stream, sequence and NAK time.
  protocol::PStreamMessageNak nak;
  nak.cid = asker.cid;
  nak.uid = asker.uid;
  nak.peerUid = owner.uid;
  nak.streamId = 3;
  nak.seqs = {70};
  nak.nakTs = 5555;
  asker.link.send(nak);
  EXPECT_EQ(frameOf(nak), owner.link.receive());
  protocol::PStreamMessageRexferred resent;
  resent.cid = owner.cid;
  resent.uid = owner.uid;
  resent.streamId = 3;
  resent.seq = 70;
  // Repeats the time from the NAK; stream 3, sequence 70 and 5555 must all agree for the server to
  // find the asker.
  resent.nakTs = 5555;
  resent.payload = "lost words";
  owner.link.send(resent);
  EXPECT_EQ(frameOf(resent), asker.link.receive());

  // A second answer to the same request finds nobody waiting any more.
  owner.link.send(audio_answer);
  // The first answer for sequence 5 used up the request recorded for it, so the repeat has nowhere
  // to go, neither to the asker nor to the rest of the channel.
  EXPECT_TRUE(asker.receivedNothing());
  // Covers all three exchanges: requests and answers pass between two members and are never spread
  // through the channel.
  EXPECT_TRUE(bystander.receivedNothing());
  EXPECT_TRUE(owner.receivedNothing());
}

TEST(EdgeServerTest, VideoFeedbackGoesToThePeersWithTheSendersUid) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  EdgeMember a(service, "room", 1);
  EdgeMember b(service, "room", 2);
  EdgeMember stranger(service, "elsewhere", 3);
  ASSERT_TRUE(a.loggedIn && b.loggedIn && stranger.loggedIn);
  protocol::PKovraRTCPToZel feedback;
  feedback.cid = a.cid;
  feedback.uid = a.uid;
  // The 8 is needed because the third byte is zero; without it the string would end after two
  // bytes.
  feedback.rtcp = std::string("\x80\xcd\x00\x03rtcp", 8);
  a.link.send(feedback);
  protocol::PKovraRTCPToClient relayed;
  // The packet changes type on its way, from the one for the server to the one for clients, so the
  // fields are compared here and not the whole frame.
  ASSERT_TRUE(decodeAs(b.link.receive(), relayed));
  EXPECT_EQ(a.cid, relayed.cid);
  // The uid stays that of the member who sent the feedback, which is how the receiver knows whose
  // report it is.
  EXPECT_EQ(a.uid, relayed.uid);
  EXPECT_EQ(feedback.rtcp, relayed.rtcp);
  EXPECT_TRUE(stranger.receivedNothing());
}

TEST(EdgeServerTest, StreamSwitchAndRoleChangeAreAnswered) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  EdgeMember m(service, "room", 8);
  ASSERT_TRUE(m.loggedIn);

  protocol::PVideoStreamSwitchReq switch_request;
  switch_request.cid = m.cid;
  switch_request.uid = m.uid;
  // No member has uid 44, and the answer comes all the same: the server replies itself and does
  // not ask the peer.
  switch_request.peerUid = 44;
  switch_request.requestId = 17;
  switch_request.streamType = 1;
  m.link.send(switch_request);
  protocol::PVideoStreamSwitchRes switch_answer;
  ASSERT_TRUE(decodeAs(m.link.receive(), switch_answer));
  EXPECT_EQ(m.cid, switch_answer.cid);
  EXPECT_EQ(44u, switch_answer.peerUid);
  // The id is returned unchanged, so a client can match the answer to the request it belongs to.
  EXPECT_EQ(17, switch_answer.requestId);
  EXPECT_EQ(0u, switch_answer.code);
  EXPECT_EQ(1, switch_answer.streamType);

  protocol::PClientRoleChangeReq role_request;
  role_request.cid = m.cid;
  role_request.uid = m.uid;
  role_request.ts = wallMs();
  role_request.seq = 3;
  role_request.role = 2;
  role_request.roleKey = "key";
  m.link.send(role_request);
  protocol::PClientRoleChangeRes role_answer;
  ASSERT_TRUE(decodeAs(m.link.receive(), role_answer));
  EXPECT_EQ(m.cid, role_answer.cid);
  EXPECT_EQ(m.uid, role_answer.uid);
  // The sequence number plays the same part here as the request id above, and the role comes back
  // as the one that was asked for.
  EXPECT_EQ(3, role_answer.seq);
  EXPECT_EQ(2, role_answer.role);
  EXPECT_EQ(0u, role_answer.code);
}

TEST(EdgeServerTest, LastMileTestPingIsEchoedWithoutLogin) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  // A bare socket that never logs in. This ping is handled ahead of any membership, whereas an
  // ordinary ping from such an address gets no answer.
  UdpClient link(service.edgePort());
  protocol::PPing2ET ping;
  ping.seq = 12;
  ping.ts = 3456;
  ping.padding = std::string(100, 'p');
  link.send(ping);
  protocol::PPongET pong;
  ASSERT_TRUE(decodeAs(link.receive(), pong));
  EXPECT_EQ(12, pong.seq);
  EXPECT_EQ(3456, pong.ts);
}

TEST(EdgeServerTest, QuitRemovesTheMember) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  EdgeMember a(service, "room", 1);
  EdgeMember b(service, "room", 2);
  ASSERT_TRUE(a.loggedIn && b.loggedIn);
  protocol::PQuitZel quit;
  quit.cid = a.cid;
  quit.uid = a.uid;
  a.link.send(quit);
  // Waiting for the line makes sure the member is gone before b speaks; otherwise the audio could
  // overtake the quit and still be relayed to a.
  EXPECT_TRUE(service.waitForLine("quit cid " + std::to_string(a.cid) + " uid 1"));
  b.link.send(audioFrom(b, 1));
  protocol::PPing1_v4 ping;
  ping.cid = a.cid;
  ping.uid = a.uid;
  a.link.send(ping);
  // Neither b's audio nor a pong: a is gone.
  EXPECT_TRUE(a.link.receive(200).empty());
}

TEST(EdgeServerTest, MediaFromStrangersAndInOthersNamesIsDropped) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  EdgeMember a(service, "room", 1);
  EdgeMember b(service, "room", 2);
  ASSERT_TRUE(a.loggedIn && b.loggedIn);
  // An address that never logged in, using a's ids.
  UdpClient stranger(service.edgePort());
  // The ids are those of a member, but the source address is not. The edge has to go by the
  // address, or anyone who knew a cid and uid could speak for its owner.
  stranger.send(audioFrom(a, 1));
  // b speaking in a's name.
  b.link.send(audioFrom(a, 2));
  // a speaking into another channel.
  protocol::PAudioData_v2 elsewhere = audioFrom(a, 3);
  // Address and uid are right and only the channel is wrong, so being a member is not enough: the
  // packet must name the channel the member is in.
  elsewhere.cid = a.cid + 1;
  a.link.send(elsewhere);
  // A frame cut short.
  std::string cut = frameOf(audioFrom(a, 4));
  cut.resize(cut.size() - 2);
  // The length is corrected to fit the shorter frame, so that the missing body bytes are what is
  // wrong with it. One byte is enough because this small frame stays under 256 bytes.
  cut[0] = static_cast<char>(cut.size());
  a.link.sendBytes(cut);
  // Checked at both members, since the forgeries point both ways: those in a's name from elsewhere
  // would reach b, and the one b sent could come to a.
  EXPECT_TRUE(a.receivedNothing());
  EXPECT_TRUE(b.receivedNothing());
}

TEST(EdgeServerTest, SilentMemberIsDropped) {
  ServiceOptions options;
  options.memberTimeoutMs = 200;
  ServiceRunner service(options);
  ASSERT_EQ(0, service.result());
  EdgeMember m(service, "room", 5);
  ASSERT_TRUE(m.loggedIn);
  // Waits for the server to report the drop and not for a fixed 200 ms, so the ping below surely
  // comes after it.
  ASSERT_TRUE(service.waitForLine("ms of silence: cid " + std::to_string(m.cid) + " uid 5"));
  protocol::PPing1_v4 ping;
  ping.cid = m.cid;
  ping.uid = m.uid;
  // A late ping does not bring the member back; it would have to log in again.
  m.link.send(ping);
  EXPECT_TRUE(m.link.receive(200).empty());
}

TEST(EdgeServerTest, MemberThatKeepsTalkingStays) {
  ServiceOptions options;
  options.memberTimeoutMs = 1000;
  ServiceRunner service(options);
  ASSERT_EQ(0, service.result());
  EdgeMember m(service, "room", 5);
  ASSERT_TRUE(m.loggedIn);
  // Pings every 100 ms for longer than the time-out.
  for (uint16_t seq = 0; seq < 15; ++seq) {
    // Fifteen rounds at 100 ms apart last about 1.5 s, longer than the 1000 ms limit. Every ping
    // must be answered, so each one has to start the silence count afresh.
    ASSERT_EQ(protocol::PPong1_v4::URI, uriOf(m.nextAfterPing(seq))) << "ping " << seq;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (const auto& line : service.lines()) EXPECT_EQ(std::string::npos, line.find("dropped"));
}

TEST(EdgeServerTest, NewLoginOfTheSameUserReplacesTheOldAddress) {
  ServiceRunner service;
  ASSERT_EQ(0, service.result());
  EdgeMember a(service, "room", 1);
  EdgeMember b(service, "room", 2);
  ASSERT_TRUE(a.loggedIn && b.loggedIn);
  const JoinGrant grant = createChannel(service.controlPort(), "room", 1);
  // A second socket has another local port, which makes it a new address to the server although
  // user and ticket are the same.
  UdpClient relogged(service.edgePort());
  relogged.send(loginPacket(grant));
  protocol::PLoginZelRes_v2 answer;
  ASSERT_TRUE(decodeAs(relogged.receive(), answer));
  ASSERT_EQ(0u, answer.code);
  EXPECT_TRUE(service.waitForLine("replaced cid " + std::to_string(a.cid) + " uid 1"));
  const std::string audio = frameOf(audioFrom(b, 1));
  b.link.sendBytes(audio);
  // User 1 is still in the channel but is now reached at the new address only; the old one is
  // checked to get nothing.
  EXPECT_EQ(audio, relogged.receive());
  EXPECT_TRUE(a.link.receive(200).empty());
}

TEST(EdgeServerTest, KeepUserLinksAddsASecondLinkOfTheSameUser) {
  ServiceOptions options;
  // With this option a further login of the same user adds a link beside the first, where by
  // default it takes the first one's place.
  options.keepUserLinks = true;
  ServiceRunner service(options);
  ASSERT_EQ(0, service.result());
  EdgeMember a(service, "room", 1);
  EdgeMember b(service, "room", 2);
  ASSERT_TRUE(a.loggedIn && b.loggedIn);
  const JoinGrant grant = createChannel(service.controlPort(), "room", 1);
  UdpClient second(service.edgePort());
  second.send(loginPacket(grant));
  protocol::PLoginZelRes_v2 answer;
  ASSERT_TRUE(decodeAs(second.receive(), answer));
  ASSERT_EQ(0u, answer.code);
  // Both links of user 1 get what is relayed to it.
  const std::string audio = frameOf(audioFrom(b, 1));
  b.link.sendBytes(audio);
  EXPECT_EQ(audio, a.link.receive());
  EXPECT_EQ(audio, second.receive());
  // What the second link sends reaches the peer, not the first link.
  protocol::PAudioData_v2 fromSecond = audioFrom(a, 2);
  const std::string sent = frameOf(fromSecond);
  second.sendBytes(sent);
  EXPECT_EQ(sent, b.link.receive());
  // Senders are told apart by user and not by link, so a user does not hear its own audio on its
  // other link.
  EXPECT_TRUE(a.link.receive(200).empty());
  // The 200 ms is kept short because here the line is expected not to come, and the wait runs its
  // full length.
  EXPECT_FALSE(service.waitForLine("replaced cid", 200));
}

// A user's second link at the second port: both ports serve one channel,
// each member is answered from the port it logged in at, and the second
// link goes on its own.
TEST(EdgeServerTest, SecondEdgePortServesTheSameChannels) {
  ServiceOptions options;
  options.keepUserLinks = true;
  options.secondEdgePort = 0;
  ServiceRunner service(options);
  ASSERT_EQ(0, service.result());
  const uint16_t first = service.edgePort(), second = service.secondEdgePort();
  ASSERT_NE(0, second);
  ASSERT_NE(first, second);
  EdgeMember a(service, "room", 1);
  EdgeMember b(service, "room", 2);
  ASSERT_TRUE(a.loggedIn && b.loggedIn);

  // The ticket of the channel answer serves at the second port too.
  const JoinGrant grant = createChannel(service.controlPort(), "room", 1);
  UdpClient a2(second);
  a2.send(loginPacket(grant));
  // Filled by receive() with the port a datagram came from, which is how the test tells the two
  // edge ports apart.
  uint16_t from = 0;
  protocol::PLoginZelRes_v2 answer;
  ASSERT_TRUE(decodeAs(a2.receive(kWaitMs, &from), answer));
  EXPECT_EQ(0u, answer.code);
  // The reply must leave from the port the login went to; a client behind an address translator
  // may not get packets from any other.
  EXPECT_EQ(second, from);
  EXPECT_TRUE(service.waitForLine("login cid " + std::to_string(a.cid) + " uid 1 from 127.0.0.1:" +
                                  std::to_string(a2.localPort()) + " at the second edge port"));
  // A user that is only at the second port.
  const JoinGrant grantC = createChannel(service.controlPort(), "room", 3);
  // Not an EdgeMember, so user 3 exists at the second port alone and has no link at the first.
  UdpClient c(second);
  c.send(loginPacket(grantC));
  ASSERT_TRUE(decodeAs(c.receive(), answer));
  ASSERT_EQ(0u, answer.code);

  // What the first port takes reaches the members at both ports, each from
  // its own port.
  const std::string fromB = frameOf(audioFrom(b, 1));
  b.link.sendBytes(fromB);
  EXPECT_EQ(fromB, a.link.receive(kWaitMs, &from));
  EXPECT_EQ(first, from);
  EXPECT_EQ(fromB, a2.receive(kWaitMs, &from));
  EXPECT_EQ(second, from);
  EXPECT_EQ(fromB, c.receive(kWaitMs, &from));
  EXPECT_EQ(second, from);
  // And what the second port takes reaches the first port's members.
  protocol::PAudioData_v2 audioC = audioFrom(b, 2);
  // The packet was made from b's ids because c has no EdgeMember to build it from; cid and uid are
  // then replaced with those granted to user 3. Left as b's, they would not match the sending
  // address and the packet would be dropped.
  audioC.cid = grantC.cid;
  audioC.uid = grantC.uid;
  const std::string fromC = frameOf(audioC);
  c.sendBytes(fromC);
  EXPECT_EQ(fromC, b.link.receive(kWaitMs, &from));
  EXPECT_EQ(first, from);
  EXPECT_EQ(fromC, a.link.receive());
  EXPECT_EQ(fromC, a2.receive());

  // The second link's pong comes from its port and names the peers.
  protocol::PPing1_v4 ping;
  ping.cid = grant.cid;
  ping.uid = grant.uid;
  ping.seq = 4;
  a2.send(ping);
  protocol::PPong1_v4 pong;
  ASSERT_TRUE(decodeAs(a2.receiveUri(protocol::PPong1_v4::URI), pong));
  EXPECT_EQ(4, pong.seq);
  EXPECT_EQ(1u, pong.peerDelays.count(b.uid));
  // User 3 is known only at the second port and b only at the first, so the list must be made from
  // the channel's members at both.
  EXPECT_EQ(1u, pong.peerDelays.count(grantC.uid));

  // The second link quits; the first stays.
  protocol::PQuitZel quit;
  quit.cid = grant.cid;
  quit.uid = grant.uid;
  // Carries the same cid and uid as the first link, so only the sending address and the port tell
  // the server which of the two links is leaving.
  a2.send(quit);
  EXPECT_TRUE(service.waitForLine("quit cid " + std::to_string(a.cid) + " uid 1 from 127.0.0.1:" +
                                  std::to_string(a2.localPort()) + " at the second edge port"));
  const std::string again = frameOf(audioFrom(b, 3));
  b.link.sendBytes(again);
  EXPECT_EQ(again, a.link.receive());
  // Audio sent after the quit still comes to the first link, while the one that quit gets nothing
  // more.
  EXPECT_TRUE(a2.receive(200).empty());
}

// One client address is its own member at each port; without
// --keep-user-links a login at the other port replaces the user's first link
// as a login from another address does.
TEST(EdgeServerTest, LoginAtTheOtherPortAddsOrReplacesByKeepUserLinks) {
  struct Case {
    bool keep;
    bool sameSocket;  // both logins from one client address
  };
  const Case cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
  for (const Case& t : cases) {
    SCOPED_TRACE(std::string(t.keep ? "keeping" : "replacing") +
                 (t.sameSocket ? ", one client address" : ", two client addresses"));
    ServiceOptions options;
    options.keepUserLinks = t.keep;
    options.secondEdgePort = 0;
    ServiceRunner service(options);
    ASSERT_EQ(0, service.result());
    EdgeMember a(service, "room", 1);
    EdgeMember b(service, "room", 2);
    ASSERT_TRUE(a.loggedIn && b.loggedIn);
    const JoinGrant grant = createChannel(service.controlPort(), "room", 1);
    UdpClient other(service.secondEdgePort());
    // Either a's own socket or a new one, so the rest of the test is written once for both cases.
    // With a's socket, one client address is logged in at both edge ports.
    UdpClient& second = t.sameSocket ? a.link : other;
    // The port is given explicitly because a.link was set up for the first edge port; a plain
    // send() would log in there again.
    second.sendTo(service.secondEdgePort(), loginPacket(grant));
    protocol::PLoginZelRes_v2 answer;
    uint16_t from = 0;
    ASSERT_TRUE(decodeAs(second.receiveUri(protocol::PLoginZelRes_v2::URI), answer));
    ASSERT_EQ(0u, answer.code);

    const std::string audio = frameOf(audioFrom(b, 1));
    b.link.sendBytes(audio);
    // The second port's member always gets it; the first only when kept.
    std::vector<uint16_t> ports;
    for (int i = 0; i < 2; ++i) {
      // With one client address both copies arrive on a.link, which is then read twice. With two
      // addresses the first round reads the new link and the second round the old one.
      UdpClient& reader = t.sameSocket ? a.link : (i == 0 ? other : a.link);
      // The condition groups as (t.keep || i == 0): the long wait is used where a packet is due,
      // and 200 ms for the second read when replacing, which should stay empty.
      const std::string got = reader.receive(t.keep || i == 0 ? kWaitMs : 200, &from);
      if (!got.empty()) {
        EXPECT_EQ(audio, got);
        ports.push_back(from);
      }
    }
    // Two copies on one socket may be read in either order, and the port numbers are chosen by the
    // system, so both lists are sorted before they are compared.
    std::sort(ports.begin(), ports.end());
    std::vector<uint16_t> expected{service.secondEdgePort()};
    if (t.keep) expected.push_back(service.edgePort());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, ports);
    // The line must appear exactly when links are not kept. The wait is short where it should stay
    // away and long where it must come.
    EXPECT_EQ(!t.keep, service.waitForLine("replaced cid " + std::to_string(a.cid) + " uid 1",
                                           t.keep ? 200 : kWaitMs));
    // Even with a single client socket this is not a repeated login, since a member is known by
    // its address together with the edge port. The 1 ms is enough, as the relayed audio and the
    // wait above have already let the login's output appear.
    EXPECT_FALSE(service.waitForLine("new login from the same address", 1));
  }
}

}  // namespace
}  // namespace test
}  // namespace loopback
}  // namespace kovra
