/*
 * Drives the analog gain controller through its handle-based calls and checks the microphone level
 * it recommends. The level tests close a loop: each 10 ms frame goes to KovraRtcAgc_AddMic, then
 * to KovraRtcAgc_Process, and the level that comes back is passed in with the next frame. Process
 * writes its output over the input buffer, so AddMic has to come first and the signal is built
 * anew for each frame. In the simpler tests the signal ignores the level; the quiet/loud test and
 * RunHarness scale the talker by it, so there the controller sees the effect of its own decisions.
 */
#include "media/audio_processing/agc/analog_agc.h"

#include <algorithm>
#include <cstdio>

#include "media/audio_processing/agc/agc_manager_direct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace KovraRTC {
namespace {

// Owns one controller instance for the length of a scope. It must not be copied, because both
// copies would free the same h. The constructor uses EXPECT_EQ since a fatal ASSERT cannot return
// from a constructor. st() opens the internal state, which the tests read and in one case
// overwrite.
struct AgcHandle {
  void* h = nullptr;
  AgcHandle() { EXPECT_EQ(0, KovraRtcAgc_Create(&h)); }
  ~AgcHandle() { KovraRtcAgc_Free(h); }
  AgcInstance* st() { return static_cast<AgcInstance*>(h); }
};

std::vector<int16_t> Tone(int n, double amp, double freq, int fs, int phase0 = 0) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; ++i) {
    // There is no clamp, so amp has to stay within the 16-bit range. phase0 is the number of
    // samples already played and lets consecutive blocks join without a jump.
    v[i] = (int16_t)std::lround(amp * std::sin(2 * M_PI * freq * (i + phase0) / fs));
  }
  return v;
}

// A crude talker: a harmonic voice at 100 ms syllables separated by pauses.
std::vector<int16_t> Talker(int block, double amp) {
  std::vector<int16_t> v(160);
  // The pattern repeats every 40 blocks: 28 voiced (280 ms), then 12 of pause (120 ms). RunHarness
  // uses the same expression to pick out voiced frames, so the two must change together.
  const bool voiced = (block % 40) < 28;
  for (int i = 0; i < 160; ++i) {
    const double t = (block * 160 + i) / 16000.0;
    double s = 0;
    for (int h = 1; h <= 8; ++h) s += std::sin(2 * M_PI * 140 * h * t) / h;
    // While voiced, the envelope swings between 0.2 and 1.0 four times a second. A pause keeps a
    // faint 1 % signal instead of exact zeros.
    const double env = voiced ? (0.6 + 0.4 * std::sin(2 * M_PI * 4 * t)) : 0.01;
    // The clamp matters when a caller's microphone gain overdrives the talker: amp 30000 at level
    // 200 becomes about 109500 in the quiet/loud test.
    v[i] = (int16_t)std::lround(std::max(-32768.0, std::min(32767.0, amp * env * s / 2.0)));
  }
  return v;
}

TEST(AnalogAgcTest, InitAndConfigurationErrors) {
  AgcHandle a;
  KovraRtcAgc_config_t cfg{3, 9, 1};
  // Configuration needs an initialised instance; before KovraRtcAgc_Init even these values are
  // refused, with their own error code.
  EXPECT_EQ(-1, KovraRtcAgc_set_config(a.h, cfg));
  EXPECT_EQ(AGC_UNINITIALIZED_ERROR, a.st()->lastError);
  // One argument is bad in each of the three calls: mode 4, an empty level range, and a maximum
  // that is too large. The next call shows that the same instance can still be initialised.
  EXPECT_EQ(-1, KovraRtcAgc_Init(a.h, 0, 255, 4, 16000));
  EXPECT_EQ(-1, KovraRtcAgc_Init(a.h, 100, 100, 1, 16000));
  EXPECT_EQ(-1, KovraRtcAgc_Init(a.h, 0, 0x4000000, 1, 16000));
  ASSERT_EQ(0, KovraRtcAgc_Init(a.h, 0, 255, 1, 16000));
  // 8 follows from the default compression of 9: 4 + (5 * 9 + 5) / 11 = 4 + 4. The 318 equals 255
  // plus a quarter of the range, 255 / 4 = 63, so the internal maximum lies above the one passed
  // in.
  EXPECT_EQ(8, a.st()->analogTarget);
  EXPECT_EQ(318, a.st()->maxLevel);
  cfg.targetLevelDbfs = 32;
  EXPECT_EQ(-1, KovraRtcAgc_set_config(a.h, cfg));
  EXPECT_EQ(AGC_BAD_PARAMETER_ERROR, a.st()->lastError);
  cfg = {3, 9, 2};
  EXPECT_EQ(-1, KovraRtcAgc_set_config(a.h, cfg));
  EXPECT_EQ(-1, KovraRtcAgc_Create(nullptr));
}

// At 8000 and 16000 Hz a frame is 10 or 20 ms. At 32000 and 48000 Hz the signal comes as two
// bands, and the calls differ: AddMic refuses 320 samples while Process and AddFarend accept them.
TEST(AnalogAgcTest, FrameSizesPerRate) {
  struct Case {
    uint32_t fs;
    int16_t samples;
    int add_mic;
    int process;
    int farend;
  } cases[] = {
      {8000, 80, 0, 0, 0},    {8000, 160, 0, 0, 0},    {8000, 320, -1, -1, -1},
      {16000, 160, 0, 0, 0},  {16000, 320, 0, 0, 0},   {16000, 80, -1, -1, -1},
      {32000, 160, 0, 0, 0},  {32000, 320, -1, 0, 0},  {48000, 320, -1, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh instance per case keeps a refused call from influencing the next row.
    AgcHandle a;
    ASSERT_EQ(0, KovraRtcAgc_Init(a.h, 0, 255, 1, c.fs));
    std::vector<int16_t> low = Tone(c.samples, 1000, 300, 16000), high(c.samples, 5);
    EXPECT_EQ(c.add_mic, KovraRtcAgc_AddMic(a.h, low.data(), high.data(), c.samples)) << c.fs << "/" << c.samples;
    EXPECT_EQ(c.farend, KovraRtcAgc_AddFarend(a.h, low.data(), c.samples)) << c.fs << "/" << c.samples;
    int32_t out_level = -1;
    uint8_t sat = 9;
    EXPECT_EQ(c.process, KovraRtcAgc_Process(a.h, low.data(), high.data(), c.samples, low.data(),
                                             high.data(), 128, &out_level, 0, 0, 0, &sat, 0))
        << c.fs << "/" << c.samples;
  }
  AgcHandle a;
  ASSERT_EQ(0, KovraRtcAgc_Init(a.h, 0, 255, 1, 32000));
  std::vector<int16_t> low(160, 1);
  // 160 samples are valid at 32000 Hz, so the refusal comes from the missing upper band.
  EXPECT_EQ(-1, KovraRtcAgc_AddMic(a.h, low.data(), nullptr, 160));
}

TEST(AnalogAgcTest, FirstCallRaisesVeryLowLevel) {
  AgcHandle a;
  ASSERT_EQ(0, KovraRtcAgc_Init(a.h, 0, 255, 1, 16000));
  int32_t out = -1;
  uint8_t sat = 0;
  EXPECT_EQ(0, KovraRtcAgc_ProcessAnalog(a.h, 0, &out, 0, 0, &sat));
  // 318 * 51 = 16218, and the shift rounds 31.67 down.
  EXPECT_EQ(31, out);  // ((318 - 0) * 51) >> 9
  // 256 is refused although maxLevel is 318: input levels are held to the range given to Init.
  EXPECT_EQ(-1, KovraRtcAgc_ProcessAnalog(a.h, 256, &out, 0, 0, &sat));
}

TEST(AnalogAgcTest, FullScaleInputLowersLevel) {
  AgcHandle a;
  ASSERT_EQ(0, KovraRtcAgc_Init(a.h, 0, 255, 1, 16000));
  int32_t level = 200;
  int lowered = 0;
  bool warned = false;
  for (int b = 0; b < 400; ++b) {
    std::vector<int16_t> x(160);
    // A full-scale square wave with a period of 8 samples (2 kHz); 160 samples hold 20 whole
    // periods, so the frames join cleanly.
    for (int i = 0; i < 160; ++i) x[i] = (i / 4) % 2 ? 32767 : -32768;
    ASSERT_EQ(0, KovraRtcAgc_AddMic(a.h, x.data(), nullptr, 160));
    int32_t out = 0;
    uint8_t sat = 0;
    ASSERT_EQ(0, KovraRtcAgc_Process(a.h, x.data(), nullptr, 160, x.data(), nullptr, level, &out,
                                     0, 0, 0, &sat, 0));
    // Counts real steps down. More than 10 of them are required below, so the way from 200 to 12
    // cannot be a few big jumps.
    if (out <= level - 2) ++lowered;
    if (sat) warned = true;
    EXPECT_LE(out, level);
    level = out;
  }
  EXPECT_GT(lowered, 10);
  // Held at the minimum output, (318 * 10) >> 8, and warned on the way.
  EXPECT_EQ(12, level);
  EXPECT_TRUE(warned);
}

TEST(AnalogAgcTest, SilenceRaisesLowLevelOnceThenGuards) {
  AgcHandle a;
  ASSERT_EQ(0, KovraRtcAgc_Init(a.h, 0, 255, 1, 16000));
  int32_t level = 100;
  std::vector<int16_t> zeros(160, 0);
  std::vector<int32_t> levels;
  for (int b = 0; b < 60; ++b) {
    std::vector<int16_t> x = zeros;
    ASSERT_EQ(0, KovraRtcAgc_AddMic(a.h, x.data(), nullptr, 160));
    int32_t out = 0;
    uint8_t sat = 0;
    ASSERT_EQ(0, KovraRtcAgc_Process(a.h, x.data(), nullptr, 160, x.data(), nullptr, level, &out,
                                     0, 0, 0, &sat, 0));
    levels.push_back(out);
    level = out;
  }
  // Index 49 is the 50th silent frame, the last one before the raise.
  EXPECT_EQ(100, levels[49]);
  EXPECT_EQ(109, levels[50]);  // (100 * 1126) >> 10 after 51 silent frames
  EXPECT_EQ(109, levels.back());
  // The raise at index 50 starts the guard at 8000 ms; the nine frames 51 to 59 each take off 10
  // ms, leaving 7910. While it runs, the level stays at 109.
  EXPECT_EQ(8000 - 90, a.st()->muteGuardMs);
}

TEST(AnalogAgcTest, StepsAbove128AreCappedAtFive) {
  AgcHandle a;
  ASSERT_EQ(0, KovraRtcAgc_Init(a.h, 0, 255, 1, 16000));
  int32_t level = 150;
  int32_t prev = level;
  bool raised = false;
  for (int b = 0; b < 1500; ++b) {
    // The talker's amplitude does not follow the level, so raising the level never makes it louder
    // and the controller keeps seeing a quiet source.
    std::vector<int16_t> x = Talker(b, 300);
    ASSERT_EQ(0, KovraRtcAgc_AddMic(a.h, x.data(), nullptr, 160));
    int32_t out = 0;
    uint8_t sat = 0;
    ASSERT_EQ(0, KovraRtcAgc_Process(a.h, x.data(), nullptr, 160, x.data(), nullptr, level, &out,
                                     0, 0, 0, &sat, 0));
    EXPECT_LE(out - prev, 5);
    if (out > prev) raised = true;
    prev = level = out;
  }
  // Without this check the step limit would also pass if the level never moved.
  EXPECT_TRUE(raised);
}

TEST(AnalogAgcTest, EchoBlocksIncreases) {
  AgcHandle a;
  ASSERT_EQ(0, KovraRtcAgc_Init(a.h, 0, 255, 1, 16000));
  int32_t level = 60;
  for (int b = 0; b < 1000; ++b) {
    std::vector<int16_t> x = Talker(b, 300);
    ASSERT_EQ(0, KovraRtcAgc_AddMic(a.h, x.data(), nullptr, 160));
    int32_t out = 0;
    uint8_t sat = 0;
    ASSERT_EQ(0, KovraRtcAgc_Process(a.h, x.data(), nullptr, 160, x.data(), nullptr, level, &out,
                                     0, 0, 1, &sat, 0));
    // The third flag after &out is 1 here, and that is the difference from the previous test,
    // where the same talker makes the level rise.
    ASSERT_LE(out, level);
    level = out;
  }
}

TEST(AnalogAgcTest, VirtualMicRestartsAtUnityWhenLevelChanges) {
  AgcHandle a;
  ASSERT_EQ(0, KovraRtcAgc_Init(a.h, 0, 255, 2, 16000));
  EXPECT_EQ(127, a.st()->micVol);
  a.st()->micVol = 200;  // as after the controller raised it
  std::vector<int16_t> x = Tone(160, 1000, 300, 16000);
  int32_t out = 0;
  // Level 90 differs from the level the instance remembers, so the stored micVol of 200 is dropped
  // and the gain starts again at 127.
  ASSERT_EQ(0, KovraRtcAgc_VirtualMic(a.h, x.data(), nullptr, 160, 90, &out));
  EXPECT_EQ(127, out);
  EXPECT_EQ(127, a.st()->micVol);
  // Unity gain at index 127: 1024 * 10^0 in the suppression table.
  EXPECT_EQ(Tone(160, 1000, 300, 16000), x);
  // Same level again: the stored micVol (200) now gains the signal.
  a.st()->micVol = 200;
  // VirtualMic works in place, so the tone has to be rebuilt before the second call.
  x = Tone(160, 1000, 300, 16000);
  ASSERT_EQ(0, KovraRtcAgc_VirtualMic(a.h, x.data(), nullptr, 160, 90, &out));
  EXPECT_EQ(200, out);
  // Sample 10 of the tone is 924, so the output has to exceed 3696, a gain of more than 12 dB.
  EXPECT_GT(std::abs(x[10]), std::abs(Tone(160, 1000, 300, 16000)[10]) * 4);
}

TEST(AnalogAgcTest, QuietTalkerRaisesLevelLoudTalkerLowersIt) {
  struct Case {
    double amp;
    int32_t start;
    bool up;
  } cases[] = {{150, 128, true}, {30000, 200, false}};
  for (const Case& c : cases) {
    AgcHandle a;
    ASSERT_EQ(0, KovraRtcAgc_Init(a.h, 0, 255, 1, 16000));
    int32_t level = c.start;
    for (int b = 0; b < 1500; ++b) {
      // The microphone: the level scales the talker by up to +-20 dB.
      const double gain = std::pow(10.0, ((level - 128) / 128.0) * 20.0 / 20.0);
      // Level 128 gives gain 1; level 200 gives 10^(72 / 128), about 3.65. The loud case therefore
      // starts out clipped and has to come down.
      std::vector<int16_t> x = Talker(b, c.amp * gain);
      ASSERT_EQ(0, KovraRtcAgc_AddMic(a.h, x.data(), nullptr, 160));
      int32_t out = 0;
      uint8_t sat = 0;
      ASSERT_EQ(0, KovraRtcAgc_Process(a.h, x.data(), nullptr, 160, x.data(), nullptr, level, &out,
                                       0, 0, 0, &sat, 0));
      level = out;
    }
    if (c.up) {
      EXPECT_GT(level, c.start) << c.amp;
    } else {
      EXPECT_LT(level, c.start) << c.amp;
    }
  }
}

}  // namespace
}  // namespace KovraRTC

namespace KovraRTC {
namespace {

// Runs one instance in adaptive analog mode for `blocks` 10 ms frames behind
// a harness microphone whose level L scales the source by
// kGainMap[L] - kGainMap[128] dB, starting at level 128. Measures the
// output's active-speech level and the level's direction changes over the
// last 5 s.
struct HarnessRun {
  double out_dbfs = 0;
  int final_level = 0;
  // Changes of direction between rising and falling, with stretches of constant level ignored.
  int late_reversals = 0;
  int peak = 0;
};

// Checks use EXPECT because fatal assertions need a function returning void. The last 500 blocks
// must contain a voiced one, or the average below divides by zero.
HarnessRun RunHarness(int source_dbfs, int blocks) {
  HarnessRun r;
  AgcHandle a;
  EXPECT_EQ(0, KovraRtcAgc_Init(a.h, 0, 255, 1, 16000));
  int32_t level = 128;
  // Talker(b, amp) has an rms of about 0.45 * amp while voiced.
  const double amp = std::pow(10.0, source_dbfs / 20.0) * 32768 / 0.45;
  double energy = 0;
  int count = 0;
  std::vector<int32_t> late_levels;
  for (int b = 0; b < blocks; ++b) {
    // The level is used directly as an index into kGainMap, so it has to stay inside that table.
    // At level 128 the gain is exactly 1.
    const double g = std::pow(10.0, (kGainMap[level] - kGainMap[128]) / 20.0);
    std::vector<int16_t> x = Talker(b, amp * g);
    EXPECT_EQ(0, KovraRtcAgc_AddMic(a.h, x.data(), nullptr, 160));
    int32_t out = 0;
    uint8_t sat = 0;
    EXPECT_EQ(0, KovraRtcAgc_Process(a.h, x.data(), nullptr, 160, x.data(), nullptr, level, &out,
                                     0, 0, 0, &sat, 0));
    if (b >= blocks - 500) {
      late_levels.push_back(out);
      for (int16_t v : x) r.peak = std::max(r.peak, std::abs(int(v)));
      // Pauses are left out of the energy, since they would pull the speech level down; the peak
      // above covers them too.
      if ((b % 40) < 28) {
        for (int16_t v : x) energy += double(v) * v;
        count += 160;
      }
    }
    level = out;
  }
  r.out_dbfs = 10 * std::log10(energy / count / (32768.0 * 32768.0));
  r.final_level = level;
  int last_dir = 0;
  for (size_t i = 1; i < late_levels.size(); ++i) {
    // d is the sign of the step. For levels 10, 12, 12, 11 it is +1, 0, -1: the zero leaves
    // last_dir alone, so this counts as one reversal.
    const int d = (late_levels[i] > late_levels[i - 1]) - (late_levels[i] < late_levels[i - 1]);
    if (d != 0 && last_dir != 0 && d != last_dir) ++r.late_reversals;
    if (d != 0) last_dir = d;
  }
  return r;
}

// After 20 s the controller has not finished: the level rises by at most 5
// steps per decision and a decision needs 520 ms of detected speech outside
// the band, so the quietest source is still climbing; the long-term energy
// it decides on lags the input, so rising runs stop above the target and
// falling ones below it.
TEST(AnalogAgcConvergenceTest, SourcesFromMinus50ToMinus10Converge) {
  std::vector<double> out_levels;
  for (int source_dbfs = -50; source_dbfs <= -10; source_dbfs += 10) {
    const HarnessRun r = RunHarness(source_dbfs, 2000);
    out_levels.push_back(r.out_dbfs);
    // No up-and-down hunting in the last 5 s.
    EXPECT_LE(r.late_reversals, 1) << source_dbfs;
    std::printf("source %d dBFS: final level %d, output %.1f dBFS\n", source_dbfs, r.final_level,
                r.out_dbfs);
  }
  const auto mm = std::minmax_element(out_levels.begin(), out_levels.end());
  // The sources span 40 dB, so a 7 dB spread at the output means that the level has made up at
  // least 33 dB of it.
  EXPECT_LE(*mm.second - *mm.first, 7.0);
  for (double l : out_levels) {
    EXPECT_GT(l, -20.0);
    EXPECT_LT(l, -10.0);
  }
}

// Given the time, every start ends within 3 dB: after 40 s the output levels
// lie in one 3 dB band, the level holds still and nothing clips.
TEST(AnalogAgcConvergenceTest, SourcesSettleWithinThreeDbGivenFortySeconds) {
  std::vector<double> out_levels;
  for (int source_dbfs = -50; source_dbfs <= -10; source_dbfs += 10) {
    const HarnessRun r = RunHarness(source_dbfs, 4000);
    out_levels.push_back(r.out_dbfs);
    EXPECT_EQ(0, r.late_reversals) << source_dbfs;
    // The peak is a magnitude, so a sample of -32768 counts as 32768 and fails here as well.
    EXPECT_LT(r.peak, 32767) << source_dbfs;
    std::printf("source %d dBFS after 40 s: final level %d, output %.1f dBFS\n", source_dbfs,
                r.final_level, r.out_dbfs);
  }
  const auto mm = std::minmax_element(out_levels.begin(), out_levels.end());
  EXPECT_LE(*mm.second - *mm.first, 3.0);
}

}  // namespace
}  // namespace KovraRTC
