/*
 * Checks how much protection is chosen for a given loss, rate and round trip, and the tables that
 * choice rests on. The method tests fill a VCMProtectionParameters, pass it to UpdateParameters
 * and then read the factors for delta (D) and key (K) frames. The logic test covers the loss
 * history and the switching of methods. The table tests pin known entries and compare the recovery
 * table with a simulation of random loss.
 */
#include <gtest/gtest.h>

#include <random>

#include "media/video_coding/fec_tables_xor.h"
#include "media/video_coding/media_opt_util.h"

namespace KovraRTC {
namespace media_optimization {
namespace {

// Two packets in a delta frame and eight in a key frame, with one temporal layer; tests change
// single fields afterwards.
VCMProtectionParameters Params(float loss, float kbps, float fps, uint16_t w, uint16_t h, int rtt) {
  VCMProtectionParameters p;
  p.lossPr = loss;
  p.bitRate = kbps;
  p.frameRate = fps;
  p.codecWidth = w;
  p.codecHeight = h;
  p.rtt = rtt;
  p.packetsPerFrame = 2.0f;
  p.packetsPerFrameKey = 8.0f;
  p.numLayers = 1;
  return p;
}

TEST(LossProtection, ZeroLossNoFec) {
  const float rates[] = {50.0f, 500.0f, 5000.0f};
  for (float kbps : rates) {
    VCMFecMethod fec;
    VCMProtectionParameters p = Params(0.0f, kbps, 30, 640, 480, 100);
    ASSERT_TRUE(fec.UpdateParameters(&p));
    EXPECT_EQ(0, fec.RequiredProtectionFactorD()) << kbps;
    EXPECT_EQ(0, fec.RequiredProtectionFactorK()) << kbps;
    EXPECT_EQ(0.0f, fec.RequiredBitRate());
  }
}

// The method is built with 20, and a round trip of 10 ms falls below it: delta frames get no FEC,
// while key frames keep theirs. The factors are results of UpdateParameters, so it has to run
// again after p.rtt changes.
TEST(LossProtection, NackFecShortRoundTripLeavesDeltaToNack) {
  VCMNackFecMethod method(20, -1);
  VCMProtectionParameters p = Params(0.1f, 1000, 30, 640, 480, 10);
  ASSERT_TRUE(method.UpdateParameters(&p));
  EXPECT_EQ(0, method.RequiredProtectionFactorD());
  EXPECT_GT(method.RequiredProtectionFactorK(), 0);
  // At 100 ms the delta frames get FEC too.
  p.rtt = 100;
  ASSERT_TRUE(method.UpdateParameters(&p));
  EXPECT_GT(method.RequiredProtectionFactorD(), 0);
}

TEST(LossProtection, BitrateTooLowForFec) {
  VCMNackFecMethod method(20, -1);
  VCMProtectionParameters p = Params(0.1f, 60, 15, 640, 480, 100);  // 4 kbits, 500 bytes a frame
  EXPECT_TRUE(method.BitRateTooLowForFec(&p));
  ASSERT_TRUE(method.UpdateParameters(&p));
  EXPECT_EQ(0, method.RequiredProtectionFactorD());
  EXPECT_EQ(0, method.RequiredProtectionFactorK());
  p.rtt = 250;  // long round trips keep FEC
  // This check reads the parameters passed in, so the new round trip counts without another
  // UpdateParameters.
  EXPECT_FALSE(method.BitRateTooLowForFec(&p));
}

// The wanted values fit the number of frames sent in two round trips, held between 1 and 6. 30 fps
// at 150 ms gives 9, cut to 6; 15 fps at 20 ms gives 0.6, raised to 1; 30 fps at 50 ms gives 3.
// With three layers the answer is 1.
TEST(LossProtection, MaxFramesFec) {
  const struct {
    float fps;
    int rtt;
    int layers;
    int want;
  } rows[] = {{30, 150, 1, 6}, {15, 20, 1, 1}, {30, 50, 1, 3}, {30, 150, 3, 1}};
  for (const auto& r : rows) {
    VCMNackFecMethod method(20, -1);
    VCMProtectionParameters p = Params(0.05f, 1000, r.fps, 640, 480, r.rtt);
    p.numLayers = r.layers;
    method.UpdateParameters(&p);
    EXPECT_EQ(r.want, method.MaxFramesFec()) << r.fps << " " << r.rtt;
  }
}

// Turns a share of all packets into a share of the source packets, both on a scale of 255: 51
// gives 255 * 51 / (255 - 51) = 63.75, rounded to 64. From 128 on the result would pass 255 and is
// held there.
TEST(LossProtection, ConvertFecRate) {
  const struct {
    uint8_t in, out;
  } rows[] = {{128, 255}, {51, 64}, {0, 0}, {127, 253}, {200, 255}};
  for (const auto& r : rows) EXPECT_EQ(r.out, VCMFecMethod::ConvertFECRate(r.in)) << int(r.in);
}

// A loss of 200 seen at time 0 still rules the maximum at 9000, but has left the history at 11000,
// where the newer 10 wins.
TEST(LossProtection, LossHistoryWindow) {
  const struct {
    int64_t second_at;
    uint8_t want;
  } rows[] = {{9000, 200}, {11000, 10}};
  for (const auto& r : rows) {
    VCMLossProtectionLogic logic(0);
    logic.FilteredLoss(0, kMaxFilter, 200);
    EXPECT_EQ(r.want, logic.FilteredLoss(r.second_at, kMaxFilter, 10)) << r.second_at;
  }
  VCMLossProtectionLogic logic(0);
  EXPECT_EQ(7, logic.FilteredLoss(0, kNoFilter, 7));
  EXPECT_TRUE(logic.SetMethod(kNackFec));
  // SetMethod reports whether the method changed, so choosing the same one again gives false.
  EXPECT_FALSE(logic.SetMethod(kNackFec));
  EXPECT_EQ(kNackFec, logic.SelectedType());
  // True here means that a method is set, not that it was removed.
  EXPECT_TRUE(logic.RemoveMethod(kNack));  // another kind stays
  EXPECT_EQ(kNackFec, logic.SelectedType());
  EXPECT_TRUE(logic.RemoveMethod(kNackFec));
  EXPECT_FALSE(logic.RemoveMethod(kNackFec));
  EXPECT_EQ(0.0f, logic.RequiredBitRate());
}

TEST(FecTables, TellingRows) {
  // The table is stored row by row, one row of kFecLossLevels entries for each rate class.
  auto rate = [](int cls, int loss) { return kCodeRateXORTable[cls * kFecLossLevels + loss]; };
  for (int cls = 0; cls < kFecRateClasses; ++cls) EXPECT_EQ(0, rate(cls, 0)) << cls;
  EXPECT_EQ(0, rate(0, 1));
  for (int loss = 120; loss <= 128; ++loss) EXPECT_EQ(51, rate(0, loss));
  EXPECT_EQ(78, rate(1, 128));
  EXPECT_EQ(88, rate(2, 128));
  for (int cls = 5; cls < kFecRateClasses; ++cls) EXPECT_EQ(127, rate(cls, 128)) << cls;
  const uint8_t start49[] = {0, 13, 27, 40, 54};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(start49[i], rate(49, i));
  // Protection never falls as loss grows.
  for (int cls = 0; cls < kFecRateClasses; ++cls)
    for (int loss = 1; loss < kFecLossLevels; ++loss) ASSERT_GE(rate(cls, loss), rate(cls, loss - 1));
  EXPECT_EQ(0, FecRecoveryCode(1, 1));
  EXPECT_EQ(1, FecRecoveryCode(1, 2));
  // The codes number the pairs with f <= s row by row, as s * (s - 1) / 2 + f - 1. For 24 and 24
  // that is 276 + 23 = 299.
  EXPECT_EQ(299, FecRecoveryCode(24, 24));
}

// Independent loss over the interleaved XOR masks: parity packet i covers
// the source packets j with j % f == i.
double MonteCarloRecovery(int f, int s, double p, int trials, std::mt19937* rng) {
  // With f = 2 and s = 6, parity 0 covers sources 0, 2 and 4, and parity 1 covers 1, 3 and 5.
  std::bernoulli_distribution lost(p);
  long lost_sources = 0, recovered = 0;
  std::vector<bool> src(s), par(f);
  for (int t = 0; t < trials; ++t) {
    for (int j = 0; j < s; ++j) {
      src[j] = lost(*rng);
      lost_sources += src[j];
    }
    for (int i = 0; i < f; ++i) par[i] = lost(*rng);
    for (int i = 0; i < f; ++i) {
      if (par[i]) continue;
      int missing = 0;
      for (int j = i; j < s; j += f) missing += src[j];
      // XOR parity can rebuild a source only if it is the single one missing from its group; with
      // two missing, neither comes back.
      if (missing == 1) ++recovered;
    }
  }
  return lost_sources ? static_cast<double>(recovered) / lost_sources : 0.0;
}

TEST(FecTables, RecoveryMatchesMonteCarlo) {
  // The fixed seed makes the run repeatable. The rows share one generator, so adding or moving a
  // row changes the draws of those after it.
  std::mt19937 rng(1234);
  const struct {
    int f, s, loss;
  } rows[] = {{1, 1, 26}, {1, 4, 13}, {2, 6, 51}, {3, 10, 26}, {5, 24, 77}, {12, 24, 128}, {24, 24, 5}};
  for (const auto& r : rows) {
    const double mc = MonteCarloRecovery(r.f, r.s, r.loss / 255.0, 40000, &rng);
    const int table = kAvgFECRecoveryXOR[FecRecoveryCode(r.f, r.s) * kFecLossLevels + r.loss];
    // For one source and one parity at loss 26, a lost source comes back whenever the parity
    // arrives: 1 - 26 / 255, or 229 on the table's scale. The margin of 3 absorbs sampling noise.
    EXPECT_NEAR(mc * 255.0, table, 3.0) << r.f << "/" << r.s << " at " << r.loss;
  }
}

}  // namespace
}  // namespace media_optimization
}  // namespace KovraRTC
