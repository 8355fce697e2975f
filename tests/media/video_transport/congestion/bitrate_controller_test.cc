// Send-side bandwidth estimate and its sharing among encoders, driven by
// hand-made RTCP reports on a simulated clock. The TCP-friendly floor is
// checked against python3's evaluation of the RFC 3448 rate equation.
#include "media/video_transport/congestion/bitrate_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "media/base/system/clock.h"
#include "media/base/system/trace/trace.h"
#include "tests/media/base/system/trace/trace_test_util.h"
#include "tests/support/python_helper.h"

namespace KovraRTC {
namespace {

// Independent reference: X = s / (R sqrt(2bp/3) + t_RTO (3 sqrt(3bp/8)) p (1 + 32 p^2))
// in bytes per second, with s 1000 bytes, b 1, t_RTO 4R; returned in bit/s.
const char kTfrcScript[] = R"(
import sys, math
v = [float(x) for x in open(sys.argv[1]).read().split()]
for i in range(0, len(v), 2):
    f, rtt = v[i], v[i + 1]
    R = rtt / 1000.0
    p = f / 255.0
    s, b, t_rto = 1000.0, 1.0, 4 * R
    x = s / (R * math.sqrt(2 * b * p / 3) + t_rto * (3 * math.sqrt(3 * b * p / 8)) * p * (1 + 32 * p * p))
    print(math.floor(8 * x))
)";

struct Allocation {
  uint32_t bitrate;
  uint8_t fraction;
  uint32_t rtt;
};

class RecordingObserver : public BitrateObserver {
 public:
  void OnNetworkChanged(uint32_t bitrate, uint8_t fraction_lost, uint32_t rtt) override {
    calls.push_back({bitrate, fraction_lost, rtt});
  }
  uint32_t last() const { return calls.empty() ? 0 : calls.back().bitrate; }
  std::vector<Allocation> calls;
};

uint32_t Estimate(const SendSideBandwidthEstimation& bwe) {
  uint32_t bitrate = 0, rtt = 0;
  uint8_t loss = 0;
  bwe.CurrentEstimate(&bitrate, &loss, &rtt);
  return bitrate;
}

TEST(SendSideBandwidthEstimationTest, LowLossGrowsOverTheLowestRateOfTheLastSecond) {
  SendSideBandwidthEstimation bwe;
  bwe.SetSendBitrate(500000);
  bwe.UpdateReceiverBlock(3, 50, 20, 1000);
  EXPECT_EQ(541000u, Estimate(bwe));  // 500,000 x 1.08 + 1,000
  // Still within a second of the 500,000 sample: the same base.
  bwe.UpdateEstimate(1999);
  EXPECT_EQ(541000u, Estimate(bwe));
  // The 500,000 sample is a second old: 541,000 is the lowest now.
  bwe.UpdateEstimate(2000);
  EXPECT_EQ(585280u, Estimate(bwe));  // trunc(541,000 x 1.08 + 0.5) + 1,000
}

TEST(SendSideBandwidthEstimationTest, NothingMovesBeforeAReceiverBlockCounts) {
  SendSideBandwidthEstimation bwe;
  bwe.SetSendBitrate(500000);
  bwe.UpdateEstimate(100);
  EXPECT_EQ(500000u, Estimate(bwe));
  // 10 and 9 packets: below the 20 needed, the estimate stays.
  bwe.UpdateReceiverBlock(80, 50, 10, 10000);
  bwe.UpdateReceiverBlock(80, 50, 9, 10010);
  bwe.UpdateEstimate(10020);
  EXPECT_EQ(500000u, Estimate(bwe));
  // One more packet makes 20: 80/256 loss, cut by (512 - 80) / 512.
  bwe.UpdateReceiverBlock(80, 50, 1, 10030);
  uint32_t bitrate = 0, rtt = 0;
  uint8_t loss = 0;
  bwe.CurrentEstimate(&bitrate, &loss, &rtt);
  EXPECT_EQ(80, loss);
  EXPECT_EQ(50u, rtt);
  EXPECT_EQ(421875u, bitrate);
}

TEST(SendSideBandwidthEstimationTest, HighLossCutsOncePerRoundTripPlusMargin) {
  SendSideBandwidthEstimation bwe;
  bwe.SetSendBitrate(1000000);
  bwe.UpdateReceiverBlock(51, 100, 20, 10000);
  EXPECT_EQ(900390u, Estimate(bwe));  // trunc(461 x 1,000,000 / 512)
  for (uint32_t t = 10001; t < 10400; t += 50) {
    bwe.UpdateEstimate(t);
    EXPECT_EQ(900390u, Estimate(bwe)) << t;
  }
  bwe.UpdateEstimate(10399);
  EXPECT_EQ(900390u, Estimate(bwe));
  bwe.UpdateEstimate(10400);
  EXPECT_EQ(810702u, Estimate(bwe));  // trunc(461 x 900,390 / 512)
  // Moderate loss holds.
  bwe.UpdateReceiverBlock(20, 100, 20, 11000);
  bwe.UpdateEstimate(12000);
  EXPECT_EQ(810702u, Estimate(bwe));
}

TEST(SendSideBandwidthEstimationTest, CutOfARateAbove32BitProductsIsExact) {
  SendSideBandwidthEstimation bwe;
  bwe.SetSendBitrate(20000000);
  bwe.UpdateReceiverBlock(51, 100, 20, 10000);
  // 461 x 20,000,000 does not fit in 32 bits.
  EXPECT_EQ(18007812u, Estimate(bwe));
}

TEST(SendSideBandwidthEstimationTest, ReceiverEstimateAndConfiguredLimitsCap) {
  SendSideBandwidthEstimation bwe;
  bwe.SetSendBitrate(800000);
  bwe.UpdateReceiverEstimate(300000);
  EXPECT_EQ(300000u, Estimate(bwe));
  bwe.UpdateReceiverBlock(0, 20, 50, 5000);  // growth is capped too
  EXPECT_EQ(300000u, Estimate(bwe));
  bwe.UpdateReceiverEstimate(0);  // no receiver estimate any more
  bwe.SetMinMaxBitrate(100000, 320000);
  bwe.UpdateEstimate(7000);
  EXPECT_EQ(320000u, Estimate(bwe));
  testing_util::ScopedLevelFilter filter(kTraceWarning);
  Trace::CreateTrace();
  testing_util::RecordingCallback recorder;
  ASSERT_EQ(0, Trace::SetTraceCallback(&recorder));
  // Growth from the 300,000 of a moment ago: 325,000, below the minimum.
  bwe.SetMinMaxBitrate(400000, 1000000);
  bwe.UpdateEstimate(7001);
  EXPECT_EQ(400000u, Estimate(bwe));
  Trace::Flush();
  EXPECT_EQ(1u, recorder
                    .TextsWith("Estimated available bandwidth 325 kbps is below configured min bitrate 400 kbps.")
                    .size());
  Trace::SetTraceCallback(nullptr);
  Trace::ReturnTrace();
}

TEST(SendSideBandwidthEstimationTest, TfrcRateMatchesTheRateEquation) {
  const std::vector<std::pair<int, int>> cases = {{27, 10}, {27, 100}, {51, 100}, {80, 50},
                                                  {128, 200}, {200, 30}, {255, 10}, {255, 1000}};
  std::vector<double> input;
  for (const auto& c : cases) {
    input.push_back(c.first);
    input.push_back(c.second);
  }
  bool ok = false;
  const std::vector<double> reference = test::RunPython(kTfrcScript, input, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(cases.size(), reference.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const uint32_t ours = SendSideBandwidthEstimation::TfrcBitrate(static_cast<uint8_t>(cases[i].first),
                                                                   static_cast<uint32_t>(cases[i].second));
    EXPECT_NEAR(reference[i], ours, 1.0) << cases[i].first << " / " << cases[i].second;
  }
  EXPECT_EQ(0u, SendSideBandwidthEstimation::TfrcBitrate(51, 0));

  // With a short round trip the friendly rate is above the halved-loss cut,
  // and the cut stops there.
  SendSideBandwidthEstimation bwe;
  bwe.SetSendBitrate(1000000);
  bwe.UpdateReceiverBlock(27, 10, 20, 10000);
  EXPECT_NEAR(reference[0], Estimate(bwe), 1.0);
  EXPECT_GT(Estimate(bwe), 1000000u * 485 / 512);
  // Long round trip: the cut wins.
  SendSideBandwidthEstimation slow;
  slow.SetSendBitrate(1000000);
  slow.UpdateReceiverBlock(27, 100, 20, 10000);
  EXPECT_GT(1000000u * 485 / 512 + 1, Estimate(slow));
  EXPECT_EQ(947265u, Estimate(slow));
}

class BitrateControllerTest : public ::testing::Test {
 protected:
  // One source's report block.
  static ReportBlockList Block(uint32_t ssrc, uint8_t fraction, uint32_t seq) {
    RTCPReportBlock block;
    block.sourceSSRC = ssrc;
    block.fractionLost = fraction;
    block.extendedHighSeqNum = seq;
    return {block};
  }

  SimulatedClock clock_{10000 * 1000};
};

TEST_F(BitrateControllerTest, OneObserverStartsTheEstimate) {
  std::unique_ptr<BitrateController> controller(BitrateController::CreateBitrateController(&clock_, false));
  uint32_t bw = 1;
  EXPECT_FALSE(controller->AvailableBandwidth(&bw));
  RecordingObserver observer;
  controller->SetBitrateObserver(&observer, 400000, 50000, 3000000);
  ASSERT_TRUE(controller->AvailableBandwidth(&bw));
  EXPECT_EQ(400000u, bw);
  // Neither flag changes anything.
  controller->EnforceMinBitrate(false);
  controller->SetReservedBitrate(100000);
  ASSERT_TRUE(controller->AvailableBandwidth(&bw));
  EXPECT_EQ(400000u, bw);
  // Periodic work every 25 ms.
  EXPECT_EQ(0, controller->Process());
  EXPECT_EQ(25, controller->TimeUntilNextProcess());
  clock_.AdvanceTimeMilliseconds(10);
  EXPECT_EQ(15, controller->TimeUntilNextProcess());
  clock_.AdvanceTimeMilliseconds(40);
  EXPECT_EQ(0, controller->TimeUntilNextProcess());
}

TEST_F(BitrateControllerTest, ReportsReachTheObserverThroughTheRtcpObserver) {
  BitrateControllerImpl controller(&clock_);
  RecordingObserver observer;
  controller.SetBitrateObserver(&observer, 500000, 50000, 3000000);
  std::unique_ptr<RtcpBandwidthObserver> rtcp(controller.CreateRtcpBandwidthObserver());
  rtcp->OnReceivedRtcpReceiverReport({}, 50, 10000);  // nothing
  EXPECT_TRUE(observer.calls.empty());
  // The first blocks only record where the sources are.
  ReportBlockList first = Block(1, 0, 1000);
  first.push_back(Block(2, 0, 5000)[0]);
  rtcp->OnReceivedRtcpReceiverReport(first, 50, 10000);
  // A report with no packets counted still runs the estimate: no loss
  // known yet, so it grows by 8 %.
  ASSERT_EQ(1u, observer.calls.size());
  EXPECT_EQ(541000u, observer.calls[0].bitrate);
  EXPECT_EQ(50u, observer.calls[0].rtt);
  // 30 packets at 10/256 and 10 at 50/256: (300 + 500 + 20) / 40 = 20.
  ReportBlockList second = Block(1, 10, 1030);
  second.push_back(Block(2, 50, 5010)[0]);
  rtcp->OnReceivedRtcpReceiverReport(second, 50, 10100);
  ASSERT_EQ(2u, observer.calls.size());
  EXPECT_EQ(20, observer.calls[1].fraction);
  EXPECT_EQ(541000u, observer.calls[1].bitrate);  // 6..26 holds
  // An unchanged picture is not announced again.
  rtcp->OnReceivedRtcpReceiverReport(second, 50, 10200);
  EXPECT_EQ(2u, observer.calls.size());
  // REMB caps at once.
  rtcp->OnReceivedEstimatedBitrate(300000);
  ASSERT_EQ(3u, observer.calls.size());
  EXPECT_EQ(300000u, observer.last());
}

TEST_F(BitrateControllerTest, ABlockThatWentBackwardsCoversNoPackets) {
  BitrateControllerImpl controller(&clock_);
  RecordingObserver observer;
  controller.SetBitrateObserver(&observer, 500000, 50000, 3000000);
  std::unique_ptr<RtcpBandwidthObserver> rtcp(controller.CreateRtcpBandwidthObserver());
  ReportBlockList first = Block(1, 0, 1000);
  first.push_back(Block(2, 0, 5000)[0]);
  rtcp->OnReceivedRtcpReceiverReport(first, 50, 10000);
  // Source 1 moved on by 30 packets; source 2's block is older than the
  // last one (a reordered report). Its negative count must not turn the
  // weighting upside down and throw away source 1's packets.
  ReportBlockList second = Block(1, 10, 1030);
  second.push_back(Block(2, 200, 4900)[0]);
  rtcp->OnReceivedRtcpReceiverReport(second, 50, 10100);
  ASSERT_FALSE(observer.calls.empty());
  EXPECT_EQ(10, observer.calls.back().fraction);
}

// Reports far apart on a long call (or after a source's sequence numbers
// jumped) cover more packets than loss x packets fits in 32 bits: 255 x
// 8.4 million passes INT32_MAX. The loss figure must still be the one the
// receiver reported, not a wrapped product.
TEST_F(BitrateControllerTest, AJumpOfMillionsOfPacketsKeepsTheReportedLoss) {
  struct Case {
    uint8_t fraction;
    uint32_t jump;
  };
  for (const Case& c : {Case{255, 8500000}, Case{255, 10000000}, Case{128, 20000000}, Case{200, 0xFFFFFF00u},
                        Case{26, 100000000}}) {
    BitrateControllerImpl controller(&clock_);
    RecordingObserver observer;
    controller.SetBitrateObserver(&observer, 500000, 50000, 3000000);
    std::unique_ptr<RtcpBandwidthObserver> rtcp(controller.CreateRtcpBandwidthObserver());
    rtcp->OnReceivedRtcpReceiverReport(Block(1, 0, 100), 50, 10000);
    rtcp->OnReceivedRtcpReceiverReport(Block(1, c.fraction, 100 + c.jump), 50, 10100);
    ASSERT_FALSE(observer.calls.empty()) << c.jump;
    EXPECT_EQ(c.fraction, observer.calls.back().fraction) << int{c.fraction} << " over " << c.jump;
  }
  // Straight into the estimate: two blocks of INT32_MAX packets at full
  // loss, the second one with the first still counted toward the start
  // statistics.
  SendSideBandwidthEstimation bwe;
  bwe.SetSendBitrate(1000000);
  bwe.UpdateReceiverBlock(255, 100, INT32_MAX, 10000);
  bwe.UpdateReceiverBlock(255, 100, INT32_MAX, 10500);
  uint32_t bitrate = 0, rtt = 0;
  uint8_t loss = 0;
  bwe.CurrentEstimate(&bitrate, &loss, &rtt);
  EXPECT_EQ(255, loss);
  EXPECT_LT(bitrate, 1000000u);  // full loss cuts
}

TEST_F(BitrateControllerTest, NormalAllocationServesSmallMaximumsFirst) {
  BitrateControllerImpl controller(&clock_);
  RecordingObserver a, b, c;
  controller.SetBitrateObserver(&a, 1000000, 100000, 1000000);
  controller.SetBitrateObserver(&b, 0, 100000, 150000);
  controller.SetBitrateObserver(&c, 0, 100000, 1000000);
  // Five packets: too few to count, so only the round trip is new.
  controller.OnReceivedRtcpReceiverReport(0, 40, 5, 10000);
  // 700,000 above the minimums: 233,333 each; b can take 50,000 of its
  // share, and its 183,333 more go half each to a and c.
  ASSERT_EQ(1u, b.calls.size());
  EXPECT_EQ(150000u, b.last());
  EXPECT_EQ(424999u, a.last());
  EXPECT_EQ(424999u, c.last());
}

TEST_F(BitrateControllerTest, LowRateAllocationWithAndWithoutTheMinimumsEnforced) {
  struct Case {
    bool enforce;
    uint32_t first, second, estimate_after;
  };
  for (const Case& k : {Case{false, 100000, 150000, 250000}, Case{true, 100000, 200000, 300000}}) {
    BitrateControllerImpl controller(&clock_, k.enforce);
    RecordingObserver a, b;
    controller.SetBitrateObserver(&a, 250000, 100000, 1000000);  // the estimate starts at 250,000
    controller.SetBitrateObserver(&b, 0, 200000, 1000000);
    // Too few packets to count: the estimate stays at 250,000 and only the
    // round trip is new.
    controller.OnReceivedRtcpReceiverReport(0, 40, 5, 10000);
    ASSERT_EQ(1u, a.calls.size()) << k.enforce;
    ASSERT_EQ(1u, b.calls.size()) << k.enforce;
    EXPECT_EQ(k.first, a.last()) << k.enforce;
    EXPECT_EQ(k.second, b.last()) << k.enforce;
    uint32_t bw = 0;
    ASSERT_TRUE(controller.AvailableBandwidth(&bw));
    EXPECT_EQ(k.estimate_after, bw) << k.enforce;
  }
}

TEST_F(BitrateControllerTest, ObserverUpdateAndRemoval) {
  BitrateControllerImpl controller(&clock_);
  RecordingObserver a, b;
  controller.SetBitrateObserver(&a, 300000, 100000, 500000);
  controller.SetBitrateObserver(&a, 350000, 100000, 500000);  // update, still one: restarts at 350,000
  uint32_t bw = 0;
  ASSERT_TRUE(controller.AvailableBandwidth(&bw));
  EXPECT_EQ(350000u, bw);
  controller.SetBitrateObserver(&b, 900000, 100000, 500000);  // a second one joins the running estimate
  ASSERT_TRUE(controller.AvailableBandwidth(&bw));
  EXPECT_EQ(350000u, bw);
  controller.RemoveBitrateObserver(&b);
  controller.RemoveBitrateObserver(&b);  // unknown: ignored
  std::unique_ptr<RtcpBandwidthObserver> rtcp(controller.CreateRtcpBandwidthObserver());
  rtcp->OnReceivedEstimatedBitrate(200000);
  EXPECT_TRUE(b.calls.empty());
  EXPECT_EQ(200000u, a.last());
}

}  // namespace
}  // namespace KovraRTC
