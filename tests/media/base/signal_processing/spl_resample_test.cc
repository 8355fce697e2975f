// Resampling functions of the fixed-point signal processing library: by-2
// filters, internal stages, fractional kernels, composite 10 ms resamplers
// and the decimating FIR.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "media/base/signal_processing/signal_processing.h"
#include "media/base/signal_processing/signal_processing_tables.h"
#include "tests/support/test_paths.h"

namespace {

const double kSplResamplePi = 3.14159265358979323846;

// Only the ratio freq / rate matters, so a caller may pass rate 1.0 and give freq in cycles per
// sample. The amplitude is a peak value and must stay within the int16 range, because the cast
// after rounding does not saturate. The default phase makes the tone start away from zero: at
// amplitude 10000 the first sample is 2955. Amplitude 0 yields an all-zero signal.
std::vector<int16_t> Tone(double freq, double rate, double amplitude, int n,
                          double phase = 0.3) {
  std::vector<int16_t> x(n);
  for (int i = 0; i < n; ++i) {
    x[i] = (int16_t)std::lround(amplitude *
                                std::sin(2 * kSplResamplePi * freq / rate * i + phase));
  }
  return x;
}

// The amplitude is the peak of the fitted sine, not its RMS, so it compares directly with the
// amplitude passed to Tone.
struct Fit {
  double amplitude;
  double snr_db;  // tone power over residual power
};

// Least-squares fit of a*cos + b*sin + c at the known frequency over
// y[begin, end); the residual is everything that is not the tone.
Fit FitTone(const std::vector<double>& y, double freq, double rate, int begin,
            int end) {
  // Accumulates the normal equations: m holds the sums of products of the basis functions and r
  // their correlation with y. The frequency must not be 0 or half the rate, since the cosine would
  // then equal the constant or the sine would vanish, and the system would have no unique
  // solution.
  double m[3][3] = {}, r[3] = {};
  for (int n = begin; n < end; ++n) {
    const double w = 2 * kSplResamplePi * freq / rate * n;
    const double basis[3] = {std::cos(w), std::sin(w), 1.0};
    for (int i = 0; i < 3; ++i) {
      r[i] += basis[i] * y[n];
      for (int j = 0; j < 3; ++j) m[i][j] += basis[i] * basis[j];
    }
  }
  // Gaussian elimination on the 3x3 normal equations.
  for (int i = 0; i < 3; ++i) {
    // No pivoting is needed: for independent basis functions the matrix is positive definite, so
    // the diagonal stays positive. Over many periods it is close to N/2, N/2 and N for N samples.
    for (int k = i + 1; k < 3; ++k) {
      // The factor has to be taken before the inner loop, which overwrites m[k][i] with zero.
      const double f = m[k][i] / m[i][i];
      for (int j = 0; j < 3; ++j) m[k][j] -= f * m[i][j];
      r[k] -= f * r[i];
    }
  }
  double c[3];
  // Back substitution runs from the last unknown upwards because row i needs the c[j] with j > i.
  for (int i = 2; i >= 0; --i) {
    double s = r[i];
    for (int j = i + 1; j < 3; ++j) s -= m[i][j] * c[j];
    c[i] = s / m[i][i];
  }
  double residual = 0;
  for (int n = begin; n < end; ++n) {
    const double w = 2 * kSplResamplePi * freq / rate * n;
    // The fitted offset c[2] is subtracted too, so a constant bias in the signal does not count as
    // residual and does not lower the SNR.
    const double e = y[n] - (c[0] * std::cos(w) + c[1] * std::sin(w) + c[2]);
    residual += e * e;
  }
  // Combining the cosine and sine parts removes the phase, so the delay of a filter under test
  // does not affect the measured amplitude.
  const double amplitude = std::hypot(c[0], c[1]);
  // Both sides of the ratio are sums over the range, hence the factor (end - begin). For amplitude
  // 10000 the mean tone power is 5e7, so 60 dB allows a mean squared error of 50, or about 7 units
  // RMS.
  const double tone_power = amplitude * amplitude / 2 * (end - begin);
  // The floor on the residual avoids a division by zero when the fit is exact.
  return {amplitude, 10 * std::log10(tone_power / std::max(residual, 1e-9))};
}

std::vector<double> ToDouble(const std::vector<int16_t>& v) {
  return std::vector<double>(v.begin(), v.end());
}

// ------------------------------------------------------------ by-2 filters

TEST(SplResampleBy2, ZeroInputFromZeroStateGivesZeros) {
  // The outputs start at 99 so that a sample the filter fails to write is caught as nonzero. The
  // length passed to both filters counts input samples: 320 in gives 160 down and 640 up.
  std::vector<int16_t> in(320, 0), out(160, 99), up(640, 99);
  int32_t state[8] = {};
  KovraRtcSpl_DownsampleBy2(in.data(), 320, out.data(), state);
  for (int16_t v : out) EXPECT_EQ(0, v);
  int32_t state2[8] = {};
  KovraRtcSpl_UpsampleBy2(in.data(), 320, up.data(), state2);
  for (int16_t v : up) EXPECT_EQ(0, v);
}

TEST(SplResampleBy2, FullScaleSquareWaveSaturatesWithoutWrapping) {
  // Period 64 at the input, 32 at the output; the filter's overshoot at
  // every edge must clip, never wrap to the other sign.
  std::vector<int16_t> in(640), out(320);
  for (int i = 0; i < 640; ++i) in[i] = (i / 32) % 2 ? -32768 : 32767;
  int32_t state[8] = {};
  KovraRtcSpl_DownsampleBy2(in.data(), 640, out.data(), state);
  int16_t hi = 0, lo = 0;
  // The first output period is skipped because the filter starts there from a zero state rather
  // than from a settled square wave.
  for (int i = 32; i < 320; ++i) {
    hi = std::max(hi, out[i]);
    lo = std::min(lo, out[i]);
    // Away from the edges (the filter delay is a few samples) the output
    // keeps the sign of its half period.
    const int phase = i % 32;
    // Output edges fall at phases 0 and 16. Both windows open six samples after an edge, at 6 and
    // at 22, and run to the end of that half period, so the overshoot and transition next to the
    // edge are left out.
    if (phase >= 6 && phase < 16) {
      EXPECT_GT(out[i], 20000) << i;
    }
    if (phase >= 22) {
      EXPECT_LT(out[i], -20000) << i;
    }
  }
  // Hitting both limits exactly shows that the signal really reached the clipping range; without
  // this the sign checks could pass on a signal that never had to saturate.
  EXPECT_EQ(32767, hi);
  EXPECT_EQ(-32768, lo);
}

TEST(SplResampleBy2, TonePassesWithUnityGainAndImagesAreRejected) {
  const int n = 3200;
  // Down: 1 kHz at 16 kHz passes; 6.4 kHz would alias to 1.6 kHz and must
  // be suppressed.
  {
    std::vector<int16_t> in = Tone(1000, 16000, 10000, n), out(n / 2);
    int32_t state[8] = {};
    KovraRtcSpl_DownsampleBy2(in.data(), n, out.data(), state);
    // The rate given to the fit is the output rate, and the first 100 output samples are skipped
    // to let the filter settle.
    const Fit fit = FitTone(ToDouble(out), 1000, 8000, 100, n / 2);
    EXPECT_NEAR(10000, fit.amplitude, 10000 * 0.012);  // 0.1 dB
    EXPECT_GT(fit.snr_db, 60);
  }
  {
    std::vector<int16_t> in = Tone(6400, 16000, 10000, n), out(n / 2);
    int32_t state[8] = {};
    KovraRtcSpl_DownsampleBy2(in.data(), n, out.data(), state);
    const Fit fit = FitTone(ToDouble(out), 1600, 8000, 100, n / 2);
    EXPECT_LT(fit.amplitude, 10000 * 1e-3);  // below -60 dB
  }
  // Up: 1 kHz at 8 kHz doubles cleanly; its image at 7 kHz is gone.
  {
    std::vector<int16_t> in = Tone(1000, 8000, 10000, n), out(2 * n);
    int32_t state[8] = {};
    KovraRtcSpl_UpsampleBy2(in.data(), n, out.data(), state);
    const Fit fit = FitTone(ToDouble(out), 1000, 16000, 200, 2 * n);
    EXPECT_NEAR(10000, fit.amplitude, 10000 * 0.012);
    EXPECT_GT(fit.snr_db, 60);
    // The second fit on the same output looks at 8000 - 1000 = 7000 Hz, where zero-stuffing to 16
    // kHz would mirror the tone. The limit of 10 units is 60 dB below the 10000 input.
    const Fit image = FitTone(ToDouble(out), 7000, 16000, 200, 2 * n);
    EXPECT_LT(image.amplitude, 10000 * 1e-3);
  }
}

TEST(SplResampleBy2, OddLengthHalvesDownAndWritesNoMore) {
  const int16_t in[5] = {100, 200, 300, 400, 500};
  // Five inputs give 5 / 2 = 2 outputs, so the two trailing 7s are guards that must survive. The
  // values of the first two outputs are not checked here.
  int16_t out[4] = {0, 0, 7, 7};
  int32_t state[8] = {};
  KovraRtcSpl_DownsampleBy2(in, 5, out, state);
  EXPECT_EQ(7, out[2]);
  EXPECT_EQ(7, out[3]);
}

// --------------------------------------------------------- internal stages

TEST(SplResampleInternal, HalfBandLowPassKeepsLowAndRemovesHighTones) {
  const int n = 1920;
  // Frequencies are in cycles per sample, with the half-band edge at 0.25: two tones lie below it
  // and two above.
  for (double f : {0.05, 0.15, 0.35, 0.42}) {
    std::vector<int16_t> in = Tone(f, 1.0, 10000, n);
    std::vector<int32_t> out(n);
    int32_t state[16] = {};
    // This stage filters without changing the rate, so input and output both hold n samples. Its
    // output is at int16 scale although stored in 32 bits, which is why the fit compares it with
    // 10000 directly.
    KovraRtcSpl_LPBy2ShortToInt(in.data(), n, out.data(), state);
    std::vector<double> y(out.begin(), out.end());
    const Fit fit = FitTone(y, f, 1.0, 200, n);
    if (f < 0.2) {
      EXPECT_NEAR(10000, fit.amplitude, 10000 * 0.012) << f;
      EXPECT_GT(fit.snr_db, 60) << f;
    } else {
      // The limit tightens with distance from the band edge: 100 units (-40 dB) at 0.35, and 10
      // units (-60 dB) at 0.42.
      EXPECT_LT(fit.amplitude, f > 0.4 ? 10.0 : 100.0) << f;
    }

    // The Q15 variant on the same signal gives the same result.
    std::vector<int32_t> q15(n), out2(n);
    // Converts to Q15 with half a unit added, so a later shift by 15 recovers the sample: 3
    // becomes 98304 + 16384 = 114688, and 114688 >> 15 is 3. Even 32767 gives 1073725440, which
    // still fits in int32.
    for (int i = 0; i < n; ++i) q15[i] = in[i] * 32768 + 16384;
    int32_t state2[16] = {};
    KovraRtcSpl_LPBy2IntToInt(q15.data(), n, out2.data(), state2);
    // The comparison is bit-exact and includes the start-up samples, so both variants must begin
    // from a zeroed state.
    EXPECT_EQ(out, out2) << f;
  }
}

TEST(SplResampleInternal, ShortAndQ15StagesAgree) {
  // DownBy2ShortToInt writes Q15; DownBy2IntToShort on Q15 input gives the
  // same int16 samples as rounding that Q15 signal.
  const int n = 640;
  std::vector<int16_t> in = Tone(900, 16000, 12000, n);
  std::vector<int32_t> q15(n / 2);
  int32_t s1[8] = {};
  KovraRtcSpl_DownBy2ShortToInt(in.data(), n, q15.data(), s1);
  // The fit wants int16 scale, so the Q15 output is divided by 32768 first; the lambda keeps that
  // temporary copy local.
  const Fit fit = [&] {
    std::vector<double> y(n / 2);
    for (int i = 0; i < n / 2; ++i) y[i] = q15[i] / 32768.0;
    return FitTone(y, 900, 8000, 50, n / 2);
  }();
  EXPECT_NEAR(12000, fit.amplitude, 12000 * 0.012);
  EXPECT_GT(fit.snr_db, 60);

  std::vector<int32_t> in_q15(n);
  for (int i = 0; i < n; ++i) in_q15[i] = in[i] * 32768 + 16384;
  std::vector<int16_t> down(n / 2);
  int32_t s2[8] = {};
  KovraRtcSpl_DownBy2IntToShort(in_q15.data(), n, down.data(), s2);
  for (int i = 0; i < n / 2; ++i) {
    // The shift comes before the saturation because the Q15 value can stand for a sample outside
    // the int16 range, which must clip rather than be truncated by a cast.
    EXPECT_EQ(KovraRtcSpl_SatW32ToW16(q15[i] >> 15), down[i]) << i;
  }

  // Up-sampling: the normalised, Q15 and int16 variants carry one signal.
  std::vector<int32_t> up_norm(2 * n), up_q15(2 * n);
  std::vector<int16_t> up16(2 * n);
  // The state is the filter's memory, so the three variants need separate zeroed ones; sharing one
  // would start the later calls from the earlier call's history and break the sample-by-sample
  // comparison.
  int32_t u1[8] = {}, u2[8] = {}, u3[8] = {};
  KovraRtcSpl_UpBy2ShortToInt(in.data(), n, up_norm.data(), u1);
  KovraRtcSpl_UpBy2IntToInt(in_q15.data(), n, up_q15.data(), u2);
  KovraRtcSpl_UpBy2IntToShort(in_q15.data(), n, up16.data(), u3);
  for (int i = 0; i < 2 * n; ++i) {
    // The 32-bit output is compared without saturation, as it may exceed int16; the int16 output
    // below is compared after clipping.
    EXPECT_EQ(up_q15[i] >> 15, up_norm[i]) << i;
    EXPECT_EQ(KovraRtcSpl_SatW32ToW16(up_q15[i] >> 15), up16[i]) << i;
  }
  std::vector<double> y(up16.begin(), up16.end());
  const Fit upfit = FitTone(y, 900, 32000, 100, 2 * n);
  EXPECT_NEAR(12000, upfit.amplitude, 12000 * 0.012);
  EXPECT_GT(upfit.snr_db, 60);
}

// -------------------------------------------------------- fractional kernels

struct KernelCase {
  const char* name;
  // Arguments are input, output and the number of blocks, not the number of samples.
  std::function<void(const int32_t*, int32_t*, int32_t)> kernel;
  int in_per_block;
  int out_per_block;
  // Output q lies at first_position + q * in_per_block / out_per_block. For 48to32 the step is
  // 1.5, giving positions 3.25, 4.75, 6.25 and so on.
  double first_position;  // input position of output 0
  // In cycles per input sample: 1/6 at 48 kHz and 0.25 at 32 kHz are both 8 kHz.
  double max_freq;        // input band the kernel is made for
};

TEST(SplResampleFractional, OutputsSampleTheInputAtTheirPositions) {
  const KernelCase cases[] = {
      {"48to32", KovraRtcSpl_Resample48khzTo32khz, 3, 2, 3.25, 1.0 / 6},
      {"32to24", KovraRtcSpl_Resample32khzTo24khz, 4, 3, 3.5 - 1.0 / 3, 0.25},
      {"44to32", KovraRtcSpl_Resample44khzTo32khz, 11, 8, 3.0, 0.18},
      {"32to22", KovraRtcSpl_32khzTo22khzIntToInt, 16, 11, 3.0, 0.25},
  };
  const double amplitude = 10000;
  for (const KernelCase& c : cases) {
    const int blocks = 40;
    // The eight extra samples cover the filter's reach past the last block. For 48to32 the 40
    // blocks take 120 inputs, but the last output lies at 3.25 + 79 * 1.5 = 121.75.
    const int in_len = blocks * c.in_per_block + 8;
    for (double f : {0.02, c.max_freq * 0.6, c.max_freq}) {
      std::vector<int32_t> in(in_len), out(blocks * c.out_per_block);
      for (int i = 0; i < in_len; ++i) {
        in[i] = (int32_t)std::lround(amplitude * std::sin(2 * kSplResamplePi * f * i + 1.0));
      }
      c.kernel(in.data(), out.data(), blocks);
      const double step = (double)c.in_per_block / c.out_per_block;
      double worst = 0;
      for (size_t q = 0; q < out.size(); ++q) {
        const double pos = c.first_position + q * step;
        const double expected = amplitude * std::sin(2 * kSplResamplePi * f * pos + 1.0);
        // The kernels take input at plain int16 scale and return it multiplied by 32768, the sum
        // of a coefficient row, so the output is scaled back before comparing. The worst single
        // sample decides, not an average.
        worst = std::max(worst, std::fabs(out[q] / 32768.0 - expected));
      }
      // Pass-band ripple and the stop-band leakage of each row stay below
      // 0.1 % of the amplitude.
      EXPECT_LT(worst, amplitude * 1e-3 + 1) << c.name << " f=" << f;
    }
  }
}

TEST(SplResampleFractional, MirroredDotProducts) {
  const int16_t coef[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Values of both signs, different at every index, make a wrong direction or offset show up in
  // the sums.
  int32_t in[20];
  for (int i = 0; i < 20; ++i) in[i] = i * 1000 - 5000;
  int32_t o1 = 0, o2 = 0;
  // The second pointer marks the last sample of the mirrored product: coefficient k meets in[k] in
  // the first sum and in[17 - k] in the second.
  KovraRtcSpl_ResampDotProduct(in, in + 17, coef, &o1, &o2);
  // 0x4000 is half of 1 << 15, so the later shift by 15 rounds to nearest. Here the first sum is
  // 15000 + 16384 = 31384, which shifts to 0, and the second is 300000 + 16384 = 316384, which
  // shifts to 9.
  int64_t e1 = 0x4000, e2 = 0x4000;
  for (int k = 0; k < 9; ++k) {
    e1 += (int64_t)coef[k] * in[k];
    e2 += (int64_t)coef[k] * in[17 - k];
  }
  EXPECT_EQ(e1, o1);
  EXPECT_EQ(e2, o2);
  int32_t p1 = 0, p2 = 0;
  KovraRtcSpl_DotProdIntToInt(in, in + 17, coef, &p1, &p2);
  EXPECT_EQ(o1, p1);
  EXPECT_EQ(o2, p2);
  int16_t s1 = 0, s2 = 0;
  KovraRtcSpl_DotProdIntToShort(in, in + 17, coef, &s1, &s2);
  EXPECT_EQ(KovraRtcSpl_SatW32ToW16(o1 >> 15), s1);
  EXPECT_EQ(KovraRtcSpl_SatW32ToW16(o2 >> 15), s2);
}

// ------------------------------------------------------ composite resamplers

struct Composite {
  const char* name;
  // Samples in one 10 ms frame, for example 480 at 48000 Hz; a run consumes and produces exactly
  // one frame.
  int in_len, out_len;
  double rate_in, rate_out;
  // Size of the temporary buffer in int32_t elements, not bytes. RunTone places its guards
  // directly behind it.
  int scratch;
  // Runs one frame through a freshly reset state kept in the object.
  std::function<void(const int16_t*, int16_t*, int32_t*)> run;
  std::function<void()> reset;
};

// The states are static because the captureless lambdas refer to them after this function has
// returned. Every call therefore hands out entries bound to the same states, and a user must call
// reset before starting a new signal.
std::vector<Composite> Composites() {
  static KovraRtcSpl_State48khzTo16khz s48_16;
  static KovraRtcSpl_State16khzTo48khz s16_48;
  static KovraRtcSpl_State48khzTo8khz s48_8;
  static KovraRtcSpl_State8khzTo48khz s8_48;
  static KovraRtcSpl_State22khzTo16khz s22_16;
  static KovraRtcSpl_State16khzTo22khz s16_22;
  static KovraRtcSpl_State22khzTo8khz s22_8;
  static KovraRtcSpl_State8khzTo22khz s8_22;
  return {
      {"48to16", 480, 160, 48000, 16000, 496,
       [](const int16_t* i, int16_t* o, int32_t* t) { KovraRtcSpl_Resample48khzTo16khz(i, o, &s48_16, t); },
       [] { KovraRtcSpl_ResetResample48khzTo16khz(&s48_16); }},
      {"16to48", 160, 480, 16000, 48000, 336,
       [](const int16_t* i, int16_t* o, int32_t* t) { KovraRtcSpl_Resample16khzTo48khz(i, o, &s16_48, t); },
       [] { KovraRtcSpl_ResetResample16khzTo48khz(&s16_48); }},
      {"48to8", 480, 80, 48000, 8000, 496,
       [](const int16_t* i, int16_t* o, int32_t* t) { KovraRtcSpl_Resample48khzTo8khz(i, o, &s48_8, t); },
       [] { KovraRtcSpl_ResetResample48khzTo8khz(&s48_8); }},
      {"8to48", 80, 480, 8000, 48000, 424,
       [](const int16_t* i, int16_t* o, int32_t* t) { KovraRtcSpl_Resample8khzTo48khz(i, o, &s8_48, t); },
       [] { KovraRtcSpl_ResetResample8khzTo48khz(&s8_48); }},
      {"22to16", 220, 160, 22000, 16000, 104,
       [](const int16_t* i, int16_t* o, int32_t* t) { KovraRtcSpl_Resample22khzTo16khz(i, o, &s22_16, t); },
       [] { KovraRtcSpl_ResetResample22khzTo16khz(&s22_16); }},
      {"16to22", 160, 220, 16000, 22000, 88,
       [](const int16_t* i, int16_t* o, int32_t* t) { KovraRtcSpl_Resample16khzTo22khz(i, o, &s16_22, t); },
       [] { KovraRtcSpl_ResetResample16khzTo22khz(&s16_22); }},
      {"22to8", 220, 80, 22000, 8000, 126,
       [](const int16_t* i, int16_t* o, int32_t* t) { KovraRtcSpl_Resample22khzTo8khz(i, o, &s22_8, t); },
       [] { KovraRtcSpl_ResetResample22khzTo8khz(&s22_8); }},
      {"8to22", 80, 220, 8000, 22000, 98,
       [](const int16_t* i, int16_t* o, int32_t* t) { KovraRtcSpl_Resample8khzTo22khz(i, o, &s8_22, t); },
       [] { KovraRtcSpl_ResetResample8khzTo22khz(&s8_22); }},
  };
}

// Runs `frames` frames of a tone; returns the concatenated output. The
// output and scratch buffers carry guard values behind the stated sizes.
std::vector<double> RunTone(const Composite& c, double freq, double amplitude,
                            int frames) {
  // Clears what an earlier tone or test left in the shared static state.
  c.reset();
  // One continuous tone is generated for all frames, so its phase runs on across the frame
  // boundaries and a discontinuity in the output must come from the resampler.
  const std::vector<int16_t> in = Tone(freq, c.rate_in, amplitude, c.in_len * frames);
  std::vector<double> y;
  const int16_t kGuard16 = 0x5A5A;
  const int32_t kGuard32 = 0x5A5A5A5A;
  for (int f = 0; f < frames; ++f) {
    // New buffers for each frame mean that nothing but the state can carry history over. The
    // scratch starts with the nonzero guard pattern, so a resampler relying on zeroed scratch
    // would give wrong output.
    std::vector<int16_t> out(c.out_len + 8, kGuard16);
    std::vector<int32_t> scratch(c.scratch + 8, kGuard32);
    c.run(in.data() + f * c.in_len, out.data(), scratch.data());
    for (int i = c.out_len; i < c.out_len + 8; ++i) {
      EXPECT_EQ(kGuard16, out[i]) << c.name << " writes past its output";
    }
    for (int i = c.scratch; i < c.scratch + 8; ++i) {
      EXPECT_EQ(kGuard32, scratch[i]) << c.name << " writes past its scratch";
    }
    y.insert(y.end(), out.begin(), out.begin() + c.out_len);
  }
  return y;
}

TEST(SplResampleComposite, TonesPassWithUnityGainAndLowDistortion) {
  const int frames = 12;
  for (const Composite& c : Composites()) {
    const double low_rate = std::min(c.rate_in, c.rate_out);
    // The second tone scales with the lower of the two rates, staying below its Nyquist limit:
    // 2400 Hz when one side is 8 kHz, 4800 Hz when the lower side is 16 kHz.
    for (double freq : {1000.0, 0.3 * low_rate}) {
      const std::vector<double> y = RunTone(c, freq, 10000, frames);
      ASSERT_EQ((size_t)c.out_len * frames, y.size());
      // Skip the first frames (filter start-up); the fit spans several
      // frame boundaries, so a seam in the carried state would show.
      const Fit fit = FitTone(y, freq, c.rate_out, 3 * c.out_len, (int)y.size());
      EXPECT_NEAR(10000, fit.amplitude, 10000 * 0.01) << c.name << " " << freq;
      EXPECT_GT(fit.snr_db, 60) << c.name << " " << freq;
    }
  }
}

TEST(SplResampleComposite, ZeroInputGivesSilence) {
  for (const Composite& c : Composites()) {
    // Amplitude 0 makes the frequency irrelevant. No start-up samples are skipped, so the output
    // must be zero from the first sample after a reset.
    const std::vector<double> y = RunTone(c, 1000, 0, 3);
    for (double v : y) EXPECT_EQ(0, v) << c.name;
  }
}

TEST(SplResampleComposite, ResetBetweenFramesRestartsFromSilence) {
  // These states are local and uninitialised, so both need a reset before their first use.
  KovraRtcSpl_State48khzTo16khz carried, fresh;
  KovraRtcSpl_ResetResample48khzTo16khz(&carried);
  KovraRtcSpl_ResetResample48khzTo16khz(&fresh);
  const std::vector<int16_t> in = Tone(700, 48000, 8000, 960);
  std::vector<int32_t> scratch(496);
  // The second frame is resampled three ways: with the history of the first frame, after a reset
  // that discards this history, and with a state that has never seen a frame.
  int16_t first[160], second_carried[160], second_reset[160], second_fresh[160];
  KovraRtcSpl_Resample48khzTo16khz(in.data(), first, &carried, scratch.data());
  KovraRtcSpl_Resample48khzTo16khz(in.data() + 480, second_carried, &carried,
                                   scratch.data());
  KovraRtcSpl_ResetResample48khzTo16khz(&carried);
  KovraRtcSpl_Resample48khzTo16khz(in.data() + 480, second_reset, &carried,
                                   scratch.data());
  KovraRtcSpl_Resample48khzTo16khz(in.data() + 480, second_fresh, &fresh,
                                   scratch.data());
  EXPECT_EQ(0, memcmp(second_reset, second_fresh, sizeof(second_reset)));
  // Without this check the equality above would also hold for a resampler that ignored its state
  // altogether.
  EXPECT_NE(0, memcmp(second_carried, second_fresh, sizeof(second_fresh)));

  // The carried second frame continues the tone across the frame seam.
  std::vector<double> y(first, first + 160);
  y.insert(y.end(), second_carried, second_carried + 160);
  // The range 60 to 320 straddles the seam at output sample 160, so a jump there would add to the
  // residual.
  const Fit fit = FitTone(y, 700, 16000, 60, 320);
  EXPECT_GT(fit.snr_db, 50);
}

// ------------------------------------------------------- decimating FIR

TEST(SplDownsampleFast, InvalidArgumentsReturnMinusOneAndWriteNothing) {
  // The calls pass in.data() + 2 because three coefficients reach two samples back from the
  // current one. The length passed is therefore 98, not the 100 in the table.
  std::vector<int16_t> in(100, 1000);
  const int16_t coef[3] = {1024, 2048, 1024};
  struct Case {
    int in_len, out_len, coef_len, factor, delay;
  } cases[] = {
      {100, 0, 3, 2, 0},    // no output
      {100, -1, 3, 2, 0},
      {100, 10, 0, 2, 0},   // no coefficients
      {100, 50, 3, 2, 2},   // 49 * 2 + 2 = 100 reaches the end
      {100, 51, 3, 2, 0},
      {100, 10, 3, 0, 0},   // a factor that does not advance
      {100, 10, 3, 2, -1},  // a delay before the input
  };
  for (const Case& c : cases) {
    // The value 77 marks untouched output, so a call that writes before rejecting its arguments is
    // caught.
    std::vector<int16_t> out(64, 77);
    EXPECT_EQ(-1, KovraRtcSpl_DownsampleFastC(in.data() + 2, c.in_len - 2,
                                              out.data(), c.out_len, coef,
                                              c.coef_len, c.factor, c.delay));
    for (int16_t v : out) EXPECT_EQ(77, v);
  }
  // The largest request that fits: the last output reads index 48 * 2 + 1 = 97, the final one of
  // the 98 samples.
  std::vector<int16_t> out(49);
  EXPECT_EQ(0, KovraRtcSpl_DownsampleFastC(in.data() + 2, 98, out.data(), 49,
                                           coef, 3, 2, 1));
}

TEST(SplDownsampleFast, MatchesTheFilterFormula) {
  std::mt19937 rng(21);
  std::uniform_int_distribution<int> d16(-32768, 32767);
  for (int trial = 0; trial < 40; ++trial) {
    // The three moduli have no common factor, so all 40 trials use a different combination of
    // length (1 to 9), factor (1 to 5) and delay (0 to 3).
    const int coef_len = 1 + trial % 9;
    const int factor = 1 + trial % 5;
    const int delay = trial % 4;
    const int out_len = 30;
    // The shortest input the function may accept, so an index past the end would be one too far.
    // With factor 3 and delay 3 it is 29 * 3 + 3 + 1 = 91.
    const int in_len = (out_len - 1) * factor + delay + 1;
    // The extra coef_len - 1 samples are the history in front of the input pointer; with delay 0
    // the first output reads back to buf[0].
    std::vector<int16_t> buf(in_len + coef_len - 1);
    for (int16_t& v : buf) v = (int16_t)d16(rng);
    std::vector<int16_t> coef(coef_len);
    // Limits coefficients to -8192..8191, a gain of up to 2 in Q12. Results can still exceed
    // int16, so the clamp is exercised as well.
    for (int16_t& v : coef) v = (int16_t)(d16(rng) / 4);
    const int16_t* in = buf.data() + coef_len - 1;
    std::vector<int16_t> out(out_len);
    ASSERT_EQ(0, KovraRtcSpl_DownsampleFastC(in, in_len, out.data(), out_len,
                                             coef.data(), coef_len, factor,
                                             delay));
    for (int i = 0; i < out_len; ++i) {
      // Half of 1 << 12, so the shift rounds to nearest: a sum of 6144, meaning 1.5, becomes 8192
      // >> 12 = 2.
      int64_t sum = 2048;
      for (int k = 0; k < coef_len; ++k) sum += coef[k] * in[delay + i * factor - k];
      const int64_t v = sum >> 12;
      EXPECT_EQ(std::max<int64_t>(-32768, std::min<int64_t>(32767, v)), out[i]);
    }
  }
}

// ------------------------------------------------------------------ tables

// Rejection and ripple of compiled rows, measured by numpy through the
// table generator's measure mode.
void Measure(const char* name, const int16_t* rows, int count, int taps,
             double* rejection, double* ripple) {
  // Must be a writable array, since mkstemp replaces the trailing X characters with the name it
  // creates.
  char path[] = "/tmp/spl_rows_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  for (int r = 0; r < count; ++r) {
    for (int k = 0; k < taps; ++k) fprintf(f, k ? ",%d" : "%d", rows[r * taps + k]);
    fprintf(f, "\n");
  }
  // Closing flushes the rows to disk before the script reads them, and also closes fd, which the
  // stream took over in fdopen.
  fclose(f);
  const std::string cmd = std::string(KOVRA_PYTHON) + " " + KOVRA_SOURCE_DIR +
                          "/tools/gen_spl_tables.py measure " + name + " " + path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, p);
  // A failed ASSERT leaves just this function, not the calling test, and the caller's initial
  // values may then remain in the two results.
  ASSERT_EQ(2, fscanf(p, "%lf %lf", rejection, ripple));
  EXPECT_EQ(0, pclose(p));
  remove(path);
}

TEST(SplResampleTables, FixedRowsAreKeptAndEveryKernelRejectsItsImages) {
  // Both rows sum to 32768, so they also satisfy the DC gain check applied to the tables below.
  const int16_t fixed44[9] = {117, -669, 2245, -6183, 26267, 13529, -3245, 845, -138};
  const int16_t fixed22[9] = {127, -712, 2359, -6333, 23456, 16775, -3695, 945, -154};
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(fixed44[k], KovraRTC::kCoefficients44To32[0][k]);
    EXPECT_EQ(fixed22[k], KovraRTC::kCoefficients32To22[0][k]);
  }
  EXPECT_EQ(3284, KovraRTC::kResampleAllpass1[0]);
  EXPECT_EQ(60255, KovraRTC::kResampleAllpass2[2]);
  EXPECT_EQ(15063, KovraRTC::kResampleAllpass[1][2]);

  const struct {
    const char* name;
    const int16_t* rows;
    // Rows are addressed through one flat pointer, so taps has to equal the table's real row
    // length for r * taps to land on a row start.
    int count, taps;
  } tables[] = {
      {"coef48to32", &KovraRTC::kCoefficients48To32[0][0], 2, 8},
      {"coef32to24", &KovraRTC::kCoefficients32To24[0][0], 3, 8},
      {"coef44to32", &KovraRTC::kCoefficients44To32[0][0], 4, 9},
      {"coef32to22", &KovraRTC::kCoefficients32To22[0][0], 5, 9},
  };
  for (const auto& t : tables) {
    // Unity gain at DC for every output phase.
    for (int r = 0; r < t.count; ++r) {
      // Summed in int because the expected 32768 does not fit in int16_t. It is 1.0 in Q15, so a
      // constant input keeps its level after the shift by 15.
      int sum = 0;
      for (int k = 0; k < t.taps; ++k) sum += t.rows[r * t.taps + k];
      EXPECT_EQ(32768, sum) << t.name << " row " << r;
    }
    // Starting values that fail both limits below, so a measurement that delivers nothing cannot
    // pass.
    double rejection = 0, ripple = 99;
    Measure(t.name, t.rows, t.count, t.taps, &rejection, &ripple);
    EXPECT_GE(rejection, 60.0) << t.name;
    EXPECT_LT(ripple, 0.05) << t.name;
  }
}

}  // namespace
