// The RUVA core's fixed-point analysis routines against the floating-point
// computation of the same step on the same input (close), on known signals
// (right answer), and on silent and full-scale input (bounded, no overflow).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "media/codecs/ruva/ruva_analysis.h"
#include "media/codecs/silk/silk_encoder_state.h"
#include "media/codecs/silk/silk_quant.h"
#include "media/codecs/silk/silk_sigproc_fix.h"
#include "media/codecs/silk/silk_tables.h"

namespace {

// Builds synthetic signals with small helpers, runs them through the RUVA fixed-point routines and
// compares the integer results, divided by their Q scale, with double-precision formulas written
// here or with the SILK float functions. Subframe data is laid out four to a frame, so
// per-subframe results are read at strides such as k * 5, k * 16 or k * 25. Several routines carry
// state between calls through pointers; where a float counterpart also keeps state, both sides
// must start alike or the comparison means nothing. The edge tests use silence and full-scale
// square waves and check only ranges, order and signs, since no exact answer is expected there.
constexpr double kPi = 3.14159265358979323846;

// Tests the range before rounding, so std::lround sees only values that fit: 40000.0 gives 32767,
// -32768.4 gives -32768 and 2.5 gives 3. Halves round away from zero.
int16_t Sat(double v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : std::lround(v))); }

// An all-pole process with coefficients a (prediction form) driven by noise.
std::vector<int16_t> ArProcess(const std::vector<double>& a, int n, double level, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, level);
  // The first 100 samples are a run-in from the all-zero state and are dropped, so the output
  // starts once the filter is already ringing. The recursion uses the unrounded y, so clipping in
  // Sat never feeds back into the process.
  std::vector<double> y(static_cast<size_t>(n) + 100, 0.0);
  std::vector<int16_t> out(static_cast<size_t>(n));
  for (int i = 0; i < n + 100; i++) {
    double v = g(rng);
    // Tap k multiplies the sample k + 1 steps back. The test on i is made in signed arithmetic
    // because the unsigned index would wrap for the first few samples.
    for (size_t k = 0; k < a.size(); k++)
      if (i - 1 - static_cast<int>(k) >= 0) v += a[k] * y[static_cast<size_t>(i - 1) - k];
    y[static_cast<size_t>(i)] = v;
    if (i >= 100) out[static_cast<size_t>(i - 100)] = Sat(v);
  }
  return out;
}

// ---- sine window --------------------------------------------------------------

TEST(RuvaSineWindowTest, MatchesTheFloatWindowAtFullScale) {
  for (const int len : {16, 24, 32, 48}) {
    std::vector<int16_t> in(static_cast<size_t>(len), 32767), out(static_cast<size_t>(len));
    for (const int type : {1, 2}) {
      RUVA_apply_sine_window_FIX(out.data(), in.data(), type, len);
      for (int n = 0; n < len; n++) {
        // Type 1 rises and type 2 falls over a quarter sine, and neither reaches 0 or 1. For len
        // 16, type 1 runs from 1/17 to 16/17 of the quarter, so its first sample is about 32767 *
        // sin(pi / 34) = 3023; type 2 is the mirror image.
        const double ph = kPi / 2 * (type == 1 ? n + 1.0 : len - n + 0.0) / (len + 1.0);
        EXPECT_NEAR(out[static_cast<size_t>(n)], 32767 * std::sin(ph), 1.5) << len << " " << type << " " << n;
      }
    }
    // The most negative input has no positive 16-bit counterpart, so a product that wrapped would
    // show up as a positive output.
    in.assign(static_cast<size_t>(len), -32768);
    RUVA_apply_sine_window_FIX(out.data(), in.data(), 1, len);
    for (int16_t v : out) EXPECT_LE(v, 0);
  }
}

// ---- pitch --------------------------------------------------------------------

// A band-limited sawtooth (harmonics 1/h up to 3.6 kHz): voiced with a
// known period.
std::vector<int16_t> PulseTrain(int fs_kHz, double period, int n, double amp) {
  std::vector<int16_t> x(static_cast<size_t>(n));
  // The fundamental in Hz. At 8 kHz a period of 40 samples gives 200 Hz, so the loop below adds
  // harmonics 1 to 17 (3400 Hz) and stops before 3600. That stays under the 4 kHz Nyquist limit of
  // the lower rate, so nothing aliases into a false period.
  const double f0 = fs_kHz * 1000.0 / period;
  for (int i = 0; i < n; i++) {
    double v = 0;
    for (int h = 1; h * f0 < 3600; h++) v += std::sin(2 * kPi * h * i / period) / h;
    x[static_cast<size_t>(i)] = Sat(amp * v);
  }
  return x;
}

struct PitchCase {
  int fs_kHz;
  double period;  // samples at fs
};

class RuvaPitchTest : public ::testing::TestWithParam<PitchCase> {};

TEST_P(RuvaPitchTest, FindsTheLagOfAPulseTrain) {
  const PitchCase c = GetParam();
  // The routine is given 42 ms of signal, 336 samples at 8 kHz or 672 at 16 kHz, and the residual
  // buffer has the same length.
  const int n = 42 * c.fs_kHz;
  const std::vector<int16_t> x = PulseTrain(c.fs_kHz, c.period, n, 3000);
  for (const int complexity : {0, 1, 2}) {
    std::vector<int16_t> res(static_cast<size_t>(n));
    int predGain = 0, lags[4], lagIndex = -1, contour = -1, corr = 0;
    const int sig = RUVA_find_pitch_lags_FIX(res.data(), &predGain, lags, &lagIndex, &contour, &corr, x.data(),
                                             c.fs_kHz, 16, 45875, 200, 1, 0, 0, complexity);
    // A return of 0 means voiced. This is an ASSERT because the lag and contour checks after it
    // have no meaning for an unvoiced result, and contour is used there as a table index.
    ASSERT_EQ(sig, 0) << c.fs_kHz << " " << c.period << " complexity " << complexity;
    for (int k = 0; k < 4; k++) EXPECT_NEAR(lags[k], c.period, 2.0) << k << " complexity " << complexity;
    // Ties the transmitted index to the decoded lag: the first subframe's lag, less the contour's
    // offset for that subframe, less the shortest lag of 2 ms. At 16 kHz a lag of 80 with a
    // contour offset of 0 must give 80 - 0 - 32 = 48. The contour table differs by rate, so using
    // the wrong one breaks the equality.
    EXPECT_EQ(lagIndex, lags[0] - (c.fs_kHz == 8 ? SKP_Silk_CB_lags_stage2[0][contour]
                                                 : SKP_Silk_CB_lags_stage3[0][contour]) - 2 * c.fs_kHz);
    EXPECT_GT(corr, 16384);  // strongly periodic
    // 65536 is 1.0 in Q16, so a periodic signal has to show a real prediction gain.
    EXPECT_GT(predGain, 65536);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, RuvaPitchTest,
                         ::testing::Values(PitchCase{8, 40.0}, PitchCase{8, 80.0}, PitchCase{8, 25.0},
                                           PitchCase{16, 80.0}, PitchCase{16, 160.0}, PitchCase{16, 54.0},
                                           PitchCase{16, 250.0}));

TEST(RuvaPitchEdgeTest, SilenceAndNoiseAreUnvoicedFullScaleDoesNotOverflow) {
  for (const int fs : {8, 16}) {
    const int n = 42 * fs;
    std::vector<int16_t> res(static_cast<size_t>(n));
    // The outputs start at nonzero values so that the zeros expected below prove the routine wrote
    // them on its unvoiced path and did not just leave them alone.
    int predGain = 0, lags[4] = {9, 9, 9, 9}, lagIndex = 9, contour = 9, corr = 1234;
    std::vector<int16_t> zero(static_cast<size_t>(n), 0);
    EXPECT_EQ(RUVA_find_pitch_lags_FIX(res.data(), &predGain, lags, &lagIndex, &contour, &corr, zero.data(), fs, 16,
                                       45875, 0, 1, 0, 100, 2),
              1);
    for (int k = 0; k < 4; k++) EXPECT_EQ(lags[k], 0);
    EXPECT_EQ(lagIndex, 0);
    EXPECT_EQ(contour, 0);
    EXPECT_EQ(corr, 0);
    // White noise: mostly unvoiced; a chance correlation stays weak.
    int voicedNoise = 0;
    for (unsigned seed = 0; seed < 8; seed++) {
      // Seeds run from 807 to 814 at 8 kHz and from 1607 to 1614 at 16 kHz, so no noise sequence
      // is shared between the rates and the outcome is repeatable.
      std::mt19937 rng(7u + seed + 100u * fs);
      std::uniform_int_distribution<int> u(-8000, 8000);
      std::vector<int16_t> noise(static_cast<size_t>(n));
      for (auto& v : noise) v = static_cast<int16_t>(u(rng));
      // Cleared before the call because corr is passed by pointer; a value left from the previous
      // seed must not reach this one.
      corr = 0;
      const int sig = RUVA_find_pitch_lags_FIX(res.data(), &predGain, lags, &lagIndex, &contour, &corr, noise.data(),
                                               fs, 16, 45875, 128, 1, 0, 0, 2);
      if (sig == 0) {
        voicedNoise++;
        EXPECT_LT(corr, 19661) << "fs " << fs << " seed " << seed;  // below 0.6
      }
    }
    // White noise can correlate by chance over such a short window, so up to 3 of the 8 seeds may
    // be called voiced.
    EXPECT_LE(voicedNoise, 3) << "fs " << fs;
    // A full-scale square wave: periodic, every lag within range.
    std::vector<int16_t> sq(static_cast<size_t>(n));
    // The sign flips every 5 ms, so the true period is 10 ms: 80 samples at 8 kHz and 160 at 16
    // kHz, well inside the 2 to 18 ms range checked below.
    for (int i = 0; i < n; i++) sq[static_cast<size_t>(i)] = (i / (5 * fs)) % 2 ? 32767 : -32768;
    corr = 0;
    const int sig = RUVA_find_pitch_lags_FIX(res.data(), &predGain, lags, &lagIndex, &contour, &corr, sq.data(), fs,
                                             16, 45875, 256, 1, 0, 0, 2);
    EXPECT_EQ(sig, 0);
    for (int k = 0; k < 4; k++) {
      EXPECT_GE(lags[k], 2 * fs);
      EXPECT_LE(lags[k], 18 * fs);
    }
    EXPECT_GE(predGain, 65536);
  }
}

// ---- long-term prediction ----------------------------------------------------------

// Double-precision solution of the same regularised normal equations.
void FloatLtp(const int16_t* s, int lag, int L, double b[5], double* energy, double* resEnergy) {
  // Tap i reads s[n - lag + 2 - i], so tap 2 sits exactly on the lag and the others two samples to
  // either side; for lag 123 they reach back 121 to 125 samples. The caller must therefore supply
  // at least lag + 2 samples before s.
  double W[5][5], r[5], rr = 0;
  for (int n = 0; n < L; n++) rr += double(s[n]) * s[n];
  for (int i = 0; i < 5; i++) {
    r[i] = 0;
    for (int n = 0; n < L; n++) r[i] += double(s[n]) * s[n - lag + 2 - i];
    for (int j = 0; j < 5; j++) {
      W[i][j] = 0;
      for (int n = 0; n < L; n++) W[i][j] += double(s[n - lag + 2 - i]) * s[n - lag + 2 - j];
    }
  }
  // The regularisation grows with the signal energy, and the constant 1 keeps it above zero on
  // silence. It has to be computed before the diagonal is changed, since it reads W[0][0] and
  // W[4][4].
  const double reg = (1 + rr + W[0][0] + W[4][4]) * 0.01 / 3;
  for (int i = 0; i < 5; i++) W[i][i] += reg;
  // Gaussian elimination.
  double M[5][6];
  for (int i = 0; i < 5; i++) {
    for (int j = 0; j < 5; j++) M[i][j] = W[i][j];
    M[i][5] = r[i];
  }
  // Clears the column above and below the pivot, leaving a diagonal system that one division per
  // row solves. No row exchange is needed because the regularised matrix is symmetric positive
  // definite, so its pivots stay positive.
  for (int c = 0; c < 5; c++)
    for (int i = 0; i < 5; i++) {
      if (i == c) continue;
      const double f = M[i][c] / M[c][c];
      for (int j = c; j < 6; j++) M[i][j] -= f * M[c][j];
    }
  for (int i = 0; i < 5; i++) b[i] = M[i][5] / M[i][i];
  // Energies as the regularised problem counts them.
  *energy = rr + reg;
  // Expands to energy - 2 b.r + b'Wb, with W already holding the regularisation. The same term is
  // in *energy, so with all taps zero the two energies are equal and the gain is 0 dB.
  double e = rr + reg;
  for (int i = 0; i < 5; i++) {
    e -= 2 * b[i] * r[i];
    for (int j = 0; j < 5; j++) e += b[i] * b[j] * W[i][j];
  }
  *resEnergy = e;
}

TEST(RuvaLtpAnalysisTest, TapsFollowTheFloatSolutionAndGainIsPositiveOnPeriodicInput) {
  const int L = 80, lag = 123;
  // A periodic residual with a little noise: taps near (0, 0, 0.9, 0, 0).
  std::mt19937 rng(3);
  std::normal_distribution<double> g(0, 300);
  // Holds 200 samples of history and four subframes of 80. The first subframe reads back to index
  // 200 - 125 = 75, still inside the buffer.
  std::vector<int16_t> r(static_cast<size_t>(4 * L + 200));
  for (size_t i = 0; i < r.size(); i++) {
    double v = g(rng);
    // The first 123 samples are seeded with a sine so that the recursion has something to repeat.
    // After that the loop reads its own saturated output one lag back, which is why it has to run
    // in ascending order.
    if (i >= static_cast<size_t>(lag)) {
      v += 0.9 * r[i - lag];
    } else {
      v += 3000 * std::sin(0.3 * i);
    }
    r[i] = Sat(v);
  }
  const int16_t* frame = r.data() + 200;
  int16_t b[20];
  int32_t W[100];
  int gain = 0;
  const int lags[4] = {lag, lag, lag, lag};
  // Equal weights keep the routine comparable with FloatLtp, whose energies are summed below
  // without weighting.
  const int32_t wght[4] = {16384, 16384, 16384, 16384};
  RUVA_find_LTP_FIX(b, W, &gain, frame, lags, wght, L);
  double energyIn = 0, energyRes = 0;
  for (int k = 0; k < 4; k++) {
    double fb[5], ein = 0, eres = 0;
    FloatLtp(frame + k * L, lag, L, fb, &ein, &eres);
    // Taps are Q14, so the expected centre tap of about 0.9 is near 14746.
    for (int i = 0; i < 5; i++) EXPECT_NEAR(b[k * 5 + i] / 16384.0, fb[i], 0.03) << k << " " << i;
    energyIn += ein;
    energyRes += eres;
    // Weights: symmetric, positive diagonal.
    for (int i = 0; i < 5; i++) {
      EXPECT_GT(W[k * 25 + i * 5 + i], 0);
      // Each subframe owns 25 consecutive entries of W, a full 5 by 5 matrix in which both
      // triangles are filled in, so they must agree exactly.
      for (int j = 0; j < 5; j++) EXPECT_EQ(W[k * 25 + i * 5 + j], W[k * 25 + j * 5 + i]);
    }
  }
  // 3 * log2 stands for 10 * log10, which is 3.01 * log2: an energy ratio of 4 gives 6 dB. The
  // routine's gain is in 1/128 dB, so that would be 768.
  const double floatGainDb = 3 * std::log2(energyIn / energyRes);
  EXPECT_NEAR(gain / 128.0, floatGainDb, 0.25);
  EXPECT_GT(gain, 5 * 128);
}

TEST(RuvaLtpAnalysisTest, SilentAndFullScaleInputStayBounded) {
  const int L = 80;
  const int lags[4] = {40, 41, 42, 43};
  const int32_t wght[4] = {32767, 16384, 8192, 363};
  int16_t b[20];
  int32_t W[100];
  // Starts at -1 so that the 0 expected for silence shows that the routine set it.
  int gain = -1;
  std::vector<int16_t> zero(4 * L + 100, 0);
  RUVA_find_LTP_FIX(b, W, &gain, zero.data() + 100, lags, wght, L);
  EXPECT_EQ(gain, 0);
  for (int16_t v : b) EXPECT_EQ(v, 0);
  std::vector<int16_t> sq(4 * L + 100);
  // Flips every 21 samples for a period of 42, which the four lags 40 to 43 straddle. The
  // correlations are then about as large as 16-bit input can make them.
  for (size_t i = 0; i < sq.size(); i++) sq[i] = (i / 21) % 2 ? 32767 : -32768;
  RUVA_find_LTP_FIX(b, W, &gain, sq.data() + 100, lags, wght, L);
  for (int16_t v : b) {
    // In Q14 the accepted range is about -0.98 to 1.71.
    EXPECT_GE(v, -16000);
    EXPECT_LE(v, 28000);
  }
  for (int i = 0; i < 100; i++) EXPECT_GE(W[i % 25 == 0 ? i : (i / 25) * 25], 0);
}

struct ScaleCase {
  double gainDb;
  int loss;
  int first;
};

TEST(RuvaLtpScaleTest, IndexFollowsTheFloatRule) {
  const ScaleCase cases[] = {{0, 0, 1}, {5, 0, 1}, {12, 0, 1}, {20, 0, 1}, {20, 0, 0}, {8, 5, 1}, {3, 10, 1},
                             {1, 15, 1}, {14, 2, 1}};
  // Indexed by packet loss, with entries that only fall: the more loss, the less prediction gain
  // is needed for a higher scale index. The last entry is 0, which the sigmoid always exceeds, so
  // a loss of 10 or more gives index 2 in a first frame.
  static const float kThr[11] = {0.95f, 0.8f, 0.5f, 0.4f, 0.3f, 0.2f, 0.15f, 0.1f, 0.08f, 0.075f, 0.0f};
  for (const ScaleCase& c : cases) {
    // The state is cleared for each case, which lets the float rule below treat the previous gain
    // as 0.
    int hp = 0, prev = 0, index = -1, scale = -1;
    const int g_Q7 = static_cast<int>(std::lround(c.gainDb * 128));
    RUVA_LTP_scale_ctrl_FIX(&hp, &prev, g_Q7, c.first, c.loss, 1, &index, &scale);
    // The float rule from the same state (previous gain 0).
    const double hpF = std::fmax(c.gainDb, 0.0);
    // A sigmoid centred on 6 dB. For 12 dB the exponent is -0.5 * (6 + 6 - 6) = -3, so g is 0.953,
    // just above the 0.95 threshold for no loss, and the index is 2. For 5 dB g is 0.378, below
    // both 0.95 and 0.8, and the index is 0.
    const double g = 1 / (1 + std::exp(-0.5 * (0.5 * c.gainDb + 0.5 * hpF - 6)));
    int expect = 0;
    // Later frames keep index 0 whatever the gain; the 20 dB case with first = 0 covers this.
    if (c.first) {
      const int r = c.loss;
      if (g > kThr[r < 10 ? r : 10]) {
        expect = 2;
      } else if (g > kThr[r + 1 < 10 ? r + 1 : 10]) {
        expect = 1;
      }
    }
    EXPECT_EQ(index, expect) << c.gainDb << " dB, loss " << c.loss;
    EXPECT_EQ(scale, SKP_Silk_LTPScales_table_Q14[index]);
    // The two state values are what the next call starts from: the gain just seen, and a filtered
    // gain that from a zero state equals a positive gain and is 0 otherwise.
    EXPECT_EQ(prev, g_Q7);
    EXPECT_EQ(hp, g_Q7 > 0 ? g_Q7 : 0);
  }
}

// ---- short-term prediction ------------------------------------------------------

std::vector<double> FilterOf(const std::vector<double>& nlsf) {
  // Prediction coefficients from normalised LSFs via the shared fixed-point path.
  const int d = static_cast<int>(nlsf.size());
  // Q15 frequencies, where 32768 is the Nyquist frequency. The array holds 16 values, so the order
  // must not exceed that. Returning the rounded Q12 coefficients as doubles means the test signal
  // is made with exactly the filter that the conversion yields.
  int32_t q[16] = {0};
  for (int i = 0; i < d; i++) q[i] = static_cast<int32_t>(std::lround(nlsf[static_cast<size_t>(i)] * 32768));
  int16_t a[16];
  SKP_Silk_NLSF2A_stable(a, q, d);
  std::vector<double> out(static_cast<size_t>(d));
  for (int i = 0; i < d; i++) out[static_cast<size_t>(i)] = a[i] / 4096.0;
  return out;
}

// Chunks of (subframe + order) samples: each subframe with its history.
std::vector<int16_t> Chunks(const std::vector<int16_t>& x, int start, int sf, int order) {
  std::vector<int16_t> out;
  // Neighbouring chunks overlap in the source: with sf 80 and order 16, chunk k starts at start +
  // 80k - 16 and is 96 samples long, so the last 16 samples of one subframe are copied again as
  // history of the next. start must be at least order.
  for (int k = 0; k < 4; k++)
    for (int i = 0; i < sf + order; i++) out.push_back(x[static_cast<size_t>(start + k * sf - order + i)]);
  return out;
}

class RuvaFindLpcTest : public ::testing::TestWithParam<int> {};

TEST_P(RuvaFindLpcTest, NlsfsOfAnArProcessMatchTheFloatConversionOfItsFilter) {
  const int d = GetParam();
  // Order 10 goes with 5 ms subframes at 8 kHz, order 16 with 5 ms at 16 kHz.
  const int sf = d == 10 ? 40 : 80;
  std::vector<double> nl(static_cast<size_t>(d));
  // Evenly spaced frequencies with a ripple. Neighbours move by at most about 0.03 relative to
  // each other, less than the 1/17 spacing at order 16, so the list stays ascending as the
  // conversion to a filter needs.
  for (int i = 0; i < d; i++) nl[static_cast<size_t>(i)] = (i + 1.0) / (d + 1) + 0.02 * std::sin(1.7 * i);
  const std::vector<double> a = FilterOf(nl);
  const std::vector<int16_t> x = ArProcess(a, 4 * sf + 4 * d + 2000, 300, 11u + d);
  const std::vector<int16_t> in = Chunks(x, 2000, sf, d);
  int32_t nlsf[16], prev[16] = {0};
  int interp = -1;
  RUVA_find_LPC_FIX(nlsf, &interp, prev, 0, d, in.data(), sf + d);
  // 4 means no interpolation with the previous frame. It is required here because the fourth
  // argument, 0, turns the search off, which also makes the zero prev harmless.
  EXPECT_EQ(interp, 4);
  // The float conversion of the process's own filter.
  float af[16], nf[16];
  for (int i = 0; i < d; i++) af[i] = static_cast<float>(a[static_cast<size_t>(i)]);
  SKP_Silk_A2NLSF_FLP(nf, af, d);
  for (int i = 0; i < d; i++) {
    // The tolerance is wide because the routine estimates the spectrum from just four subframes of
    // a random process, while nf comes from the true filter.
    EXPECT_NEAR(nlsf[i] / 32768.0, nf[i], 0.02) << i;
    if (i > 0) {
      EXPECT_GT(nlsf[i], nlsf[i - 1]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, RuvaFindLpcTest, ::testing::Values(10, 16));

TEST(RuvaFindLpcInterpolationTest, ChangingSpectrumInterpolatesAndSilenceStaysOrdered) {
  const int d = 16, sf = 80;
  std::vector<double> n1(d), n2(d);
  for (int i = 0; i < d; i++) {
    n1[static_cast<size_t>(i)] = (i + 1.0) / (d + 1) - 0.015 * std::cos(0.9 * i);
    n2[static_cast<size_t>(i)] = (i + 1.0) / (d + 1) + 0.02 * std::sin(1.3 * i);
  }
  // First half from the previous frame's filter, second half from a new one.
  std::vector<int16_t> x1 = ArProcess(FilterOf(n1), 3000, 300, 5), x2 = ArProcess(FilterOf(n2), 3000, 300, 6);
  // Chunks reads from 2000 on, so subframes 0 and 1 come from x1 and subframes 2 and 3 from x2.
  // The join falls at 2000 + 2 * sf; only the history of subframe 2 still belongs to x1.
  std::vector<int16_t> x(x1.begin(), x1.begin() + 2000 + 2 * sf);
  x.insert(x.end(), x2.begin() + 1000, x2.begin() + 1000 + 2 * sf + 100);
  const std::vector<int16_t> in = Chunks(x, 2000, sf, d);
  int32_t prev[16], nlsf[16];
  // prev is the spectrum that produced the first half, so blending toward it fits that half better
  // than the new spectrum alone and gives the search a reason to choose a factor below 4.
  for (int i = 0; i < d; i++) prev[i] = static_cast<int32_t>(std::lround(n1[static_cast<size_t>(i)] * 32768));
  int interp = -1;
  RUVA_find_LPC_FIX(nlsf, &interp, prev, 1, d, in.data(), sf + d);
  EXPECT_LT(interp, 4);
  // The same input with the search switched off must return 4, which shows that the factor above
  // came from the search.
  RUVA_find_LPC_FIX(nlsf, &interp, prev, 0, d, in.data(), sf + d);
  EXPECT_EQ(interp, 4);
  // Silent and full-scale input: ordered NLSFs inside (0, 32768).
  for (const int16_t level : {int16_t(0), int16_t(32767)}) {
    std::vector<int16_t> s(4 * (sf + d));
    for (size_t i = 0; i < s.size(); i++) s[i] = level == 0 ? 0 : ((i / 7) % 2 ? level : -32768);
    RUVA_find_LPC_FIX(nlsf, &interp, prev, 1, d, s.data(), sf + d);
    for (int i = 0; i < d; i++) {
      EXPECT_GT(nlsf[i], 0);
      EXPECT_LT(nlsf[i], 32768);
      if (i > 0) {
        EXPECT_GE(nlsf[i], nlsf[i - 1]);  // ordered; the quantiser spaces them
      }
    }
  }
}

TEST(RuvaProcessNlsfsTest, QuantisesCloseAndBuildsBothHalves) {
  for (const int fs : {8, 16}) {
    const int d = fs == 8 ? 10 : 16;
    int32_t nlsf[16], in[16], prev[16];
    for (int i = 0; i < d; i++) {
      // in keeps the unquantised target because the call overwrites nlsf with the quantised
      // values; the loop below restores nlsf for each interpolation factor.
      in[i] = nlsf[i] = static_cast<int32_t>((i + 1) * 32768.0 / (d + 1) + 300 * std::sin(i));
      prev[i] = static_cast<int32_t>((i + 1) * 32768.0 / (d + 1));
    }
    for (const int interp : {4, 2}) {
      for (int i = 0; i < d; i++) nlsf[i] = in[i];
      int indices[10];
      int16_t pred[2][16];
      RUVA_process_NLSFs_FIX(indices, pred, nlsf, prev, interp, 0, 200, 0, 0, 16, fs, d);
      int32_t dec[16];
      // Decodes the indices as a receiver would. The comparisons below are exact, not approximate:
      // encoder and decoder must hold the same NLSFs and the same second-half filter, or their
      // predictions drift apart.
      SKP_Silk_NLSF_MSVQ_decode(dec, SKP_Silk_NLSF_codebook(fs, 0), indices, d);
      int16_t a[16];
      SKP_Silk_NLSF2A_stable(a, dec, d);
      double err = 0;
      for (int i = 0; i < d; i++) {
        EXPECT_EQ(nlsf[i], dec[i]);
        EXPECT_EQ(pred[1][i], a[i]);
        err += std::fabs(double(dec[i]) - in[i]);
      }
      // The mean error allowed per coefficient is 600 of 32768, about 1.8 percent of the frequency
      // range.
      EXPECT_LT(err / d, 600) << "fs " << fs;  // a close codebook match
      int32_t half[16];
      // The factor counts quarters of the way from prev to the new NLSFs: 2 lands midway. At 4 the
      // first half uses the second half's filter, so pred[0] is compared with pred[1] directly.
      SKP_Silk_interpolate(half, prev, dec, interp, d);
      SKP_Silk_NLSF2A_stable(a, half, d);
      for (int i = 0; i < d; i++) EXPECT_EQ(pred[0][i], interp == 4 ? pred[1][i] : a[i]);
    }
  }
}

// ---- residual energy and gains ---------------------------------------------------

TEST(RuvaResidualEnergyTest, MatchesTheDirectSumTimesGainSquared) {
  const int d = 16, sf = 80;
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> u(-20000, 20000);
  std::vector<int16_t> x(4 * (sf + d));
  for (auto& v : x) v = static_cast<int16_t>(u(rng));
  int16_t pred[2][16] = {};
  // Two different one-tap filters, 2000 / 4096 = 0.488 on the last sample and -0.366 on the one
  // before it, so swapping the halves would change the energies.
  pred[0][0] = 2000;
  pred[1][1] = -1500;
  // Gains of 1, 3, 1/4 and 1000 in Q16. Squared, they spread the energies over more than seven
  // decades.
  const int32_t gains[4] = {65536, 3 * 65536, 65536 / 4, 1000 * 65536};
  int32_t nrg[4] = {0, 0, 0, 0};
  int q[4] = {0, 0, 0, 0};
  RUVA_residual_energy_FIX(nrg, q, x.data(), pred, gains, sf, d);
  for (int k = 0; k < 4; k++) {
    double e = 0;
    const int16_t* c = &x[static_cast<size_t>(k * (sf + d))];
    for (int n = d; n < d + sf; n++) {
      double p = 0;
      // k >> 1 maps subframes 0 and 1 to the first filter and 2 and 3 to the second.
      for (int j = 0; j < d; j++) p += pred[k >> 1][j] / 4096.0 * c[n - 1 - j];
      // The residual is rounded and limited to 16 bits before squaring, as a fixed-point residual
      // is. With samples up to 20000 it peaks near 29766, so the limit is not reached here.
      const double r = std::fmax(-32768.0, std::fmin(32767.0, std::round(c[n] - p)));
      e += r * r;
    }
    e *= std::pow(gains[k] / 65536.0, 2);
    // The energy is nrg * 2^-q. These energies exceed 2^31 even at unit gain, so q has to go
    // negative to fit them in 32 bits. The check is relative because the four results differ so
    // much in size.
    EXPECT_NEAR(std::ldexp(double(nrg[k]), -q[k]) / e, 1.0, 1e-3) << k;
    EXPECT_GT(nrg[k], 0);
  }
}

TEST(RuvaProcessGainsTest, GainsFollowTheFloatFormulaAndLambdaItsWeights) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> ug(2, 3000), ur(1e3, 1e9), us(5, 30), uc(0, 25);
  for (int t = 0; t < 200; t++) {
    const int sigtype = t & 1;
    const double snr = us(rng), codGain = uc(rng);
    int32_t g_Q16[4], resNrg[4];
    int resQ[4];
    double gf[4];
    for (int k = 0; k < 4; k++) {
      gf[k] = ug(rng);
      g_Q16[k] = static_cast<int32_t>(gf[k] * 65536);
      const double e = ur(rng);
      // Energies reach 1e9, so even at Q1 the mantissa is at most 2e9 and still fits in int32_t.
      resQ[k] = (t % 3) - 1;  // Q -1, 0, 1
      resNrg[k] = static_cast<int32_t>(std::ldexp(e, resQ[k]));
    }
    // The float step on the same values.
    int32_t fl_Q16[4];
    for (int k = 0; k < 4; k++) {
      double g = gf[k];
      // Voiced frames lose up to half their gain as the coding gain rises: at 12 dB the factor is
      // 1 - 0.5 / 2 = 0.75.
      if (sigtype == 0) g *= 1 - 0.5 / (1 + std::exp(-0.25 * (codGain - 12)));
      // Recovered from the rounded integer rather than the original e, so both computations see
      // the same energy.
      const double e = std::ldexp(double(resNrg[k]), -resQ[k]);
      // Adds the residual energy per sample, scaled by the SNR: the factor is 1 at 21 dB and falls
      // as the SNR rises. The limit of 32767 keeps the Q16 value below 2^31.
      g = std::fmin(std::sqrt(g * g + e * std::exp2(0.33 * (21 - snr)) / 80), 32767);
      fl_Q16[k] = static_cast<int32_t>(g * 65536);
    }
    // Starts from the same previous index as the fixed-point call, since the quantiser works
    // relative to it and a different start could change the indices.
    int flInd[4], flPrev = 10;
    SKP_Silk_gains_quant(flInd, fl_Q16, &flPrev, 0);
    int ind[4], prev = 10, offset = 1, lambda = 0;
    const int act = 200, iq = 12000, cq = 8000;
    RUVA_process_gains_FIX(g_Q16, ind, &prev, 0, sigtype, static_cast<int>(codGain * 128), resNrg, resQ,
                           static_cast<int>(snr * 128), 80, 0, act, iq, cq, 2, &offset, &lambda);
    // One step of difference is allowed because a tiny error near a decision boundary moves the
    // index.
    for (int k = 0; k < 4; k++) EXPECT_NEAR(ind[k], flInd[k], 1) << t << " " << k;
    if (sigtype == 0) {
      // 128 is 1 dB in Q7: voiced frames with more coding gain than that take offset type 0.
      EXPECT_EQ(offset, codGain * 128 > 128 ? 0 : 1);
    }
    // Without the last term the sum is 1.2 - 0.1 - 0.234 - 0.146 - 0.049 = 0.67. The last term
    // uses the offset type the call returned, so a mismatch between offset and lambda also fails
    // here.
    const double lf = 1.2 - 0.05 * 2 - 0.3 * act / 256.0 - 0.2 * iq / 16384.0 - 0.1 * cq / 16384.0 +
                      1.5 * SKP_Silk_Quantization_Offsets_Q10[sigtype][offset] / 1024.0;
    EXPECT_NEAR(lambda / 1024.0, lf, 3.0 / 1024);
  }
}

TEST(RuvaProcessGainsTest, ExtremesStayPositiveAndBounded) {
  // With Q -20 the energy is about 2^51, far beyond 32 bits, and it is added to a gain already at
  // the int32_t maximum.
  const int32_t hugeNrg[4] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
  const int negQ[4] = {-20, -20, -20, -20};
  int32_t g[4] = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
  int ind[4], prev = 0, offset = 0, lambda = 0;
  RUVA_process_gains_FIX(g, ind, &prev, 0, 0, 4000, hugeNrg, negQ, -1000, 80, 32767, 256, 16384, 16384, 4, &offset,
                         &lambda);
  for (int k = 0; k < 4; k++) {
    EXPECT_GT(g[k], 0);
    EXPECT_GE(ind[k], 0);
    EXPECT_LE(ind[k], 63);
  }
  const int32_t zeroNrg[4] = {0, 0, 0, 0};
  const int q[4] = {10, 10, 10, 10};
  int32_t one[4] = {1, 1, 1, 1};
  // The opposite extreme: the smallest positive gain and no residual energy. prev is not reset, so
  // the index quantiser starts from where the loud call left it.
  RUVA_process_gains_FIX(one, ind, &prev, 0, 1, 0, zeroNrg, q, 5000, 40, -32768, 0, 0, 0, 1, &offset, &lambda);
  for (int k = 0; k < 4; k++) {
    EXPECT_GE(one[k], 1);
    EXPECT_GE(ind[k], 0);
  }
}

}  // namespace

// ---- noise shaping analysis --------------------------------------------------

namespace shape_test {

// One configuration of the comparison. The analysis window is 5 ms plus the look-ahead on both
// sides, so 3 ms gives 11 ms and 5 ms gives 15 ms.
struct ShapeCase {
  int fs_kHz;
  int order;
  int warp;        // 0 or 1 (983 x kHz)
  int complexity;  // 0 takes no low-rate widening
  int sigtype;
  int laShape_ms;
};

// A speech-like frame: a resonant filter driven by pitch pulses (voiced) or
// noise (unvoiced), with history and look-ahead around it.
std::vector<int16_t> ShapeSignal(int fs, int voiced, double level, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0, 1);
  // 50 ms in total: 20 ms of history, the 20 ms frame and 10 ms after it, more than the longest
  // look-ahead of 5 ms.
  const int n = 40 * fs + 10 * fs;
  std::vector<int16_t> x(static_cast<size_t>(n));
  double y1 = 0, y2 = 0, z1 = 0, z2 = 0;
  // Resonances at 500 Hz and 1500 Hz. The filters below have pole radii 0.95 and 0.9, hence the
  // squares 0.9025 and 0.81; both are below 1, so the signal stays bounded.
  const double w1 = 2 * kPi * 0.5 / fs, w2 = 2 * kPi * 1.5 / fs;
  for (int i = 0; i < n; i++) {
    // Voiced pulses come every 8 ms, which matches the pitch lag that the test hands to both
    // analyses.
    const double e = voiced ? (i % (8 * fs) == 0 ? 30.0 : 0.0) + 0.3 * g(rng) : g(rng);
    const double y = e + 2 * 0.95 * std::cos(w1) * y1 - 0.9025 * y2;
    y2 = y1;
    y1 = y;
    const double z = y + 2 * 0.9 * std::cos(w2) * z1 - 0.81 * z2;
    z2 = z1;
    z1 = z;
    x[static_cast<size_t>(i)] = Sat(level * z);
  }
  return x;
}

class RuvaNoiseShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(RuvaNoiseShapeTest, FollowsTheFloatAnalysisOnTheSameFrame) {
  const ShapeCase c = GetParam();
  const int fs = c.fs_kHz, L = 20 * fs, sf = 5 * fs;
  // Levels two decades apart exercise the scaling of the fixed-point code, where quiet input
  // leaves the fewest significant bits.
  for (const double level : {30.0, 300.0, 3000.0}) {
    const std::vector<int16_t> x16 = ShapeSignal(fs, c.sigtype == 0, level, 40u + fs + c.order);
    const int frame0 = 20 * fs;  // the frame starts after 20 ms of history
    std::vector<int16_t> res(static_cast<size_t>(L));
    for (int i = 0; i < L; i++) res[static_cast<size_t>(i)] = x16[static_cast<size_t>(frame0 + i)] / 4;

    // The float analysis on the same frame.
    static SKP_Silk_encoder_state st;
    // The state is static, so it must be cleared for each level; otherwise smoothed values from
    // the last one would enter the float result while S below starts at zero.
    std::memset(&st, 0, sizeof(st));
    st.fs_kHz = fs;
    st.subfr_length = sf;
    st.shapingLPCOrder = c.order;
    st.la_shape = c.laShape_ms * fs;
    st.shapeWinLength = 5 * fs + 2 * st.la_shape;
    st.warping_Q16 = c.warp ? 983 * fs : 0;
    st.Complexity = c.complexity;
    st.noLowRateExpansionAtComplexity0 = 1;
    st.SNR_dB = 18.5f;
    st.BufferedInChannel_ms = 10;
    st.speech_activity = 0.8f;
    st.input_quality_bands[0] = 0.7f;
    st.input_quality_bands[1] = 0.6f;
    st.input_tilt = -0.2f;
    st.LTPCorr = 0.8f;
    std::vector<float> xf(x16.begin(), x16.end());
    std::vector<float> rf(res.begin(), res.end());
    SKP_Silk_encoder_control ctrl;
    std::memset(&ctrl, 0, sizeof(ctrl));
    ctrl.idx.sigtype = c.sigtype;
    ctrl.predGain = 40.0f;
    for (int k = 0; k < 4; k++) ctrl.pitchL[k] = c.sigtype == 0 ? 8 * fs : 0;
    // Both analyses get a pointer into the middle of the signal, so history lies at negative
    // offsets and the look-ahead after the frame.
    SKP_Silk_noise_shape_analysis_FLP(&st, &ctrl, rf.data(), xf.data() + frame0);

    RUVA_ShapeState S = {};
    RUVA_ShapeOutput out;
    RUVA_ShapeInput in = {};
    in.fs_kHz = fs;
    in.shapingLPCOrder = c.order;
    in.subfr_length = sf;
    in.shapeWinLength = st.shapeWinLength;
    in.warping_Q16 = st.warping_Q16;
    // The fixed-point input takes one flag for what the float state expresses with a complexity
    // and a separate switch.
    in.noLowRateExpansion = c.complexity == 0;
    in.sigtype = c.sigtype;
    for (int k = 0; k < 4; k++) in.pitchL[k] = ctrl.pitchL[k];
    in.predGain_Q16 = 40 * 65536;
    // From here on the float settings are repeated as integers: 26214 / 32768 is 0.8, 22938 /
    // 32768 is 0.7. Speech activity is the coarsest, 205 / 256 = 0.8008 for 0.8, and this
    // difference is part of what the tolerances must absorb.
    in.LTPCorr_Q15 = 26214;
    in.SNR_dB_Q7 = static_cast<int32_t>(18.5 * 128);
    in.BufferedInChannel_ms = 10;
    in.speech_activity_Q8 = 205;
    in.input_quality_bands_Q15[0] = 22938;
    in.input_quality_bands_Q15[1] = 19661;
    in.input_tilt_Q15 = -6554;
    RUVA_noise_shape_analysis_FIX(&S, &out, &in, res.data(), x16.data() + frame0);

    const std::string what = "fs " + std::to_string(fs) + " order " + std::to_string(c.order) + " level " +
                             std::to_string(level);
    EXPECT_NEAR(out.current_SNR_dB_Q7 / 128.0, ctrl.current_SNR_dB, 0.02) << what;
    EXPECT_NEAR(out.coding_quality_Q14 / 16384.0, ctrl.coding_quality, 0.002) << what;
    EXPECT_NEAR(out.input_quality_Q14 / 16384.0, ctrl.input_quality, 0.001) << what;
    EXPECT_NEAR(out.sparseness_Q8 / 256.0, ctrl.sparseness, 0.02) << what;
    for (int k = 0; k < 4; k++) {
      // Compared as log2 so the error is relative: 0.05 is about 3.5 percent, or 0.3 dB, at any
      // level.
      EXPECT_NEAR(std::log2(out.Gains_Q16[k] / 65536.0), std::log2(ctrl.Gains[k]), 0.05) << what << " k " << k;
      EXPECT_NEAR(out.GainsPre_Q14[k] / 16384.0, ctrl.GainsPre[k], 0.01) << what;
      EXPECT_NEAR(out.LF_MA_Q14[k] / 16384.0, ctrl.LF_MA_shp[k], 0.001) << what;
      EXPECT_NEAR(out.LF_AR_Q14[k] / 16384.0, ctrl.LF_AR_shp[k], 0.001) << what;
      EXPECT_NEAR(out.Tilt_Q14[k] / 16384.0, ctrl.Tilt[k], 0.001) << what;
      EXPECT_NEAR(out.HarmBoost_Q14[k] / 16384.0, ctrl.HarmBoost[k], 0.001) << what;
      EXPECT_NEAR(out.HarmShapeGain_Q14[k] / 16384.0, ctrl.HarmShapeGain[k], 0.001) << what;
      // The filters: coefficients close, and their responses within a
      // fraction of a dB (high orders on quiet, strongly resonant frames
      // are ill-conditioned, so single coefficients may move more).
      double fixA[2][16], fltA[2][16];
      for (int i = 0; i < 16; i++) {
        // Filters are stored 16 entries apart whatever the order. Entries past the order are set
        // to zero here so that they play no part in the comparison.
        fixA[0][i] = i < c.order ? out.AR2_Q13[k * 16 + i] / 8192.0 : 0;
        fixA[1][i] = i < c.order ? out.AR1_Q13[k * 16 + i] / 8192.0 : 0;
        fltA[0][i] = i < c.order ? ctrl.AR2[k * 16 + i] : 0;
        fltA[1][i] = i < c.order ? ctrl.AR1[k * 16 + i] : 0;
        EXPECT_NEAR(fixA[0][i], fltA[0][i], 0.04) << what << " k " << k << " i " << i;
        EXPECT_NEAR(fixA[1][i], fltA[1][i], 0.04) << what << " k " << k << " i " << i;
      }
      for (int f = 0; f < 2; f++) {
        double sum = 0, worst = 0;
        for (int j = 0; j < 64; j++) {
          // 64 frequencies at the centres of equal bands, which avoids 0 and the Nyquist frequency
          // themselves.
          const double w = kPi * (j + 0.5) / 64;
          double re[2] = {1, 1}, im[2] = {0, 0};
          for (int i = 0; i < c.order; i++) {
            // Evaluates 1 - sum a[i] * e^(-jw(i + 1)) for both filters; the minus sign turns into
            // a plus in the imaginary part.
            re[0] -= fixA[f][i] * std::cos(w * (i + 1));
            im[0] += fixA[f][i] * std::sin(w * (i + 1));
            re[1] -= fltA[f][i] * std::cos(w * (i + 1));
            im[1] += fltA[f][i] * std::sin(w * (i + 1));
          }
          const double d = std::fabs(10 * std::log10((re[0] * re[0] + im[0] * im[0]) / (re[1] * re[1] + im[1] * im[1])));
          sum += d;
          worst = std::fmax(worst, d);
        }
        EXPECT_LT(sum / 64, 0.3) << what << " k " << k << " filter " << f;
        EXPECT_LT(worst, 1.5) << what << " k " << k << " filter " << f;
      }
    }
    // The two sparseness values may differ by 0.02, so close to 0.75 the offset types may
    // legitimately differ. Outside that band they must match.
    if (std::fabs(ctrl.sparseness - 0.75f) > 0.03f) {
      EXPECT_EQ(out.QuantOffsetType, ctrl.idx.QuantOffsetType) << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Configurations, RuvaNoiseShapeTest,
                         ::testing::Values(ShapeCase{8, 8, 0, 0, 0, 3}, ShapeCase{8, 8, 1, 0, 1, 3},
                                           ShapeCase{8, 12, 1, 1, 0, 5}, ShapeCase{16, 8, 0, 0, 1, 3},
                                           ShapeCase{16, 8, 1, 0, 0, 3}, ShapeCase{16, 12, 1, 1, 1, 5},
                                           ShapeCase{16, 16, 1, 2, 0, 5}, ShapeCase{16, 16, 1, 2, 1, 5}));

TEST(RuvaNoiseShapeEdgeTest, SilentAndFullScaleFramesStayBounded) {
  for (const int level : {0, 1}) {
    const int fs = 16, L = 320;
    std::vector<int16_t> x(static_cast<size_t>(50 * fs));
    // The square wave flips every 5 samples, so its period is 10.
    for (size_t i = 0; i < x.size(); i++) x[i] = level == 0 ? 0 : ((i / 5) % 2 ? 32767 : -32768);
    std::vector<int16_t> res(x.begin() + 320, x.begin() + 320 + L);
    RUVA_ShapeState S = {};
    RUVA_ShapeOutput out;
    RUVA_ShapeInput in = {};
    in.fs_kHz = fs;
    in.shapingLPCOrder = 16;
    in.subfr_length = 80;
    in.shapeWinLength = 5 * fs + 10 * fs;
    in.warping_Q16 = 983 * fs;
    in.sigtype = 1;
    in.predGain_Q16 = INT32_MAX;
    in.SNR_dB_Q7 = 40 * 128;
    in.speech_activity_Q8 = 256;
    in.input_quality_bands_Q15[0] = in.input_quality_bands_Q15[1] = 32767;
    in.input_tilt_Q15 = -32768;
    // The same state S goes through three calls, so the smoothed values are also checked once they
    // have built up.
    for (int f = 0; f < 3; f++) {
      RUVA_noise_shape_analysis_FIX(&S, &out, &in, res.data(), x.data() + 320);
      for (int k = 0; k < 4; k++) {
        EXPECT_GT(out.Gains_Q16[k], 0);
        EXPECT_GT(out.GainsPre_Q14[k], 0);
        for (int i = 0; i < 16; i++) {
          // std::abs turns -32768 into 32768, so this bound rejects that value as well and the
          // range is symmetric.
          EXPECT_LE(std::abs(out.AR2_Q13[k * 16 + i]), 32767);
          EXPECT_LE(std::abs(out.AR1_Q13[k * 16 + i]), 32767);
        }
      }
    }
  }
}

}  // namespace shape_test

// ---- prefilter ------------------------------------------------------------------

namespace prefilter_test {

// The fixed-point prefilter against the SILK encoder's float prefilter on
// the same frames and parameters (parameters exactly representable in both),
// frame after frame so that the states carry over.
TEST(RuvaPrefilterTest, FollowsTheFloatPrefilterOverFrames) {
  for (const int fs : {8, 16}) {
    const int L = 20 * fs, sf = 5 * fs;
    static SKP_Silk_encoder_state st;
    std::memset(&st, 0, sizeof(st));
    st.subfr_length = sf;
    st.shapingLPCOrder = 16;
    st.warping_Q16 = 983 * fs;
    // The previous lag is set by hand because the memset leaves it at 0. The fixed-point state
    // gets its start from RUVA_prefilter_reset, and the two have to begin alike.
    st.sPrefilt.lagPrev = 100;
    RUVA_PrefilterState P;
    RUVA_prefilter_reset(&P);
    std::mt19937 rng(77u + fs);
    std::normal_distribution<double> g(0, 1);
    double maxDiff = 0, energy = 0, diffEnergy = 0;
    // One extra element in front holds the last sample of the previous frame, because both
    // prefilters are called with x + 1 and may look one sample back.
    std::vector<int16_t> x(static_cast<size_t>(L + 1), 0);
    for (int f = 0; f < 12; f++) {
      // Input: a resonance driven by pulses (voiced frames) or noise.
      const int voiced = f % 3 != 2;
      // Static, so the resonance runs on across frames instead of restarting at each boundary.
      static double y1 = 0, y2 = 0;
      x[0] = x[static_cast<size_t>(L)];
      for (int i = 1; i <= L; i++) {
        // f * L + i counts samples over all frames, which keeps the 7 ms pulse spacing intact
        // across frame boundaries.
        const double e = voiced ? ((f * L + i) % (7 * fs) == 0 ? 4000.0 : 0.0) + 30 * g(rng) : 600 * g(rng);
        const double y = e + 1.6 * y1 - 0.8 * y2;
        y2 = y1;
        y1 = y;
        x[static_cast<size_t>(i)] = Sat(y);
      }
      SKP_Silk_encoder_control ctrl;
      std::memset(&ctrl, 0, sizeof(ctrl));
      ctrl.idx.sigtype = voiced ? 0 : 1;
      RUVA_PrefilterParams p;
      p.subfr_length = sf;
      p.shapingLPCOrder = 16;
      p.warping_Q16 = st.warping_Q16;
      p.sigtype = ctrl.idx.sigtype;
      int16_t ar1[64] = {0};
      for (int k = 0; k < 4; k++) {
        // The lag grows by one sample per subframe, 56 to 59 at 8 kHz, so lag changes inside a
        // frame are covered too.
        p.pitchL[k] = voiced ? 7 * fs + k : 0;
        ctrl.pitchL[k] = p.pitchL[k];
        for (int i = 0; i < 16; i++) {
          // Rounded to Q13 first, and the float filter is then derived from the integers, so both
          // sides use identical coefficients. The first is 8192 * 0.9 * -0.6 * 1.5, rounded to
          // -6636.
          ar1[k * 16 + i] = static_cast<int16_t>(std::lround(8192 * 0.9 * std::pow(-0.6, i + 1) * (i < 4 ? 1.5 : 0.3)));
          ctrl.AR1[k * 16 + i] = ar1[k * 16 + i] / 8192.0f;
        }
        p.GainsPre_Q14[k] = 13000 + 500 * k;
        p.HarmBoost_Q14[k] = 1600;
        p.HarmShapeGain_Q14[k] = voiced ? 6000 : 0;
        p.Tilt_Q14[k] = -5000;
        p.LF_MA_Q14[k] = -15000;
        p.LF_AR_Q14[k] = 14000;
        ctrl.GainsPre[k] = p.GainsPre_Q14[k] / 16384.0f;
        ctrl.HarmBoost[k] = p.HarmBoost_Q14[k] / 16384.0f;
        ctrl.HarmShapeGain[k] = p.HarmShapeGain_Q14[k] / 16384.0f;
        ctrl.Tilt[k] = p.Tilt_Q14[k] / 16384.0f;
        ctrl.LF_MA_shp[k] = p.LF_MA_Q14[k] / 16384.0f;
        ctrl.LF_AR_shp[k] = p.LF_AR_Q14[k] / 16384.0f;
      }
      p.AR1_Q13 = ar1;
      p.coding_quality_Q14 = 9830;  // 0.6: the fixed input tilt is 0.11
      ctrl.coding_quality = p.coding_quality_Q14 / 16384.0f;
      std::vector<int16_t> w(static_cast<size_t>(L));
      RUVA_prefilter_FIX(&P, w.data(), x.data() + 1, &p);
      std::vector<float> xf(x.begin(), x.end()), wf(static_cast<size_t>(L));
      SKP_Silk_prefilter_FLP(&st, &ctrl, wf.data(), xf.data() + 1);
      for (int i = 0; i < L; i++) {
        // The float output is rounded before comparing, so the difference counts whole output
        // steps.
        const double d = w[static_cast<size_t>(i)] - std::nearbyint(wf[static_cast<size_t>(i)]);
        maxDiff = std::fmax(maxDiff, std::fabs(d));
        energy += double(wf[static_cast<size_t>(i)]) * wf[static_cast<size_t>(i)];
        diffEnergy += d * d;
      }
    }
    EXPECT_LE(maxDiff, 3.0) << "fs " << fs;
    // The error must also be 60 dB down, a millionth of the energy, which catches a steady small
    // error that the peak limit would let through. The tiny constant avoids a division by zero
    // when the outputs agree exactly.
    EXPECT_GT(10 * std::log10(energy / (diffEnergy + 1e-9)), 60.0) << "fs " << fs;
  }
}

TEST(RuvaPrefilterTest, FullScaleInputSaturatesWithoutOverflow) {
  const int fs = 16, L = 320, sf = 80;
  RUVA_PrefilterState P;
  RUVA_prefilter_reset(&P);
  std::vector<int16_t> x(static_cast<size_t>(L + 1));
  for (size_t i = 0; i < x.size(); i++) x[i] = (i / 3) % 2 ? 32767 : -32768;
  RUVA_PrefilterParams p;
  p.subfr_length = sf;
  p.shapingLPCOrder = 16;
  p.warping_Q16 = 983 * fs;
  p.sigtype = 0;
  p.coding_quality_Q14 = 16384;
  int16_t ar1[64];
  for (int i = 0; i < 64; i++) ar1[i] = (i % 2) ? 32767 : -32768;
  for (int k = 0; k < 4; k++) {
    p.pitchL[k] = 2 * fs;
    p.GainsPre_Q14[k] = 32767;
    p.HarmBoost_Q14[k] = 0;
    p.HarmShapeGain_Q14[k] = 32767;
    p.Tilt_Q14[k] = -32768;
    p.LF_MA_Q14[k] = -32768;
    p.LF_AR_Q14[k] = 32767;
  }
  p.AR1_Q13 = ar1;
  std::vector<int16_t> w(static_cast<size_t>(L));
  // The state carries over while the same frame repeats 50 times, giving the unstable filter time
  // to grow to the limits.
  for (int f = 0; f < 50; f++) RUVA_prefilter_FIX(&P, w.data(), x.data() + 1, &p);
  int saturated = 0;
  for (int16_t v : w) saturated += v == 32767 || v == -32768;
  EXPECT_GT(saturated, 0);  // unstable settings saturate; nothing wraps or faults
  // The state must end with the pitch lag of the last subframe, ready for the next frame.
  EXPECT_EQ(P.lagPrev, 2 * fs);
}

}  // namespace prefilter_test
