/*
 * Checks the fixed-point digital compressor: its gain table against a floating-point model of the
 * curve, then the block processing that applies the table, and last the voice detector alone. The
 * processing tests share one order of calls: KovraRtcAgc_InitDigital, then
 * KovraRtcAgc_CalculateGainTable into the state's gainTable, then KovraRtcAgc_ProcessDigital for
 * successive 10 ms blocks. Gain and detector state carry over between blocks, so the tones are
 * generated with a running phase where a steady signal matters.
 */
#include "media/audio_processing/agc/digital_agc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "media/audio_processing/agc/analog_agc.h"

namespace KovraRTC {
namespace {

// Analog target as the instance derives it from the compression gain.
int16_t AnalogTarget(int c) { return std::max(4, 4 + (5 * c + 5) / 11); }

// The compressor curve in double precision: ratio 3 soft knee, optional
// limiter for the loudest steps. Returns gain in dB for table index i.
double ReferenceGainDb(int i, int c, int t, bool limiter, int a) {
  auto f = [](double x) { return std::log2(1.0 + std::exp(x)); };
  // For the defaults c = 9, t = 3, a = 8 this is 5 + trunc(3 / 3) = 6 dB. The outer max matters
  // when c is below a: c = 0, a = 4 gives trunc(-7 / 3) = -2, and the result stays at a - t.
  const double maxGain = std::max(a - t + std::trunc((2.0 * (c - a) + 1) / 3.0), double(a - t));
  const int d = (2 * c + 1) / 3;
  // Integer division on purpose, to match the table: a = 8 gives 2 + 65536 / 24660 = 4, so indices
  // 0 to 3 take the limiter line.
  const int limiterIdx = 2 + (a << 13) / 24660;
  if (limiter && i < limiterIdx) return (i - 1) * 10 * std::log10(2.0) - t;
  // A higher index means a quieter input, 3.01 dB per step. At i = 1, in equals d and the gain is
  // maxGain - d (0 dB for the defaults); as i grows, f(in) goes to zero and the gain approaches
  // maxGain.
  const double in = d - 2.0 * (i - 1) * 10 * std::log10(2.0) / 3.0;
  return maxGain - d * f(in) / f(d);
}

TEST(DigitalAgcTest, GainTableFollowsCompressorCurve) {
  int32_t table[32];
  for (int c = 0; c <= 90; c += 3) {
    for (int t = 0; t <= 31; t += 4) {
      for (int lim = 0; lim <= 1; ++lim) {
        const int16_t a = AnalogTarget(c);
        ASSERT_EQ(0, KovraRtcAgc_CalculateGainTable(table, c, t, lim, a));
        for (int i = 1; i < 32; ++i) {
          const double ref = ReferenceGainDb(i, c, t, lim, a);
          if (ref < -60) continue;  // below the table's Q16 resolution
          // Table entries are Q16, so 65536 is 0 dB. The max keeps the logarithm away from zero.
          // At -60 dB an entry is about 66 and one unit is already 0.13 dB.
          const double got = 20 * std::log10(std::max(1, table[i]) / 65536.0);
          EXPECT_NEAR(ref, got, 0.5) << "c=" << c << " t=" << t << " lim=" << lim << " i=" << i;
        }
      }
    }
  }
}

TEST(DigitalAgcTest, DefaultConfigurationAndRange) {
  int32_t table[32];
  // Default: compression 9, target 3, limiter on, analog target 8; the four
  // loudest steps follow the limiter line (i - 1) * 3.01 - 3 dB.
  ASSERT_EQ(0, KovraRtcAgc_CalculateGainTable(table, 9, 3, 1, 8));
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR((i - 1) * 3.0103 - 3, 20 * std::log10(table[i] / 65536.0), 0.3) << i;
  }
  // Index 4 must leave the limiter line, which would give 6.03 dB there; this pins the switch to
  // exactly four entries.
  EXPECT_GT(std::abs(20 * std::log10(table[4] / 65536.0) - (3 * 3.0103 - 3)), 0.3);
  // The limits follow the rounded d = (2 * c + 1) / 3 of ReferenceGainDb: 191 gives 127 and 192
  // gives 128, while -1 still gives 0 and -2 gives -1. The accepted gains here are those with d in
  // 0 to 127.
  struct Case {
    int16_t c;
    int32_t result;
  } cases[] = {{191, 0}, {192, -1}, {-1, 0}, {-2, -1}, {400, -1}};
  for (const Case& k : cases) {
    EXPECT_EQ(k.result, KovraRtcAgc_CalculateGainTable(table, k.c, 3, 1, 8)) << k.c;
  }
}

std::vector<int16_t> DigitalAgcTone(int n, double amp, double freq, int fs, int phase0 = 0) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = (int16_t)std::lround(amp * std::sin(2 * M_PI * freq * (i + phase0) / fs));
  return v;
}

TEST(DigitalAgcTest, HoldOnKeepsLoudInputAtUnityGain) {
  DigitalAgcState st;
  KovraRtcAgc_InitDigital(&st, 3);
  // By ReferenceGainDb this setting yields about 5 dB at index 0 and up to 27 dB for quiet input,
  // so the table alone would make the tone louder. The bound in the loop, with 1 for rounding,
  // shows that the gain is held back.
  ASSERT_EQ(0, KovraRtcAgc_CalculateGainTable(st.gainTable, 30, 3, 0, 30));
  for (int b = 0; b < 200; ++b) {
    std::vector<int16_t> in = DigitalAgcTone(160, 20000, 440, 16000, b * 160);
    std::vector<int16_t> out(160);
    ASSERT_EQ(0, KovraRtcAgc_ProcessDigital(&st, in.data(), nullptr, out.data(), nullptr, 16000, 0, 0));
    for (int i = 0; i < 160; ++i) ASSERT_LE(std::abs(out[i]), std::abs(in[i]) + 1) << b << " " << i;
  }
}

TEST(DigitalAgcTest, GainRiseInsideBlockSaturatesInsteadOfWrapping) {
  // Limiter off and 30 dB of compression gain: bursts of full-scale tone
  // after quiet stretches make the gain fall and rise inside blocks.
  DigitalAgcState st;
  KovraRtcAgc_InitDigital(&st, 3);
  ASSERT_EQ(0, KovraRtcAgc_CalculateGainTable(st.gainTable, 30, 3, 0, 30));
  int flips = 0;
  for (int b = 0; b < 900; ++b) {
    // 350 ms of quiet let the gain build up before each 150 ms burst.
    const bool loud = (b % 50) >= 35;
    std::vector<int16_t> in = DigitalAgcTone(160, loud ? 32000 : 300, 310, 16000, b * 160);
    std::vector<int16_t> out(160);
    ASSERT_EQ(0, KovraRtcAgc_ProcessDigital(&st, in.data(), nullptr, out.data(), nullptr, 16000, 0, 0));
    for (int i = 0; i < 160; ++i) {
      // A wrapped sample changes sign, as 40000 would become -25536, while a saturated one keeps
      // it. The product of two 16-bit values fits in 32 bits.
      if ((int32_t)in[i] * out[i] < 0) ++flips;
    }
  }
  EXPECT_EQ(0, flips);
}

TEST(DigitalAgcTest, UpperBandIsNotGained) {
  DigitalAgcState st;
  KovraRtcAgc_InitDigital(&st, 3);
  ASSERT_EQ(0, KovraRtcAgc_CalculateGainTable(st.gainTable, 20, 3, 1, 20));
  double inE = 0, outE = 0;
  for (int b = 0; b < 600; ++b) {
    // Each band of a 32000 Hz signal runs at 16000 Hz, hence the rate given for both tones.
    std::vector<int16_t> low = DigitalAgcTone(160, 300, 500, 16000, b * 160);
    std::vector<int16_t> high = DigitalAgcTone(160, 300, 1500, 16000, b * 160);
    std::vector<int16_t> out(160), outH(160);
    ASSERT_EQ(0, KovraRtcAgc_ProcessDigital(&st, low.data(), high.data(), out.data(), outH.data(), 32000, 0, 0));
    EXPECT_EQ(high, outH);
    // Measures the last 500 ms of 6 s, after the gain has had time to rise.
    if (b >= 550) {
      for (int i = 0; i < 160; ++i) {
        inE += double(low[i]) * low[i];
        outE += double(out[i]) * out[i];
      }
    }
  }
  EXPECT_GT(10 * std::log10(outE / inE), 6.0);
}

TEST(DigitalAgcTest, RejectsUnsupportedRate) {
  DigitalAgcState st;
  KovraRtcAgc_InitDigital(&st, 3);
  ASSERT_EQ(0, KovraRtcAgc_CalculateGainTable(st.gainTable, 9, 3, 1, 8));
  std::vector<int16_t> in(160, 100), out(160, 7);
  EXPECT_EQ(-1, KovraRtcAgc_ProcessDigital(&st, in.data(), nullptr, out.data(), nullptr, 44100, 0, 0));
  // The 7s and the zero frame counter show that the rate is refused before output or state is
  // touched.
  EXPECT_EQ(std::vector<int16_t>(160, 7), out);
  EXPECT_EQ(0u, st.frameCounter);
}

TEST(DigitalAgcTest, VadGoesNegativeOnSilenceAndPositiveOnOnset) {
  AgcVadState vad;
  KovraRtcAgc_InitVad(&vad);
  std::vector<int16_t> quiet = DigitalAgcTone(160, 30, 700, 16000);
  // 700 Hz fits 7 whole periods into a block, so repeating the same block is a continuous tone.
  // One second of it lets the detector adapt to the quiet level.
  for (int b = 0; b < 100; ++b) KovraRtcAgc_ProcessVad(&vad, quiet.data(), 160);
  std::vector<int16_t> loud = DigitalAgcTone(160, 8000, 700, 16000);
  // The very first loud block has to give a positive value; there is no run-in.
  EXPECT_GT(KovraRtcAgc_ProcessVad(&vad, loud.data(), 160), 0);
  std::vector<int16_t> zeros(160, 0);
  int16_t lr = 0;
  for (int b = 0; b < 20; ++b) lr = KovraRtcAgc_ProcessVad(&vad, zeros.data(), 160);
  EXPECT_LT(lr, 0);
  EXPECT_GE(lr, -2048);
}

}  // namespace
}  // namespace KovraRTC
