// Delay peak trains and long-period spike prediction, on a simulated clock.
#include <gtest/gtest.h>

#include "media/audio_coding/jitter_buffer/control/delay_manager.h"
#include "media/audio_coding/jitter_buffer/control/delay_peak_detector.h"
#include "media/audio_coding/jitter_buffer/playout/long_period_predictor.h"
#include "media/base/system/clock.h"

namespace KovraRTC {
namespace {

TEST(DelayPeakDetectorTest, WhatCountsAsAPeak) {
  struct Case {
    int inter_arrival;
    int target;
    bool peak;
  } cases[] = {
      {7, 4, false},  // not above 4 + 3
      {8, 4, true},
      {4, 2, false},
      {5, 2, true},   // above 2 x 2
  };
  for (const Case& c : cases) {
    DelayPeakDetector detector;
    detector.SetPacketAudioLength(20);
    ASSERT_EQ(detector.peak_detection_threshold(), 3);
    detector.Update(c.inter_arrival, c.target);
    // A peak starts the period counter.
    EXPECT_EQ(detector.peak_period_counter_ms() == 0, c.peak)
        << c.inter_arrival << " over " << c.target;
  }
}

TEST(DelayPeakDetectorTest, PeriodsDecideWhatIsStoredAndWhenItResets) {
  DelayPeakDetector detector;
  detector.SetPacketAudioLength(20);
  EXPECT_FALSE(detector.Update(10, 2));  // first peak
  detector.IncrementCounter(1000);
  EXPECT_FALSE(detector.Update(11, 2));  // one stored peak is not a train
  EXPECT_EQ(detector.MaxPeakHeight(), 11);
  detector.IncrementCounter(1200);
  EXPECT_TRUE(detector.Update(9, 2));
  EXPECT_TRUE(detector.peak_found());
  EXPECT_EQ(detector.MaxPeakPeriod(), 1200);
  EXPECT_EQ(detector.MaxPeakHeight(), 11);
  // The train holds until twice the longest period has passed.
  detector.IncrementCounter(2400);
  EXPECT_TRUE(detector.Update(2, 2));
  detector.IncrementCounter(1);
  EXPECT_FALSE(detector.Update(2, 2));
  // 10001 ms: only the counter restarts.
  detector.IncrementCounter(10001 - 2401);
  detector.Update(10, 2);
  EXPECT_EQ(detector.num_peaks(), 2);
  EXPECT_EQ(detector.peak_period_counter_ms(), 0);
  // Beyond 20000 ms the detector starts over.
  detector.IncrementCounter(20001);
  detector.Update(10, 2);
  EXPECT_EQ(detector.num_peaks(), 0);
  EXPECT_EQ(detector.peak_period_counter_ms(), -1);
  EXPECT_EQ(detector.MaxPeakHeight(), -1);
}

TEST(DelayPeakDetectorTest, KeepsTheLastEightPeaks) {
  DelayPeakDetector detector;
  detector.SetPacketAudioLength(20);
  detector.Update(10, 1);
  for (int i = 0; i < 10; ++i) {
    detector.IncrementCounter(100 + i);
    detector.Update(20 + i, 1);
  }
  EXPECT_EQ(detector.num_peaks(), 8);
  EXPECT_EQ(detector.MaxPeakPeriod(), 109);
  EXPECT_EQ(detector.MaxPeakHeight(), 29);
}

class LongPeriodPredictorTest : public ::testing::Test {
 protected:
  LongPeriodPredictorTest() : clock_(0), predictor_(&clock_) {
    predictor_.SetPacketAudioLength(20);
  }
  // One spike of height packets (target 2) at the current time, then quiet
  // packets until the group closes 1.5 s later.
  void SpikeGroupAt(int64_t time_ms, int height) {
    clock_.AdvanceTimeMilliseconds(time_ms - clock_.TimeInMilliseconds());
    predictor_.Update(height, 2);
  }
  void Quiet(int64_t until_ms) {
    while (clock_.TimeInMilliseconds() < until_ms) {
      clock_.AdvanceTimeMilliseconds(20);
      predictor_.Update(1, 2);
    }
  }
  SimulatedClock clock_;
  LongPeriodPredictor predictor_;
};

TEST_F(LongPeriodPredictorTest, RefusesNonPositivePacketLengths) {
  LongPeriodPredictor unset(&clock_);
  EXPECT_EQ(unset.SetPacketAudioLength(0), -1);
  EXPECT_EQ(unset.SetPacketAudioLength(-20), -1);
  unset.Update(50, 2);  // ignored until the length is known
  EXPECT_EQ(unset.GetMinimumDelay(), 0);
  EXPECT_EQ(unset.SetPacketAudioLength(20), 0);
}

TEST_F(LongPeriodPredictorTest, SpikeHeightAndGroupGapEdges) {
  // 6 packets over target 2 is 80 ms above it: no spike; 7 is 100 ms.
  predictor_.Update(6, 2);
  Quiet(3000);
  EXPECT_EQ(predictor_.num_spike_groups(), 0u);
  struct Case {
    int gap_ms;
    size_t groups_after;
  } cases[] = {{1499, 1}, {1500, 2}};
  for (const Case& c : cases) {
    SimulatedClock clock(0);
    LongPeriodPredictor predictor(&clock);
    predictor.SetPacketAudioLength(20);
    predictor.Update(7, 2);
    clock.AdvanceTimeMilliseconds(c.gap_ms);
    predictor.Update(7, 2);
    clock.AdvanceTimeMilliseconds(1500);
    predictor.Update(1, 2);  // closes the open group
    EXPECT_EQ(predictor.num_spike_groups(), c.groups_after) << c.gap_ms;
  }
}

TEST_F(LongPeriodPredictorTest, TwentySecondSpikesArePredicted) {
  // Spike heights of 15 packets at 20 ms: 300 ms, stored as 375 ms.
  SpikeGroupAt(1000, 15);
  Quiet(21000);
  EXPECT_EQ(predictor_.num_periods(), 0u);
  SpikeGroupAt(21000, 15);
  Quiet(41000);
  ASSERT_EQ(predictor_.num_periods(), 1u);
  EXPECT_EQ(predictor_.periods()[0].period_ms, 20000);
  EXPECT_EQ(predictor_.num_predictions(), 0u);
  SpikeGroupAt(41000, 15);
  Quiet(43000);
  ASSERT_EQ(predictor_.num_periods(), 1u);
  EXPECT_EQ(predictor_.periods()[0].count, 2);
  ASSERT_EQ(predictor_.num_predictions(), 1u);
  EXPECT_EQ(predictor_.predictions().front().start_ms, 41000 + 16000);
  EXPECT_EQ(predictor_.predictions().front().height_ms, 375);

  // Before the window: nothing; inside [57 s, 62 s): 375 / 20 = 18 packets.
  clock_.AdvanceTimeMilliseconds(56999 - clock_.TimeInMilliseconds());
  EXPECT_EQ(predictor_.GetMinimumDelay(), 0);
  clock_.AdvanceTimeMilliseconds(1);
  EXPECT_EQ(predictor_.GetMinimumDelay(), 18);
  clock_.AdvanceTimeMilliseconds(4999);
  EXPECT_EQ(predictor_.GetMinimumDelay(), 18);
  clock_.AdvanceTimeMilliseconds(1);
  EXPECT_EQ(predictor_.GetMinimumDelay(), 0);
  EXPECT_EQ(predictor_.num_predictions(), 0u);
}

TEST_F(LongPeriodPredictorTest, TallSpikesCountAsSevenHundredMilliseconds) {
  for (int64_t t : {1000, 21000, 41000}) {
    SpikeGroupAt(t, 60);  // 1200 ms
    Quiet(t + 2000);
  }
  ASSERT_EQ(predictor_.num_predictions(), 1u);
  EXPECT_EQ(predictor_.predictions().front().height_ms, 875);
}

TEST_F(LongPeriodPredictorTest, PeriodsOutsideTwelveToThirtyFiveSecondsAreIgnored) {
  for (int64_t t : {1000, 11000, 21000, 31000}) {  // 10 s apart
    SpikeGroupAt(t, 15);
    Quiet(t + 2000);
  }
  // 20 s between every other group is learnt, 10 s is not.
  ASSERT_FALSE(predictor_.periods().empty());
  for (const auto& p : predictor_.periods()) {
    EXPECT_GE(p.period_ms, 12001);
    EXPECT_LE(p.period_ms, 34999);
  }
}

TEST(DelayManagerClockTest, PredictedSpikeRaisesTheTargetOnTheInjectedClock) {
  SimulatedClock clock(0);
  DelayPeakDetector detector;
  DelayManager manager(240, &detector, &clock);
  ASSERT_EQ(manager.SetPacketAudioLength(20), 0);
  LongPeriodPredictor& predictor = manager.long_period_predictor();
  for (int64_t t : {1000, 21000, 41000}) {
    clock.AdvanceTimeMilliseconds(t - clock.TimeInMilliseconds());
    predictor.Update(15, 2);
    clock.AdvanceTimeMilliseconds(1600);
    predictor.Update(1, 2);
  }
  ASSERT_EQ(predictor.num_predictions(), 1u);
  clock.AdvanceTimeMilliseconds(58000 - clock.TimeInMilliseconds());
  // Inside the predicted window the target is at least 18 packets.
  const int target_q8 = manager.CalculateTargetLevel(1, false);
  EXPECT_GE(target_q8 >> 8, 18);
}

}  // namespace
}  // namespace KovraRTC
