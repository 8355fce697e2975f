/*
 * Feeds synthetic signals to the pitch analysis and checks the four lags and four gains it returns
 * for each 240-sample frame, along with the all-pole filter and autocorrelation helpers. Signals
 * of known period test the accuracy of the lags, while silence and noise test that the results
 * stay within their limits. The analysis carries state from frame to frame, so frames must be
 * passed in order, and the accuracy checks skip the first four. The last test runs two analyses
 * side by side, each with its own state, to compare full output with lags and gains alone.
 */
#include "media/audio_processing/vad/pitch_estimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/signal_analysis/pitch_analysis_init.h"
#include "media/signal_analysis/pre_filterbank.h"

namespace KovraRTC {
namespace {

// Runs frames of 240 samples through the analysis and hands each result on.
template <typename F>
void Analyse(const std::vector<double>& signal, F each) {
  // One state serves the whole signal, and each call of Analyse starts a fresh one.
  PitchAnalysisState state;
  KovraRtcIsac_InitPitchAnalysis(&state);
  double out[kPitchFrameLenWithLookahead];
  // f is a sample offset, while the callback receives the frame number. A last piece shorter than
  // a frame is dropped.
  for (size_t f = 0; f + kFrameLen <= signal.size(); f += kFrameLen) {
    double lags[4], gains[4];
    KovraRtcIsac_PitchAnalysis(&signal[f], out, &state, lags, gains);
    each(f / kFrameLen, lags, gains);
  }
}

TEST(PitchEstimatorTest, PulseTrainOfPeriod50) {
  // Glottal-like pulses every 50 samples at 8 kHz (160 Hz), slightly
  // smoothed so the band split would not alias them.
  std::vector<double> x(kFrameLen * 20, 0.0);
  for (size_t i = 0; i < x.size(); i += 50) {
    x[i] = 8000;
    if (i + 1 < x.size()) x[i + 1] = 4000;
  }
  int frames = 0;
  Analyse(x, [&](size_t f, const double* lags, const double* gains) {
    // Frames 0 to 3 are skipped, which leaves 16 of the 20; the count after the run proves that
    // the checks were reached.
    if (f < 4) return;  // let the filters settle
    ++frames;
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(50.0, lags[k], 1.0) << "frame " << f << " subframe " << k;
      EXPECT_GT(gains[k], 0.35) << "frame " << f << " subframe " << k;
      EXPECT_LE(gains[k], 0.45);
    }
  });
  EXPECT_EQ(16, frames);
}

TEST(PitchEstimatorTest, SilenceAndNoiseStayInRange) {
  std::vector<double> silence(kFrameLen * 5, 0.0);
  Analyse(silence, [&](size_t, const double* lags, const double* gains) {
    for (int k = 0; k < 4; ++k) {
      // At 8 kHz, lags of 20 to 140 samples mean 400 Hz down to about 57 Hz. The comparisons also
      // catch a NaN, which a division by the zero energy of silence could produce, since NaN fails
      // them all.
      EXPECT_GE(lags[k], 20.0);
      EXPECT_LE(lags[k], 140.0);
      EXPECT_GE(gains[k], 0.0);
      EXPECT_LE(gains[k], 0.45);
    }
  });
  std::vector<double> noise(kFrameLen * 10);
  uint32_t seed = 12345;
  for (double& v : noise) {
    // The unsigned product wraps modulo 2^32 by definition, so the noise is the same everywhere.
    // The low bits of such a generator repeat quickly, hence the shift; the 16 bits kept give
    // -32768 to 32767.
    seed = seed * 1664525u + 1013904223u;
    v = ((seed >> 8) & 0xFFFF) - 32768.0;
  }
  Analyse(noise, [&](size_t, const double* lags, const double* gains) {
    for (int k = 0; k < 4; ++k) {
      EXPECT_GE(lags[k], 20.0);
      EXPECT_LE(lags[k], 140.0);
      EXPECT_GE(gains[k], 0.0);
      EXPECT_LE(gains[k], 0.45);
    }
  });
}

TEST(PitchEstimatorTest, PeriodsAcrossTheRange) {
  // These periods are about 267, 107 and 73 Hz. Even the fifth harmonic of the highest, 1333 Hz,
  // stays far below the 4 kHz limit.
  for (int period : {30, 75, 110}) {
    std::vector<double> x(kFrameLen * 12, 0.0);
    for (size_t i = 0; i < x.size(); ++i) {
      // Harmonic voice with fundamental 8000 / period Hz.
      for (int h = 1; h <= 5; ++h) x[i] += 2000.0 / h * std::sin(2 * M_PI * h * i / period);
    }
    Analyse(x, [&](size_t f, const double* lags, const double*) {
      if (f < 4) return;
      // Two samples of tolerance rule out half or double the period: for 30, a lag of 15 or 60
      // fails.
      EXPECT_NEAR(period, lags[0], 2.0) << period;
      EXPECT_NEAR(period, lags[3], 2.0) << period;
    });
  }
}

TEST(PitchEstimatorTest, AllPoleFilterInvertsTheFir) {
  const double a[3] = {1.0, -0.5, 0.25};
  // Two zeros precede the 50 samples as history, because a second-order filter looks two samples
  // back from the pointer it is given.
  std::vector<double> x(2 + 50, 0.0), y(2 + 50, 0.0);
  for (int i = 2; i < 52; ++i) x[i] = std::sin(i * 0.3) * 100;
  // FIR with a, then the all-pole with the same a, gives the input back.
  for (int i = 2; i < 52; ++i) y[i] = x[i] + a[1] * x[i - 1] + a[2] * x[i - 2];
  KovraRtcIsac_AllPoleFilter(&y[2], a, 50, 2);
  for (int i = 2; i < 52; ++i) EXPECT_NEAR(x[i], y[i], 1e-9);
  // A leading coefficient other than 1 scales first.
  const double b[3] = {2.0, -1.0, 0.5};
  // The first filter call overwrote y in place, so it is built again, doubled to match b, which is
  // twice a.
  for (int i = 2; i < 52; ++i) y[i] = 2.0 * (x[i] + a[1] * x[i - 1] + a[2] * x[i - 2]);
  KovraRtcIsac_AllPoleFilter(&y[2], b, 50, 2);
  for (int i = 2; i < 52; ++i) EXPECT_NEAR(x[i], y[i], 1e-9);
  double r[3];
  const double v[4] = {1, 2, 3, 4};
  KovraRtcIsac_AutoCorr(r, v, 4, 2);
  // Plain sums of lagged products, not normalised: 1 + 4 + 9 + 16 = 30, 2 + 6 + 12 = 20 and 3 + 8
  // = 11.
  EXPECT_DOUBLE_EQ(30, r[0]);
  EXPECT_DOUBLE_EQ(20, r[1]);
  EXPECT_DOUBLE_EQ(11, r[2]);
}

// The voice detector asks for lags and gains only (no pre-filtered signal,
// no frame split); those skips must not change what it gets.
TEST(PitchEstimatorTest, LagsAndGainsOnlyMatchTheFullAnalysis) {
  std::vector<float> in(480 * 30);
  uint32_t seed = 7;
  for (size_t i = 0; i < in.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double t = i / 16000.0;
    const double f0 = 120 + 40 * std::sin(2 * M_PI * 0.5 * t);
    double v = 0;
    for (int h = 1; h < 8; ++h) v += std::sin(2 * M_PI * f0 * h * t) / h;
    // Voice sounds for the first 0.3 s of each half second, over noise within about 102 either
    // way, so the comparison covers voiced frames, pauses and the changes between them.
    in[i] = (float)((std::fmod(t, 0.5) < 0.3 ? 5000 * v : 0) + ((seed >> 20) - 2048.0) / 20);
  }
  // Each run needs its own filter bank and pitch state, since sharing them would let one run alter
  // the memory of the other.
  PreFilterBankState bank_full, bank_la;
  KovraRtcIsac_InitPreFilterbank(&bank_full);
  KovraRtcIsac_InitPreFilterbank(&bank_la);
  PitchAnalysisState full, only;
  KovraRtcIsac_InitPitchAnalysis(&full);
  KovraRtcIsac_InitPitchAnalysis(&only);
  int voiced = 0;
  for (size_t f = 0; f + 480 <= in.size(); f += 480) {
    float lower[kFrameLen], upper[kFrameLen];
    double lower_la[kFrameLen], upper_la[kFrameLen], lower_la2[kFrameLen], upper_la2[kFrameLen];
    KovraRtcIsac_SplitAndFilterFloat(&in[f], lower, upper, lower_la, upper_la, &bank_full);
    KovraRtcIsac_SplitAndFilterFloat(&in[f], nullptr, nullptr, lower_la2, upper_la2, &bank_la);
    for (int k = 0; k < kFrameLen; ++k) {
      // Exact equality is intended: skipping an output must not change the arithmetic of the
      // others, even by rounding.
      ASSERT_EQ(lower_la[k], lower_la2[k]) << f;
      ASSERT_EQ(upper_la[k], upper_la2[k]) << f;
    }
    double out[kPitchFrameLenWithLookahead], lags[4], gains[4], lags2[4], gains2[4];
    KovraRtcIsac_PitchAnalysis(lower_la, out, &full, lags, gains);
    KovraRtcIsac_PitchAnalysis(lower_la2, nullptr, &only, lags2, gains2);
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(lags[k], lags2[k]) << f;
      ASSERT_EQ(gains[k], gains2[k]) << f;
      if (gains[k] > 0.2) ++voiced;
    }
  }
  EXPECT_GT(voiced, 20);  // the talker is found, so the gains were exercised
}

}  // namespace
}  // namespace KovraRTC
