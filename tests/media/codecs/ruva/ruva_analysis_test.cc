// Fixed-point analysis routines of the RUVA core: LSFs from prediction
// coefficients.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "media/codecs/ruva/ruva_analysis.h"
#include "media/codecs/silk/silk_encoder_state.h"
#include "media/codecs/silk/silk_sigproc_fix.h"

namespace {

class RuvaA2NlsfTest : public ::testing::TestWithParam<int> {};

// On stable filters of every order the fixed-point search finds the LSFs
// the floating-point conversion finds (to a fraction of a grid step), in
// increasing order, and they give the filter back.
TEST_P(RuvaA2NlsfTest, AgreesWithTheFloatConversionOnStableFilters) {
  const int d = GetParam();
  std::mt19937 rng(100u + d);
  int32_t worst = 0;
  for (int t = 0; t < 200; t++) {
    // A stable filter from spread, perturbed LSFs.
    int32_t ref[16];
    for (int i = 0; i < d; i++)
      ref[i] = (i + 1) * 32768 / (d + 1) + std::uniform_int_distribution<int>(-900, 900)(rng);
    int16_t A_Q12[16];
    SKP_Silk_NLSF2A_stable(A_Q12, ref, d);
    int32_t a_Q16[16];
    float af[16], nf[16];
    for (int i = 0; i < d; i++) {
      a_Q16[i] = A_Q12[i] * 16;
      af[i] = A_Q12[i] / 4096.0f;
    }
    SKP_Silk_A2NLSF_FLP(nf, af, d);
    int32_t nlsf[16];
    RUVA_A2NLSF(nlsf, a_Q16, d);
    for (int i = 0; i < d; i++) {
      if (i > 0) {
        ASSERT_GE(nlsf[i], nlsf[i - 1]);
      }
      const int32_t diff = std::abs(nlsf[i] - static_cast<int32_t>(std::lround(nf[i] * 32768.0f)));
      if (diff > worst) worst = diff;
    }
    // Back to a filter: close to the one analysed.
    int16_t back[16];
    SKP_Silk_NLSF2A_stable(back, nlsf, d);
    for (int i = 0; i < d; i++) EXPECT_NEAR(back[i], A_Q12[i], 200) << "order " << d << " trial " << t;
  }
  // A grid step is 256 in Q15; the linear last step lands within a few.
  EXPECT_LE(worst, 48) << "order " << d;
}

INSTANTIATE_TEST_SUITE_P(Orders, RuvaA2NlsfTest, ::testing::Values(8, 10, 16));

// 1 - 2 z^-1 (as an order-2 filter): its sum polynomial's roots lie off the
// unit circle and stay there through 30 expansions (the coefficient only
// shrinks to about 1.6), so the LSFs come out evenly spaced.
TEST(RuvaA2NlsfFallbackTest, UnfindableRootsGiveEvenlySpacedLsfs) {
  int32_t a_Q16[2] = {2 << 16, 0};
  int32_t nlsf[2];
  RUVA_A2NLSF(nlsf, a_Q16, 2);
  EXPECT_EQ(nlsf[0], 32768 / 3);
  EXPECT_EQ(nlsf[1], 2 * (32768 / 3));
  EXPECT_LT(a_Q16[0], 2 << 16);  // expanded in place on the way
}

}  // namespace

namespace {

// Burg's method in integers recovers an AR(2) process's predictor over
// four windows, reports a residual energy near the innovation's, and
// stays finite on silence and on full-scale square waves.
TEST(RuvaBurgTest, RecoversAnArProcess) {
  std::mt19937 rng(8u);
  std::normal_distribution<double> noise(0.0, 500.0);
  constexpr int kWin = 88, kWins = 4;
  std::vector<int16_t> x(kWin * kWins);
  double y1 = 0, y2 = 0, innovation = 0;
  for (auto& v : x) {
    const double e = noise(rng);
    const double y = e + 1.2 * y1 - 0.7 * y2;
    y2 = y1;
    y1 = y;
    v = static_cast<int16_t>(std::lround(y));
    innovation += e * e;
  }
  int32_t A_Q16[8], nrg = 0;
  int nrgQ = 0;
  RUVA_burg_modified(&nrg, &nrgQ, A_Q16, x.data(), kWin, kWins, 107374, 8);
  EXPECT_NEAR(A_Q16[0] / 65536.0, 1.2, 0.1);
  EXPECT_NEAR(A_Q16[1] / 65536.0, -0.7, 0.1);
  for (int i = 2; i < 8; i++) EXPECT_NEAR(A_Q16[i] / 65536.0, 0.0, 0.15) << i;
  const double residual = std::ldexp(static_cast<double>(nrg), -nrgQ);
  EXPECT_GT(residual, 0.6 * innovation);
  EXPECT_LT(residual, 1.3 * innovation);
}

TEST(RuvaBurgTest, SilenceAndFullScaleStayFinite) {
  std::vector<int16_t> zero(4 * 176, 0), square(4 * 176);
  for (size_t n = 0; n < square.size(); n++) square[n] = (n / 3) % 2 ? 32767 : -32768;
  for (const std::vector<int16_t>* x : {&zero, &square}) {
    int32_t A_Q16[16], nrg = -1;
    int nrgQ = 0;
    RUVA_burg_modified(&nrg, &nrgQ, A_Q16, x->data(), 176, 4, 107374, 16);
    EXPECT_GE(nrg, 0);
    // The filter is a stable one: its LSFs are found without falling back.
    int32_t nlsf[16];
    SKP_Silk_bwexpander_32(A_Q16, 16, 65533);
    RUVA_A2NLSF(nlsf, A_Q16, 16);
    for (int i = 1; i < 16; i++) EXPECT_GE(nlsf[i], nlsf[i - 1]);
    if (x == &zero) {
      for (int i = 0; i < 16; i++) EXPECT_EQ(A_Q16[i], 0);
    }
  }
}

}  // namespace
