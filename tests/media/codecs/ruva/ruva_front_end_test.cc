// The RUVA core's fixed-point input front end: the activity detector and
// the variable high-pass, on known signals and against the SILK encoder's
// floating-point steps on the same input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "media/codecs/ruva/ruva_front_end.h"
#include "media/codecs/silk/silk_encoder_state.h"

namespace {

// A zeroed SILK encoder state (large: on the heap) set up for the float
// high-pass at fs_kHz, smoothers at log2(70) as the encoder starts them.
std::unique_ptr<SKP_Silk_encoder_state> FloatState(int fs_kHz) {
  std::unique_ptr<SKP_Silk_encoder_state> s(new SKP_Silk_encoder_state);
  std::memset(s.get(), 0, sizeof(*s));
  s->fs_kHz = fs_kHz;
  s->frame_length = 20 * fs_kHz;
  s->variable_HP_smth1 = std::log2(70.0f);
  s->variable_HP_smth2 = std::log2(70.0f);
  SKP_Silk_VAD_Init(&s->sVAD);
  return s;
}

// A voiced-like signal: harmonics of f0 under a slow envelope, a DC offset
// and a little noise.
std::vector<int16_t> Voiced(int fs, double f0, int samples, double dc, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 100.0);
  std::vector<int16_t> x(static_cast<size_t>(samples));
  for (int n = 0; n < samples; n++) {
    double v = dc + noise(rng);
    const double env = 0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * n / fs);
    for (int h = 1; f0 * h < 0.45 * fs && h <= 12; h++) v += env * 3000.0 / h * std::sin(2 * M_PI * f0 * h * n / fs);
    x[static_cast<size_t>(n)] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, v))));
  }
  return x;
}

// Amplitude of the component at f (Hz) over n samples (a whole number of
// periods in the tests).
double Amplitude(const int16_t* x, int n, double f, int fs) {
  double re = 0, im = 0;
  for (int i = 0; i < n; i++) {
    re += x[i] * std::cos(2 * M_PI * f * i / fs);
    im += x[i] * std::sin(2 * M_PI * f * i / fs);
  }
  return 2.0 * std::sqrt(re * re + im * im) / n;
}

// The coefficients are the float step's (Fc = 0.45 x 2 pi x cut-off / fs,
// r = 1 - 0.92 Fc, b = r (1, -2, 1), a = (-2 r (1 - Fc^2 / 2), r^2)) to
// within 4e-5 (the fixed-point form rounds 0.45 x 2 pi / 1000 to 1482 in
// Q19 and 0.92 to 471 in Q9), for every rate and the whole cut-off range.
TEST(RuvaHighPass, CoefficientsAreTheFloatFilters) {
  for (int fs_kHz : {8, 12, 16, 24}) {
    for (int cutoff = 80; cutoff <= 150; cutoff += 5) {
      int32_t B[3], A[2];
      RUVA_HP_coefficients(cutoff, fs_kHz, B, A);
      const double fc = 0.45 * 2 * M_PI * cutoff / (1000.0 * fs_kHz);
      const double r = 1.0 - 0.92 * fc;
      const double want_b[3] = {r, -2 * r, r};
      const double want_a[2] = {-2 * r * (1 - 0.5 * fc * fc), r * r};
      for (int k = 0; k < 3; k++) EXPECT_NEAR(B[k] / 268435456.0, want_b[k], 4e-5) << fs_kHz << " kHz " << cutoff;
      for (int k = 0; k < 2; k++) EXPECT_NEAR(A[k] / 268435456.0, want_a[k], 4e-5) << fs_kHz << " kHz " << cutoff;
    }
  }
}

// From the start (80 Hz) the filter removes a DC offset, takes hum well
// below the cut-off down by more than 10 dB (second order), and passes the
// voice band unchanged.
TEST(RuvaHighPass, RemovesDcAndHumAndPassesTheVoiceBand) {
  for (int fs_kHz : {8, 16}) {
    const int fs = 1000 * fs_kHz, L = 20 * fs_kHz, frames = 100;
    std::vector<int16_t> x(static_cast<size_t>(L * frames)), y(x.size());
    for (size_t n = 0; n < x.size(); n++)
      x[n] = static_cast<int16_t>(std::lround(4000.0 + 6000.0 * std::sin(2 * M_PI * 1000.0 * n / fs) +
                                              3000.0 * std::sin(2 * M_PI * 25.0 * n / fs)));
    RUVA_HPState st;
    RUVA_HP_init(&st);
    for (int f = 0; f < frames; f++) {
      RUVA_HP_variable_cutoff_FIX(&st, &x[static_cast<size_t>(f * L)], &y[static_cast<size_t>(f * L)], L, fs_kHz,
                                  1, 0, 16384, 200);
      EXPECT_EQ(st.cutoff_Hz, 80) << "unvoiced input leaves the cut-off at its floor";
    }
    // The last second (a whole number of periods of every component).
    const int16_t* tail = &y[static_cast<size_t>((frames - 50) * L)];
    const int n = 50 * L;
    double mean = 0;
    for (int i = 0; i < n; i++) mean += tail[i];
    mean /= n;
    EXPECT_LT(std::fabs(mean), 4.0) << fs_kHz << " kHz: DC of 4000 removed";
    EXPECT_NEAR(20 * std::log10(Amplitude(tail, n, 1000.0, fs) / 6000.0), 0.0, 0.2) << fs_kHz << " kHz";
    EXPECT_LT(20 * std::log10(Amplitude(tail, n, 25.0, fs) / 3000.0), -10.0) << fs_kHz << " kHz";
  }
}

struct TrackCase {
  int fs_kHz;
  double f0;          // pitch of the previous frames
  int quality_Q15;    // lowest band's quality
  int activity_Q8;
  bool voiced;
  int final_cutoff;   // where the cut-off settles (0: between the limits)
};

class RuvaHighPassTracking : public ::testing::TestWithParam<TrackCase> {};

// Frame by frame over voiced input the fixed-point cut-off follows the
// float step's within 0.05 octave (its smoothing steps are rounded to Q7
// and Q15: 0.4 octave becomes 51/128) and the filtered frames equal the
// float step's
// output within 40 dB; poor low-band quality takes the cut-off up to its
// ceiling, good quality holds it at 80 Hz, unvoiced frames never move it.
TEST_P(RuvaHighPassTracking, FollowsTheFloatStep) {
  const TrackCase c = GetParam();
  const int fs = 1000 * c.fs_kHz, L = 20 * c.fs_kHz, frames = 400;
  const std::vector<int16_t> x = Voiced(fs, c.f0, L * frames, 500.0, 7u);
  auto ref = FloatState(c.fs_kHz);
  ref->prev_sigtype = c.voiced ? SKP_SILK_SIGTYPE_VOICED : SKP_SILK_SIGTYPE_UNVOICED;
  ref->prevLag = static_cast<int>(std::lround(fs / c.f0));
  ref->speech_activity = c.activity_Q8 / 256.0f;
  ref->input_quality_bands[0] = c.quality_Q15 / 32768.0f;
  RUVA_HPState st;
  RUVA_HP_init(&st);
  std::vector<int16_t> yf(static_cast<size_t>(L)), yx(static_cast<size_t>(L));
  double err = 0, sig = 0;
  double worst_octave = 0;
  for (int f = 0; f < frames; f++) {
    const int16_t* in = &x[static_cast<size_t>(f * L)];
    SKP_Silk_HP_variable_cutoff_FLP(ref.get(), in, yf.data());
    RUVA_HP_variable_cutoff_FIX(&st, in, yx.data(), L, c.fs_kHz, ref->prev_sigtype, ref->prevLag, c.quality_Q15,
                                c.activity_Q8);
    worst_octave = std::max(worst_octave, std::fabs(std::log2(st.cutoff_Hz / static_cast<double>(ref->HP_cutoff_Hz))));
    for (int i = 0; i < L; i++) {
      err += std::pow(static_cast<double>(yx[static_cast<size_t>(i)]) - yf[static_cast<size_t>(i)], 2);
      sig += std::pow(static_cast<double>(yf[static_cast<size_t>(i)]), 2);
    }
  }
  EXPECT_LE(worst_octave, 0.05);
  EXPECT_GE(10 * std::log10(sig / std::max(err, 1.0)), 40.0);
  if (c.final_cutoff > 0) {
    EXPECT_EQ(st.cutoff_Hz, c.final_cutoff);
  } else {
    EXPECT_GT(st.cutoff_Hz, 80);
    EXPECT_LT(st.cutoff_Hz, 150);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuvaHighPassTracking,
    ::testing::Values(TrackCase{16, 140.0, 0, 255, true, 150},       // poor quality: up to the ceiling
                      TrackCase{8, 140.0, 0, 255, true, 150},
                      TrackCase{16, 140.0, 32767, 255, true, 80},    // good quality: held at 80 Hz
                      TrackCase{16, 100.0, 16384, 255, true, 0},     // in between
                      TrackCase{8, 110.0, 16384, 128, true, 0},
                      TrackCase{16, 140.0, 0, 255, false, 80}));     // unvoiced: never moves

// A rough signal with a silent start, a voiced burst, and noise again.
std::vector<int16_t> BurstSignal(int fs) {
  std::mt19937 rng(11u);
  std::normal_distribution<double> noise(0.0, 30.0);
  std::vector<int16_t> x(static_cast<size_t>(3 * fs));
  const std::vector<int16_t> burst = Voiced(fs, 160.0, fs, 0.0, 3u);
  for (size_t n = 0; n < x.size(); n++) {
    double v = noise(rng);
    if (n >= static_cast<size_t>(fs) && n < static_cast<size_t>(2 * fs)) v += burst[n - static_cast<size_t>(fs)];
    x[n] = static_cast<int16_t>(std::lround(v));
  }
  return x;
}

// The detector is SILK's: activity and tilt are the float step's values
// exactly; the band qualities are its sigmoid of the smoothed ratios taken
// in integers, within 0.02. Activity separates the burst from the noise.
TEST(RuvaVad, MatchesTheFloatDetectorAndSeparatesSpeechFromNoise) {
  for (int fs_kHz : {8, 16}) {
    const int fs = 1000 * fs_kHz, L = 20 * fs_kHz;
    const std::vector<int16_t> x = BurstSignal(fs);
    auto ref = FloatState(fs_kHz);
    SKP_Silk_VAD_state v;
    SKP_Silk_VAD_Init(&v);
    double burst = 0, noiseTail = 0, q0Burst = 0;
    int nBurst = 0, nTail = 0;
    double worstQ = 0;
    for (int f = 0; f * L + L <= static_cast<int>(x.size()); f++) {
      const int16_t* in = &x[static_cast<size_t>(f * L)];
      SKP_Silk_VAD_FLP(ref.get(), in);
      RUVA_VADOutput out;
      RUVA_VAD_GetSA_Q8(&v, in, L, &out);
      ASSERT_EQ(out.speech_activity_Q8, static_cast<int32_t>(ref->speech_activity * 256.0f)) << "frame " << f;
      ASSERT_EQ(out.input_tilt_Q15, static_cast<int32_t>(ref->input_tilt * 32768.0f)) << "frame " << f;
      ASSERT_GE(out.speech_activity_Q8, 0);
      ASSERT_LE(out.speech_activity_Q8, 255);
      for (int b = 0; b < 4; b++) {
        ASSERT_GE(out.input_quality_bands_Q15[b], 0);
        ASSERT_LE(out.input_quality_bands_Q15[b], 32767);
        worstQ = std::max(worstQ, std::fabs(out.input_quality_bands_Q15[b] / 32768.0 - ref->input_quality_bands[b]));
      }
      const int t = f * L;
      if (t >= fs + fs / 4 && t < 2 * fs) {
        burst += out.speech_activity_Q8;
        q0Burst += out.input_quality_bands_Q15[0];
        nBurst++;
      } else if (t >= 2 * fs + fs / 2) {
        noiseTail += out.speech_activity_Q8;
        nTail++;
      }
    }
    EXPECT_LE(worstQ, 0.02) << fs_kHz << " kHz";
    EXPECT_GT(burst / nBurst, 200.0) << fs_kHz << " kHz";
    EXPECT_LT(noiseTail / nTail, 25.0) << fs_kHz << " kHz: DTX-eligible";
    EXPECT_GT(q0Burst / nBurst, 16384.0) << fs_kHz << " kHz: the pitch band is well above its noise";
  }
}

}  // namespace
