// Schur's recursion and the reflection-to-prediction step-up on their own:
// hand-worked cases, a round trip through the exact autocorrelation of a
// known all-pole filter at every order, the clamp on autocorrelations that
// no stable filter has, silent and full-scale input, and the hand-over to
// the fixed-point stability test in Q12.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "media/codecs/silk/silk_sigproc_fix.h"
#include "media/codecs/silk/silk_sigproc_flp.h"

namespace {

constexpr int kMaxOrder = SKP_SILK_MAX_LPC_ORDER;

// Exact autocorrelation (lags 0 .. order) of the impulse response of
// 1 / (1 - sum a[k] z^-(k+1)), by running the filter long enough for the
// response to die out: independent of any Levinson-type recursion.
std::vector<double> AllPoleAutocorrelation(const std::vector<float>& a, int length) {
  const int order = static_cast<int>(a.size());
  std::vector<double> h(length, 0.0);
  for (int n = 0; n < length; n++) {
    double v = n == 0 ? 1.0 : 0.0;
    for (int k = 0; k < order && n - 1 - k >= 0; k++) v += a[k] * h[n - 1 - k];
    h[n] = v;
  }
  // The window must hold the whole response.
  double tail = 0;
  for (int n = length - 100; n < length; n++) tail = std::fmax(tail, std::fabs(h[n]));
  EXPECT_LT(tail, 1e-12);
  std::vector<double> r(order + 1, 0.0);
  for (int lag = 0; lag <= order; lag++)
    for (int n = 0; n + lag < length; n++) r[lag] += h[n] * h[n + lag];
  return r;
}

// Step-down in double precision: the reflection coefficients (Schur's sign)
// of a predictor, or false when one reaches magnitude 1.
bool StepDown(std::vector<double> a, std::vector<double>* rc) {
  const int order = static_cast<int>(a.size());
  rc->assign(order, 0.0);
  for (int m = order - 1; m >= 0; m--) {
    const double k = a[m];
    if (std::fabs(k) >= 1.0) return false;
    (*rc)[m] = -k;
    std::vector<double> lower(m);
    for (int j = 0; j < m; j++) lower[j] = (a[j] + k * a[m - 1 - j]) / (1 - k * k);
    for (int j = 0; j < m; j++) a[j] = lower[j];
  }
  return true;
}

// Q12 as the quantiser's conversion makes it: rounded to nearest; false
// when a coefficient does not fit 16 bits.
bool ToQ12(const std::vector<float>& a, std::vector<int16_t>* q) {
  q->resize(a.size());
  for (size_t i = 0; i < a.size(); i++) {
    const long v = std::lround(a[i] * 4096.0);
    if (v > 32767 || v < -32768) return false;
    (*q)[i] = static_cast<int16_t>(v);
  }
  return true;
}

std::vector<float> K2a(const std::vector<float>& rc) {
  std::vector<float> a(rc.size());
  SKP_Silk_k2a_FLP(a.data(), rc.data(), static_cast<int>(rc.size()));
  return a;
}

// ---- the step-up against hand-worked predictors ----

struct StepUpCase {
  const char* name;
  std::vector<float> rc;
  std::vector<float> a;
};

TEST(SilkK2aTest, HandWorkedPredictors) {
  // Order 2: a0 = -rc0 (1 + rc1), a1 = -rc1. Order 3 adds
  // a_j += rc2 a_(1-j) and a2 = -rc2.
  const StepUpCase cases[] = {
      {"first order", {-0.5f}, {0.5f}},
      {"first order negative", {0.75f}, {-0.75f}},
      {"second order", {-0.5f, 0.25f}, {0.625f, -0.25f}},
      {"second order resonance", {-0.9f, 0.81f}, {1.629f, -0.81f}},
      {"third order", {-0.5f, 0.25f, -0.5f}, {0.75f, -0.5625f, 0.5f}},
      {"zero reflections", {0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},
  };
  for (const StepUpCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> a = K2a(c.rc);
    ASSERT_EQ(c.a.size(), a.size());
    for (size_t i = 0; i < a.size(); i++) EXPECT_NEAR(c.a[i], a[i], 1e-6) << "coefficient " << i;
  }
}

// ---- Schur against hand-worked autocorrelations ----

struct SchurCase {
  const char* name;
  std::vector<double> r;
  std::vector<float> rc;
  double residual;
};

TEST(SilkSchurTest, HandWorkedAutocorrelations) {
  const SchurCase cases[] = {
      // x[n] = 0.5 x[n-1] + e: every lag halves; the second reflection is 0.
      {"first-order process", {1.0, 0.5, 0.25, 0.125}, {-0.5f, 0.0f, 0.0f}, 0.75},
      // White noise: nothing to predict.
      {"white", {4.0, 0.0, 0.0}, {0.0f, 0.0f}, 4.0},
      // Alternating signs: a negative first lag gives a positive reflection.
      {"alternating", {1.0, -0.5, 0.25}, {0.5f, 0.0f}, 0.75},
      // rc0 = -0.5, E1 = 0.75; rc1 = -(r2 - 0.5 r1) / E1 = -(0.5 - 0.25) / 0.75.
      {"second order", {1.0, 0.5, 0.5}, {-0.5f, -1.0f / 3.0f}, 0.75 * (1.0 - 1.0 / 9.0)},
  };
  for (const SchurCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int order = static_cast<int>(c.rc.size());
    std::vector<float> rc(order);
    const double residual = SKP_Silk_schur_FLP(rc.data(), c.r.data(), order);
    for (int i = 0; i < order; i++) EXPECT_NEAR(c.rc[i], rc[i], 1e-6) << "reflection " << i;
    EXPECT_NEAR(c.residual, residual, 1e-9);
  }
}

// ---- round trip: reflections -> predictor -> autocorrelation -> Schur ----

// A predictor with the given poles, expanded from prod (1 - p z^-1):
// a[k] = -c[k + 1].
std::vector<double> PredictorFromPoles(const std::vector<std::complex<double>>& poles) {
  std::vector<std::complex<double>> c(1, 1.0);
  for (const std::complex<double>& p : poles) {
    c.push_back(0.0);
    for (size_t k = c.size() - 1; k >= 1; k--) c[k] -= p * c[k - 1];
  }
  std::vector<double> a(poles.size());
  for (size_t k = 0; k < a.size(); k++) a[k] = -c[k + 1].real();
  return a;
}

TEST(SilkSchurK2aTest, RoundTripThroughTheExactAutocorrelationAtEveryOrder) {
  // Filters built from their poles (radius 0.3 to 0.9, in conjugate pairs),
  // so that the round trip starts from a predictor no helper here made.
  std::mt19937 rng(20261218);
  std::uniform_real_distribution<double> radius(0.3, 0.9), angle(0.05, M_PI - 0.05);
  for (int order = 1; order <= kMaxOrder; order++) {
    SCOPED_TRACE(order);
    std::vector<std::complex<double>> poles;
    while (static_cast<int>(poles.size()) + 2 <= order) {
      const std::complex<double> p = std::polar(radius(rng), angle(rng));
      poles.push_back(p);
      poles.push_back(std::conj(p));
    }
    if (static_cast<int>(poles.size()) < order) poles.push_back(radius(rng) * (order % 4 == 1 ? 1 : -1));
    const std::vector<double> exact = PredictorFromPoles(poles);
    const std::vector<float> a(exact.begin(), exact.end());
    // The reflections of the (float) predictor, by a step-down in double.
    std::vector<double> rc;
    ASSERT_TRUE(StepDown(std::vector<double>(a.begin(), a.end()), &rc));

    // Schur finds them from the filter's autocorrelation, and the residual
    // is the unit innovation: r0 x prod(1 - k^2) = 1.
    const std::vector<double> r = AllPoleAutocorrelation(a, 4000);
    std::vector<float> found(order);
    const double residual = SKP_Silk_schur_FLP(found.data(), r.data(), order);
    for (int i = 0; i < order; i++) EXPECT_NEAR(rc[i], found[i], 1e-5) << "reflection " << i;
    EXPECT_NEAR(1.0, residual, 1e-6);
    double prod = 1.0;
    for (double k : rc) prod *= 1.0 - k * k;
    EXPECT_NEAR(r[0] * prod, 1.0, 1e-6);

    // The step-up of what Schur found is the predictor we started from.
    const std::vector<float> again = K2a(found);
    for (int i = 0; i < order; i++) EXPECT_NEAR(a[i], again[i], 1e-4 * (1 + std::fabs(a[i]))) << i;
  }
}

TEST(SilkSchurTest, ScaleOfTheAutocorrelationLeavesTheReflectionsAlone) {
  // Full-scale 16-bit speech-like input over a 24 ms pitch window at
  // 24 kHz has r0 near 2^38; the recursion in double precision neither
  // overflows nor changes its answer with the level.
  const int n = 576;
  std::vector<double> x(n);
  for (int i = 0; i < n; i++)
    x[i] = 32767.0 * (0.6 * std::sin(2 * M_PI * 300 * i / 24000.0) +
                      0.4 * std::sin(2 * M_PI * 1700 * i / 24000.0));
  const int order = kMaxOrder;
  std::vector<double> loud(order + 1, 0.0), quiet(order + 1, 0.0);
  for (int k = 0; k <= order; k++) {
    for (int i = 0; i + k < n; i++) loud[k] += x[i] * x[i + k];
    quiet[k] = loud[k] / (32767.0 * 32767.0);
  }
  loud[0] *= 1.001;  // the white-noise floor of the pitch analysis
  quiet[0] *= 1.001;
  std::vector<float> rcLoud(order), rcQuiet(order);
  const double eLoud = SKP_Silk_schur_FLP(rcLoud.data(), loud.data(), order);
  const double eQuiet = SKP_Silk_schur_FLP(rcQuiet.data(), quiet.data(), order);
  ASSERT_TRUE(std::isfinite(eLoud));
  EXPECT_GT(eLoud, 0.0);
  EXPECT_LT(eLoud, loud[0]);
  EXPECT_NEAR(eLoud / loud[0], eQuiet / quiet[0], 1e-9);
  for (int i = 0; i < order; i++) {
    EXPECT_LE(std::fabs(rcLoud[i]), 0.9999f);
    EXPECT_NEAR(rcLoud[i], rcQuiet[i], 1e-5) << i;
  }
  // Two sinusoids are almost perfectly predictable: a large prediction gain.
  EXPECT_GT(loud[0] / eLoud, 100.0);
}

TEST(SilkSchurTest, SilentInputGivesZeroReflectionsAndNoNaN) {
  std::vector<double> r(kMaxOrder + 1, 0.0);
  std::vector<float> rc(kMaxOrder, 1.0f);
  EXPECT_EQ(0.0, SKP_Silk_schur_FLP(rc.data(), r.data(), kMaxOrder));
  for (float k : rc) EXPECT_EQ(0.0f, k);
  for (float a : K2a(rc)) EXPECT_EQ(0.0f, a);
}

// ---- the stable / unstable boundary ----

TEST(SilkSchurTest, AnAutocorrelationNoStableFilterHasIsClampedToAStablePredictor) {
  // |r1| > r0 (and a second case whose second reflection would exceed 1)
  // cannot come from any signal; the clamp keeps every reflection below 1,
  // so the step-up is still a stable filter in floating point.
  const std::vector<std::vector<double>> impossible = {
      {1.0, 1.2},
      {1.0, -1.5},
      {1.0, 0.9, -0.9},
  };
  for (const std::vector<double>& r : impossible) {
    const int order = static_cast<int>(r.size()) - 1;
    std::vector<float> rc(order);
    SKP_Silk_schur_FLP(rc.data(), r.data(), order);
    bool clamped = false;
    for (float k : rc) {
      EXPECT_LE(std::fabs(k), 0.9999f);
      clamped = clamped || std::fabs(k) == 0.9999f;
    }
    EXPECT_TRUE(clamped);
    const std::vector<float> a = K2a(rc);
    std::vector<double> back;
    EXPECT_TRUE(StepDown(std::vector<double>(a.begin(), a.end()), &back));
  }
}

// ---- hand-over to the fixed-point formats ----

TEST(SilkSchurK2aTest, Q12PredictorsPassTheFixedPointStabilityTestWithTheSameGain) {
  // The inverse prediction gain the fixed-point test finds in Q30 is the
  // residual-to-energy ratio Schur reports, up to the Q12 rounding.
  std::mt19937 rng(46);
  std::uniform_real_distribution<float> mag(-0.7f, 0.7f);
  const int orders[] = {2, 6, 8, 10, 12, 16};
  for (int order : orders) {
    SCOPED_TRACE(order);
    std::vector<float> rc(order);
    for (float& k : rc) k = mag(rng);
    const std::vector<float> a = K2a(rc);
    const std::vector<double> r = AllPoleAutocorrelation(a, 20000);
    std::vector<float> found(order);
    const double residual = SKP_Silk_schur_FLP(found.data(), r.data(), order);
    std::vector<int16_t> q12;
    ASSERT_TRUE(ToQ12(K2a(found), &q12));
    int32_t invGain_Q30 = 0;
    ASSERT_EQ(0, SKP_Silk_LPC_inverse_pred_gain(&invGain_Q30, q12.data(), order));
    EXPECT_NEAR(residual / r[0], invGain_Q30 / 1073741824.0, 0.01);
  }
}

struct FullScaleCase {
  const char* name;
  std::vector<float> rc;
  int unstable;  // the Q12 test's verdict
};

TEST(SilkSchurK2aTest, ReflectionsNearFullScaleInQ12) {
  // The fixed-point test refuses a reflection at 65520 / 65536 (0.99976) or
  // beyond. Schur's own clamp, 0.9999, rounds to 4096 in Q12 for a first
  // order filter (exactly 1: unstable), so such a predictor may only stay in
  // floating point, as the pitch whitening filter does after its expansion.
  const FullScaleCase cases[] = {
      {"half", {-0.5f}, 0},
      {"0.99", {-0.99f}, 0},
      {"0.9995 (4094 in Q12)", {-0.9995f}, 0},
      {"Schur's clamp", {-0.9999f}, 1},
      {"Schur's clamp, negative", {0.9999f}, 1},
      {"second order, clamp last", {-0.5f, 0.9999f}, 1},
      {"second order, 0.99 both", {-0.99f, 0.99f}, 0},
  };
  for (const FullScaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> q12;
    ASSERT_TRUE(ToQ12(K2a(c.rc), &q12));
    int32_t invGain_Q30 = -1;
    EXPECT_EQ(c.unstable, SKP_Silk_LPC_inverse_pred_gain(&invGain_Q30, q12.data(),
                                                         static_cast<int>(q12.size())));
  }
}

TEST(SilkSchurK2aTest, Q12ExtremesAreUnstableWithoutOverflow) {
  // The largest and smallest 16-bit coefficients at every position, and a
  // whole order-16 filter at full scale.
  for (int pos = 0; pos < kMaxOrder; pos++) {
    for (int16_t v : {int16_t{32767}, int16_t{-32768}}) {
      std::vector<int16_t> q12(kMaxOrder, 0);
      q12[pos] = v;
      int32_t invGain_Q30 = 0;
      EXPECT_EQ(1, SKP_Silk_LPC_inverse_pred_gain(&invGain_Q30, q12.data(), kMaxOrder))
          << pos << " " << v;
    }
  }
  std::vector<int16_t> all(kMaxOrder, 32767);
  int32_t invGain_Q30 = 0;
  EXPECT_EQ(1, SKP_Silk_LPC_inverse_pred_gain(&invGain_Q30, all.data(), kMaxOrder));
  // The empty filter is stable with gain 1 (1.0 in Q30).
  std::vector<int16_t> none(kMaxOrder, 0);
  ASSERT_EQ(0, SKP_Silk_LPC_inverse_pred_gain(&invGain_Q30, none.data(), kMaxOrder));
  EXPECT_EQ(1 << 30, invGain_Q30);
}

TEST(SilkSchurK2aTest, StepUpIntoQ16ThenBandwidthExpansion) {
  // The step-up in Q16 (as the NLSF search widens filters) followed by
  // bandwidth expansion multiplies coefficient i by chirp^(i + 1) and
  // keeps the filter stable.
  const std::vector<float> rc = {-0.95f, 0.9f, -0.8f, 0.7f, -0.6f, 0.5f, -0.4f, 0.3f};
  const std::vector<float> a = K2a(rc);
  std::vector<int32_t> q16(a.size());
  for (size_t i = 0; i < a.size(); i++) q16[i] = static_cast<int32_t>(std::lround(a[i] * 65536.0));
  const int32_t chirp_Q16 = 65536 - 2 * (10 + 2);
  SKP_Silk_bwexpander_32(q16.data(), static_cast<int>(q16.size()), chirp_Q16);
  double c = chirp_Q16 / 65536.0;
  std::vector<double> expanded(a.size());
  for (size_t i = 0; i < a.size(); i++) {
    EXPECT_NEAR(a[i] * c, q16[i] / 65536.0, 2e-4) << i;
    expanded[i] = q16[i] / 65536.0;
    c *= chirp_Q16 / 65536.0;
  }
  // The expanded filter's impulse response is the old one times c^n, so
  // its energy, the prediction gain 1 / prod(1 - k^2), must fall.
  std::vector<double> back;
  ASSERT_TRUE(StepDown(expanded, &back));
  double gainBefore = 1, gainAfter = 1;
  for (size_t i = 0; i < rc.size(); i++) {
    gainBefore /= 1 - static_cast<double>(rc[i]) * rc[i];
    gainAfter /= 1 - back[i] * back[i];
  }
  EXPECT_LT(gainAfter, gainBefore);
}

}  // namespace
