/*
 * Checks the speech-analysis steps, from linear prediction through band splitting to pitch
 * filtering, against hand-worked values, against signals and results that sox and Python make at
 * run time, and against a second run of the same code. The filters carry history from block to
 * block, so a test resets its own state struct before the first call and passes it to the calls
 * that follow. Where a filter needs time to settle, the early blocks are run but not measured.
 * Tests that need sox or espeak-ng skip when it is absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "media/signal_analysis/analysis_structs.h"
#include "media/signal_analysis/lpc_analysis.h"
#include "media/signal_analysis/pitch_analysis_init.h"
#include "media/signal_analysis/pitch_filter.h"
#include "media/signal_analysis/pitch_parameters.h"
#include "media/signal_analysis/pre_filterbank.h"
#include "tests/media/codecs/codec_test_util.h"

namespace KovraRTC {
namespace {

using codec_test::HaveTool;
using codec_test::MakeTempDir;
using codec_test::ReadS16;
using codec_test::RemoveDir;

using codec_test::RunOutput;

// Owns a scratch folder. The destructor removes it, so the folder also goes away when an ASSERT
// leaves the test early.
class TempDir {
 public:
  TempDir() : path(MakeTempDir()) {}
  ~TempDir() { RemoveDir(path); }
  std::string path;
};

// Stops at the first token that is not a number, so broken tool output gives a short vector rather
// than an error. Callers check the size before they index the result.
std::vector<double> ParseDoubles(const std::string& text) {
  std::vector<double> v;
  std::istringstream in(text);
  double d;
  while (in >> d) v.push_back(d);
  return v;
}

double Energy(const double* x, int n) {
  double e = 0;
  for (int i = 0; i < n; i++) e += x[i] * x[i];
  return e;
}

// ---- Levinson-Durbin -----------------------------------------------------

TEST(LevDurbTest, SilenceGivesZeros) {
  // A tiny r[0] must count as silence although it is not zero. With r[1] = 1.0, an ordinary first
  // step would divide by it and give a coefficient of -2e10.
  double r[17] = {0};
  r[0] = 5e-11;
  r[1] = 1.0;
  double a[17], k[16];
  std::memset(a, 0x55, sizeof(a));
  EXPECT_EQ(0.0, KovraRtcIsac_LevDurb(a, k, r, 16));
  EXPECT_EQ(1.0, a[0]);
  for (int i = 1; i <= 16; i++) EXPECT_EQ(0.0, a[i]);
  for (int i = 0; i < 16; i++) EXPECT_EQ(0.0, k[i]);
}

// By hand: k[0] = -r[1] / r[0] = -1.5 / 2.0 = -0.75, which at order 1 is also a[1]. The residual
// energy is 2.0 - 1.125 = 0.875.
TEST(LevDurbTest, OrderOneReturnsResidual) {
  const double r[2] = {2.0, 1.5};
  double a[2], k[1];
  const double e = KovraRtcIsac_LevDurb(a, k, r, 1);
  EXPECT_DOUBLE_EQ(-0.75, k[0]);
  EXPECT_DOUBLE_EQ(-0.75, a[1]);
  EXPECT_DOUBLE_EQ(2.0 + 1.5 * -0.75, e);
}

// Coefficients against scipy's Toeplitz solver on autocorrelations of
// espeak-ng speech, orders 1 to 16.
TEST(LevDurbTest, MatchesScipyToeplitzSolveOnSpeech) {
  if (!HaveTool("espeak-ng") || !HaveTool("sox")) GTEST_SKIP() << "espeak-ng or sox missing";
  TempDir dir;
  std::vector<int16_t> speech = codec_test::Speech(dir.path, "seven tall ships sailed", 16000);
  ASSERT_GT(speech.size(), 16000u);
  // Three voiced-looking segments: the loudest 240-sample windows.
  std::ostringstream rs;
  std::vector<std::vector<double>> rlist;
  for (size_t start : {speech.size() / 4, speech.size() / 2, 3 * speech.size() / 4}) {
    std::vector<double> r(17, 0.0);
    // Both factors stay inside the 240-sample window, so lag 0 sums 240 products and lag 16 sums
    // 224.
    for (int lag = 0; lag <= 16; lag++)
      for (int n = 0; n + lag < 240; n++)
        r[lag] += static_cast<double>(speech[start + n]) * speech[start + n + lag];
    rlist.push_back(r);
    for (double v : r) rs << std::setprecision(17) << v << ' ';
    rs << '\n';
  }
  const std::string rfile = dir.path + "/r.txt";
  ASSERT_TRUE(codec_test::WriteBytes(rfile, rs.str().data(), rs.str().size()));
  // Solves R a = -r, where R is the Toeplitz matrix of r[0] to r[order-1]. One line is printed per
  // order, segment by segment, and the loops below must read them in that same nesting or results
  // pair with the wrong order.
  const std::string script =
      "import numpy as np, scipy.linalg as sl\n"
      "for line in open('" + rfile + "'):\n"
      "  r = np.array([float(x) for x in line.split()])\n"
      "  for order in range(1, 17):\n"
      "    a = sl.solve_toeplitz(r[:order], -r[1:order+1])\n"
      "    print(' '.join(repr(float(x)) for x in a))\n";
  const std::string py = dir.path + "/solve.py";
  ASSERT_TRUE(codec_test::WriteBytes(py, script.data(), script.size()));
  std::istringstream out(RunOutput(std::string(KOVRA_PYTHON) + " '" + py + "'"));
  for (const auto& r : rlist) {
    for (int order = 1; order <= 16; order++) {
      std::string line;
      ASSERT_TRUE(static_cast<bool>(std::getline(out, line)));
      std::vector<double> ref = ParseDoubles(line);
      ASSERT_EQ(static_cast<size_t>(order), ref.size());
      double a[17], k[16];
      KovraRtcIsac_LevDurb(a, k, r.data(), order);
      EXPECT_EQ(1.0, a[0]);
      // ref leaves out the fixed leading 1, hence ref[i] against a[i + 1]. The tolerance is
      // absolute for coefficients up to 1 in size and relative above that.
      for (int i = 0; i < order; i++)
        EXPECT_NEAR(ref[i], a[i + 1], 1e-9 * std::max(1.0, std::fabs(ref[i])))
            << "order " << order << " coefficient " << i + 1;
      // In the Levinson recursion the newest coefficient is the last step's reflection
      // coefficient.
      EXPECT_DOUBLE_EQ(a[order], k[order - 1]);
    }
  }
}

// ---- Pre-filter bank -----------------------------------------------------

struct BandOut {
  double lower = 0, upper = 0, lower_la = 0, upper_la = 0;
};

// Splits the samples block by block; energies of every output from the
// third block on (the filters settled).
BandOut SplitEnergies(const std::vector<float>& in) {
  // One state serves the whole signal, so the filters run on across block borders. Samples after
  // the last full block are dropped, and fewer than three blocks give zeros.
  PreFilterBankState st;
  KovraRtcIsac_InitPreFilterbank(&st);
  BandOut e;
  for (size_t b = 0; b + kFrameSamples <= in.size(); b += kFrameSamples) {
    float lo[kFrameLen], hi[kFrameLen];
    double lo_la[kFrameLen], hi_la[kFrameLen];
    KovraRtcIsac_SplitAndFilterFloat(&in[b], lo, hi, lo_la, hi_la, &st);
    // The skip has to come after the split call: the first two blocks must still pass through the
    // filters to build up their state.
    if (b < 2 * kFrameSamples) continue;
    for (int k = 0; k < kFrameLen; k++) {
      e.lower += double(lo[k]) * lo[k];
      e.upper += double(hi[k]) * hi[k];
      e.lower_la += lo_la[k] * lo_la[k];
      e.upper_la += hi_la[k] * hi_la[k];
    }
  }
  return e;
}

TEST(PreFilterbankTest, SoxSinesLandInTheirBand) {
  if (!HaveTool("sox")) GTEST_SKIP() << "sox missing";
  TempDir dir;
  struct Case {
    int hz;
    bool lower;
    double min_db;
  };
  // 60 dB means the wanted band holds a million times the energy of the other, 35 dB about 3162
  // times. The tones at 3000 and 5000 Hz lie nearer the border between the bands and get the lower
  // limit.
  const Case cases[] = {{1000, true, 60}, {2000, true, 60}, {6000, false, 60},
                        {7000, false, 60}, {3000, true, 35}, {5000, false, 35}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    const std::string raw = dir.path + "/sine.raw";
    ASSERT_EQ(0, codec_test::Run("sox -R -n -r 16000 -c 1 -e signed -b 16 -L -t raw '" + raw +
                     "' synth 0.3 sine " + std::to_string(c.hz) + " vol 0.5"));
    std::vector<int16_t> s = ReadS16(raw);
    ASSERT_GE(s.size(), 8u * kFrameSamples);
    std::vector<float> f(s.begin(), s.end());
    BandOut e = SplitEnergies(f);
    const double frame_db = 10 * std::log10(c.lower ? e.lower / e.upper : e.upper / e.lower);
    const double la_db =
        10 * std::log10(c.lower ? e.lower_la / e.upper_la : e.upper_la / e.lower_la);
    EXPECT_GE(frame_db, c.min_db);
    EXPECT_GE(la_db, c.min_db);
  }
}

TEST(PreFilterbankTest, ZerosGiveZerosAndLeaveStateAtZero) {
  PreFilterBankState st;
  KovraRtcIsac_InitPreFilterbank(&st);
  std::vector<float> zeros(kFrameSamples, 0.f);
  float lo[kFrameLen], hi[kFrameLen];
  double lo_la[kFrameLen], hi_la[kFrameLen];
  KovraRtcIsac_SplitAndFilterFloat(zeros.data(), lo, hi, lo_la, hi_la, &st);
  for (int k = 0; k < kFrameLen; k++) {
    EXPECT_EQ(0.f, lo[k]);
    EXPECT_EQ(0.f, hi[k]);
    EXPECT_EQ(0.0, lo_la[k]);
    EXPECT_EQ(0.0, hi_la[k]);
  }
  PreFilterBankState zero;
  std::memset(&zero, 0, sizeof(zero));
  // Comparing bytes is stricter than comparing values: a -0.0 left in the state would fail here
  // though it equals 0.0.
  EXPECT_EQ(0, std::memcmp(&zero, &st, sizeof(st)));
}

TEST(PreFilterbankTest, ConstantSettlesAtOneFortiethOfItsLevel) {
  const float c = 1000.f;
  PreFilterBankState st;
  KovraRtcIsac_InitPreFilterbank(&st);
  std::vector<float> in(kFrameSamples, c);
  float lo[kFrameLen], hi[kFrameLen];
  double lo_la[kFrameLen], hi_la[kFrameLen];
  // Each pass overwrites the outputs, so the checks see the third block. For c = 1000 the lower
  // band must lie between 15 and 35, the upper between -10 and 10.
  for (int b = 0; b < 3; b++) KovraRtcIsac_SplitAndFilterFloat(in.data(), lo, hi, lo_la, hi_la, &st);
  for (int k = 0; k < kFrameLen; k++) {
    EXPECT_NEAR(0.025 * c, lo[k], 0.01 * c) << k;
    EXPECT_NEAR(0.0, hi[k], 0.01 * c) << k;
    EXPECT_NEAR(0.025 * c, lo_la[k], 0.01 * c) << k;
    EXPECT_NEAR(0.0, hi_la[k], 0.01 * c) << k;
  }
}

// ---- Pitch pre-filter ----------------------------------------------------

std::vector<double> PulseTrain(int frames, int period) {
  // The extra kQLookahead samples leave room for the lookahead after the last frame. period must
  // be above zero, or the loop would never move on.
  std::vector<double> x(frames * kFrameLen + kQLookahead, 0.0);
  for (size_t i = 0; i < x.size(); i += period) x[i] = 1000.0;
  return x;
}

TEST(PitchFilterTest, ZeroGainsPassTheInputAndFillHistoryWithTwiceIt) {
  PitchFilterState st;
  KovraRtcIsac_InitPitchFilter(&st);
  std::vector<double> in(kPitchFrameLenWithLookahead);
  for (size_t i = 0; i < in.size(); i++) in[i] = std::sin(0.1 * i) * 100.0;
  const double lags[4] = {60, 60, 60, 60};
  const double gains[4] = {0, 0, 0, 0};
  double out[kPitchFrameLenWithLookahead];
  KovraRtcIsac_PitchfilterPre(in.data(), out, &st, lags, gains);
  for (int i = 0; i < kFrameLen; i++) EXPECT_EQ(in[i], out[i]);
  // The index lines up the two ends: the last history entry is checked against in[kFrameLen - 1],
  // so lookahead samples must not enter the history.
  for (int i = 0; i < kPitchBufferSize; i++) EXPECT_EQ(2 * in[kFrameLen - kPitchBufferSize + i], st.history[i]);
  EXPECT_EQ(60.0, st.previous_lag);
}

// A 100 Hz pulse train at 8 kHz: the filter removes most energy at the
// pitch period, lag 80.
TEST(PitchFilterTest, OutputEnergyIsLowestAtThePulsePeriod) {
  std::vector<double> x = PulseTrain(4, 80);
  int best_lag = -1;
  double best = 1e300;
  // The range stops below 160, twice the period, where the pulses would line up again and could
  // give a second low.
  for (int lag = 20; lag <= 140; lag++) {
    PitchFilterState st;
    KovraRtcIsac_InitPitchFilter(&st);
    // Previous lag and gain start at the tested values, so the first subframe has no change to
    // blend in from the reset lag of 50.
    st.previous_lag = lag;
    st.previous_gain = 0.45;
    const double lags[4] = {double(lag), double(lag), double(lag), double(lag)};
    const double gains[4] = {0.45, 0.45, 0.45, 0.45};
    double energy = 0;
    for (int f = 0; f < 4; f++) {
      double out[kPitchFrameLenWithLookahead];
      KovraRtcIsac_PitchfilterPre(&x[f * kFrameLen], out, &st, lags, gains);
      // Frames 0 and 1 fill the history, since a pulse can be cancelled only when an earlier one
      // lies in it.
      if (f >= 2) energy += Energy(out, kFrameLen);
    }
    if (energy < best) {
      best = energy;
      best_lag = lag;
    }
  }
  EXPECT_NEAR(80, best_lag, 1);
}

TEST(PitchFilterTest, GainDerivativeModeLeavesStateAndRepeats) {
  std::vector<double> x = PulseTrain(2, 73);
  PitchFilterState st;
  KovraRtcIsac_InitPitchFilter(&st);
  const double lags[4] = {70, 72, 74, 76};
  const double gains[4] = {0.3, 0.35, 0.4, 0.45};
  double out[kPitchFrameLenWithLookahead];
  KovraRtcIsac_PitchfilterPre(x.data(), out, &st, lags, gains);  // some history
  // Taken after a normal frame, so the byte comparison below runs against a state that already
  // holds history.
  PitchFilterState before = st;
  double out1[kPitchFrameLenWithLookahead], out2[kPitchFrameLenWithLookahead];
  double d1[4][kPitchFrameLenWithLookahead], d2[4][kPitchFrameLenWithLookahead];
  KovraRtcIsac_PitchfilterPre_gains(&x[kFrameLen], out1, d1, &st, lags, gains);
  EXPECT_EQ(0, std::memcmp(&before, &st, sizeof(st)));
  KovraRtcIsac_PitchfilterPre_gains(&x[kFrameLen], out2, d2, &st, lags, gains);
  EXPECT_EQ(0, std::memcmp(out1, out2, sizeof(out1)));
  EXPECT_EQ(0, std::memcmp(d1, d2, sizeof(d1)));
  // The gain-derivative output matches the lookahead filter's on a copy.
  PitchFilterState copy = before;
  double out_la[kPitchFrameLenWithLookahead];
  KovraRtcIsac_PitchfilterPre_la(&x[kFrameLen], out_la, &copy, lags, gains);
  for (int i = 0; i < kPitchFrameLenWithLookahead; i++) EXPECT_DOUBLE_EQ(out_la[i], out1[i]);
  // Row k is zero before subframe k and a real derivative after it.
  EXPECT_EQ(0.0, d1[3][0]);
  EXPECT_GT(Energy(d1[3] + 180, 84), 0.0);
  // Derivative by gains[3] matches a finite difference in the last subframe.
  const double h = 1e-6;
  // gains[3] alone moves, from 0.45 to 0.450001. Input and starting state are those of out1, so
  // (out_h - out1) / h approximates row 3 of the derivatives.
  double g2[4] = {gains[0], gains[1], gains[2], gains[3] + h};
  PitchFilterState copy2 = before;
  double out_h[kPitchFrameLenWithLookahead], dh[4][kPitchFrameLenWithLookahead];
  KovraRtcIsac_PitchfilterPre_gains(&x[kFrameLen], out_h, dh, &copy2, lags, g2);
  for (int i = 200; i < 240; i++)
    EXPECT_NEAR((out_h[i] - out1[i]) / h, d1[3][i], 1e-3 * (1 + std::fabs(d1[3][i])));
}

TEST(PitchFilterTest, LagJumpUsesNewLagFromTheStart) {
  // Previous lag 40, lags[0] = 80 (twice): the first subframe uses 80 and
  // its gain throughout, as if the previous values had been those.
  std::vector<double> x = PulseTrain(1, 80);
  const double lags[4] = {80, 80, 80, 80};
  const double gains[4] = {0.4, 0.4, 0.4, 0.4};
  // Both states are reset alike, so previous lag and gain are their only difference, and exact
  // equality shows that the old 40 and 0.0 play no part in the output.
  PitchFilterState jump, same;
  KovraRtcIsac_InitPitchFilter(&jump);
  KovraRtcIsac_InitPitchFilter(&same);
  jump.previous_lag = 40;
  jump.previous_gain = 0.0;
  same.previous_lag = 80;
  same.previous_gain = 0.4;
  double a[kPitchFrameLenWithLookahead], b[kPitchFrameLenWithLookahead];
  KovraRtcIsac_PitchfilterPre(x.data(), a, &jump, lags, gains);
  KovraRtcIsac_PitchfilterPre(x.data(), b, &same, lags, gains);
  for (int i = 0; i < kFrameLen; i++) EXPECT_EQ(b[i], a[i]);
}

TEST(PitchFilterTest, HalfwayLagUsesTheSameDelayWithoutReadingPastTheTable) {
  // lag + 2 exactly halfway (x.5 rounding up): fraction 1, row 0 one
  // sample nearer; the result equals a lag a hair below.
  std::vector<double> x = PulseTrain(2, 57);
  const double lag_up = 57.5;  // 59.5 rounds to 60: fraction exactly 1
  const double lags_up[4] = {lag_up, lag_up, lag_up, lag_up};
  const double gains[4] = {0.45, 0.45, 0.45, 0.45};
  PitchFilterState st;
  KovraRtcIsac_InitPitchFilter(&st);
  st.previous_lag = lag_up;
  double out[kPitchFrameLenWithLookahead];
  KovraRtcIsac_PitchfilterPre(x.data(), out, &st, lags_up, gains);
  // Adding 2 now falls just short of 59.5 and rounds to 59 instead of 60, so the two runs reach
  // nearly the same delay from opposite sides of the rounding step.
  const double below = lag_up - 1e-9;
  const double lags_below[4] = {below, below, below, below};
  PitchFilterState st2;
  KovraRtcIsac_InitPitchFilter(&st2);
  st2.previous_lag = below;
  double out2[kPitchFrameLenWithLookahead];
  KovraRtcIsac_PitchfilterPre(x.data(), out2, &st2, lags_below, gains);
  for (int i = 0; i < kFrameLen; i++) EXPECT_NEAR(out2[i], out[i], 1e-6 * 1000) << i;
}

// ---- Resets, window, subframe parameters ----------------------------------

TEST(PitchAnalysisInitTest, FilterStatesAndWindowMatchNumpy) {
  PitchAnalysisState st;
  // No double made of this pattern is 0 or 50, so the values checked below must have been written
  // by the init call.
  std::memset(&st, 0x7F, sizeof(st));
  KovraRtcIsac_InitPitchAnalysis(&st);
  EXPECT_EQ(50.0, st.whitened_filter.previous_lag);
  EXPECT_EQ(0.0, st.whitened_filter.previous_gain);
  EXPECT_EQ(50.0, st.lookahead_filter.previous_lag);
  EXPECT_EQ(0.0, st.lookahead_filter.previous_gain);
  EXPECT_EQ(0.0, st.decimation_buffer[71]);
  EXPECT_EQ(0.0, st.weighting_filter.input_history[239]);
  // The window is sin(pi * (0.3u + 0.7u^2)) squared with u = (k + 0.5) / 240; 57600 is 240
  // squared. The shortened pi matters: full precision would shift some values by more than 1e-9,
  // beyond the 1e-12 allowed.
  const std::string out = RunOutput(std::string(KOVRA_PYTHON) +
                                    " -c \"import numpy as np; t=np.arange(240)+0.5; "
                                    "w=np.sin(3.14159265*(0.3*t/240+0.7*t*t/57600))**2; "
                                    "print(' '.join(repr(float(v)) for v in w))\"");
  std::vector<double> ref = ParseDoubles(out);
  ASSERT_EQ(240u, ref.size());
  for (int k = 0; k < 240; k++) EXPECT_NEAR(ref[k], st.weighting_filter.window[k], 1e-12) << k;
  EXPECT_NEAR(3.9e-6, st.weighting_filter.window[0], 1e-7);
  int peak = 0;
  for (int k = 1; k < 240; k++)
    if (st.weighting_filter.window[k] > st.weighting_filter.window[peak]) peak = k;
  // The sine peaks where 0.3u + 0.7u^2 = 0.5, at u of about 0.6576. That is k = 240 * 0.6576 -
  // 0.5, about 157.3, so sample 157 is the largest.
  EXPECT_EQ(157, peak);
}

// Four input subframes become three output ones, as weighted means of neighbours in the log
// domain. A lag of 80 samples at 8000 Hz is 8000 / 80 = 100 Hz.
TEST(SubframePitchTest, LagEightyIsOneHundredHertzAndZeroGainLog) {
  double gains[4] = {0.0, 0.2, 0.2, 0.4};
  double lags[4] = {80, 80, 80, 80};
  double prev_gain = -2.0, prev_lag = 80.0;
  double log_gain[3], hz[3];
  GetSubframesPitchParameters(8000, gains, lags, 4, 3, &prev_gain, &prev_lag, log_gain, hz);
  for (int i = 0; i < 3; i++) EXPECT_DOUBLE_EQ(100.0, hz[i]);
  // gains is overwritten with its logs, and 1e-12 keeps the log of a zero gain finite. The next
  // check uses the new value: 5/6 * -27.631 + 1/6 * -2.0 is about -23.359.
  EXPECT_NEAR(-27.631, gains[0], 1e-3);
  EXPECT_DOUBLE_EQ(5.0 / 6.0 * gains[0] + 1.0 / 6.0 * -2.0, log_gain[0]);
  EXPECT_DOUBLE_EQ(5.0 / 6.0 * std::log(0.2 + 1e-12) + 1.0 / 6.0 * std::log(0.2 + 1e-12),
                   log_gain[1]);
  EXPECT_DOUBLE_EQ(0.5 * std::log(0.2 + 1e-12) + 0.5 * std::log(0.4 + 1e-12), log_gain[2]);
  // prev_gain is a log on the way in and out: -2.0 was weighed in as it stood, and log(0.4), about
  // -0.916, is left for the next call.
  EXPECT_DOUBLE_EQ(std::log(0.4 + 1e-12), prev_gain);
  EXPECT_EQ(80.0, prev_lag);
}

}  // namespace
}  // namespace KovraRTC
