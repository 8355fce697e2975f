// The three-stage pitch search on its own: silence is unvoiced with lags 0;
// a periodic residual is voiced at its period at every internal rate and
// complexity, with a high LTP correlation.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/codecs/silk/silk_code_params.h"
#include "media/codecs/silk/silk_encoder_state.h"
#include "media/codecs/silk/silk_tables.h"

namespace {

struct SilkPitchPitchCase {
  int fs_kHz;
  int complexity;
  double f0;
};

class SilkPitchTest : public ::testing::TestWithParam<SilkPitchPitchCase> {};

// 42 ms (history, frame, look-ahead) of a residual-like pulse train with a
// little noise.
std::vector<float> SilkPitchPulseTrain(int fs_kHz, double f0, uint32_t seed) {
  std::vector<float> x(static_cast<size_t>(42 * fs_kHz));
  const double period = fs_kHz * 1000.0 / f0;
  for (size_t n = 0; n < x.size(); n++) {
    seed = seed * 1664525u + 1013904223u;
    const double phase = std::fmod(static_cast<double>(n), period);
    const double pulse = phase < 1.0 ? 4000.0 * (1.0 - phase) : (phase > period - 1.0 ? 4000.0 * (phase - period + 1.0) : 0.0);
    x[n] = static_cast<float>(pulse + (static_cast<int32_t>(seed) >> 16) / 32768.0 * 100.0);
  }
  return x;
}

TEST_P(SilkPitchTest, PeriodicResidualIsVoicedAtItsPeriod) {
  const SilkPitchPitchCase c = GetParam();
  const std::vector<float> x = SilkPitchPulseTrain(c.fs_kHz, c.f0, 5);
  int lags[SKP_SILK_NB_SUBFR], lagIndex = -1, contour = -1;
  float corr = 0;
  const int ret = SKP_Silk_pitch_analysis_core_FLP(x.data(), lags, &lagIndex, &contour, &corr, 0, 0.7f, 0.3f * 0.3f,
                                                   c.fs_kHz, c.complexity);
  ASSERT_EQ(ret, 0);
  const double period = c.fs_kHz * 1000.0 / c.f0;
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) EXPECT_NEAR(lags[k], period, 2.0) << "subframe " << k;
  EXPECT_GE(lagIndex, 0);
  EXPECT_GT(corr, 0.5f);  // a fractional period of narrow pulses correlates less at 8 kHz
  if (c.fs_kHz > 8 && period == std::floor(period)) {
    // A steady whole-sample period codes the flat contour, the middle of
    // every complexity's run of contours.
    EXPECT_EQ(contour, 17);
    EXPECT_GE(contour, SKP_Silk_cbk_offsets_stage3[c.complexity]);
    EXPECT_LT(contour, SKP_Silk_cbk_offsets_stage3[c.complexity] + SKP_Silk_cbk_sizes_stage3[c.complexity]);
    for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) EXPECT_EQ(SKP_Silk_CB_lags_stage3[k][17], 0);
  }
}

TEST_P(SilkPitchTest, SilenceIsUnvoiced) {
  const SilkPitchPitchCase c = GetParam();
  std::vector<float> x(static_cast<size_t>(42 * c.fs_kHz), 0.0f);
  for (size_t n = 0; n < x.size(); n += 7) x[n] = (n & 8) ? 1e-6f : -1e-6f;
  int lags[SKP_SILK_NB_SUBFR] = {1, 1, 1, 1}, lagIndex = -1, contour = -1;
  float corr = 0.5f;
  EXPECT_EQ(SKP_Silk_pitch_analysis_core_FLP(x.data(), lags, &lagIndex, &contour, &corr, 0, 0.7f, 0.09f, c.fs_kHz,
                                             c.complexity),
            1);
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) EXPECT_EQ(lags[k], 0);
  EXPECT_EQ(lagIndex, 0);
  EXPECT_EQ(contour, 0);
  EXPECT_EQ(corr, 0.0f);
}

// The lag index is coded with 16 ms of lags from the 2 ms minimum (the
// lag tables hold 16 × rate symbols), so the longest lag it can carry is
// one sample short of 18 ms. A pitch at 18 ms or beyond (55.6 Hz and
// lower, some noise too) must still give an index the tables hold: one
// past the end made the range coder read beyond its table.
TEST(SilkPitchLongestLag, TheLagIndexStaysInsideTheLagTable) {
  const struct {
    int fs_kHz;
    int symbols;  // entries of the rate's lag table, less one
  } rates[] = {{8, 128}, {12, 192}, {16, 256}, {24, 384}};
  for (const auto& r : rates) {
    // Pulse trains at and beyond the longest lag, and at 1 Hz nothing but
    // the noise (100 frames of it, each seed another).
    for (double f0 : {50.0, 53.0, 55.0, 55.5555, 56.0, 1.0}) {
      for (int trial = 0; trial < (f0 == 1.0 ? 100 : 1); trial++) {
      for (int complexity = 0; complexity <= 2; complexity++) {
        const std::vector<float> x = SilkPitchPulseTrain(r.fs_kHz, f0, 5 + trial);
        int lags[SKP_SILK_NB_SUBFR], lagIndex = -1, contour = -1;
        float corr = 0;
        if (SKP_Silk_pitch_analysis_core_FLP(x.data(), lags, &lagIndex, &contour, &corr, 0, 0.7f, 0.09f,
                                             r.fs_kHz, complexity) != 0)
          continue;  // unvoiced: no lag is coded
        EXPECT_GE(lagIndex, 0) << r.fs_kHz << " kHz, " << f0 << " Hz, complexity " << complexity;
        EXPECT_LT(lagIndex, r.symbols) << r.fs_kHz << " kHz, " << f0 << " Hz, complexity " << complexity;
        // A subframe's lag (the coded lag and its contour) stays within the
        // decoder's 2 to 18 ms, where it finds the same lag.
        for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
          EXPECT_GE(lags[k], 2 * r.fs_kHz) << r.fs_kHz << " kHz, " << f0 << " Hz, subframe " << k;
          EXPECT_LE(lags[k], 18 * r.fs_kHz) << r.fs_kHz << " kHz, " << f0 << " Hz, subframe " << k;
        }
      }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RatesAndComplexities, SilkPitchTest,
                         ::testing::Values(SilkPitchPitchCase{8, 0, 160.0}, SilkPitchPitchCase{8, 2, 110.0}, SilkPitchPitchCase{12, 1, 210.0},
                                           SilkPitchPitchCase{16, 0, 125.0}, SilkPitchPitchCase{16, 2, 190.0},
                                           SilkPitchPitchCase{24, 2, 95.0}, SilkPitchPitchCase{24, 1, 200.0},
                                           SilkPitchPitchCase{12, 0, 200.0}));

}  // namespace
