/*
 * Feeds hand-made delays, arrival times and RTP timestamps to the estimators behind playout timing
 * and to VCMTiming, and checks the numbers that come out. Times are passed as arguments or come
 * from a SimulatedClock, so results do not depend on how fast a test runs. Timestamps count 90 kHz
 * ticks: 90000 is one second and 3000 is one frame at 30 fps. The objects carry state from call to
 * call, so the order of updates is part of a case, and early calls often only warm up or set a
 * reference.
 */
#include "media/video_coding/receiver/timing.h"

#include <gtest/gtest.h>

#include "media/video_coding/receiver/codec_timer.h"
#include "media/video_coding/receiver/inter_frame_delay.h"
#include "media/video_coding/receiver/jitter_estimator.h"
#include "media/video_coding/receiver/rtt_filter.h"
#include "media/video_coding/receiver/timestamp_extrapolator.h"

namespace KovraRTC {
namespace {

TEST(CodecTimerTest, FirstFiveDecodeTimesAreIgnored) {
  VCMCodecTimer timer;
  int64_t now = 1000;
  for (int i = 0; i < 5; ++i) {
    timer.StopTimer(now, now + 40);
    now += 33;
    EXPECT_EQ(0, timer.RequiredDecodeTimeMs(kVideoFrameDelta));
  }
  // Getting 12 here, not 40, shows that the five longer decodes left no trace.
  timer.StopTimer(now, now + 12);
  EXPECT_EQ(12, timer.RequiredDecodeTimeMs(kVideoFrameDelta));
}

TEST(RttFilterTest, SamplesAreCappedAt3000) {
  VCMRttFilter filter;
  filter.Update(5000);
  EXPECT_EQ(3000u, filter.RttMs());
}

TEST(RttFilterTest, FiveSamplesOnOneSideMakeAJump) {
  VCMRttFilter filter;
  for (int i = 0; i < 30; ++i) filter.Update(100);
  EXPECT_EQ(100u, filter.RttMs());
  // All five lie above the settled 100. The expected 450 is their largest, not their mean (422) or
  // the last one (430).
  const uint32_t jump[] = {400, 420, 410, 450, 430};
  for (uint32_t s : jump) filter.Update(s);
  EXPECT_EQ(450u, filter.RttMs());
}

struct TargetCase {
  uint32_t min_playout;
  uint32_t max_playout;
  uint32_t jitter;
  int decode_ms;
  uint32_t expected;
};

class TargetDelayTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetDelayTest, TargetBetweenMinimumAndMaximum) {
  const TargetCase& c = GetParam();
  SimulatedClock clock(1000000);
  VCMTiming timing(&clock);
  timing.set_min_playout_delay(c.min_playout);
  timing.set_max_playout_delay(c.max_playout);
  timing.SetJitterDelay(c.jitter);
  // Six decodes: the sixth sets the decode time.
  for (int i = 0; i < 6; ++i) timing.StopDecodeTimer(0, clock.TimeInMilliseconds() - c.decode_ms, clock.TimeInMilliseconds());
  EXPECT_EQ(c.expected, timing.TargetVideoDelay());
}

// Jitter 30 plus decode 5 plus 10 ms that VCMTiming adds itself gives 45. A larger minimum raises
// that to 200, a smaller one such as 40 has no effect, and a maximum of 150 wins even over a
// minimum of 200.
INSTANTIATE_TEST_SUITE_P(Cases, TargetDelayTest,
                         ::testing::Values(TargetCase{200, 10000, 30, 5, 200}, TargetCase{200, 150, 30, 5, 150},
                                           TargetCase{0, 10000, 30, 5, 45}, TargetCase{40, 10000, 30, 5, 45}));

TEST(TimingTest, CurrentDelayMovesAtMost100MsPerMediaSecond) {
  SimulatedClock clock(1000000);
  VCMTiming timing(&clock);
  timing.SetJitterDelay(20);
  // The jitter delay starts the current delay; the first frame is only
  // the reference for media time.
  EXPECT_EQ(20u, timing.current_delay_ms());
  timing.UpdateCurrentDelay(90000u);
  EXPECT_EQ(20u, timing.current_delay_ms());
  // Puts the target far above the current delay, so the rate limit decides the next steps: 90000
  // ticks allow 100 ms (20 to 120), 45000 allow 50 ms (120 to 170).
  timing.set_min_playout_delay(1000);
  timing.UpdateCurrentDelay(180000u);  // one media second later
  EXPECT_EQ(120u, timing.current_delay_ms());
  timing.UpdateCurrentDelay(180000u + 45000u);  // half a second
  EXPECT_EQ(170u, timing.current_delay_ms());
}

TEST(TimingTest, OlderReorderedTimestampChangesNothing) {
  SimulatedClock clock(1000000);
  VCMTiming timing(&clock);
  timing.SetJitterDelay(20);
  timing.UpdateCurrentDelay(900000u);
  timing.set_min_playout_delay(5000);
  timing.UpdateCurrentDelay(990000u);
  EXPECT_EQ(120u, timing.current_delay_ms());
  // An older frame would give a huge unsigned allowance.
  timing.UpdateCurrentDelay(900000u);
  // Taken as unsigned, 900000 - 990000 is 4294877296 ticks, over 47000 seconds, which would let
  // the delay jump straight to the target.
  EXPECT_EQ(120u, timing.current_delay_ms());
  // And the previous timestamp stays: a second later moves 100 ms.
  timing.UpdateCurrentDelay(1080000u);
  // Had the older frame become the reference, the step would be 180000 ticks and the delay 320.
  EXPECT_EQ(220u, timing.current_delay_ms());
}

TEST(TimingTest, CurrentDelayAcrossTheTimestampWrap) {
  SimulatedClock clock(1000000);
  VCMTiming timing(&clock);
  timing.SetJitterDelay(20);
  timing.UpdateCurrentDelay(0xFFFF8000u);
  timing.set_min_playout_delay(5000);
  // The sum wraps to 57232, numerically smaller but newer; the unsigned difference is still 90000
  // ticks, so the usual 100 ms applies.
  timing.UpdateCurrentDelay(0xFFFF8000u + 90000u);
  EXPECT_EQ(120u, timing.current_delay_ms());
}

TEST(TimingTest, RenderTimeFollowsArrivalPlusDelay) {
  SimulatedClock clock(1000000);
  VCMTiming timing(&clock);
  // UpdateCurrentDelay is not called in this test, so the 200 ms expected below must come from the
  // minimum alone.
  timing.set_min_playout_delay(200);
  uint32_t ts = 0;
  for (int i = 0; i < 10; ++i) {
    timing.IncomingTimestamp(ts, clock.TimeInMilliseconds());
    clock.AdvanceTimeMilliseconds(33);
    ts += 3000;
  }
  const int64_t arrival_of_next = clock.TimeInMilliseconds();
  timing.IncomingTimestamp(ts, arrival_of_next);
  EXPECT_NEAR(static_cast<double>(arrival_of_next + 200),
              static_cast<double>(timing.RenderTimeMs(ts, clock.TimeInMilliseconds())), 2.0);
  EXPECT_EQ(0u, timing.MaxWaitingTime(clock.TimeInMilliseconds(), clock.TimeInMilliseconds()));
  EXPECT_TRUE(timing.EnoughTimeToDecode(5));
}

TEST(TimestampExtrapolatorTest, RestartsAfterTenSilentSeconds) {
  SimulatedClock clock(1000000);
  VCMTimestampExtrapolator extrapolator(&clock);
  // Without a sample there is no line to extrapolate, and -1 says so.
  EXPECT_EQ(-1, extrapolator.ExtrapolateLocalTime(0));
  for (uint32_t i = 0; i < 20; ++i) extrapolator.Update(1000 + i * 40, i * 3600);
  // 3600 ticks are 40 ms, so the timestamp one frame past the last sample belongs at 1800.
  EXPECT_NEAR(1000 + 20 * 40, extrapolator.ExtrapolateLocalTime(20 * 3600), 2);
  // 10.5 s later a new stream position: the first sample of a new line.
  extrapolator.Update(1000 + 19 * 40 + 10500, 5000000);
  // The old line would put timestamp 5000000 near 56556; after the restart the single new sample
  // gives its own arrival time, 12260.
  EXPECT_EQ(1000 + 19 * 40 + 10500, extrapolator.ExtrapolateLocalTime(5000000));
}

TEST(InterFrameDelayTest, ReorderedTimestampGivesNoDelay) {
  VCMInterFrameDelay delay(0);
  int64_t d = 0;
  // The first call has no earlier frame to compare with and only sets the reference.
  EXPECT_TRUE(delay.CalculateDelay(3000, &d, 100));
  EXPECT_TRUE(delay.CalculateDelay(6000, &d, 140));
  EXPECT_EQ(7, d);  // 40 ms wall clock against 33 ms of timestamps
  EXPECT_FALSE(delay.CalculateDelay(4000, &d, 150));
  EXPECT_EQ(0, d);
  // A forward wrap is not reordering.
  VCMInterFrameDelay wrap(0);
  EXPECT_TRUE(wrap.CalculateDelay(0xFFFFF000u, &d, 100));
  EXPECT_TRUE(wrap.CalculateDelay(0xFFFFF000u + 9000u, &d, 200));
  // 9000 ticks are 100 ms, equal to the arrival gap, although the timestamp wrapped to 4904.
  EXPECT_EQ(0, d);
}

TEST(JitterEstimatorTest, JitteredArrivalsRaiseTheEstimateWhichFallsBack) {
  VCMJitterEstimator estimator;
  // A steady stream first.
  for (int i = 0; i < 100; ++i) estimator.UpdateEstimate(0, 2000);
  const int steady = estimator.GetJitterEstimate(1.0);
  // Arrivals jittered by +-20 ms.
  for (int i = 0; i < 1000; ++i) estimator.UpdateEstimate(i % 2 ? 20 : -20, 2000);
  const int jittered = estimator.GetJitterEstimate(1.0);
  EXPECT_GT(jittered, steady + 10);
  for (int i = 0; i < 3000; ++i) estimator.UpdateEstimate(0, 2000);
  const int recovered = estimator.GetJitterEstimate(1.0);
  EXPECT_LT(recovered, jittered);
  EXPECT_LE(recovered, steady + 5);
}

TEST(JitterEstimatorTest, NackedFramesAddTheRoundTrip) {
  VCMJitterEstimator estimator;
  for (int i = 0; i < 40; ++i) estimator.UpdateEstimate(0, 2000);
  const int base = estimator.GetJitterEstimate(1.0);
  estimator.UpdateRtt(100);
  for (int i = 0; i < 3; ++i) estimator.FrameNacked();
  // No UpdateEstimate runs between the readings, so the whole difference is the round trip;
  // clearing the nack count takes it away again though the RTT stays set.
  EXPECT_EQ(base + 100, estimator.GetJitterEstimate(1.0));
  estimator.ResetNackCount();
  EXPECT_EQ(base, estimator.GetJitterEstimate(1.0));
}

}  // namespace
}  // namespace KovraRTC
