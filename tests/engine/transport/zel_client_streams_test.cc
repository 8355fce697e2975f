// Video stream selection on the media edge link: the stream flag text, the
// subscription on enabling and disabling video (never in live
// broadcasting), the 2000 ms spacing of stream requests, following the
// peer manager's expected stream, live switch requests with their reports,
// and the server's requests for this client's own video.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/rtc/call/call_reporter.h"
#include "engine/transport/zel_client.h"
#include "tests/engine/transport/wire_bytes.h"
#include "tests/engine/transport/zel_link_fixture.h"

namespace kovra {
namespace rtc {
namespace test {
namespace {

using kovra::test::WireBytes;

class ZelClientStreamsTest : public ZelLinkTest {};

class CountingReporter : public CallReporter {
 public:
  explicit CountingReporter(size_t slots) { counters_.assign(slots, -1); }
  int sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats&) override { return 0; }
  int sendExternalPimloCounters(const protocol::CmdReportPimloCounters&) override { return 0; }
};

TEST_F(ZelClientStreamsTest, StreamFlagsText) {
  struct Case {
    uint32_t flags;
    const char* text;
  };
  const Case cases[] = {{5, "+A+VH"}, {1, "+A-V"}, {0, "-A-V"},   {3, "+A+VL"},
                        {7, "+A+VLH"}, {6, "-A+VLH"}, {4, "-A+VH"}, {8, "-A-V"}};
  for (const Case& c : cases) EXPECT_EQ(ZelClient::formatStreamType(c.flags), c.text) << c.flags;
}

TEST_F(ZelClientStreamsTest, EnablingAndDisablingVideoTellsTheServerAtMostEveryTwoSeconds) {
  login();
  ASSERT_EQ(link->streamFlags(), 1u);
  call->signals().enableVideo.emit(true);
  EXPECT_EQ(link->streamFlags(), 5u);
  EXPECT_TRUE(link->isActive());
  ASSERT_TRUE(serverGot(protocol::PStreamSubscriptionReq::URI));
  WireBytes body;
  body.u32(kCid).u32(kUid).u32(0).u32(5);
  EXPECT_EQ(server.frames(protocol::PStreamSubscriptionReq::URI)[0],
            kovra::test::frame_bytes(1, 94, body.bytes()));

  // Unchanged: nothing; disabled within 2000 ms: flags change, no message.
  call->signals().enableVideo.emit(true);
  call->signals().enableVideo.emit(false);
  EXPECT_EQ(link->streamFlags(), 1u);
  runFor(20);
  EXPECT_EQ(server.count(protocol::PStreamSubscriptionReq::URI), 1u);

  commons::advance_steady_clock_for_testing(2000);
  call->signals().enableVideo.emit(true);
  EXPECT_EQ(link->streamFlags(), 5u);  // only the high stream bit
  ASSERT_TRUE(serverGot(protocol::PStreamSubscriptionReq::URI, 2));
  commons::advance_steady_clock_for_testing(2000);
  call->signals().enableVideo.emit(false);
  ASSERT_TRUE(serverGot(protocol::PStreamSubscriptionReq::URI, 3));
  EXPECT_EQ(server.decoded<protocol::PStreamSubscriptionReq>()[2].streamFlags, 1u);
}

TEST_F(ZelClientStreamsTest, SubscriptionShowsTheFlagsInTheReporterCounters) {
  CountingReporter shortTable(72);
  CountingReporter table(80);
  manager.reporter = &shortTable;
  login();
  call->signals().enableVideo.emit(true);
  ASSERT_TRUE(serverGot(protocol::PStreamSubscriptionReq::URI));
  EXPECT_EQ(shortTable.counters(), std::vector<int32_t>(72, -1));

  manager.reporter = &table;
  commons::advance_steady_clock_for_testing(2000);
  call->signals().enableVideo.emit(false);
  ASSERT_TRUE(serverGot(protocol::PStreamSubscriptionReq::URI, 2));
  EXPECT_EQ(table.counters()[72], 1);
  EXPECT_EQ(table.counters()[71], -1);
  manager.reporter = nullptr;
}

TEST_F(ZelClientStreamsTest, LiveBroadcastingNeverSendsASubscription) {
  setCallParameters(R"({"rtc.channel_profile":1,"rtc.video.enabled":true})");
  login();
  call->signals().enableVideo.emit(false);
  commons::advance_steady_clock_for_testing(2100);
  call->signals().enableVideo.emit(true);
  protocol::PVideoData3 video;  // arrives while wanted: fine
  video.uid = 99;
  fromServer(video);
  link->onTimer(link->lastRecvTick() + 1500);  // silence ping with video on
  link->resyncStreamType();
  runFor(30);
  EXPECT_EQ(server.count(protocol::PStreamSubscriptionReq::URI), 0u);
}

TEST_F(ZelClientStreamsTest, StreamRequestsAreSpacedByTwoSeconds) {
  login();
  EXPECT_EQ(link->switchVideoStream(99, 1), 0);
  EXPECT_EQ(link->switchVideoStream(99, 0), kZelErrTooSoon);
  commons::advance_steady_clock_for_testing(1500);
  EXPECT_EQ(link->switchVideoStream(99, 0), kZelErrTooSoon);
  ASSERT_TRUE(serverGot(protocol::PVideoBitrateReq::URI));
  runFor(20);
  EXPECT_EQ(server.count(protocol::PVideoBitrateReq::URI), 1u);
  WireBytes body;
  body.u32(kCid).u32(kUid).u32(99).u32(1);
  EXPECT_EQ(server.frames(protocol::PVideoBitrateReq::URI)[0],
            kovra::test::frame_bytes(1, 82, body.bytes()));
  commons::advance_steady_clock_for_testing(600);
  EXPECT_EQ(link->switchVideoStream(99, 0), 0);
  ASSERT_TRUE(serverGot(protocol::PVideoBitrateReq::URI, 2));
}

TEST_F(ZelClientStreamsTest, ReceivedVideoFollowsTheExpectedStreamButNever255) {
  setParameters(R"({"rtc.video.enabled":true})");
  login();
  ASSERT_NE(peers->peerForPacket(99, true), nullptr);
  protocol::PVideoData3 video;
  video.uid = 99;
  video.header.setTypeAndStream(1, 0);

  peers->onSwitchVideoStream(99, 255);
  fromServer(video);
  runFor(20);
  EXPECT_EQ(server.count(protocol::PVideoBitrateReq::URI), 0u);

  call->signals().switchVideoStream.emit(99, 1);  // the application asks for low
  ASSERT_TRUE(serverGot(protocol::PVideoBitrateReq::URI));
  // Still high arriving: asked again, but not within 2000 ms.
  fromServer(video);
  runFor(20);
  EXPECT_EQ(server.count(protocol::PVideoBitrateReq::URI), 1u);
  commons::advance_steady_clock_for_testing(2000);
  fromServer(video);
  ASSERT_TRUE(serverGot(protocol::PVideoBitrateReq::URI, 2));
  EXPECT_EQ(server.decoded<protocol::PVideoBitrateReq>()[1].streamType, 1u);

  // The expected stream arrives: no request.
  commons::advance_steady_clock_for_testing(2000);
  video.header.setTypeAndStream(1, 1);
  fromServer(video);
  runFor(20);
  EXPECT_EQ(server.count(protocol::PVideoBitrateReq::URI), 2u);
}

TEST_F(ZelClientStreamsTest, LiveSwitchIsReportedWhenRequestedAnsweredOrUnanswered) {
  setCallParameters(R"({"rtc.channel_profile":1,"rtc.video.enabled":true})");
  login();
  const uint64_t asked = commons::steady_ms();
  call->signals().switchVideoStream.emit(99, 1);
  ASSERT_EQ(recorder.switches.size(), 1u);
  EXPECT_EQ(recorder.switches[0].kind, 1u);
  EXPECT_EQ(recorder.switches[0].uid, 99u);
  EXPECT_EQ(recorder.switches[0].streamType, 1);
  EXPECT_EQ(recorder.switches[0].requestId, 1);
  EXPECT_GE(recorder.switches[0].requestMs, asked);
  EXPECT_EQ(recorder.switches[0].answerMs, 0u);
  ASSERT_TRUE(serverGot(protocol::PVideoStreamSwitchReq::URI));
  WireBytes body;
  body.u32(kCid).u32(kUid).u32(99).u16(1).u8(1);
  EXPECT_EQ(server.frames(protocol::PVideoStreamSwitchReq::URI)[0],
            kovra::test::frame_bytes(1, 109, body.bytes()));

  protocol::PVideoStreamSwitchRes res;
  res.peerUid = 99;
  res.requestId = 1;
  res.streamType = 1;
  res.code = 3;  // refused: logged only
  fromServer(res);
  EXPECT_EQ(recorder.switches.size(), 1u);
  res.code = 0;
  fromServer(res);
  ASSERT_EQ(recorder.switches.size(), 2u);
  EXPECT_EQ(recorder.switches[1].kind, 2u);
  EXPECT_EQ(recorder.switches[1].requestMs, recorder.switches[0].requestMs);
  EXPECT_GE(recorder.switches[1].answerMs, recorder.switches[1].requestMs);
  fromServer(res);  // a second answer
  EXPECT_EQ(recorder.switches.size(), 2u);

  // A request that stays unanswered for more than 9999 ms is reported as
  // such by a later request attempt, once.
  commons::advance_steady_clock_for_testing(2000);
  call->signals().switchVideoStream.emit(99, 0);
  ASSERT_EQ(recorder.switches.size(), 3u);
  EXPECT_EQ(recorder.switches[2].requestId, 2);
  commons::advance_steady_clock_for_testing(10000);
  EXPECT_EQ(link->switchVideoStream(99, 0), 0);
  ASSERT_EQ(recorder.switches.size(), 4u);
  EXPECT_EQ(recorder.switches[3].kind, 3u);
  EXPECT_EQ(recorder.switches[3].requestId, 2);
  EXPECT_EQ(recorder.switches[3].requestMs, recorder.switches[2].requestMs);
  commons::advance_steady_clock_for_testing(2000);
  EXPECT_EQ(link->switchVideoStream(99, 0), 0);
  EXPECT_EQ(recorder.switches.size(), 4u);
  ASSERT_TRUE(serverGot(protocol::PVideoStreamSwitchReq::URI, 4));
  EXPECT_EQ(server.decoded<protocol::PVideoStreamSwitchReq>()[3].requestId, 2);
}

TEST_F(ZelClientStreamsTest, ServerRequestsForOwnVideoReachTheMediaEngine) {
  login();
  protocol::PVideoSwitchStreamReq req;
  req.requesterUid = 99;
  req.targetUid = 12345;  // somebody else
  req.streamType = 1;
  fromServer(req);
  EXPECT_TRUE(media.switchRequests.empty());
  req.targetUid = kUid;
  fromServer(req);
  EXPECT_EQ(media.switchRequests, (std::vector<std::pair<uint32_t, int>>{{99, 1}}));
}

}  // namespace
}  // namespace test
}  // namespace rtc
}  // namespace kovra
