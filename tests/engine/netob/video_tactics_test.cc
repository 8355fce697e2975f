// The broadcaster's frame-rate ladders, driven by video statistics on the
// drivable steady clock: the ladder by profile size, the start rung by the
// profile frame rate, the first rung the up-link sustains, hold times, and
// the single-option operations of both observers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/netob/broadcasting_net_observer.h"
#include "engine/netob/communication_net_observer.h"
#include "engine/rtc/call/call_signal_data.h"
#include "engine/transport/call_signal_records.h"
#include "tests/fakes/net_observer_harness.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace rtc {
namespace netob {
namespace {
namespace video_tactics {  // the test files share one translation unit

using fakes::NetObserverHarness;
using Bc = broadcasting::NetObserver;
using Comm = communication::NetObserver;

void estimates(NetObserverHarness& t, uint32_t kbps, int n) {
  protocol::PVideoStats stats;
  stats.local.f17 = kbps;
  for (int i = 0; i < n; ++i) t.signals().videoStat.emit(stats);
}

void linkSamples(NetObserverHarness& t, int n) {
  signal::ZelQosData d;
  d.rtt = 50;
  for (int i = 0; i < n; ++i) t.signals().zelQosStat.emit(1, d);
}

// A broadcaster that joined with the profile and holds 8 estimates of kbps
// but fewer than 16 loss samples, so no ladder has run yet.
struct Broadcaster {
  Broadcaster(int width, int height, int fps, uint32_t kbps, bool prefer = false)
      : t(7, 2, 1, 1) {
    t.h.context->setVideoProfileEx(width, height, fps, 600);
    t.params().video.profile.set(-1, false);
    t.params().video.preferFrameRate.set(prefer);
    ob.reset(new Bc(t.call()));
    t.signals().joinChannel.emit(protocol::CmdJoinChannel());
    estimates(t, kbps, 8);
    linkSamples(t, 16);
    t.h.media.videoOptions.clear();
  }
  NetObserverHarness t;
  std::unique_ptr<Bc> ob;
};

TEST(VideoTacticsTest, TheFirstGoodRungOfEachLadder) {
  struct Case {
    int width, height, fps;
    uint32_t kbps;
    int sent;  // adjusted frame rate
    uint32_t level;
    uint64_t holdMs;
  };
  const std::vector<Case> cases = {
      {640, 360, 15, 500, 15, 3, 20000},   // 360P, F below 24: starts at rung 3
      {640, 360, 30, 650, 24, 2, 15000},   // rung 1 fails, rung 2 holds
      {640, 360, 30, 900, 30, 1, 10000},
      {640, 360, 24, 350, 11, 4, 30000},
      {640, 360, 15, 100, 3, 7, 5000},     // none good: the last row
      {360, 360, 30, 900, 24, 2, 5000},    // 240P: 30 needs F >= 31
      {320, 240, 25, 300, 15, 3, 5000},    // 240P, F 25 starts at rung 2, 360 fails
      {640, 480, 30, 900, 30, 1, 10000},   // 307200: still the 360P ladder
      {848, 480, 30, 900, 30, 1, 30000},   // 480P
      {848, 480, 15, 300, 7, 5, 5000},
      {848, 480, 15, 200, 5, 6, 5000},
      {1280, 720, 30, 800, 24, 2, 30000},  // 720P
      {1280, 720, 24, 500, 11, 4, 10000},
      {1280, 720, 30, 100, 5, 6, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" +
                 std::to_string(c.fps) + " " + std::to_string(c.kbps) + " kbit/s");
    Broadcaster b(c.width, c.height, c.fps, c.kbps);
    ASSERT_TRUE(b.ob->videoTacticsEnabled());
    const uint64_t before = commons::steady_ms();
    estimates(b.t, c.kbps, 1);
    ASSERT_EQ(b.t.h.media.videoOptions.size(), 1u);
    const VideoNetOptions& o = b.t.h.media.videoOptions[0];
    EXPECT_EQ(o.adjustedFrameRate, c.sent);
    EXPECT_EQ(o.width, -1);
    EXPECT_EQ(o.bitrate, -1);
    EXPECT_EQ(b.ob->videoLevel(), c.level);
    EXPECT_GE(b.ob->videoTacticsHoldUntil(), before + c.holdMs);
    EXPECT_LE(b.ob->videoTacticsHoldUntil(), commons::steady_ms() + c.holdMs);
  }
}

// The ladder by area on both sides of each split. At 30 frames a second and
// 900 kbit/s each ladder ends elsewhere: the small one starts at its second
// rung (24 fps, level 2, 5 s), the 360P one takes its top rung (30, 1,
// 10 s), the 480P one its top rung held 30 s, and the 720P one misses 980
// and takes 780 (24, 2, 30 s).
TEST(VideoTacticsTest, TheLadderByAreaOnBothSidesOfEachSplit) {
  struct Ladder {
    int sent;
    uint32_t level;
    uint64_t holdMs;
  };
  const Ladder small{24, 2, 5000}, p360{30, 1, 10000}, p480{30, 1, 30000}, p720{24, 2, 30000};
  struct Case {
    int width, height;  // width x height is the area
    Ladder ladder;
  };
  const std::vector<Case> cases = {
      {19, 8741, small},   // 166079
      {480, 346, p360},    // 166080
      {67, 4757, p360},    // 318719
      {640, 498, p480},    // 318720
      {1, 664319, p480},   // 664319
      {960, 692, p720},    // 664320
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " = " +
                 std::to_string(c.width * c.height));
    Broadcaster b(640, 360, 30, 900);
    ASSERT_TRUE(b.ob->videoTacticsEnabled());
    b.ob->setProfileSizeForTesting(c.width, c.height);
    const uint64_t before = commons::steady_ms();
    estimates(b.t, 900, 1);
    ASSERT_EQ(b.t.h.media.videoOptions.size(), 1u);
    EXPECT_EQ(b.t.h.media.videoOptions[0].adjustedFrameRate, c.ladder.sent);
    EXPECT_EQ(b.ob->videoLevel(), c.ladder.level);
    EXPECT_GE(b.ob->videoTacticsHoldUntil(), before + c.ladder.holdMs);
    EXPECT_LE(b.ob->videoTacticsHoldUntil(), commons::steady_ms() + c.ladder.holdMs);
  }
}

TEST(VideoTacticsTest, HoldTimeAndTheSameRungTwice) {
  fakes::scoped_log_recorder log(commons::LOG_INFO);
  Broadcaster b(640, 360, 15, 500);
  estimates(b.t, 500, 1);
  ASSERT_EQ(b.t.h.media.videoOptions.size(), 1u);
  const uint64_t hold = b.ob->videoTacticsHoldUntil();
  EXPECT_EQ(log->count_containing("[tactics] handle videobwe:500 fps:15 mode:1 m_iVideod_bw:3 now:",
                                  commons::LOG_INFO),
            1u);
  // Within the 20 s nothing runs, however the bandwidth moves.
  commons::advance_steady_clock_for_testing(19000);
  linkSamples(b.t, 1);
  estimates(b.t, 900, 8);
  EXPECT_EQ(b.t.h.media.videoOptions.size(), 1u);
  // After it the same rung again: nothing sent or logged, hold kept.
  commons::advance_steady_clock_for_testing(1500);
  estimates(b.t, 500, 8);
  EXPECT_EQ(b.t.h.media.videoOptions.size(), 1u);
  EXPECT_EQ(b.ob->videoTacticsHoldUntil(), hold);
  EXPECT_EQ(log->count_containing("[tactics] handle videobwe:", commons::LOG_INFO), 1u);
  // A bandwidth drop: the next rung that holds.
  estimates(b.t, 300, 7);
  ASSERT_EQ(b.t.h.media.videoOptions.size(), 2u);
  EXPECT_EQ(b.t.h.media.videoOptions[1].adjustedFrameRate, 8);
  EXPECT_EQ(b.ob->videoLevel(), 5u);
}

TEST(VideoTacticsTest, TheSmallLadderWithoutAGoodRungSendsTheProfileRate) {
  fakes::scoped_log_recorder log(commons::LOG_INFO);
  Broadcaster b(320, 180, 15, 60);
  estimates(b.t, 60, 1);
  const uint64_t hold = b.ob->videoTacticsHoldUntil();
  estimates(b.t, 60, 1);
  ASSERT_EQ(b.t.h.media.videoOptions.size(), 2u);
  EXPECT_EQ(b.t.h.media.videoOptions[0].adjustedFrameRate, 15);
  EXPECT_EQ(b.t.h.media.videoOptions[1].adjustedFrameRate, 15);
  EXPECT_EQ(b.ob->videoLevel(), 0u);
  EXPECT_EQ(b.ob->videoTacticsHoldUntil(), hold);
  EXPECT_EQ(log->count_containing("[tactics] handle videobwe:60 fps:15 mode:3 m_iVideod_bw:0",
                                  commons::LOG_INFO),
            2u);
}

TEST(VideoTacticsTest, NoLadderBeforeSixteenSamplesOrWithPreferFrameRate) {
  // Ten estimates but 15 loss samples: nothing.
  NetObserverHarness t(7, 2, 1, 1);
  t.h.context->setVideoProfileEx(640, 360, 30, 600);
  t.params().video.profile.set(-1, false);
  Bc ob(t.call());
  t.signals().joinChannel.emit(protocol::CmdJoinChannel());
  t.h.media.videoOptions.clear();
  linkSamples(t, 15);
  estimates(t, 900, 10);
  EXPECT_TRUE(t.h.media.videoOptions.empty());
  EXPECT_FALSE(ob.handleVideoLastMileTactics());
  linkSamples(t, 1);
  EXPECT_TRUE(ob.handleVideoLastMileTactics());
  EXPECT_EQ(t.h.media.videoOptions.size(), 1u);

  Broadcaster prefer(640, 360, 30, 900, true);
  estimates(prefer.t, 900, 8);
  EXPECT_TRUE(prefer.t.h.media.videoOptions.empty());
  EXPECT_EQ(prefer.ob->videoLevel(), 0u);
}

TEST(VideoTacticsTest, ResolutionFollowsTheProfileOrientation) {
  struct Case {
    int w0, h0, a, b;
    int width, height;
  };
  const std::vector<Case> cases = {
      {640, 360, 360, 640, 640, 360}, {640, 360, 640, 360, 640, 360},
      {360, 640, 360, 640, 360, 640}, {360, 640, 640, 360, 360, 640},
      {640, 360, 480, 480, -1, -1},   {360, 360, 640, 360, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w0) + "x" + std::to_string(c.h0) + " " + std::to_string(c.a) +
                 "," + std::to_string(c.b));
    Broadcaster b(c.w0, c.h0, 15, 500);
    b.ob->setVideoResolution(c.a, c.b);
    ASSERT_EQ(b.t.h.media.videoOptions.size(), 1u);
    EXPECT_EQ(b.t.h.media.videoOptions[0].width, c.width);
    EXPECT_EQ(b.t.h.media.videoOptions[0].height, c.height);
    EXPECT_EQ(b.t.h.media.videoOptions[0].adjustedFrameRate, -1);
  }
  NetObserverHarness t(7, 2);
  Comm ob(t.call());
  EXPECT_FALSE(ob.handleVideoLastMileTactics());
  ob.setVideoResolution(360, 640);
  ob.setMaxVideoBitrate(420);
  ob.setVideoFrameRate(12);
  ob.setVideoAutoResize(true);
  const std::vector<VideoNetOptions>& sent = t.h.media.videoOptions;
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].height, 360);
  EXPECT_EQ(sent[0].width, 640);
  EXPECT_EQ(sent[1].bitrate, 420);
  EXPECT_EQ(sent[2].adjustedFrameRate, 12);
  EXPECT_EQ(sent[3].autoResize, 1);
  EXPECT_EQ(sent[3].bitrate, -1);
  EXPECT_FALSE(ob.isPoorVideoNetwork());
  Broadcaster b(640, 360, 15, 500);
  b.ob->setVideoLowBitrateStream(true);
  ASSERT_EQ(b.t.h.media.videoOptions.size(), 1u);
  EXPECT_EQ(b.t.h.media.videoOptions[0].lowBitrateStream, 1);
  EXPECT_FALSE(b.ob->isPoorVideoNetwork());
}

TEST(VideoTacticsTest, PoorVideoDeviceBySentFrameRates) {
  NetObserverHarness t(7, 2);
  Comm ob(t.call());
  EXPECT_FALSE(ob.isVideoPoorDevice());  // no samples
  auto sent = [&](uint32_t fps, int n) {
    protocol::PVideoStats stats;
    stats.local.sentFrameRate = static_cast<int>(fps);
    for (int i = 0; i < n; ++i) t.signals().videoStat.emit(stats);
  };
  // Reference 15: below 12 counts.
  sent(12, 10);
  sent(11, 16);
  EXPECT_FALSE(ob.isVideoPoorDevice());
  EXPECT_EQ(ob.referenceFrameRate(), 15);
  sent(11, 1);
  EXPECT_TRUE(ob.isVideoPoorDevice());
  EXPECT_EQ(ob.referenceFrameRate(), 12);
  // Only the newest 33 are kept: the reference 12 counts below 9.
  sent(8, 16);
  EXPECT_FALSE(ob.isVideoPoorDevice());
  sent(8, 1);
  EXPECT_TRUE(ob.isVideoPoorDevice());
  EXPECT_EQ(ob.referenceFrameRate(), 11);
}

}  // namespace video_tactics
}  // namespace
}  // namespace netob
}  // namespace rtc
}  // namespace kovra
