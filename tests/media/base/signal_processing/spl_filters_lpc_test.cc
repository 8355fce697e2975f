// Filters, the quadrature mirror filter bank, correlation and linear
// prediction of the fixed-point signal processing library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "media/base/signal_processing/signal_processing.h"

namespace {

// Checks each filter, band split, correlation and predictor against a model written out in wide
// integers or in double. Integer models must match to the bit, including rounding and saturation,
// while double models get a tolerance. Filters and band splits carry state from block to block, so
// the tests keep the state arrays outside their loops and feed the blocks in order. The prediction
// tests form a chain: shaped noise gives an autocorrelation, a double Levinson recursion gives the
// reference, and the fixed-point conversions are compared with it.
const double kSplFiltersLpcPi = 3.14159265358979323846;

// Takes 64 bits so that the models can form the exact sum and clip it once, at the end.
int16_t Sat16(int64_t v) {
  return (int16_t)std::max<int64_t>(-32768, std::min<int64_t>(32767, v));
}

// ------------------------------------------------------------------ filters

TEST(SplFilters, MovingAverageFollowsTheFormulaAndSaturates) {
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> d(-32768, 32767);
  const int taps = 6, n = 80;
  // The filter reads taps - 1 = 5 samples in front of its input pointer, so the buffer starts with
  // that much history.
  std::vector<int16_t> buf(taps - 1 + n);
  for (int16_t& v : buf) v = (int16_t)d(rng);
  std::vector<int16_t> b(taps);
  // Dividing by 4 limits a coefficient to 8192. Six products of at most 8192 * 32768 add up to
  // about 1.61e9, which still fits in 32 bits.
  for (int16_t& v : b) v = (int16_t)(d(rng) / 4);
  const int16_t* in = buf.data() + taps - 1;
  std::vector<int16_t> out(n);
  KovraRtcSpl_FilterMAFastQ12(in, out.data(), b.data(), taps, n);
  for (int i = 0; i < n; ++i) {
    int64_t sum = 0;
    for (int j = 0; j < taps; ++j) sum += b[j] * in[i - j];
    // Adding 2048, half of 2^12, before the shift rounds to nearest; the clip comes after that.
    EXPECT_EQ(Sat16((sum + 2048) >> 12), out[i]) << i;
  }

  // Extreme sums clip instead of wrapping.
  const int16_t big[2] = {32767, 32767};
  const int16_t hist_pos[2] = {32767, 32767};
  const int16_t hist_neg[2] = {-32768, -32768};
  int16_t o = 0;
  // Two products of 32767^2 add up to 2147352578, just inside int32_t, so it is the clip to 16
  // bits that is tested and not a wrapped sum. The pointer is moved up by one to leave a history
  // sample.
  KovraRtcSpl_FilterMAFastQ12(hist_pos + 1, &o, big, 2, 1);
  EXPECT_EQ(32767, o);
  KovraRtcSpl_FilterMAFastQ12(hist_neg + 1, &o, big, 2, 1);
  EXPECT_EQ(-32768, o);
  // The bounds themselves: 134215680 is the first sum that saturates up.
  const int16_t one_tap[1] = {4096};
  const int16_t edge[1] = {32767};
  // 32767 * 4096 is 134213632, which is 2048 below that bound, so the sample passes through a gain
  // of 1.0 unchanged.
  KovraRtcSpl_FilterMAFastQ12(edge, &o, one_tap, 1, 1);
  EXPECT_EQ(32767, o);
}

TEST(SplFilters, AllPoleFastFollowsTheRecursion) {
  // y[i] = (4096 x[i] - a1 y[i-1] - a2 y[i-2] + 2048) >> 12, saturated.
  const int16_t a[3] = {4096, -5000, 2500};
  std::mt19937 rng(2);
  std::uniform_int_distribution<int> d(-3000, 3000);
  const int n = 100;
  std::vector<int16_t> x(n);
  for (int16_t& v : x) v = (int16_t)d(rng);
  std::vector<int16_t> out(2 + n);
  // The two elements in front of the output are the filter's past: out[1] is the previous output
  // and out[0] the one before it.
  out[0] = 100;
  out[1] = -50;
  KovraRtcSpl_FilterARFastQ12(x.data(), out.data() + 2, a, 3, n);
  int16_t y1 = -50, y2 = 100;
  for (int i = 0; i < n; ++i) {
    // The model feeds back the rounded and clipped 16-bit outputs, as the recursion does; feeding
    // back exact values would drift away from it.
    const int64_t sum = 4096LL * x[i] - a[1] * y1 - a[2] * y2;
    const int16_t y = Sat16((sum + 2048) >> 12);
    EXPECT_EQ(y, out[2 + i]) << i;
    y2 = y1;
    y1 = y;
  }
}

TEST(SplFilters, DoublePrecisionAllPoleTracksAFloatFilter) {
  // In Q12 the last coefficient is about 0.635, the squared radius of a complex pole pair, so the
  // radius is about 0.8 and old errors die out.
  const int16_t a[3] = {4096, -6000, 2600};  // poles inside the unit circle
  const int state_len = 2;
  // The states and the model's y1 and y2 live across all ten blocks, so an error in handing them
  // over would show from the second block on.
  int16_t state[state_len] = {}, state_low[state_len] = {};
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> d(-2000, 2000);
  double y1 = 0, y2 = 0;
  double worst = 0;
  for (int block = 0; block < 10; ++block) {
    int16_t x[40], hi[40], lo[40];
    for (int16_t& v : x) v = (int16_t)d(rng);
    ASSERT_EQ(40, KovraRtcSpl_FilterAR(a, 3, x, 40, state, state_len, state_low,
                                       state_len, hi, lo, 40));
    for (int i = 0; i < 40; ++i) {
      const double y = x[i] - (a[1] * y1 + a[2] * y2) / 4096.0;
      y2 = y1;
      y1 = y;
      // An output is split into an integer part and a fraction in units of 1 / 4096, and their sum
      // is compared.
      worst = std::max(worst, std::fabs(y - (hi[i] + lo[i] / 4096.0)));
    }
    // The states hold the newest high and low parts.
    EXPECT_EQ(hi[38], state[0]);
    // The states are ordered from old to new, so the last element is the newest output.
    EXPECT_EQ(hi[39], state[1]);
    EXPECT_EQ(lo[38], state_low[0]);
    EXPECT_EQ(lo[39], state_low[1]);
  }
  EXPECT_LT(worst, 0.05);  // far below one unit of the high part
}

TEST(SplFilters, AllPoleWithShortInputShiftsEachStateWithItsOwnPart) {
  const int16_t a[2] = {4096, -2048};
  int16_t state[4] = {11, 12, 13, 14};
  int16_t state_low[4] = {-1, -2, -3, -4};
  const int16_t x[2] = {1000, 333};
  int16_t hi[2], lo[2];
  EXPECT_EQ(2, KovraRtcSpl_FilterAR(a, 2, x, 2, state, 4, state_low, 4, hi, lo, 2));
  // Two new outputs enter a state of four: the oldest two values drop out, 13 and 14 move to the
  // front and the new ones follow. The low parts shift in the same way but from their own array.
  const int16_t want_state[4] = {13, 14, hi[0], hi[1]};
  const int16_t want_low[4] = {-3, -4, lo[0], lo[1]};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(want_state[i], state[i]) << i;
    EXPECT_EQ(want_low[i], state_low[i]) << i;
  }
  // A state shorter than the feedback needs is refused.
  int16_t s1[1] = {0}, l1[1] = {0};
  const int16_t a3[3] = {4096, 1, 1};
  // Three coefficients need two past outputs, and the state holds one.
  EXPECT_EQ(-1, KovraRtcSpl_FilterAR(a3, 3, x, 2, s1, 1, l1, 1, hi, lo, 2));
  // Here the output length of 1 is too short for two input samples.
  EXPECT_EQ(-1, KovraRtcSpl_FilterAR(a, 2, x, 2, state, 4, state_low, 4, hi, lo, 1));
}

// ---------------------------------------------------------------- QMF bank

struct ToneFit {
  // Peak value of the fitted sine, in sample units.
  double amplitude;
  // Power of the fitted tone relative to everything the fit leaves over, so noise and distortion
  // both count against it.
  double snr_db;
};

// Least-squares fit of a cosine and a sine at frequency f, given in cycles per sample. Using both
// makes the result independent of phase, so the delay of the filters does not matter. The first
// begin samples are skipped to let the filters settle.
ToneFit FitToneAt(const std::vector<double>& y, double f, int begin) {
  double cc = 0, cs = 0, ss = 0, yc = 0, ys = 0;
  for (size_t n = begin; n < y.size(); ++n) {
    const double c = std::cos(2 * kSplFiltersLpcPi * f * n), s = std::sin(2 * kSplFiltersLpcPi * f * n);
    cc += c * c;
    cs += c * s;
    ss += s * s;
    yc += y[n] * c;
    ys += y[n] * s;
  }
  // Solves the two normal equations by Cramer's rule. The determinant is clearly above zero when
  // the fit covers several periods of a tone away from 0 and from half the sample rate.
  const double det = cc * ss - cs * cs;
  const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
  double res = 0;
  for (size_t n = begin; n < y.size(); ++n) {
    const double e = y[n] - a * std::cos(2 * kSplFiltersLpcPi * f * n) - b * std::sin(2 * kSplFiltersLpcPi * f * n);
    res += e * e;
  }
  const double amp = std::hypot(a, b);
  // A sine of amplitude A has the mean power A^2 / 2. The lower limit on the residual avoids a
  // division by zero for a perfect fit.
  return {amp, 10 * std::log10(amp * amp / 2 * (y.size() - begin) / std::max(res, 1e-9))};
}

TEST(SplQmf, SplitAndMergeReproduceAToneWithoutSaturation) {
  const int frames = 10;
  const double amplitude = 16384;  // -6 dBFS
  // Each of the four filter branches has its own six-word state, which must start at zero and be
  // passed unchanged from frame to frame.
  int32_t a1[6] = {}, a2[6] = {}, s1[6] = {}, s2[6] = {};
  std::vector<double> low_all, high_all, out_all;
  int16_t peak = 0;
  for (int f = 0; f < frames; ++f) {
    int16_t in[320], low[160], high[160], out[320];
    for (int i = 0; i < 320; ++i) {
      // The phase counts samples over all frames. Restarting it in each frame could put steps into
      // the tone and spoil the measured ratio.
      in[i] = (int16_t)std::lround(amplitude * std::sin(2 * kSplFiltersLpcPi * 1000.0 / 32000 * (f * 320 + i)));
    }
    KovraRtcSpl_AnalysisQMF(in, low, high, a1, a2);
    KovraRtcSpl_SynthesisQMF(low, high, out, s1, s2);
    low_all.insert(low_all.end(), low, low + 160);
    high_all.insert(high_all.end(), high, high + 160);
    out_all.insert(out_all.end(), out, out + 320);
    for (int16_t v : out) peak = std::max<int16_t>(peak, (int16_t)std::abs(v));
  }
  // The tone lands in the low band at its own level.
  const ToneFit low = FitToneAt(low_all, 1000.0 / 16000, 40);
  // Each band runs at half the input rate, so the same 1000 Hz tone is now 1/16 cycle per sample.
  EXPECT_NEAR(amplitude, low.amplitude, amplitude * 0.01);
  EXPECT_GT(low.snr_db, 60);
  // Less than a thousandth of the level, or 60 dB down, may leak into the other band.
  EXPECT_LT(FitToneAt(high_all, 1000.0 / 16000, 40).amplitude, amplitude * 1e-3);
  // Merged, it comes back at full level (delayed by an allpass).
  const ToneFit merged = FitToneAt(out_all, 1000.0 / 32000, 80);
  EXPECT_NEAR(amplitude, merged.amplitude, amplitude * 0.01);
  EXPECT_GT(merged.snr_db, 60);
  // A peak below 32767 shows that the ratio above was not measured on a clipped positive peak.
  EXPECT_LT(peak, 32767);
}

// The band pair runs its allpass chains sample by sample; the result must
// be the block-wise sections of KovraRtcSpl_AllPassQMF to the bit, states
// included, on loud noise with full-scale steps that drive the saturation.
TEST(SplQmf, SplitAndMergeMatchTheBlockwiseAllpassSections) {
  // The second row of states belongs to the reference. Both sets run side by side from zero and
  // are never copied from one another.
  int32_t a1[6] = {}, a2[6] = {}, s1[6] = {}, s2[6] = {};
  int32_t ra1[6] = {}, ra2[6] = {}, rs1[6] = {}, rs2[6] = {};
  uint32_t seed = 12345;
  for (int f = 0; f < 40; ++f) {
    int16_t in[320];
    for (int i = 0; i < 320; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // In every fourth frame a square wave jumps between the two extremes every 7 samples; the
      // other frames take the top 16 bits of the generator as noise.
      in[i] = (f % 4 == 3) ? (((i / 7) % 2) ? 32767 : -32768) : (int16_t)(seed >> 16);
    }
    int16_t low[160], high[160], out[320];
    KovraRtcSpl_AnalysisQMF(in, low, high, a1, a2);
    KovraRtcSpl_SynthesisQMF(low, high, out, s1, s2);

    int32_t h1[160], h2[160], f1[160], f2[160];
    for (int i = 0; i < 160; ++i) {
      // Even samples go to one branch and odd samples to the other. The factor 1024 adds 10
      // fractional bits, and the largest value, 2^25, leaves ample headroom.
      h2[i] = (int32_t)in[2 * i] * 1024;
      h1[i] = (int32_t)in[2 * i + 1] * 1024;
    }
    KovraRtcSpl_AllPassQMF(h1, 160, f1, KovraRtcSpl_kAllPassFilter1, ra1);
    KovraRtcSpl_AllPassQMF(h2, 160, f2, KovraRtcSpl_kAllPassFilter2, ra2);
    for (int i = 0; i < 160; ++i) {
      // The shift of 11 removes the 10 fractional bits and halves the sum; 1024 is half of 2^11
      // and rounds to nearest. The sum is formed in 64 bits because two 32-bit branch outputs can
      // overflow.
      const int64_t sum = (int64_t)f1[i] + f2[i] + 1024, diff = (int64_t)f1[i] - f2[i] + 1024;
      ASSERT_EQ(KovraRtcSpl_SatW32ToW16(KovraRtcSpl_SatW64ToW32(sum >> 11)), low[i]) << f << " " << i;
      ASSERT_EQ(KovraRtcSpl_SatW32ToW16(KovraRtcSpl_SatW64ToW32(diff >> 11)), high[i]) << f << " " << i;
      // The bands have just been checked, so the merge starts from the same data on both sides and
      // a later mismatch points to the synthesis.
      h1[i] = ((int32_t)low[i] + high[i]) * 1024;
      h2[i] = ((int32_t)low[i] - high[i]) * 1024;
    }
    // The merge uses the two coefficient sets the other way round: the sum branch now gets the
    // second set and the difference branch the first.
    KovraRtcSpl_AllPassQMF(h1, 160, f1, KovraRtcSpl_kAllPassFilter2, rs1);
    KovraRtcSpl_AllPassQMF(h2, 160, f2, KovraRtcSpl_kAllPassFilter1, rs2);
    for (int i = 0; i < 160; ++i) {
      // The difference branch supplies the even output samples and the sum branch the odd ones.
      // There is no halving here, so the shift is 10 and the rounding term 512.
      ASSERT_EQ(KovraRtcSpl_SatW32ToW16(KovraRtcSpl_SatW64ToW32(((int64_t)f2[i] + 512) >> 10)),
                out[2 * i]) << f << " " << i;
      ASSERT_EQ(KovraRtcSpl_SatW32ToW16(KovraRtcSpl_SatW64ToW32(((int64_t)f1[i] + 512) >> 10)),
                out[2 * i + 1]) << f << " " << i;
    }
    for (int k = 0; k < 6; ++k) {
      // Comparing the states after each frame catches a deviation that rounding has hidden in the
      // output so far.
      ASSERT_EQ(ra1[k], a1[k]) << f << " " << k;
      ASSERT_EQ(ra2[k], a2[k]) << f << " " << k;
      ASSERT_EQ(rs1[k], s1[k]) << f << " " << k;
      ASSERT_EQ(rs2[k], s2[k]) << f << " " << k;
    }
  }
}

TEST(SplQmf, HighToneGoesToTheHighBand) {
  int32_t a1[6] = {}, a2[6] = {};
  std::vector<double> low_all, high_all;
  for (int f = 0; f < 6; ++f) {
    int16_t in[320], low[160], high[160];
    for (int i = 0; i < 320; ++i) {
      in[i] = (int16_t)std::lround(10000 * std::sin(2 * kSplFiltersLpcPi * 12000.0 / 32000 * (f * 320 + i)));
    }
    KovraRtcSpl_AnalysisQMF(in, low, high, a1, a2);
    low_all.insert(low_all.end(), low, low + 160);
    high_all.insert(high_all.end(), high, high + 160);
  }
  // 12 kHz folds to 4 kHz in both 16 kHz bands.
  EXPECT_NEAR(10000, FitToneAt(high_all, 4000.0 / 16000, 40).amplitude, 100);
  // At most a thousandth of the input amplitude of 10000 may remain in the low band.
  EXPECT_LT(FitToneAt(low_all, 4000.0 / 16000, 40).amplitude, 10);
}

// ------------------------------------------------------------ correlation

TEST(SplCorrelation, CrossCorrelationFollowsTheFormula) {
  std::mt19937 rng(4);
  std::uniform_int_distribution<int> d(-32768, 32767);
  std::vector<int16_t> s1(64), s2(200);
  for (int16_t& v : s1) v = (int16_t)d(rng);
  for (int16_t& v : s2) v = (int16_t)d(rng);
  // The step is the direction in which the second sequence moves from one lag to the next.
  for (int step : {1, -1}) {
    for (int shift : {0, 6}) {
      const int lags = 20;
      // With step -1 the last lag starts 19 elements before the base, so the base lies at 100 to
      // stay inside the vector.
      const int16_t* base = step == 1 ? s2.data() : s2.data() + 100;
      int32_t out[20];
      KovraRtcSpl_CrossCorrelationC(out, s1.data(), base, 64, lags, shift, step);
      for (int k = 0; k < lags; ++k) {
        // Without a shift, 64 full-scale products can exceed 32 bits. The unsigned sum wraps in a
        // defined way and is turned back into a signed value for the comparison.
        uint32_t sum = 0;
        for (int j = 0; j < 64; ++j) {
          // Each product is shifted before it is added, so the bits lost below the shift must
          // match term by term.
          sum += (uint32_t)((s1[j] * base[k * step + j]) >> shift);
        }
        EXPECT_EQ((int32_t)sum, out[k]) << step << " " << shift << " " << k;
      }
    }
  }
}

TEST(SplCorrelation, AutoCorrelationScalesToAvoidOverflow) {
  std::vector<int32_t> r(12, 77);
  int scale = -1;
  const int16_t x[4] = {1, 2, 3, 4};
  // An order above the length is refused before anything is written, so the 77 stays.
  EXPECT_EQ(-1, KovraRtcSpl_AutoCorrelation(x, 4, 5, r.data(), &scale));
  EXPECT_EQ(77, r[0]);
  // On success the return value is the number of lags, order + 1. At lag 0 the squares 1 + 4 + 9 +
  // 16 give 30.
  EXPECT_EQ(3, KovraRtcSpl_AutoCorrelation(x, 4, 2, r.data(), &scale));
  EXPECT_EQ(0, scale);
  EXPECT_EQ(30, r[0]);
  EXPECT_EQ(20, r[1]);  // 2 + 6 + 12
  EXPECT_EQ(11, r[2]);  // 3 + 8
  // An order below 0 means the length.
  EXPECT_EQ(5, KovraRtcSpl_AutoCorrelation(x, 4, -1, r.data(), &scale));
  // Four samples shifted by 4 no longer overlap. The sum is 0, and it has to be written, since
  // this element still held 77.
  EXPECT_EQ(0, r[4]);
  const int16_t zeros[3] = {};
  EXPECT_EQ(2, KovraRtcSpl_AutoCorrelation(zeros, 3, 1, r.data(), &scale));
  EXPECT_EQ(0, scale);
  EXPECT_EQ(0, r[0]);

  std::vector<int16_t> loud(320);
  std::mt19937 rng(5);
  for (int16_t& v : loud) v = (rng() & 1) ? 32767 : -32768;
  EXPECT_EQ(11, KovraRtcSpl_AutoCorrelation(loud.data(), 320, 10, r.data(), &scale));
  // 320 squares of 2^30 need 9 bits of headroom less the one spare bit.
  EXPECT_EQ(8, scale);
  for (int i = 0; i <= 10; ++i) {
    int64_t sum = 0;
    // After a shift of 8 a square is at most 2^22, and 320 of them give 1342177280, below 2^31. A
    // shift of 7 would allow twice that and overflow.
    for (int j = 0; j + i < 320; ++j) sum += (loud[j] * loud[j + i]) >> scale;
    EXPECT_EQ(sum, r[i]) << i;
  }
  EXPECT_GT(r[0], 0);
}

// -------------------------------------------------------- linear prediction

struct DoubleLpc {
  // a starts with the fixed leading 1 and has order + 1 entries. k has one entry per order, with
  // k[0] belonging to the first.
  std::vector<double> a, k;
};

// Reference recursion in double. For r = {1, 0.5} it gives k = -0.5 and a = {1, -0.5}. It does not
// check for an error energy of zero, so r[0] must be positive and the signal not perfectly
// predictable.
DoubleLpc Levinson(const std::vector<double>& r, int order) {
  DoubleLpc out;
  out.a.assign(order + 1, 0.0);
  out.a[0] = 1;
  double e = r[0];
  for (int i = 1; i <= order; ++i) {
    double acc = r[i];
    for (int j = 1; j < i; ++j) acc += out.a[j] * r[i - j];
    const double k = -acc / e;
    // The update reads coefficients from both ends of the old polynomial, so it writes to a copy;
    // in place, the second half would read values already changed.
    std::vector<double> next = out.a;
    for (int j = 1; j < i; ++j) next[j] = out.a[j] + k * out.a[i - j];
    next[i] = k;
    out.a = next;
    out.k.push_back(k);
    // The remaining error shrinks by 1 - k^2 per order, and the next k is divided by it.
    e *= 1 - k * k;
  }
  return out;
}

// Autocorrelation (scaled to about 2^30 at lag 0) of noise shaped by a
// stable all-pole filter built from the given reflection coefficients.
std::vector<int32_t> ShapedNoiseR(const std::vector<double>& refl, int order,
                                  unsigned seed) {
  // Step-up to the polynomial.
  std::vector<double> a(1, 1.0);
  // Raises the polynomial by one order per coefficient. For {-0.9, 0.5} it becomes {1, -0.9} and
  // then {1, -0.9 - 0.45, 0.5} = {1, -1.35, 0.5}. Magnitudes below 1 keep the resulting filter
  // stable.
  for (double k : refl) {
    std::vector<double> next(a.size() + 1, 0.0);
    for (size_t j = 0; j < a.size(); ++j) next[j] += a[j];
    for (size_t j = 0; j < a.size(); ++j) next[a.size() - j] += k * a[j];
    a = next;
  }
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 1);
  const int n = 8000;
  std::vector<double> y(n, 0.0);
  for (int i = 0; i < n; ++i) {
    double v = noise(rng);
    for (size_t j = 1; j < a.size() && (int)j <= i; ++j) v -= a[j] * y[i - j];
    y[i] = v;
  }
  std::vector<double> r(order + 1, 0.0);
  for (int lag = 0; lag <= order; ++lag) {
    for (int i = 0; i + lag < n; ++i) r[lag] += y[i] * y[i + lag];
  }
  std::vector<int32_t> out(order + 1);
  // Lag 0 becomes exactly 1e9, just below 2^30. No other lag can be larger in magnitude, so all of
  // them fit int32_t.
  for (int lag = 0; lag <= order; ++lag) out[lag] = (int32_t)std::lround(r[lag] / r[0] * 1e9);
  return out;
}

TEST(SplLpc, LevinsonAndConversionsAgreeWithDoublePrecision) {
  const std::vector<std::vector<double>> models = {
      {-0.9, 0.5},
      {-0.8, 0.6, -0.3, 0.2, 0.1, -0.05, 0.02, 0.01},
      {0.7, -0.5, 0.4, -0.3, 0.25, -0.2, 0.15, -0.1, 0.05, -0.02},
  };
  for (size_t m = 0; m < models.size(); ++m) {
    const int order = (int)models[m].size();
    const std::vector<int32_t> R = ShapedNoiseR(models[m], order, 10 + (unsigned)m);
    // The reference starts from the rounded integers that the fixed-point code receives, so the
    // random error of the noise estimate is not counted against it.
    std::vector<double> rd(R.begin(), R.end());
    const DoubleLpc ref = Levinson(rd, order);

    std::vector<int16_t> A(order + 1), K(order), A11(order + 1), K11(order);
    ASSERT_EQ(1, KovraRtcSpl_LevinsonDurbin(R.data(), A.data(), K.data(), order)) << m;
    ASSERT_EQ(1, KovraRtcSpl_LevinsonW32_JSK(R.data(), A11.data(), K11.data(), order)) << m;
    // The leading coefficient is 1.0 and shows the format: 4096 for Q12 and 2048 for Q11.
    EXPECT_EQ(4096, A[0]);
    EXPECT_EQ(2048, A11[0]);
    for (int i = 0; i < order; ++i) {
      EXPECT_NEAR(ref.k[i] * 32768, K[i], 4) << m << " k" << i;
      // The two versions differ in the format of the polynomial, but their reflection coefficients
      // must be identical.
      EXPECT_EQ(K[i], K11[i]) << m << " k" << i;
    }
    for (int i = 1; i <= order; ++i) {
      EXPECT_NEAR(ref.a[i] * 4096, A[i], 1.0) << m << " a" << i;
      EXPECT_NEAR(ref.a[i] * 2048, A11[i], 1.0) << m << " a" << i;
    }

    // Schur on 16-bit data reaches the same coefficients less precisely.
    std::vector<int16_t> Ks(order);
    KovraRtcSpl_AutoCorrToReflCoef(R.data(), order, Ks.data());
    for (int i = 0; i < order; ++i) EXPECT_NEAR(ref.k[i] * 32768, Ks[i], 40) << m << " " << i;

    // Step-down from the Q12 and Q11 polynomials (overwritten as they go).
    // Every order rounds the polynomial back to Q12 (Q11) and divides by
    // 1 - K^2, so the error of the low orders grows with the model order:
    // about 1 % for the tenth-order model.
    const double step_down_tolerance[] = {60, 120, 500};
    // The step-down destroys its input, so it works on copies.
    std::vector<int16_t> a_copy = A, Kd(order);
    KovraRtcSpl_LpcToReflCoef(a_copy.data(), order, Kd.data());
    std::vector<int16_t> a11_copy = A11, Kd11(order);
    KovraRtcSpl_AToK_JSK(a11_copy.data(), (int16_t)order, Kd11.data());
    for (int i = 0; i < order; ++i) {
      EXPECT_NEAR(ref.k[i] * 32768, Kd[i], step_down_tolerance[m]) << m << " " << i;
      // A Q11 step is twice as coarse as a Q12 step, so twice the error is allowed.
      EXPECT_NEAR(ref.k[i] * 32768, Kd11[i], 2 * step_down_tolerance[m]) << m << " " << i;
    }

    // Step-up from the reflection coefficients: each order truncates its
    // Q12 products once (at most one unit, half a unit on average).
    std::vector<int16_t> Au(order + 1);
    KovraRtcSpl_ReflCoefToLpc(K.data(), order, Au.data());
    EXPECT_EQ(4096, Au[0]);
    for (int i = 1; i <= order; ++i) {
      EXPECT_NEAR(ref.a[i] * 4096, Au[i], 1.0 + 0.6 * order) << m << " " << i;
    }
  }
}

TEST(SplLpc, InstabilityIsReportedFromTheSecondOrderOn) {
  // Order 1 is never checked, even with |K| close to 1.
  const int32_t r1[2] = {10000, 9999};
  int16_t A[4], K[3];
  EXPECT_EQ(1, KovraRtcSpl_LevinsonDurbin(r1, A, K, 1));
  // The exact value is -0.9999 * 32768, about -32765, and it is still accepted.
  EXPECT_LT(K[0], -32750);
  EXPECT_EQ(1, KovraRtcSpl_LevinsonW32_JSK(r1, A, K, 1));

  // A pure sinusoid is perfectly predictable from two samples: |K2| = 1.
  int32_t r[4];
  for (int i = 0; i < 4; ++i) r[i] = (int32_t)std::lround(1e9 * std::cos(0.3 * i));
  // The two versions report instability with different values, 0 and -2. A plain truth test would
  // take -2 for success, so callers have to compare with 1.
  EXPECT_EQ(0, KovraRtcSpl_LevinsonDurbin(r, A, K, 3));
  EXPECT_EQ(-2, KovraRtcSpl_LevinsonW32_JSK(r, A, K, 3));

  // The Schur recursion gives up at the same point and zeroes the rest.
  int16_t Ks[3] = {5, 5, 5};
  KovraRtcSpl_AutoCorrToReflCoef(r, 3, Ks);
  // The first coefficient, about -31304, is still valid; only what follows the point of failure is
  // cleared.
  EXPECT_NEAR(-std::cos(0.3) * 32768, Ks[0], 8);
  EXPECT_EQ(0, Ks[2]);
}

}  // namespace
