/*
 * Tests the choice of video stream for each remote user: high, medium or low. Requests come from
 * the layout and view sizes, from a user's own wish, from the network analysis and from
 * large-group streaming; they leave through the listener, which records them. The participant
 * table holds what the selector remembers between calls, such as the requested type, the start of
 * a fallback and the history of periods. Time is simulated, so the limits are tested to the
 * millisecond. The last tests cover the low stream's settings and the local bandwidth level.
 */
#include "media/video_engine/receive/vie_stream_selector.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/base/system/clock.h"
#include "media/video_engine/participant_manager.h"
#include "media/video_common/video_engine_globals.h"
#include "tests/fakes/recording_video_listener.h"
#include "tests/media/video_engine/vie_trace_lines.h"

namespace {

using kovra::media::IVideoListener;
using kovra::media::VideoStreamSelector;
using kovra::media::kFallbackMinMs;
using kovra::media::kVideoStreamHigh;
using kovra::media::kVideoStreamLow;
using kovra::media::kVideoStreamMedium;
using kovra::ParticipantManager;
using kovra::test::RecordingVideoListener;
using kovra::test::VieTraceLines;
using Switches = std::vector<std::pair<unsigned, int>>;

// The selector keeps pointers to the table and the clock, so it is declared after them: built last
// and destroyed first.
class StreamSelectorTest : public ::testing::Test {
 protected:
  StreamSelectorTest() : clock_(5000000), selector_(&participants_, &clock_) {
    // The flag is global and one test turns it off; it is set here and again in the destructor so
    // that no test inherits the other value.
    KovraRTC::g_tv_fec.store(true);
    selector_.SetListener(&listener_);
  }
  ~StreamSelectorTest() override { KovraRTC::g_tv_fec.store(true); }

  int64_t Now() { return clock_.TimeInMilliseconds(); }
  // A remote user that has sent video, with a view of that size.
  void Online(unsigned uid, int viewWidth = 0, int viewHeight = 0) {
    participants_.CreateUser(uid);
    auto p = participants_.LockParameters(uid);
    p->lastPacketMs = Now();
    p->viewWidth = viewWidth;
    p->viewHeight = viewHeight;
  }
  void Touch(unsigned uid) {
    auto p = participants_.LockParameters(uid);
    p->lastPacketMs = Now();
  }
  // Frames 100 to 129 make 30 expected frames. A good period decodes all 30 and a bad one none,
  // far from the limits that PeriodQuality probes.
  static IVideoListener::RemoteVideoStat Period(unsigned uid, bool good) {
    IVideoListener::RemoteVideoStat s;
    s.uid = uid;
    s.receivedBytes = 5000;
    s.minFrameNumber = 100;
    s.maxFrameNumber = 129;
    s.decodedFrames = good ? 30 : 0;
    return s;
  }
  // One 2-second period in which the user's periods are good or bad.
  void RunPeriod(unsigned uid, bool good, unsigned other = 0) {
    // The clock moves first and the users are touched afterwards, so their last packet is fresh
    // when the period is judged. The other user, if given, gets a good period and serves to make
    // more than one user online; 0 stands for no other user.
    clock_.AdvanceTimeMilliseconds(2000);
    Touch(uid);
    std::vector<IVideoListener::RemoteVideoStat> stats = {Period(uid, good)};
    if (other != 0) {
      Touch(other);
      stats.push_back(Period(other, true));
    }
    selector_.AnalyseNetwork(stats, Now());
  }
  int64_t FallbackSince(unsigned uid) { return participants_.LockParameters(uid)->fallbackSinceMs; }

  KovraRTC::SimulatedClock clock_;
  ParticipantManager participants_;
  RecordingVideoListener listener_;
  VideoStreamSelector selector_;
};

TEST_F(StreamSelectorTest, OneOnlineUserGetsTheHighStreamWhateverTheLayout) {
  for (int layout : {0, 1, 2, 3, 4}) {
    listener_.switches.clear();
    ParticipantManager fresh;
    VideoStreamSelector selector(&fresh, &clock_);
    selector.SetListener(&listener_);
    fresh.CreateUser(5);
    fresh.LockParameters(5)->lastPacketMs = Now();
    // A record alone does not make a user online, so user 5 still counts as the only one.
    fresh.CreateUser(6);  // no packet yet: not online
    fresh.SetLayoutType(layout);
    selector.AssignStreamsByLayout(false);
    EXPECT_EQ(listener_.switches, Switches({{5, kVideoStreamHigh}})) << "layout " << layout;
  }
}

// With layouts 0 and 1 the view height decides, and user 9, whose size is unknown, gets no
// request. Layouts 2 and 3 give everyone the same stream whatever the size, and layout 4 requests
// nothing.
TEST_F(StreamSelectorTest, LayoutAndViewSizeChooseTheStreams) {
  struct Case {
    int layout;
    Switches want;
  } cases[] = {
      // 240 < 280: low; 360: high; user 9 has no known view size.
      {0, {{7, kVideoStreamLow}, {8, kVideoStreamHigh}}},
      {1, {{7, kVideoStreamLow}, {8, kVideoStreamHigh}}},
      {2, {{7, kVideoStreamMedium}, {8, kVideoStreamMedium}, {9, kVideoStreamMedium}}},
      {3, {{7, kVideoStreamLow}, {8, kVideoStreamLow}, {9, kVideoStreamLow}}},
      {4, {}},
  };
  for (const auto& c : cases) {
    // Each case needs a table of its own: requested types are remembered in the records, and a
    // repeated request would not reach the listener.
    ParticipantManager fresh;
    VideoStreamSelector selector(&fresh, &clock_);
    selector.SetListener(&listener_);
    listener_.switches.clear();
    for (auto u : {std::make_tuple(7u, 320, 240), std::make_tuple(8u, 640, 360),
                   std::make_tuple(9u, 0, 0)}) {
      fresh.CreateUser(std::get<0>(u));
      auto p = fresh.LockParameters(std::get<0>(u));
      p->lastPacketMs = Now();
      p->viewWidth = std::get<1>(u);
      p->viewHeight = std::get<2>(u);
    }
    fresh.SetLayoutType(c.layout);
    selector.AssignStreamsByLayout(false);
    EXPECT_EQ(listener_.switches, c.want) << "layout " << c.layout;
  }
}

// With four users online the layout is applied only when the argument is true; with the global
// flag off, not even then.
TEST_F(StreamSelectorTest, ManyUsersOrStandardRtpLeaveTheStreamsAlone) {
  for (unsigned uid = 1; uid <= 4; ++uid) Online(uid, 640, 480);
  selector_.AssignStreamsByLayout(false);
  EXPECT_TRUE(listener_.switches.empty());
  selector_.AssignStreamsByLayout(true);
  EXPECT_EQ(listener_.switches.size(), 4u);
  listener_.switches.clear();
  KovraRTC::g_tv_fec.store(false);
  // Forgets the earlier requests. Otherwise the silence that follows could come from the check for
  // repeats instead of the flag.
  for (unsigned uid = 1; uid <= 4; ++uid) participants_.LockParameters(uid)->requestedStreamType = -1;
  selector_.AssignStreamsByLayout(true);
  EXPECT_TRUE(listener_.switches.empty());
}

TEST_F(StreamSelectorTest, ARepeatedRequestIsNotSentAgain) {
  Online(3, 640, 480);
  selector_.SwitchStream(3, kVideoStreamHigh, false);
  EXPECT_EQ(listener_.switches.size(), 1u);
  selector_.SwitchStream(3, kVideoStreamHigh, false);
  EXPECT_EQ(listener_.switches.size(), 1u);
  selector_.SwitchStream(3, kVideoStreamLow, false);
  EXPECT_EQ(listener_.switches.size(), 2u);
  // The last request is kept in the user's record, which is what the next one is compared with.
  EXPECT_EQ(participants_.LockParameters(3)->requestedStreamType, kVideoStreamLow);
}

TEST_F(StreamSelectorTest, WithoutListenerNothingIsRequestedOrRecorded) {
  Online(3, 640, 480);
  selector_.SetListener(nullptr);
  selector_.SwitchStream(3, kVideoStreamLow, false);
  // Recording a request that nobody received would make a later one look like a repeat and
  // suppress it.
  EXPECT_EQ(participants_.LockParameters(3)->requestedStreamType, -1);
}

// Finds the limits of a good period. Frames 100 to 119 are 20, and 4 decoded is exactly 0.2, still
// good; one more expected frame makes it bad. The loss allowed grows with the decoded share: of 10
// frames, 3 decoded allow a loss of 35 but not 36, and 4 decoded allow 42 but not 43. Too few
// bytes, no decoded frame or a minimum above the maximum is bad as well.
TEST_F(StreamSelectorTest, PeriodQuality) {
  struct Case {
    int bytes, minFrame, maxFrame, decoded, loss;
    bool good;
  } cases[] = {
      {5000, 100, 129, 30, 0, true},   {9, 100, 129, 30, 0, false},
      {5000, 100, 129, 0, 0, false},   {5000, 130, 129, 30, 0, false},
      {5000, 100, 119, 4, 0, true},    {5000, 100, 120, 4, 0, false},  // 4/21 < 0.2
      {5000, 100, 109, 3, 35, true},   {5000, 100, 109, 3, 36, false},
      {5000, 100, 109, 4, 42, true},   {5000, 100, 109, 4, 43, false},
  };
  unsigned uid = 100;
  for (const auto& c : cases) {
    // Five periods of the same kind among two users: bad ones fall back.
    ++uid;
    // A new user for each case starts with an empty history. The second one is there because
    // nobody falls back while only one remote user is online.
    Online(uid, 640, 480);
    Online(uid + 1000, 640, 480);
    listener_.switches.clear();
    // Five bad periods are what a fallback takes, so the fallback time afterwards tells how the
    // period was judged.
    for (int i = 0; i < 5; ++i) {
      IVideoListener::RemoteVideoStat s;
      s.uid = uid;
      s.receivedBytes = c.bytes;
      s.minFrameNumber = c.minFrame;
      s.maxFrameNumber = c.maxFrame;
      s.decodedFrames = c.decoded;
      s.lossAfterFec = c.loss;
      selector_.AnalyseNetwork({s}, Now());
    }
    const bool fellBack = FallbackSince(uid) > 0;
    EXPECT_EQ(fellBack, !c.good) << "case with " << c.decoded << " decoded, loss " << c.loss;
  }
}

TEST_F(StreamSelectorTest, NetworkFallbackAndReturn) {
  VieTraceLines trace;
  Online(7, 640, 480);
  Online(8, 640, 480);
  // Four bad periods in a row are not enough; the fifth, just below, causes the switch.
  for (int i = 0; i < 4; ++i) RunPeriod(7, false, 8);
  EXPECT_TRUE(listener_.switches.empty());
  RunPeriod(7, false, 8);
  const int64_t fellAt = Now();
  EXPECT_EQ(listener_.switches, Switches({{7, kVideoStreamLow}}));
  EXPECT_EQ(FallbackSince(7), fellAt);
  // A switch of the analysis is not the user's own request.
  EXPECT_EQ(participants_.LockParameters(7)->requestedStreamType, -1);
  // The low stream arrives (the receive path notes its type).
  participants_.LockParameters(7)->currentStreamType = kVideoStreamLow;
  // Another bad period during the fallback does not request the low stream again.
  RunPeriod(7, false, 8);
  EXPECT_EQ(listener_.switches.size(), 1u);

  // A layout wish for the high stream is only recorded.
  selector_.SwitchStream(7, kVideoStreamHigh, false);
  EXPECT_EQ(listener_.switches.size(), 1u);
  // The wish is kept in the record although it was not sent; it decides which stream the user
  // returns to when the fallback ends.
  EXPECT_EQ(participants_.LockParameters(7)->requestedStreamType, kVideoStreamHigh);
  EXPECT_EQ(trace.Count(KovraRTC::kTraceInfo, "overwrite by netOb, not to switch to 0"), 1);

  // Six good periods, but not 42 s yet (12 s after the fallback).
  for (int i = 0; i < 6; ++i) RunPeriod(7, true, 8);
  EXPECT_EQ(listener_.switches.size(), 1u);
  // Keep good until 42 s have passed: at 42 s still low, later high.
  while (Now() + 2000 - fellAt <= kFallbackMinMs) RunPeriod(7, true, 8);
  EXPECT_EQ(listener_.switches.size(), 1u);
  // Makes sure the 2-second steps landed exactly on the limit. At 42 s the user is still low, so
  // the time has to be exceeded, and the single millisecond added next is enough.
  ASSERT_EQ(Now() - fellAt, kFallbackMinMs);
  clock_.AdvanceTimeMilliseconds(1);
  Touch(7);
  Touch(8);
  selector_.AnalyseNetwork({Period(7, true), Period(8, true)}, Now());
  EXPECT_EQ(listener_.switches, Switches({{7, kVideoStreamLow}, {7, kVideoStreamHigh}}));
  // -1 marks a user that is not in a fallback.
  EXPECT_EQ(FallbackSince(7), -1);
}

TEST_F(StreamSelectorTest, AUserThatAskedForLowStaysLowAfterTheFallback) {
  Online(7, 640, 480);
  Online(8, 640, 480);
  participants_.SetRequestedStreamType(7, kVideoStreamLow);
  for (int i = 0; i < 5; ++i) RunPeriod(7, false, 8);
  ASSERT_GT(FallbackSince(7), 0);
  // 30 good periods are 60 s, well past the 42 s minimum. The fallback ends, but no high stream is
  // requested, because the user's own wish is for the low one.
  for (int i = 0; i < 30; ++i) RunPeriod(7, true, 8);
  EXPECT_EQ(FallbackSince(7), -1);
  EXPECT_EQ(listener_.switches, Switches({{7, kVideoStreamLow}}));
}

TEST_F(StreamSelectorTest, NoFallbackWithOneRemoteUserOrSilentUser) {
  Online(7, 640, 480);
  // Eight bad periods would be more than enough with a second user online.
  for (int i = 0; i < 8; ++i) RunPeriod(7, false);
  EXPECT_EQ(FallbackSince(7), -1);
  Online(8, 640, 480);
  // User 8's last packet is over 4 s old: its periods are not judged.
  clock_.AdvanceTimeMilliseconds(4001);
  // The clock stands still and the user is not touched, so its last packet stays 4001 ms old and
  // the periods do not even enter its history.
  for (int i = 0; i < 8; ++i) selector_.AnalyseNetwork({Period(8, false)}, Now());
  EXPECT_TRUE(participants_.LockParameters(8)->netHistory.empty());
  EXPECT_TRUE(listener_.switches.empty());
}

// Here 1 asks for the low stream and 0 for the high one. Another value is refused and sends no
// request.
TEST_F(StreamSelectorTest, LargeGroupRequests) {
  Online(3);
  EXPECT_TRUE(selector_.SetUserStream(3, 1));
  EXPECT_TRUE(selector_.SetUserStream(3, 0));
  EXPECT_FALSE(selector_.SetUserStream(3, 2));
  EXPECT_EQ(listener_.switches, Switches({{3, kVideoStreamLow}, {3, kVideoStreamHigh}}));
}

// The first case is accepted; each later one returns 22 and must leave 160 x 120 in force. The
// range is checked before evenness: 63 and 321 are odd too, but are reported as out of range.
TEST_F(StreamSelectorTest, LowStreamSettingsRefuseOutOfRangeValues) {
  VieTraceLines trace;
  struct Case {
    int width, height, result;
    const char* line;
  } cases[] = {
      {160, 120, 0, "setCodecResolutionLow: 160 * 120"},
      {63, 120, 22, "setCodecResolutionLow: width(63) is less than 64"},
      {322, 120, 22, "setCodecResolutionLow: width(322) is more than 320"},
      {161, 120, 22, "setCodecResolutionLow: width(161) is not multiple of 2"},
      {160, 62, 22, "setCodecResolutionLow: height(62) is less than 64"},
      {320, 321, 22, "setCodecResolutionLow: height(321) is more than 320"},
      {320, 121, 22, "setCodecResolutionLow: height(121) is not multiple of 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selector_.setCodecResolutionLow(c.width, c.height), c.result) << c.line;
    EXPECT_EQ(trace.Count(KovraRTC::kTraceInfo, c.line), 1) << c.line;
    EXPECT_EQ(selector_.lowWidth(), 160);
    EXPECT_EQ(selector_.lowHeight(), 120);
  }
  EXPECT_EQ(selector_.setCodecFramerateLow(15), 0);
  // 15 is the highest rate accepted, and the refused 16 leaves it in place.
  EXPECT_EQ(selector_.setCodecFramerateLow(16), 22);
  EXPECT_EQ(selector_.lowFrameRate(), 15);
  EXPECT_EQ(trace.Count(KovraRTC::kTraceInfo, "framerate(16) is more than 15"), 1);
  // Both ends of the range, 5 and 400, are accepted. The values just outside it return 22, and the
  // last accepted one stays.
  EXPECT_EQ(selector_.setMaxVideoBitrateLow(5), 0);
  EXPECT_EQ(selector_.setMaxVideoBitrateLow(400), 0);
  EXPECT_EQ(selector_.setMaxVideoBitrateLow(401), 22);
  EXPECT_EQ(selector_.setMaxVideoBitrateLow(4), 22);
  EXPECT_EQ(selector_.lowBitrate(), 400);
  EXPECT_EQ(trace.Count(KovraRTC::kTraceInfo, "bitrate(4) is less than 5"), 1);
}

TEST_F(StreamSelectorTest, BandwidthLevelFallsAfter500MsOfPoorQuality) {
  EXPECT_EQ(selector_.bandwidthLevel(), 1);
  selector_.onLocalVideoQualityStat(0);
  // 80 still counts as poor, while 81 further down counts as good.
  selector_.onLocalVideoQualityStat(80);
  clock_.AdvanceTimeMilliseconds(499);
  selector_.onLocalVideoQualityStat(80);
  EXPECT_EQ(selector_.bandwidthLevel(), 1);
  EXPECT_TRUE(listener_.levels.empty());
  // The level falls at exactly 500 ms, and only when a report arrives; the passing of time alone
  // does not change it.
  clock_.AdvanceTimeMilliseconds(1);
  selector_.onLocalVideoQualityStat(80);
  EXPECT_EQ(selector_.bandwidthLevel(), 0);
  EXPECT_EQ(listener_.levels, std::vector<int>({0}));
  // Recovery needs no waiting: one good report raises the level at once.
  selector_.onLocalVideoQualityStat(81);
  EXPECT_EQ(selector_.bandwidthLevel(), 1);
  EXPECT_EQ(listener_.levels, std::vector<int>({0, 1}));
  // The poor period starts over after a good report.
  selector_.onLocalVideoQualityStat(50);
  clock_.AdvanceTimeMilliseconds(499);
  selector_.onLocalVideoQualityStat(50);
  EXPECT_EQ(selector_.bandwidthLevel(), 1);
}

// 600 ms of poor quality would lower the level, but with no listener to tell, it stays at 1.
TEST_F(StreamSelectorTest, BandwidthLevelIsNotStoredWithoutListener) {
  selector_.SetListener(nullptr);
  selector_.onLocalVideoQualityStat(10);
  clock_.AdvanceTimeMilliseconds(600);
  selector_.onLocalVideoQualityStat(10);
  EXPECT_EQ(selector_.bandwidthLevel(), 1);
  selector_.SetListener(&listener_);
  // The poor period went on counting without a listener, so the first report after one is set
  // lowers the level without another 500 ms.
  selector_.onLocalVideoQualityStat(10);
  EXPECT_EQ(selector_.bandwidthLevel(), 0);
  selector_.ResetBandwidthLevel();
  EXPECT_EQ(selector_.bandwidthLevel(), 1);
}

}  // namespace
