// BitrateController following presenter reports: rises under low loss up to
// the base rate, falls under heavy loss, ignores the middle band, and hands
// each change to the media engine as a bitrate-only option record.
#include "engine/rtc/peers/bitrate_controller.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/rtc/call/call_context.h"
#include "engine/transport/zel_report_packets.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace pacing {
namespace {

rtc::protocol::PPresenterReport report(uint8_t lost, uint16_t rate1, uint16_t rate2) {
  rtc::protocol::PPresenterReport r;
  rtc::protocol::video_stat stat;
  stat.lost = lost;
  stat.rate1 = rate1;
  stat.rate2 = rate2;
  r.stats.push_back(stat);
  return r;
}

class BitrateControllerTest : public ::testing::Test {
 protected:
  std::unique_ptr<BitrateController> make() {
    return std::make_unique<BitrateController>(
        signals_, [this](const rtc::VideoNetOptions& o) {
          applied_.push_back(o);
          return 0;
        });
  }
  // Brings the current rate to kbps through a heavy-loss report, leaving the
  // base rate where it is.
  void driveTo(BitrateController& controller, int32_t kbps) {
    for (int r2 = 0; r2 <= 65535; ++r2) {
      if (static_cast<int32_t>(r2 * 1.05) == kbps) {
        signals_.presenterStat.emit(1, report(50, 0, static_cast<uint16_t>(r2)));
        break;
      }
    }
    ASSERT_EQ(kbps, controller.currentBitrate());
  }

  rtc::CallContext::SignalCollection signals_;
  std::vector<rtc::VideoNetOptions> applied_;
};

TEST_F(BitrateControllerTest, StartsFromProfileBitrateOrDefault) {
  EXPECT_EQ(1000000, make()->baseBitrate());
  EXPECT_EQ(1000000, make()->currentBitrate());

  BitrateController fromProfile(
      signals_, nullptr, [](rtc::VideoNetOptions& o) { o.bitrate = 750; return true; });
  EXPECT_EQ(750, fromProfile.baseBitrate());
  EXPECT_EQ(750, fromProfile.currentBitrate());

  BitrateController noProfile(
      signals_, nullptr, [](rtc::VideoNetOptions& o) { o.bitrate = 750; return false; });
  EXPECT_EQ(1000000, noProfile.baseBitrate());
  EXPECT_TRUE(applied_.empty());  // construction tells the media engine nothing
}

TEST_F(BitrateControllerTest, SetTargetBitrateSetsBothAndTellsMediaEngine) {
  auto controller = make();
  controller->setTargetBitrate(640);
  EXPECT_EQ(640, controller->baseBitrate());
  EXPECT_EQ(640, controller->currentBitrate());
  ASSERT_EQ(1u, applied_.size());
  const rtc::VideoNetOptions& o = applied_[0];
  EXPECT_EQ(640, o.bitrate);
  for (int32_t other : {o.codec, o.width, o.height, o.frameRate, o.adjustedFrameRate,
                        o.fecLevel, o.autoResize, o.lowBitrateStream})
    EXPECT_EQ(-1, other);
}

TEST_F(BitrateControllerTest, FollowsReportsByLoss) {
  struct Case {
    int32_t base;
    int32_t current;
    uint8_t lost;
    uint16_t rate1;
    uint16_t rate2;
    int32_t expected;  // current rate afterwards
    bool applied;
  };
  const Case cases[] = {
      {600, 500, 3, 800, 0, 550, true},      // climbs by 10 % of the current rate
      {600, 580, 3, 800, 0, 580, false},     // already at 95 % of base (570)
      {600, 569, 0, 800, 0, 625, true},      // just under 95 %: may overshoot base
      {600, 500, 4, 480, 0, 528, true},      // limited by what the server reports
      {600, 500, 4, 470, 0, 500, false},     // 517 is not 20 more than 500
      {600, 500, 4, 473, 0, 500, false},     // 520.3 -> 520 is not more than 520
      {600, 500, 4, 474, 0, 521, true},
      {600, 500, 5, 800, 100, 500, false},   // middle band: nothing
      {600, 500, 14, 800, 100, 500, false},
      {600, 500, 15, 800, 400, 420, true},   // falls to the server's figure + 5 %
      {600, 500, 100, 800, 0, 0, true},
      {600, 500, 15, 800, 900, 525, true},   // heavy loss always applies
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "current " << c.current << " loss " << int(c.lost)
                                      << " rates " << c.rate1 << "/" << c.rate2);
    auto controller = make();
    controller->setTargetBitrate(c.base);
    if (c.current != c.base) driveTo(*controller, c.current);
    applied_.clear();
    signals_.presenterStat.emit(2, report(c.lost, c.rate1, c.rate2));
    EXPECT_EQ(c.base, controller->baseBitrate());
    EXPECT_EQ(c.expected, controller->currentBitrate());
    ASSERT_EQ(c.applied ? 1u : 0u, applied_.size());
    if (c.applied) {
      EXPECT_EQ(c.expected, applied_[0].bitrate);
    }
  }
}

TEST_F(BitrateControllerTest, UsesLastStatisticOfReport) {
  auto controller = make();
  controller->setTargetBitrate(600);
  rtc::protocol::PPresenterReport r = report(50, 0, 100);  // would drop to 105
  r.stats.push_back(report(20, 0, 300).stats[0]);
  controller->onVideoStat(0, r);
  EXPECT_EQ(315, controller->currentBitrate());
}

TEST_F(BitrateControllerTest, RecoveryStopsNearBaseRate) {
  auto controller = make();
  controller->setTargetBitrate(600);
  driveTo(*controller, 300);
  int32_t previous = controller->currentBitrate();
  int rises = 0;
  for (int i = 0; i < 50; ++i) {
    signals_.presenterStat.emit(0, report(0, 65535, 65535));
    const int32_t now = controller->currentBitrate();
    if (now != previous) {
      EXPECT_GT(now, previous + 20);
      ++rises;
    }
    previous = now;
  }
  EXPECT_GT(rises, 0);
  EXPECT_GE(previous, 570);
  EXPECT_LT(previous, 627);  // the last rise started below 570
}

TEST_F(BitrateControllerTest, EmptyReportIsIgnoredAndLogged) {
  fakes::scoped_log_recorder recorder;
  auto controller = make();
  controller->setTargetBitrate(600);
  applied_.clear();
  signals_.presenterStat.emit(0, rtc::protocol::PPresenterReport());
  EXPECT_EQ(600, controller->currentBitrate());
  EXPECT_TRUE(applied_.empty());
  EXPECT_EQ(1u, recorder.bridge().count_containing("without video statistics",
                                                  commons::LOG_WARN));
}

TEST_F(BitrateControllerTest, StopsListeningWhenDestroyedAndPassesVideoPackets) {
  auto controller = make();
  rtc::video_packet_t packet;
  EXPECT_EQ(0, controller->onFilterVideoPacket(packet));
  controller.reset();
  signals_.presenterStat.emit(0, report(50, 0, 100));  // must not reach the dead receiver
  EXPECT_TRUE(applied_.empty());
}

}  // namespace
}  // namespace pacing
}  // namespace kovra
