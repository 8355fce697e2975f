// The RUVA band-split filter pair: delay and gain, clamping, reconstruction.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/codecs/ruva/ruva_qmf.h"

namespace {

// Analysis then synthesis of a whole signal in 640-sample frames.
std::vector<int16_t> SplitAndJoin(const std::vector<int16_t>& x, std::vector<int16_t>* lowOut = nullptr,
                                  std::vector<int16_t>* highOut = nullptr) {
  int16_t amem[RUVA_QMF_ANALYSIS_MEM] = {0}, ml[64] = {0}, mh[64] = {0};
  std::vector<int16_t> y(x.size());
  for (size_t f = 0; f + 640 <= x.size(); f += 640) {
    int16_t low[320], high[320];
    qmf_decomp(&x[f], 640, amem, low, high);
    if (lowOut) lowOut->insert(lowOut->end(), low, low + 320);
    if (highOut) highOut->insert(highOut->end(), high, high + 320);
    qmf_synth(low, high, 640, ml, mh, &y[f]);
  }
  return y;
}

TEST(RuvaQmfTest, TapsAreSymmetricAndEvenOddSumsAreUnity) {
  int32_t even = 0, odd = 0;
  for (int m = 0; m < RUVA_QMF_TAPS; m++) {
    EXPECT_EQ(RUVA_qmf_h0[m], RUVA_qmf_h0[RUVA_QMF_TAPS - 1 - m]);
    (m % 2 ? odd : even) += RUVA_qmf_h0[m];
  }
  EXPECT_EQ(even, 32767);
  EXPECT_EQ(odd, 32767);
}

TEST(RuvaQmfTest, ImpulseComesBackAfter63SamplesWithUnitGain) {
  std::vector<int16_t> x(1280, 0);
  x[100] = 20000;
  const std::vector<int16_t> y = SplitAndJoin(x);
  EXPECT_EQ(y[163], 20002);
  for (size_t i = 0; i < y.size(); i++) {
    if (i != 163) {
      EXPECT_LE(std::abs(y[i]), 2) << "sample " << i;
    }
  }
}

TEST(RuvaQmfTest, FullScaleSquareNeverGivesMinus32768) {
  std::vector<int16_t> x(640 * 4);
  for (size_t i = 0; i < x.size(); i++) x[i] = (i / 7) % 2 ? 32767 : -32768;
  std::vector<int16_t> low, high;
  const std::vector<int16_t> y = SplitAndJoin(x, &low, &high);
  int16_t minY = 0, minBands = 0;
  for (int16_t v : y) minY = std::min(minY, v);
  for (int16_t v : low) minBands = std::min(minBands, v);
  for (int16_t v : high) minBands = std::min(minBands, v);
  EXPECT_GE(minY, -32767);
  EXPECT_GE(minBands, -32767);
  EXPECT_LE(minY, -30000);  // it does reach full scale, clamped
}

class RuvaQmfSineTest : public ::testing::TestWithParam<double> {};

TEST_P(RuvaQmfSineTest, ReconstructsSineAt70DbOrBetter) {
  const double f = GetParam();
  std::vector<int16_t> x(640 * 10);
  for (size_t i = 0; i < x.size(); i++) x[i] = static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * f * i / 32000.0)));
  const std::vector<int16_t> y = SplitAndJoin(x);
  double sig = 0, err = 0;
  for (size_t i = 640; i < x.size(); i++) {
    sig += double(x[i - 63]) * x[i - 63];
    err += (double(x[i - 63]) - y[i]) * (double(x[i - 63]) - y[i]);
  }
  EXPECT_GE(10 * std::log10(sig / err), 70.0) << f << " Hz";
}

// At exactly the crossover (8 kHz) the pair measures about 63 dB: its pass
// bands meet there with a small ripple (docs/codecs/ruva.md).
INSTANTIATE_TEST_SUITE_P(Frequencies, RuvaQmfSineTest,
                         ::testing::Values(500.0, 1000.0, 3000.0, 7000.0, 7800.0, 8200.0, 9000.0, 12000.0, 15000.0));

}  // namespace

namespace {

// Band samples a decoder may be handed (a corrupt high band beside a loud
// core): full scale with the signs of the taps, opposite in the two bands,
// sum to twice 32 bits in the synthesis. Found by fuzzing the decoder.
TEST(RuvaQmfTest, WorstCaseBandsSaturateInsteadOfOverflowing) {
  for (int sign : {1, -1}) {
    int16_t low[320], high[320], ml[64] = {0}, mh[64] = {0}, y[640];
    for (int n = 0; n < 320; n++) low[n] = high[n] = 0;
    // The last even output reads low[319 - q] - high[319 - q] with tap 2q.
    for (int q = 0; q < RUVA_QMF_TAPS / 2; q++) {
      const int16_t v = static_cast<int16_t>(sign * (RUVA_qmf_h0[2 * q] >= 0 ? 32767 : -32767));
      low[319 - q] = v;
      high[319 - q] = static_cast<int16_t>(-v);
    }
    qmf_synth(low, high, 640, ml, mh, y);
    EXPECT_EQ(sign * 32767, y[638]) << sign;
  }
}

}  // namespace
