// Receive-side estimation on a simulated clock: the 500 ms bitrate window,
// the over-use detector on steady, queueing and reordered traces, the rate
// control's start, cut and growth, stream time-outs and the factories.
#include "media/video_transport/remote_bitrate_estimator/remote_bitrate_estimator_single_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/base/system/clock.h"

namespace KovraRTC {
namespace {

class RemoteBitrateEstimatorRecordingObserver : public RemoteBitrateObserver {
 public:
  void OnReceiveBitrateChanged(const std::vector<unsigned int>& ssrcs, unsigned int bitrate) override {
    calls.push_back(std::make_pair(ssrcs, bitrate));
  }
  std::vector<std::pair<std::vector<unsigned int>, unsigned int>> calls;
};

TEST(BitRateStatsTest, AveragesOverHalfASecond) {
  BitRateStats stats;
  EXPECT_EQ(0u, stats.BitRate(0));
  stats.Update(1000, 100);
  // One sample counts over the whole window: 1000 bytes / 0.5 s.
  EXPECT_EQ(16000u, stats.BitRate(100));
  stats.Update(500, 400);
  EXPECT_EQ(24000u, stats.BitRate(600));  // the 100 ms sample is exactly 500 ms old: kept
  EXPECT_EQ(8000u, stats.BitRate(601));   // now it is gone
  stats.Init();
  EXPECT_EQ(0u, stats.BitRate(601));
}

// Feeds one frame of `packets` packets of `bytes` each.
void FeedFrame(OveruseDetector* detector, uint32_t rtp, int64_t arrival_ms, int packets = 2,
               uint16_t bytes = 1000) {
  for (int i = 0; i < packets; ++i) detector->Update(bytes, -1, rtp, arrival_ms);
}

TEST(OveruseDetectorTest, SteadyStreamStaysNormal) {
  OveruseDetector detector{OverUseDetectorOptions()};
  for (int k = 0; k < 300; ++k) {
    FeedFrame(&detector, 3000u * k, k * 100 / 3);
    ASSERT_EQ(kBwNormal, detector.State()) << k;
  }
  // 300 frames: the last is still open and the first closing had no
  // previous frame.
  EXPECT_EQ(298, detector.num_of_deltas());
  EXPECT_LT(std::fabs(detector.offset()), 1.0);
  EXPECT_EQ(9966, detector.time_of_last_received_packet());
}

TEST(OveruseDetectorTest, GrowingDelayIsOverUse) {
  OveruseDetector detector{OverUseDetectorOptions()};
  int k = 0;
  for (; k < 100; ++k) FeedFrame(&detector, 3000u * k, k * 100 / 3);
  ASSERT_EQ(kBwNormal, detector.State());
  // A queue builds: every frame arrives 5 ms later than the one before.
  int first_overuse = -1;
  for (int d = 1; d <= 60 && first_overuse < 0; ++d, ++k) {
    FeedFrame(&detector, 3000u * k, k * 100 / 3 + 5 * d);
    if (detector.State() == kBwOverusing) first_overuse = d;
  }
  ASSERT_GT(first_overuse, 0);
  // The detector waits for more than 100 ms of over-use over two frames.
  EXPECT_GE(first_overuse, 4);
  EXPECT_GT(detector.offset(), 0.0);
  // The queue drains: under-use.
  bool under = false;
  for (int d = 0; d < 60 && !under; ++d, ++k) {
    FeedFrame(&detector, 3000u * k, k * 100 / 3 + 300 - 8 * d);
    under = detector.State() == kBwUnderusing;
  }
  EXPECT_TRUE(under);
}

TEST(OveruseDetectorTest, PacketsOfAnOlderFrameAreIgnored) {
  OveruseDetector with_late{OverUseDetectorOptions()};
  OveruseDetector without{OverUseDetectorOptions()};
  for (int k = 0; k < 20; ++k) {
    FeedFrame(&with_late, 3000u * k, k * 33);
    FeedFrame(&without, 3000u * k, k * 33);
    if (k >= 2) {
      // A large late packet of the frame before, and one of ten frames ago.
      with_late.Update(60000, -1, 3000u * (k - 1), k * 33 + 1);
      with_late.Update(60000, -1, 3000u * (k - 10 > 0 ? k - 10 : 0), k * 33 + 2);
    }
  }
  // The next frame closes the current one: the late packets changed nothing.
  FeedFrame(&with_late, 3000u * 20, 20 * 33);
  FeedFrame(&without, 3000u * 20, 20 * 33);
  EXPECT_EQ(without.num_of_deltas(), with_late.num_of_deltas());
  EXPECT_DOUBLE_EQ(without.offset(), with_late.offset());
  EXPECT_DOUBLE_EQ(without.slope(), with_late.slope());
  EXPECT_DOUBLE_EQ(without.NoiseVar(), with_late.NoiseVar());
}

TEST(OveruseDetectorTest, TimestampsAcrossTheWrapAreInOrder) {
  OveruseDetector detector{OverUseDetectorOptions()};
  const uint32_t start = 0xFFFFFFFFu - 3000u * 5;
  for (int k = 0; k < 12; ++k) FeedFrame(&detector, start + 3000u * k, k * 100 / 3);
  EXPECT_EQ(10, detector.num_of_deltas());
  EXPECT_EQ(kBwNormal, detector.State());
}

TEST(RemoteRateControlTest, EstimateStartsHalfASecondAfterTheFirstRate) {
  RemoteRateControl rc;
  unsigned int bitrate = 0;
  RateControlInput none(kBwNormal, 0, 1.0);
  RateControlInput input(kBwNormal, 600000, 1.0);
  rc.Update(&none, 0);  // no rate yet: the clock does not start
  rc.Update(&input, 100);
  EXPECT_FALSE(rc.ValidEstimate());
  rc.Update(&input, 600);
  EXPECT_FALSE(rc.LatestEstimate(&bitrate));
  rc.Update(&input, 601);
  ASSERT_TRUE(rc.LatestEstimate(&bitrate));
  EXPECT_EQ(600000u, bitrate);
}

TEST(RemoteRateControlTest, OverUseCutsToBetaTimesTheIncomingRate) {
  RemoteRateControl rc;
  RateControlInput normal(kBwNormal, 400000, 1.0);
  rc.Update(&normal, 0);
  rc.Update(&normal, 501);
  // Hold -> increase; the last change is now, so only the +1,000 step.
  EXPECT_EQ(401000u, rc.UpdateBandwidthEstimate(501));
  EXPECT_EQ(kRcIncrease, rc.state());
  RateControlInput over(kBwOverusing, 400000, 1.0);
  rc.Update(&over, 700);
  // A normal input while the over-use is pending only refreshes the rate.
  RateControlInput later(kBwNormal, 400000, 2.0);
  rc.Update(&later, 701);
  EXPECT_EQ(360000u, rc.UpdateBandwidthEstimate(702));  // 0.9 x 400,000
  EXPECT_EQ(kRcHold, rc.state());
  EXPECT_EQ(kRcNearMax, rc.region());
  EXPECT_FLOAT_EQ(400.0f, rc.avg_max_bitrate_kbps());
  // Nothing pending: unchanged.
  EXPECT_EQ(360000u, rc.UpdateBandwidthEstimate(800));
}

TEST(RemoteRateControlTest, CutNeverRaisesTheRate) {
  RemoteRateControl rc;
  RateControlInput normal(kBwNormal, 200000, 1.0);
  rc.Update(&normal, 0);
  rc.Update(&normal, 501);
  EXPECT_EQ(201000u, rc.UpdateBandwidthEstimate(501));
  // Much more arrives than the estimate: 0.9 x 300,000 would be above it.
  RateControlInput over(kBwOverusing, 300000, 1.0);
  rc.Update(&over, 600);
  EXPECT_EQ(201000u, rc.UpdateBandwidthEstimate(600));
  // Below the configured minimum the minimum is used.
  RateControlInput tiny(kBwOverusing, 10000, 1.0);
  rc.Update(&tiny, 700);
  EXPECT_EQ(30000u, rc.UpdateBandwidthEstimate(700));
}

// The growth factor as the rate control defines it, written out here:
// a sigmoid of the response time, per second since the last change, and
// tripled (alpha - 1) while the largest rate is unknown.
double GrowthFactor(double response_ms, double noise_var, double seconds) {
  double alpha = 1.005 + 0.0407 / (1 + std::exp(0.0025 * (0.85 * response_ms - (-6700.0 / (33 * 33) * noise_var + 800))));
  alpha = std::min(1.3, std::max(1.005, alpha));
  alpha = std::pow(alpha, seconds);
  return alpha + (alpha - 1) * 2;
}

TEST(RemoteRateControlTest, IncreaseAfterOneSecond) {
  RemoteRateControl rc;
  const double noise_var = 10.0;
  RateControlInput normal(kBwNormal, 500000, noise_var);
  rc.Update(&normal, 0);
  rc.Update(&normal, 501);
  ASSERT_EQ(501000u, rc.UpdateBandwidthEstimate(501));
  rc.Update(&normal, 1501);
  // Change periods 0 then 1,000 ms: average 0.9 x (0.9 x 1,000) + 100 = 910;
  // response 910 + rtt 200 + 300.
  const double alpha = GrowthFactor(910 + 200 + 300, noise_var, 1.0);
  ASSERT_GT(alpha, 1.005);
  const uint32_t expected = static_cast<uint32_t>(501000 * alpha) + 1000;
  EXPECT_EQ(expected, rc.UpdateBandwidthEstimate(1501));
  // With alpha 1.05 the step from 500,000 is 526,000: same rule.
  EXPECT_EQ(526000u, static_cast<uint32_t>(500000 * 1.05) + 1000);
  // A shorter round trip answers faster: a larger factor.
  RemoteRateControl quick;
  quick.SetRtt(20);
  quick.Update(&normal, 0);
  quick.Update(&normal, 501);
  quick.UpdateBandwidthEstimate(501);
  quick.Update(&normal, 1501);
  EXPECT_GT(quick.UpdateBandwidthEstimate(1501), expected);
}

TEST(RemoteRateControlTest, GrowthFarAboveTheIncomingRateIsHeld) {
  RemoteRateControl rc;
  RateControlInput normal(kBwNormal, 300000, 1.0);
  rc.Update(&normal, 0);
  rc.Update(&normal, 501);
  EXPECT_EQ(301000u, rc.UpdateBandwidthEstimate(501));
  // The incoming rate halves; growth would leave it far behind.
  RateControlInput low(kBwNormal, 150000, 1.0);
  rc.Update(&low, 1501);
  EXPECT_EQ(301000u, rc.UpdateBandwidthEstimate(1501));
  // Small rates are left alone: below 100,000 incoming and 150,000
  // estimated, growth goes on whatever the ratio.
  RemoteRateControl small;
  RateControlInput low_start(kBwNormal, 60000, 1.0);
  small.Update(&low_start, 0);
  small.Update(&low_start, 501);
  EXPECT_EQ(61000u, small.UpdateBandwidthEstimate(501));
  RateControlInput lower(kBwNormal, 30000, 1.0);
  small.Update(&lower, 1501);
  EXPECT_GT(small.UpdateBandwidthEstimate(1501), 62000u);
}

TEST(RemoteRateControlTest, ConfigurationResetAndNames) {
  RemoteRateControl rc;
  EXPECT_EQ(-1, rc.SetConfiguredBitRates(500000, 400000));
  EXPECT_EQ(0, rc.SetConfiguredBitRates(100000, 2000000));
  RateControlInput normal(kBwNormal, 500000, 1.0);
  rc.Update(&normal, 0);
  rc.Update(&normal, 501);
  EXPECT_TRUE(rc.ValidEstimate());
  EXPECT_TRUE(rc.TimeToReduceFurther(501, 500000));  // never changed yet
  rc.UpdateBandwidthEstimate(501);
  EXPECT_FALSE(rc.TimeToReduceFurther(600, 500000));
  EXPECT_TRUE(rc.TimeToReduceFurther(701, 500000));  // rtt 200 ms
  EXPECT_TRUE(rc.TimeToReduceFurther(600, 200000));  // far above the incoming rate
  rc.SetRtt(1);
  EXPECT_TRUE(rc.TimeToReduceFurther(511, 500000));  // at least 10 ms
  EXPECT_FALSE(rc.TimeToReduceFurther(510, 500000));
  rc.Reset();
  EXPECT_FALSE(rc.ValidEstimate());
  EXPECT_EQ(kRcMaxUnknown, rc.region());
  char name[16];
  RemoteRateControl::StateStr(kRcIncrease, name, sizeof(name));
  EXPECT_STREQ("INCREASE", name);
  RemoteRateControl::StateStr(kBwOverusing, name, sizeof(name));
  EXPECT_STREQ("OVER USING", name);
  RemoteRateControl::StateStr(kBwUnderusing, name, 6);
  EXPECT_STREQ("UNDER", name);
}

class RemoteBitrateEstimatorTest : public ::testing::Test {
 protected:
  RemoteBitrateEstimatorTest() {
    estimator_.reset(RemoteBitrateEstimatorFactory().Create(&observer_, &clock_, 1, 100000));
  }

  // 30 frames a second of two packets; `extra_delay_ms` adds queueing to
  // this frame's arrival. Runs Process whenever it is due. Answers how many
  // observer calls the packets themselves caused.
  size_t SendFrame(uint32_t ssrc, uint16_t bytes_per_packet, int extra_delay_ms = 0) {
    RTPHeader header;
    header.ssrc = ssrc;
    header.timestamp = 3000u * frame_;
    const int64_t send_ms = start_ms_ + frame_ * 100 / 3;
    const int64_t arrival = send_ms + extra_delay_ms;
    clock_.AdvanceTimeMilliseconds(arrival - clock_.TimeInMilliseconds());
    if (estimator_->TimeUntilNextProcess() <= 0) estimator_->Process();
    const size_t calls = observer_.calls.size();
    for (int i = 0; i < 2; ++i) {
      arrivals_.push_back(std::make_pair(arrival, bytes_per_packet));
      estimator_->IncomingPacket(arrival, bytes_per_packet, header);
    }
    ++frame_;
    return observer_.calls.size() - calls;
  }

  // What arrived in the 500 ms up to now, in bit/s, leaving out the last
  // `skip` packets.
  uint32_t ArrivedRate(int64_t now, size_t skip = 0) const {
    uint64_t bytes = 0;
    for (size_t i = 0; i + skip < arrivals_.size(); ++i) {
      if (now - arrivals_[i].first <= 500) bytes += arrivals_[i].second;
    }
    return static_cast<uint32_t>(bytes * 16);
  }

  SimulatedClock clock_{1000 * 1000};
  RemoteBitrateEstimatorRecordingObserver observer_;
  std::unique_ptr<RemoteBitrateEstimator> estimator_;
  int64_t start_ms_ = 1000;
  int frame_ = 0;
  std::vector<std::pair<int64_t, int>> arrivals_;
};

TEST_F(RemoteBitrateEstimatorTest, SteadyStreamGivesAValidEstimateAtItsRate) {
  std::vector<unsigned int> ssrcs;
  unsigned int bitrate = 0;
  EXPECT_FALSE(estimator_->LatestEstimate(&ssrcs, &bitrate));
  EXPECT_EQ(0, estimator_->TimeUntilNextProcess());
  // 600 kbit/s: 2,500 bytes a frame.
  while (observer_.calls.empty() && frame_ < 300) SendFrame(0x1234, 1250);
  ASSERT_FALSE(observer_.calls.empty());
  const int64_t now = clock_.TimeInMilliseconds();
  // The first process with a rate starts the clock, the next one (1 s
  // later) finds more than 500 ms passed.
  EXPECT_EQ(start_ms_ + 2000, now - (now - start_ms_) % 1000);
  ASSERT_TRUE(estimator_->LatestEstimate(&ssrcs, &bitrate));
  EXPECT_EQ(std::vector<unsigned int>{0x1234}, ssrcs);
  // The measured rate (the frame just sent came after the process), then
  // one growth step: the control was already growing, held back while its
  // start value was far above what arrived.
  const uint32_t measured = ArrivedRate(now, 2);
  EXPECT_EQ(600000u, measured);
  EXPECT_GT(bitrate, measured + 1000);
  EXPECT_LT(bitrate, measured * 1.1);
  EXPECT_EQ(bitrate, observer_.calls.back().second);
  EXPECT_EQ(1000, estimator_->TimeUntilNextProcess());
  ReceiveBandwidthEstimatorStats stats;
  EXPECT_FALSE(estimator_->GetStats(&stats));
}

TEST_F(RemoteBitrateEstimatorTest, QueueingDelayCutsTheEstimateAtOnce) {
  for (int k = 0; k < 120; ++k) SendFrame(7, 1250);  // 4 s steady
  unsigned int before = 0;
  std::vector<unsigned int> ssrcs;
  ASSERT_TRUE(estimator_->LatestEstimate(&ssrcs, &before));
  // Now every frame arrives 5 ms later than the last; the reaction comes
  // from a packet, not from the periodic process.
  size_t from_packets = 0;
  for (int d = 1; d <= 40 && from_packets == 0; ++d) from_packets = SendFrame(7, 1250, 5 * d);
  ASSERT_EQ(1u, from_packets) << "no over-use reaction";
  const unsigned int cut = observer_.calls.back().second;
  // The first packet of a frame closes the one before and so brings the
  // over-use: the rate then counts it but not the second. The frames
  // arrive late, so fewer of them fall in the last 500 ms.
  const uint32_t incoming = ArrivedRate(clock_.TimeInMilliseconds(), 1);
  EXPECT_LT(incoming, 600000u);
  EXPECT_EQ(static_cast<uint32_t>(0.9 * incoming + 0.5), cut);
  EXPECT_LT(cut, before);
  ASSERT_TRUE(estimator_->LatestEstimate(&ssrcs, &before));
  EXPECT_EQ(cut, before);
}

TEST_F(RemoteBitrateEstimatorTest, SilentStreamIsDroppedAndTheControlRestarts) {
  for (int k = 0; k < 90; ++k) SendFrame(1, 1000);
  std::vector<unsigned int> ssrcs;
  unsigned int bitrate = 0;
  ASSERT_TRUE(estimator_->LatestEstimate(&ssrcs, &bitrate));
  const int64_t last = clock_.TimeInMilliseconds();
  clock_.AdvanceTimeMilliseconds(last + 2000 - clock_.TimeInMilliseconds());
  while (estimator_->TimeUntilNextProcess() > 0) clock_.AdvanceTimeMilliseconds(-1);  // due now
  estimator_->Process();
  ASSERT_TRUE(estimator_->LatestEstimate(&ssrcs, &bitrate));  // 2,000 ms: still there
  EXPECT_EQ(1u, ssrcs.size());
  // One ms later, at the next process, the stream is gone.
  clock_.AdvanceTimeMilliseconds(1000);
  estimator_->Process();
  EXPECT_FALSE(estimator_->LatestEstimate(&ssrcs, &bitrate));
}

TEST_F(RemoteBitrateEstimatorTest, TwoStreamsAndRemoval) {
  for (int k = 0; k < 70; ++k) {
    SendFrame(1, 600);
    --frame_;
    SendFrame(2, 600);
  }
  std::vector<unsigned int> ssrcs;
  unsigned int bitrate = 0;
  ASSERT_TRUE(estimator_->LatestEstimate(&ssrcs, &bitrate));
  EXPECT_EQ((std::vector<unsigned int>{1, 2}), ssrcs);
  estimator_->RemoveStream(1);
  estimator_->RemoveStream(2);
  ASSERT_TRUE(estimator_->LatestEstimate(&ssrcs, &bitrate));
  EXPECT_TRUE(ssrcs.empty());
  EXPECT_EQ(0u, bitrate);
  estimator_->OnRttUpdate(50);
}

TEST(RemoteBitrateEstimatorFactoryTest, BothFactoriesMakeTheSingleStreamEstimator) {
  SimulatedClock clock(0);
  RemoteBitrateEstimatorRecordingObserver observer;
  std::unique_ptr<RemoteBitrateEstimator> a(RemoteBitrateEstimatorFactory().Create(&observer, &clock, 0, 0));
  std::unique_ptr<RemoteBitrateEstimator> b(
      AbsoluteSendTimeRemoteBitrateEstimatorFactory().Create(&observer, &clock, 1, 500000));
  EXPECT_NE(nullptr, dynamic_cast<RemoteBitrateEstimatorSingleStream*>(a.get()));
  EXPECT_NE(nullptr, dynamic_cast<RemoteBitrateEstimatorSingleStream*>(b.get()));
}

}  // namespace
}  // namespace KovraRTC
