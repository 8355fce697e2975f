// The media edge link against a fake edge server on loopback UDP: login and
// its repeats by join state, login by any datagram, refusals, keep-alive and
// link loss with a driven clock, the receive table, the source address
// check, the send operations with their refusals and exact wire bytes, the
// bounded user report, client role changes and the server's test command.
#include "engine/transport/zel_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/net/port_allocator.h"
#include "engine/rtc/call/call_stat.h"
#include "engine/rtc/packets/rtc_packet.h"
#include "engine/transport/broadcast_packets.h"
#include "engine/transport/zel_login_details.h"
#include "tests/engine/transport/wire_bytes.h"
#include "tests/engine/transport/zel_link_fixture.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace rtc {
namespace test {
namespace {

using kovra::test::WireBytes;
using protocol::PLoginZel_v6;

class ZelClientTest : public ZelLinkTest {};

// ------------------------------------------------------------------ login

TEST_F(ZelClientTest, FirstJoinSendsTheLoginAtOnceAndTwiceMoreOnTheLoginTimer) {
  setParameters(R"({"rtc.video.enabled":true})");
  makeLink();
  ASSERT_EQ(link->streamFlags(), 5u);
  ASSERT_EQ(link->join(server.address(), "ticket-1", 3), 0);
  EXPECT_EQ(link->joinRetries(), 2);
  ASSERT_TRUE(serverGot(PLoginZel_v6::URI));
  EXPECT_TRUE(link->loginTimerRunning());

  const auto logins = server.decoded<PLoginZel_v6>();
  ASSERT_EQ(logins.size(), 1u);
  const PLoginZel_v6& login = logins[0];
  EXPECT_EQ(login.proto, 7u);
  EXPECT_EQ(login.cid, kCid);
  EXPECT_EQ(login.uid, kUid);
  EXPECT_EQ(login.ticket, "ticket-1");
  EXPECT_EQ(login.details.at(protocol::kLoginDetailStreamFlags), "5");
  EXPECT_EQ(login.details.at(protocol::kLoginDetailChannelName), "room");
  EXPECT_EQ(login.details.at(protocol::kLoginDetailInfo), "info");
  EXPECT_EQ(login.details.at(protocol::kLoginDetailDeviceId), "device-1");
  EXPECT_EQ(login.details.at(protocol::kLoginDetailMode), "0");
  EXPECT_EQ(login.details.at(protocol::kLoginDetailSessionId), call->sid());
  const uint64_t wall = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count());
  EXPECT_LE(login.ts, wall);
  EXPECT_GT(login.ts + 60000, wall);

  link->onLoginTimer();  // 200 ms
  ASSERT_TRUE(serverGot(PLoginZel_v6::URI, 2));
  link->onLoginTimer();  // 400 ms
  ASSERT_TRUE(serverGot(PLoginZel_v6::URI, 3));
  EXPECT_TRUE(link->loginTimerRunning());
  link->onLoginTimer();  // 600 ms: nothing more, the timer ends
  EXPECT_FALSE(link->loginTimerRunning());
  runFor(30);
  EXPECT_EQ(server.count(PLoginZel_v6::URI), 3u);
  // No keep-alive before the first login.
  EXPECT_FALSE(link->keepAliveRunning());
}

TEST_F(ZelClientTest, RejoiningSendsOneLoginAndAbortedSendsNone) {
  call->setConnectionState(kConnectionRejoining);
  makeLink();
  ASSERT_EQ(link->join(server.address(), "ticket-1", 3), 0);
  ASSERT_TRUE(serverGot(PLoginZel_v6::URI));
  EXPECT_FALSE(link->loginTimerRunning());

  call->setConnectionState(kConnectionAborted);
  EXPECT_EQ(link->join(0), kZelErrAborted);
  EXPECT_EQ(link->joinRetries(), 1);
  runFor(30);
  EXPECT_EQ(server.count(PLoginZel_v6::URI), 1u);
}

TEST_F(ZelClientTest, JoinRefusals) {
  makeLink();
  // In a channel, without a ticket and without "rtc.zel_list".
  EXPECT_EQ(link->join(server.address(), "", 3), kZelErrInvalid);
  ASSERT_EQ(link->join(server.address(), "ticket-1", 1), 0);
  EXPECT_EQ(link->joinRetries(), 0);
  EXPECT_EQ(link->join(0), kZelErrNoRetries);
  EXPECT_EQ(link->join(2), 0);
  EXPECT_EQ(link->joinRetries(), 1);

  login();
  EXPECT_EQ(link->join(server.address(), "ticket-1", 3), kZelErrRefused);
  EXPECT_EQ(link->join(3), kZelErrRefused);
}

TEST_F(ZelClientTest, ASocketThatCannotBindUsesNoAttempt) {
  fakes::scoped_log_recorder logs;
  // A two-port range, both ports taken by other sockets of the call.
  setCallParameters(R"({"rtc.udp_port_range":[47101,47102]})");
  auto ports = call->portAllocator();
  ASSERT_NE(ports, nullptr);
  uint16_t port = 0;
  ASSERT_TRUE(ports->alloc_port(port));
  ASSERT_TRUE(ports->alloc_port(port));
  makeLink();
  EXPECT_EQ(link->join(server.address(), "ticket-1", 3), kZelErrBind);
  EXPECT_EQ(link->joinRetries(), 3);
  EXPECT_EQ(link->join(0), kZelErrBind);
  EXPECT_EQ(link->joinRetries(), 3);
  EXPECT_EQ(logs->count_containing("[ch0] cannot bind to socket, err="), 2u);
  runFor(20);
  EXPECT_TRUE(server.received.empty());
}

TEST_F(ZelClientTest, ThroughARelayOnlyTheRelayIsHeard) {
  FakeEdgeServer relay;
  ASSERT_TRUE(relay.ok());
  setCallParameters(R"({"rtc.proxy_server":[0,"127.0.0.1",)" +
                std::to_string(relay.address().port()) + "]}");
  makeLink();
  ASSERT_EQ(link->join(server.address(), "ticket-1", 3), 0);
  ASSERT_TRUE(runUntil([&] {
    relay.poll();
    return !relay.received.empty();
  }));
  // The relay gets the login behind its 10-byte header; the server nothing.
  const std::string& relayed = relay.received[0].frame;
  ASSERT_GT(relayed.size(), 10u);
  PLoginZel_v6 login;
  ASSERT_TRUE(decode_frame(relayed.substr(10), login));
  EXPECT_EQ(login.ticket, "ticket-1");
  EXPECT_TRUE(server.received.empty());

  // The server's own address is not the path: dropped.
  protocol::PLoginZelRes_v2 res;
  server.send(linkAddress(), res);
  ASSERT_TRUE(runUntil([&] { return link->foreignDatagrams() == 1; }));
  EXPECT_FALSE(link->joined());
  // What comes back through the relay counts.
  const std::string header("\x00\x00\x00\x01\x7f\x00\x00\x01\x0f\xa1", 10);
  relay.sendRaw(linkAddress(), header + frame_of(res));
  ASSERT_TRUE(runUntil([&] { return link->joined(); }));
}

TEST_F(ZelClientTest, AnyOtherDatagramFromTheServerLogsInExactlyOnce) {
  makeLink();
  ASSERT_EQ(link->join(server.address(), "ticket-1", 3), 0);
  ASSERT_TRUE(serverGot(PLoginZel_v6::URI));

  protocol::PVideoBitrateRes ignored;
  fromServer(ignored);
  fromServer(ignored);
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].event, kZelEventJoined);
  EXPECT_EQ(recorder.events[0].link, link.get());
  EXPECT_EQ(recorder.events[0].loginCount, 1);
  EXPECT_TRUE(link->joined());
  EXPECT_EQ(link->loginCount(), 1);
  EXPECT_TRUE(link->keepAliveRunning());
  EXPECT_FALSE(link->loginTimerRunning());
  EXPECT_EQ(manager.linkStatus, (std::vector<std::pair<int, int>>{{0, 0}}));
  // The login is followed by a ping.
  ASSERT_TRUE(serverGot(protocol::PPing1_v4::URI));
  EXPECT_TRUE(link->pingPending());

  // The answers to the repeated logins change nothing.
  protocol::PLoginZelRes_v2 res;
  fromServer(res);
  EXPECT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(link->loginCount(), 1);
}

TEST_F(ZelClientTest, RefusalCodesBecomeEvents) {
  struct Case {
    uint32_t code;
    uint32_t event;
    uint32_t detail;
    int state;
  };
  const Case cases[] = {
      {1, kZelEventRefused, 1, kConnectionNormal},
      {5, kZelEventRefused, 5, kConnectionNormal},
      {3, kZelEventRefusedAuth, 3, kConnectionNormal},
      {4, kZelEventRefusedAuth, 4, kConnectionNormal},
      {2, kZelEventAborted, 2, kConnectionAborted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    call->setConnectionState(kConnectionNormal);
    recorder.events.clear();
    manager.linkStatus.clear();
    server.received.clear();
    makeLink();
    ASSERT_EQ(link->join(server.address(), "ticket-1", 3), 0);
    ASSERT_TRUE(serverGot(PLoginZel_v6::URI));
    protocol::PLoginZelRes_v2 res;
    res.code = c.code;
    fromServer(res);
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].event, c.event);
    EXPECT_EQ(recorder.events[0].detail, c.detail);
    EXPECT_FALSE(link->joined());
    EXPECT_EQ(call->connectionState(), c.state);
    EXPECT_EQ(manager.linkStatus, (std::vector<std::pair<int, int>>{{0, int(c.event)}}));
  }
  // Aborted: later logins send nothing.
  server.received.clear();
  EXPECT_EQ(link->join(0), kZelErrAborted);
  runFor(20);
  EXPECT_EQ(server.count(PLoginZel_v6::URI), 0u);
}

// ------------------------------------------------------------------ keep-alive

TEST_F(ZelClientTest, PingsOnSilenceOrAgeOrAPendingPong) {
  setParameters(R"({"rtc.video.enabled":true})");
  login();
  const uint64_t loginTick = link->lastRecvTick();

  // The pong of the login ping arrives 500 ms later.
  commons::advance_steady_clock_for_testing(500);
  protocol::PPong1_v4 pong;
  pong.ts = loginTick;
  pong.serverTs = 123456;
  fromServer(pong);
  EXPECT_FALSE(link->pingPending());
  ASSERT_TRUE(serverGot(protocol::PPing2_v2::URI));
  const auto ping2 = server.decoded<protocol::PPing2_v2>();
  ASSERT_EQ(ping2.size(), 1u);
  EXPECT_EQ(ping2[0].ts, 123456u);
  EXPECT_EQ(ping2[0].seq, 1);  // the login ping had seq 0
  server.received.clear();

  const uint64_t heard = link->lastRecvTick();
  // 999 ms of silence, last ping about 1500 ms ago, nothing pending.
  link->onTimer(heard + 999);
  runFor(20);
  EXPECT_EQ(server.count(protocol::PPing1_v4::URI), 0u);

  // 1000 ms of silence: a ping, and with video on the stream flags again.
  link->onTimer(heard + 1000);
  ASSERT_TRUE(serverGot(protocol::PPing1_v4::URI));
  ASSERT_TRUE(serverGot(protocol::PStreamSubscriptionReq::URI));
  const auto ping1 = server.decoded<protocol::PPing1_v4>();
  EXPECT_EQ(ping1[0].seq, 2);
  EXPECT_EQ(ping1[0].ts, heard + 1000);
  EXPECT_EQ(server.decoded<protocol::PStreamSubscriptionReq>()[0].streamFlags, 5u);

  // A pending pong makes every tick ping.
  server.received.clear();
  link->onTimer(heard + 1100);
  ASSERT_TRUE(serverGot(protocol::PPing1_v4::URI));
}

TEST_F(ZelClientTest, PingsWhenTheLastPingIsTwoSecondsOld) {
  login();
  const uint64_t pingTick = link->lastRecvTick();  // the login ping went out then
  commons::advance_steady_clock_for_testing(1500);
  protocol::PPong1_v4 pong;
  pong.ts = pingTick;
  fromServer(pong);
  server.received.clear();
  const uint64_t lastPing = link->lastPingTick();
  // Heard from the server about 1500 ms after that ping: no silence to speak of.
  ASSERT_GT(link->lastRecvTick() - lastPing, 1000u);
  link->onTimer(lastPing + 1999);
  runFor(20);
  EXPECT_EQ(server.count(protocol::PPing1_v4::URI), 0u);
  link->onTimer(lastPing + 2000);
  ASSERT_TRUE(serverGot(protocol::PPing1_v4::URI));
  // Audio only: no subscription.
  runFor(20);
  EXPECT_EQ(server.count(protocol::PStreamSubscriptionReq::URI), 0u);
}

TEST_F(ZelClientTest, LinkIsLostAfterMoreThanFourSecondsOfSilence) {
  fakes::scoped_log_recorder logs;
  login();
  const uint64_t heard = link->lastRecvTick();
  link->onTimer(heard + 4000);
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_TRUE(link->keepAliveRunning());
  link->onTimer(heard + 4001);
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].event, kZelEventLost);
  EXPECT_EQ(recorder.events[0].detail, 0u);
  EXPECT_FALSE(link->joined());
  EXPECT_FALSE(link->keepAliveRunning());
  EXPECT_EQ(manager.linkStatus, (std::vector<std::pair<int, int>>{{0, 106}}));
  EXPECT_EQ(logs->count("[ch0] lost zel connection, diff 4001 ms"), 1u);
}

TEST_F(ZelClientTest, LeaveSendsQuitAndTheChannelLeaveSignalLeavesWithEleven) {
  makeLink();
  EXPECT_EQ(link->leave(3), kZelErrNotLoggedIn);
  login();
  EXPECT_EQ(link->leave(3), 0);
  ASSERT_TRUE(serverGot(protocol::PQuitZel::URI));
  EXPECT_FALSE(link->joined());
  EXPECT_EQ(link->loginCount(), 0);
  EXPECT_EQ(manager.linkStatus, (std::vector<std::pair<int, int>>{{0, 3}}));
  // Not logged in: the keep-alive sends no ping.
  server.received.clear();
  link->onTimer(link->lastRecvTick() + 1500);
  runFor(20);
  EXPECT_EQ(server.count(protocol::PPing1_v4::URI), 0u);

  ASSERT_EQ(link->join(3), 0);
  protocol::PLoginZelRes_v2 res;
  fromServer(res);
  manager.linkStatus.clear();
  call->signals().leaveChannel.emit();
  EXPECT_FALSE(link->keepAliveRunning());
  EXPECT_EQ(manager.linkStatus, (std::vector<std::pair<int, int>>{{0, 11}}));

  // Destroying a logged-in link leaves with 106.
  ASSERT_EQ(link->join(3), 0);
  fromServer(res);
  manager.linkStatus.clear();
  server.received.clear();
  link.reset();
  ASSERT_TRUE(serverGot(protocol::PQuitZel::URI));
  EXPECT_EQ(manager.linkStatus, (std::vector<std::pair<int, int>>{{0, 106}}));
}

// ------------------------------------------------------------------ receive

TEST_F(ZelClientTest, AudioReachesTheCallManagerAndIsCounted) {
  login();
  protocol::PAudioData_v2 audio;
  audio.cid = kCid;
  audio.uid = 99;
  audio.seq = 500;
  audio.sentTs = 0xBEEF;
  audio.payloadFlags = 0x21;
  audio.mediaTs = 160000;
  audio.payload = "opus-frame";
  fromServer(audio);
  ASSERT_EQ(manager.audio.size(), 1u);
  const audio_packet_t& a = manager.audio[0];
  EXPECT_EQ(a.uid, 99u);
  EXPECT_EQ(a.seq, 500u);
  EXPECT_EQ(a.ts, 0xBEEFu);
  EXPECT_EQ(a.receiveTs, link->lastRecvTick());
  EXPECT_EQ(a.payload, "opus-frame");
  EXPECT_EQ(a.payloadLength, 10);
  EXPECT_EQ(a.linkId, 0);
  EXPECT_EQ(a.payloadType, 0x21);
  EXPECT_EQ(a.mediaTs, 160000u);
  EXPECT_EQ(a.voiced, 1);
  EXPECT_EQ(link->quality().audioData.rxCount, 1);
  EXPECT_EQ(link->quality().allData.rxCount, 1);
}

TEST_F(ZelClientTest, VideoOfTheNewFormatMapsItsHeader) {
  setParameters(R"({"rtc.video.enabled":true})");
  login();
  protocol::PVideoData3 video;
  video.uid = 99;
  video.seq = 77;
  video.sentTs = 1234;
  video.header.frameTs = 0x123456;
  video.header.tag1 = 0xA1;
  video.header.tag2 = 0xB2;
  video.header.setTypeAndStream(1, 1);
  video.header.codecKind = 2;
  video.header.sizeFlags = 0x0D;
  video.header.interop = 10;
  video.payload = std::string(300, 'v');
  fromServer(video);
  ASSERT_EQ(manager.video.size(), 1u);
  const video_packet_t& v = manager.video[0];
  EXPECT_EQ(v.uid, 99u);
  EXPECT_EQ(v.seq, 77u);
  EXPECT_EQ(v.ts, 1234u);
  EXPECT_EQ(v.frameId, 0x123456u);
  EXPECT_EQ(v.frameInfo1, 0xA1);
  EXPECT_EQ(v.frameInfo2, 0xB2);
  EXPECT_EQ(v.packetKind, 1);
  EXPECT_EQ(v.streamType, 1);
  EXPECT_EQ(v.codecMode, 2);
  EXPECT_EQ(v.videoFlags, 0x0D);
  EXPECT_EQ(v.codecInfo, 10);
  EXPECT_EQ(v.rxFlags, 0);
  EXPECT_EQ(v.payloadLength, 300);
  EXPECT_EQ(link->quality().videoData.rxCount, 1);
  EXPECT_EQ(link->quality().allData.rxCount, 1);
}

TEST_F(ZelClientTest, VideoOfTheOlderFormatsTakesTheStreamFromTheUriAndIsNotCounted) {
  setParameters(R"({"rtc.video.enabled":true})");
  login();
  struct Case {
    uint8_t flags;
    uint8_t frameType;
    uint8_t codec;
  };
  const Case cases[] = {{0x18, 2, 1}, {0x90, 0, 3}, {0x00, 0, 3}, {0x08, 0, 1}};
  for (const Case& c : cases) {
    protocol::PVideoDataLow low;
    low.uid = 99;
    low.seq = 5;
    low.frameTs = 4000;
    low.flags = c.flags;
    low.payload = "low";
    fromServer(low);
    ASSERT_FALSE(manager.video.empty());
    const video_packet_t& v = manager.video.back();
    EXPECT_EQ(v.streamType, 1);
    EXPECT_EQ(v.packetKind, c.frameType);
    EXPECT_EQ(v.codecMode, c.codec);
    EXPECT_EQ(v.frameId, 4000u);
    EXPECT_EQ(v.payload, "low");
  }
  protocol::PVideoDataMedium medium;
  medium.uid = 99;
  fromServer(medium);
  protocol::PVideoDataHigh high;
  high.uid = 99;
  fromServer(high);
  ASSERT_EQ(manager.video.size(), 6u);
  EXPECT_EQ(manager.video[4].streamType, 2);
  EXPECT_EQ(manager.video[5].streamType, 0);
  EXPECT_EQ(link->quality().videoData.rxCount, 0);
}

TEST_F(ZelClientTest, VideoIsDroppedWhenNoVideoIsWanted) {
  login();  // audio only
  protocol::PVideoData3 video;
  video.uid = 99;
  fromServer(video);
  EXPECT_TRUE(manager.video.empty());
  // ... and the server is told the flags again.
  ASSERT_TRUE(serverGot(protocol::PStreamSubscriptionReq::URI));
  EXPECT_EQ(server.decoded<protocol::PStreamSubscriptionReq>()[0].streamFlags, 1u);
}

TEST_F(ZelClientTest, StreamMessagesBroadcastsAndFeedbackReachTheCallManager) {
  CallStat::Hooks hooks;
  hooks.startTimer = false;
  CallStat stat(*call, hooks);
  manager.callStat = &stat;
  login();

  protocol::PStreamMessage message;
  message.uid = 99;
  message.streamId = 3;
  message.seq = 70000;
  message.sentTs = 0x12345678;
  message.payload = "hello";
  fromServer(message);
  ASSERT_EQ(manager.streamMessages.size(), 1u);
  EXPECT_EQ(manager.streamMessages[0].uid, 99u);
  EXPECT_EQ(manager.streamMessages[0].streamId, 3);
  EXPECT_EQ(manager.streamMessages[0].seq, 70000u);
  EXPECT_EQ(manager.streamMessages[0].ts, 0x12345678u);
  EXPECT_EQ(manager.streamMessages[0].payload, "hello");
  EXPECT_EQ(manager.streamMessages[0].linkId, 0);

  protocol::PStreamMessageRexferred again;
  again.uid = 99;
  again.streamId = 3;
  again.seq = 69999;
  again.payload = "late";
  again.nakTs = 5555;
  fromServer(again);
  ASSERT_EQ(manager.rexferredStreamMessages.size(), 1u);
  EXPECT_EQ(manager.rexferredStreamMessages[0].requestTs, 5555u);
  EXPECT_EQ(manager.rexferredStreamMessages[0].seq, 69999u);

  // Broadcasts: uid 0 is ignored; the others count their datagram size.
  protocol::PBroadcastPacket nobody;
  nobody.payload = "x";
  fromServer(nobody);
  EXPECT_TRUE(manager.broadcasts.empty());
  EXPECT_EQ(stat.broadcastRxBytes, 0u);

  protocol::PBroadcastPacket old;
  old.uid = 99;
  old.payload = frame_of(protocol::broadcast::PMuteAudio());
  const size_t oldSize = frame_of(old).size();
  fromServer(old);
  ASSERT_EQ(manager.broadcasts.size(), 1u);
  EXPECT_EQ(manager.broadcasts[0].first.uid, 99u);
  EXPECT_EQ(manager.broadcasts[0].first.payload, old.payload);
  EXPECT_FALSE(manager.broadcasts[0].second);
  EXPECT_EQ(stat.broadcastRxBytes, oldSize + 28);

  protocol::PBroadcastPacket3 b3;
  b3.uid = 99;
  b3.seq = 9;
  b3.sentTs = 300;
  b3.payload = old.payload;
  const size_t b3Size = frame_of(b3).size();
  fromServer(b3);
  ASSERT_EQ(manager.broadcasts3.size(), 1u);
  EXPECT_EQ(manager.broadcasts3[0].seq, 9u);
  EXPECT_EQ(manager.broadcasts3[0].ts, 300u);
  EXPECT_EQ(manager.broadcasts3[0].payload, old.payload);
  EXPECT_EQ(stat.broadcastRxBytes, oldSize + 28 + b3Size + 28);

  protocol::PKovraRTCPToClient rtcp;
  rtcp.uid = 99;
  rtcp.rtcp = std::string("\x80\xc8\x00\x06", 4);
  fromServer(rtcp);
  ASSERT_EQ(manager.rtcp_.size(), 1u);
  EXPECT_EQ(manager.rtcp_[0].uid, 99u);
  EXPECT_EQ(manager.rtcp_[0].bytes, rtcp.rtcp);
  EXPECT_TRUE(manager.rtcp_[0].fromZel);

  // Reports go to the call's signals with the link id.
  protocol::PSpeakerReport speaker;
  speaker.uid = 99;
  fromServer(speaker);
  protocol::PPresenterReport presenter;
  presenter.uid = 98;
  fromServer(presenter);
  EXPECT_EQ(recorder.speakers, (std::vector<std::pair<int32_t, uint32_t>>{{0, 99}}));
  EXPECT_EQ(recorder.presenters, (std::vector<std::pair<int32_t, uint32_t>>{{0, 98}}));
  manager.callStat = nullptr;
}

TEST_F(ZelClientTest, DatagramsFromOtherAddressesAreDropped) {
  FakeEdgeServer stranger("127.0.0.2");
  FakeEdgeServer sameHostOtherPort("127.0.0.1");
  ASSERT_TRUE(stranger.ok());
  const int bitrateLimit = call->parameters().video.bitrateLimit.get();
  makeLink();
  ASSERT_EQ(link->join(server.address(), "ticket-1", 3), 0);
  ASSERT_TRUE(serverGot(PLoginZel_v6::URI));

  // Before the login: nobody else can log the link in.
  protocol::PLoginZelRes_v2 accept;
  stranger.send(linkAddress(), accept);
  ASSERT_TRUE(runUntil([&] { return link->foreignDatagrams() == 1; }));
  EXPECT_FALSE(link->joined());

  protocol::PLoginZelRes_v2 res;
  fromServer(res);
  ASSERT_TRUE(link->joined());

  protocol::PAudioData_v2 audio;
  audio.uid = 99;
  audio.payload = "injected";
  stranger.send(linkAddress(), audio);
  sameHostOtherPort.send(linkAddress(), audio);
  protocol::PTestCommand command;
  command.parameters = R"({"rtc.video.bitrate_limit":1})";
  stranger.send(linkAddress(), command);
  ASSERT_TRUE(runUntil([&] { return link->foreignDatagrams() == 4; }));
  EXPECT_TRUE(manager.audio.empty());
  EXPECT_EQ(call->parameters().video.bitrateLimit.get(), bitrateLimit);

  audio.payload = "genuine";
  fromServer(audio);
  ASSERT_EQ(manager.audio.size(), 1u);
  EXPECT_EQ(manager.audio[0].payload, "genuine");
}

// ------------------------------------------------------------------ send

TEST_F(ZelClientTest, EverySendBeforeLoginIsRefused) {
  makeLink();
  audio_packet_t audio;
  video_packet_t video;
  data_stream_packet_t message;
  protocol::PStreamMessageNak nak;
  data_stream_sync_packet_t sync;
  broadcast_packet_t broadcast;
  protocol::PVideoDownlinkStat downlink;
  protocol::PQuitZel report;
  const int results[] = {
      link->sendAudioPacket(audio),
      link->sendVideoPacket(video),
      link->sendStreamMessage(message),
      link->sendStreamMessageNak(nak),
      link->sendStreamMessageSync(sync),
      link->sendBroadcast(broadcast),
      link->sendBroadcast_compat("x"),
      link->sendKovraRTCPPacket("x"),
      link->sendUserReport(report),
      link->sendDownlinkReport(downlink),
      link->sendClientRoleChangeRequest(),
      link->sendAudioResendReq(1, {1}),
      link->ping1(),
      link->ping2(1),
      link->switchVideoStream(1, 1),
  };
  for (int r : results) EXPECT_EQ(r, kZelErrNotLoggedIn);
  runFor(20);
  EXPECT_TRUE(server.received.empty());
}

TEST_F(ZelClientTest, AudioGoesOutByteExactAndIsCounted) {
  login();
  audio_packet_t audio;
  audio.seq = 0x10203;  // only the low 16 bits travel
  audio.ts = 0x55AA77;
  audio.payloadType = 0x42;
  audio.mediaTs = 0xA0B0C0D0;
  audio.payload = "pcm!";
  ASSERT_EQ(link->sendAudioPacket(audio), 0);
  EXPECT_EQ(audio.payload, "pcm!");  // given back
  ASSERT_TRUE(serverGot(protocol::PAudioData_v2::URI));
  WireBytes body;
  body.u32(kCid).u32(kUid).u16(0x0203).u16(0xAA77).u16(4 + 7).u8(0x42).u32(0xA0B0C0D0).str("pcm!");
  EXPECT_EQ(server.frames(protocol::PAudioData_v2::URI)[0],
            kovra::test::frame_bytes(1, 25, body.bytes()));
  EXPECT_EQ(link->quality().audioData.txCount, 1);
  EXPECT_EQ(link->quality().allData.txCount, 1);

  // Muted: -5, nothing sent.
  setParameters(R"({"rtc.audio.mute_me":true})");
  EXPECT_EQ(link->sendAudioPacket(audio), kZelErrRefused);
  EXPECT_EQ(link->quality().audioData.txCount, 1);
}

TEST_F(ZelClientTest, VideoGoesOutByteExactWithoutSizeFlagBitOne) {
  makeLink();
  login();
  video_packet_t video;
  video.seq = 9;
  video.ts = 0x1FFFF;
  video.frameId = 0x00ABCDEF;
  video.frameInfo1 = 1;
  video.frameInfo2 = 2;
  video.packetKind = 1;
  video.streamType = 0;
  video.codecMode = 3;
  video.videoFlags = 0x0F;
  video.codecInfo = 1;
  video.payload = std::string(10, 'p');
  // Audio only: video is not wanted.
  EXPECT_EQ(link->sendVideoPacket(video), kZelErrRefused);
  link->onEnableVideo(true);
  ASSERT_EQ(link->sendVideoPacket(video), 0);
  ASSERT_TRUE(serverGot(protocol::PVideoData3::URI));
  WireBytes body;
  body.u32(kCid).u32(kUid).u16(9).u16(0xFFFF);
  body.u32(0x00ABCDEF).u8(1).u8(2).u8(0x10).u8(3).u8(0x0D).u8(1).u16(0).u32(0);
  body.str(std::string(10, 'p'));
  EXPECT_EQ(server.frames(protocol::PVideoData3::URI)[0],
            kovra::test::frame_bytes(1, 103, body.bytes()));
  EXPECT_EQ(link->quality().videoData.txCount, 1);

  setParameters(R"({"rtc.video.mute_me":true})");
  EXPECT_EQ(link->sendVideoPacket(video), kZelErrRefused);
}

TEST_F(ZelClientTest, StreamMessagesSyncNakRtcpAndDownlinkGoOutAsGiven) {
  login();
  data_stream_packet_t message;
  message.streamId = 0x8003;
  message.seq = 70001;
  message.ts = 0x1234567890ull;
  message.payload = "msg";
  ASSERT_EQ(link->sendStreamMessage(message), 0);
  EXPECT_EQ(message.payload, "msg");
  data_stream_sync_packet_t sync;
  sync.streamId = 3;
  sync.seq = 12;
  sync.ts = 99;
  sync.lastSeq = 70001;
  ASSERT_EQ(link->sendStreamMessageSync(sync), 0);
  protocol::PStreamMessageNak nak;
  nak.cid = 1;
  nak.uid = 2;
  nak.peerUid = 3;
  nak.seqs = {4, 5};
  nak.nakTs = 6;
  ASSERT_EQ(link->sendStreamMessageNak(nak), 0);
  ASSERT_EQ(link->sendKovraRTCPPacket("fb"), 0);
  protocol::PVideoDownlinkStat downlink;
  downlink.peerUid = 99;
  downlink.receivedBytes = 1000;
  ASSERT_EQ(link->sendDownlinkReport(downlink), 0);
  ASSERT_TRUE(serverGot(protocol::PVideoDownlinkStat::URI));

  WireBytes m;
  m.u32(kCid).u32(kUid).u16(0x8003).u32(70001).u32(0x34567890).str("msg");
  EXPECT_EQ(server.frames(protocol::PStreamMessage::URI)[0],
            kovra::test::frame_bytes(1, 119, m.bytes()));
  WireBytes s;
  s.u32(kCid).u32(kUid).u16(3).u32(12).u32(99).u32(70001);
  EXPECT_EQ(server.frames(protocol::PStreamMessageSync::URI)[0],
            kovra::test::frame_bytes(1, 122, s.bytes()));
  EXPECT_EQ(server.frames(protocol::PStreamMessageNak::URI)[0], frame_of(nak));
  WireBytes r;
  r.u32(kCid).u32(kUid).str("fb");
  EXPECT_EQ(server.frames(protocol::PKovraRTCPToZel::URI)[0],
            kovra::test::frame_bytes(1, 116, r.bytes()));
  EXPECT_EQ(server.frames(protocol::PVideoDownlinkStat::URI)[0], frame_of(downlink));
}

TEST_F(ZelClientTest, BroadcastsCountTheirBytes) {
  CallStat::Hooks hooks;
  hooks.startTimer = false;
  CallStat stat(*call, hooks);
  manager.callStat = &stat;
  login();
  broadcast_packet_t b;
  b.seq = 4;
  b.ts = 0x10005;
  b.payload = frame_of(protocol::broadcast::PMuteVideo());
  ASSERT_EQ(link->sendBroadcast(b), 0);
  ASSERT_TRUE(serverGot(protocol::PBroadcastPacket3::URI));
  WireBytes body;
  body.u32(kCid).u32(kUid).u16(4).u16(5).str(b.payload);
  const std::string expected = kovra::test::frame_bytes(1, 97, body.bytes());
  EXPECT_EQ(server.frames(protocol::PBroadcastPacket3::URI)[0], expected);
  EXPECT_EQ(stat.broadcastTxBytes, expected.size() + 28);

  ASSERT_EQ(link->sendBroadcast_compat(std::string(b.payload)), 0);
  ASSERT_TRUE(serverGot(protocol::PBroadcastPacket::URI));
  const size_t compatSize = server.frames(protocol::PBroadcastPacket::URI)[0].size();
  EXPECT_EQ(stat.broadcastTxBytes, expected.size() + 28 + compatSize + 28);
  manager.callStat = nullptr;
}

TEST_F(ZelClientTest, BroadcastsAreRefusedToTheLiveAudience) {
  // Live broadcasting, audience (the default role).
  setCallParameters(R"({"rtc.channel_profile":1})");
  login();
  broadcast_packet_t b;
  b.seq = 4;
  b.ts = 0x10005;
  b.payload = frame_of(protocol::broadcast::PMuteVideo());
  fakes::scoped_log_recorder logs;
  EXPECT_EQ(link->sendBroadcast(b), kZelErrRefused);
  EXPECT_EQ(logs->count("[zel] audience should not broadcast stuff"), 1u);
  EXPECT_EQ(link->sendBroadcast_compat("x"), kZelErrRefused);
  // A packet marked for the audience still goes.
  b.isQuit = 1;
  EXPECT_EQ(link->sendBroadcast(b), 0);
  setParameters(R"({"rtc.client_role":[1,""]})");
  b.isQuit = 0;
  EXPECT_EQ(link->sendBroadcast(b), 0);
}

TEST_F(ZelClientTest, UserReportCarriesTheInnerFrameAndRefusesOneTooLarge) {
  fakes::scoped_log_recorder logs;
  login();
  protocol::PListenerAudioReport_v2 report;
  report.cid = kCid;
  report.uid = kUid;
  report.peerUid = 99;
  report.addresses.push_back(commons::address_info_v1(0x0100007f, 4001));
  ASSERT_EQ(link->sendUserReport(report), 0);
  ASSERT_TRUE(serverGot(protocol::PUserReport::URI));
  const auto sent = server.decoded<protocol::PUserReport>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].cid, kCid);
  EXPECT_EQ(sent[0].uid, kUid);
  EXPECT_EQ(sent[0].report, frame_of(report));

  // Many peers: the frame outgrows the 1024-byte slot and nothing is sent.
  protocol::PVideoBilling_v2 billing;
  billing.peers.resize(100);  // 100 x 14 bytes
  ASSERT_GT(frame_of(billing).size(), ZelClient::kUserReportBufferSize);
  server.received.clear();
  EXPECT_EQ(link->sendUserReport(billing), kZelErrInvalid);
  EXPECT_EQ(logs->count_containing("exceeds 1024, not sent"), 1u);
  // Exactly at the limit still fits.
  protocol::PUserReport filler;  // 6 + 4 + 4 + 2 + n bytes
  filler.report = std::string(ZelClient::kUserReportBufferSize - 16, 'r');
  ASSERT_EQ(frame_of(filler).size(), ZelClient::kUserReportBufferSize);
  EXPECT_EQ(link->sendUserReport(filler), 0);
  ASSERT_TRUE(serverGot(protocol::PUserReport::URI));
  runFor(20);
  EXPECT_EQ(server.count(protocol::PUserReport::URI), 1u);
}

TEST_F(ZelClientTest, RoleChangeRetriesFiveTimesThenWarns) {
  setCallParameters(R"({"rtc.channel_profile":1,"rtc.client_role":[1,"role-key"]})");
  login();
  // The login in live broadcasting told the call the role.
  EXPECT_EQ(call->clientRole(), 1);
  ASSERT_EQ(link->sendClientRoleChangeRequest(), 0);
  EXPECT_TRUE(link->roleChangeTimerRunning());
  ASSERT_TRUE(serverGot(protocol::PClientRoleChangeReq::URI));
  const auto first = server.decoded<protocol::PClientRoleChangeReq>();
  EXPECT_EQ(first[0].seq, 1);
  EXPECT_EQ(first[0].role, 1);
  EXPECT_EQ(first[0].roleKey, "role-key");

  for (int i = 0; i < 4; ++i) link->onRoleChangeTimer();
  EXPECT_TRUE(link->roleChangeTimerRunning());
  link->onRoleChangeTimer();  // the fifth retry
  EXPECT_FALSE(link->roleChangeTimerRunning());
  ASSERT_TRUE(serverGot(protocol::PClientRoleChangeReq::URI, 6));
  for (const auto& r : server.decoded<protocol::PClientRoleChangeReq>()) EXPECT_EQ(r.seq, 1);
  EXPECT_TRUE(fakes::wait_until([&] {
    for (const auto& c : handler.calls())
      if (c.rfind("onWarning(118", 0) == 0) return true;
    return false;
  }));
}

TEST_F(ZelClientTest, RoleChangeAnswerCountsOnlyWhenItMatches) {
  setCallParameters(R"({"rtc.channel_profile":1,"rtc.client_role":[2,""]})");
  login();
  setParameters(R"({"rtc.client_role":[1,"role-key"]})");
  ASSERT_EQ(link->sendClientRoleChangeRequest(), 0);
  recorder.roles.clear();
  struct Case {
    uint16_t seq;
    uint16_t role;
    uint32_t code;
  };
  for (const Case& c : {Case{1, 1, 5}, Case{2, 1, 0}, Case{1, 2, 0}}) {
    protocol::PClientRoleChangeRes res;
    res.seq = c.seq;
    res.role = c.role;
    res.code = c.code;
    fromServer(res);
    EXPECT_TRUE(link->roleChangeTimerRunning());
  }
  EXPECT_TRUE(recorder.roles.empty());
  protocol::PClientRoleChangeRes good;
  good.seq = 1;
  good.role = 1;
  fromServer(good);
  EXPECT_FALSE(link->roleChangeTimerRunning());
  EXPECT_EQ(recorder.roles, (std::vector<std::pair<int32_t, int32_t>>{{2, 1}}));
}

// ------------------------------------------------------------------ test command

TEST_F(ZelClientTest, TestCommandKeysThatNameFilesServersOrTheRelayAreRefused) {
  struct Case {
    const char* key;
    bool refused;
  };
  const Case cases[] = {
      {"rtc.log_file", true},
      {"RTC.LOG_FILE", true},
      {"rtc.data_dir", true},
      {"rtc.plugin_path", true},
      {"che.audio.start_recording", true},
      {"che.audio.start_file_as_playout", true},
      {"che.video.start_video_file", true},
      {"che.audio.test.start_playback_device", true},
      {"che.record_folder", true},
      {"rtc.zelk_list", true},
      {"rtc.zel_list", true},
      {"rtc.ice_list", true},
      {"rtc.ice_list2", true},
      {"rtc.proxy_server", true},
      {"rtc.udp_port_range", true},
      {"rtc.video.bitrate_limit", false},
      {"rtc.audio.mute_me", false},
      {"che.audio.input.volume", false},
      {"rtc.resend", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZelClient::isTestCommandKeyRefused(c.key), c.refused) << c.key;
}

TEST_F(ZelClientTest, TestCommandFromTheServerSetsAllowedKeysAndLogsKeysOnly) {
  fakes::scoped_log_recorder logs;
  login();
  protocol::PTestCommand command;
  command.parameters =
      R"({"rtc.video.bitrate_limit":333,"rtc.zel_list":["198.51.100.1"],)"
      R"("rtc.log_file":"/tmp/elsewhere.log","rtc.encryption.master_key":"s3cret"})";
  fromServer(command);
  EXPECT_EQ(call->parameters().video.bitrateLimit.get(), 333);
  EXPECT_TRUE(call->parameters().network.zelList.list().empty());
  EXPECT_EQ(call->parameters().misc.encryptionMasterKey.get(), "s3cret");
  EXPECT_EQ(logs->count("[ch0] test command sets rtc.video.bitrate_limit"), 1u);
  EXPECT_EQ(logs->count("[ch0] test command sets rtc.encryption.master_key"), 1u);
  EXPECT_EQ(logs->count("[ch0] test command may not set rtc.zel_list"), 1u);
  EXPECT_EQ(logs->count("[ch0] test command may not set rtc.log_file"), 1u);
  EXPECT_EQ(logs->count_containing("s3cret"), 0u);
  EXPECT_EQ(logs->count_containing("elsewhere"), 0u);
  EXPECT_EQ(link->getBitrateLimitation(), 333);
}

}  // namespace
}  // namespace test
}  // namespace rtc
}  // namespace kovra
