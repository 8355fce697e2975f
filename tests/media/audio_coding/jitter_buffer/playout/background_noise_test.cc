// Background-noise model on sox white noise, a sine and silence.
#include "media/audio_coding/jitter_buffer/playout/background_noise.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "media/audio_coding/jitter_buffer/playout/post_decode_vad.h"
#include "tests/media/audio_coding/jitter_buffer/jb_test_util.h"
#include "tests/support/python_helper.h"

namespace KovraRTC {
namespace {

std::vector<int16_t> SoxSamples(const std::string& synth) {
  int status = 0;
  const std::string raw = test::RunCommand(
      "sox -R -n -r 8000 -e signed -b 16 -c 1 -L -t raw - " + synth + " 2>/dev/null", &status);
  EXPECT_EQ(status, 0);
  std::vector<int16_t> out(raw.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                  (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
  return out;
}

TEST(BackgroundNoiseTest, WhiteNoiseEnergyMatchesNumpyAndSineKeepsTheFilter) {
  if (!test::ToolExists("sox")) GTEST_SKIP() << "sox not installed";
  // About -30 dBFS RMS (uniform noise, RMS = 0.577 of its peak).
  const std::vector<int16_t> noise = SoxSamples("synth 5 whitenoise vol 0.055");
  ASSERT_GT(noise.size(), 30000u);
  BackgroundNoise bgn(1);
  PostDecodeVad vad;  // not running
  AudioMultiVector buffer(1);
  size_t pos = 0;
  int updates = 0;
  // Each 10 ms block is one update; louder than the initial threshold, the
  // noise first raises it until the model is saved.
  while (!bgn.initialized() && pos + 80 <= noise.size()) {
    buffer.PushBackInterleaved(&noise[pos], 80);
    pos += 80;
    if (buffer.Size() >= 256) {
      bgn.Update(buffer, vad);
      ++updates;
    }
  }
  ASSERT_TRUE(bgn.initialized()) << updates;
  std::vector<double> last;
  for (size_t i = buffer.Size() - 256; i < buffer.Size(); ++i) last.push_back(buffer[0][i]);
  bool ok = false;
  const std::vector<double> ms = test::RunPython(
      "import sys, numpy as np\nx = np.loadtxt(sys.argv[1])\nprint(np.mean(x * x))\n", last, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_NEAR(10 * std::log10(bgn.Energy(0) / ms[0]), 0.0, 1.0);
  EXPECT_EQ(bgn.Filter(0)[0], 4096);
  EXPECT_GT(bgn.Scale(0), 0);

  const std::vector<int16_t> filter(bgn.Filter(0), bgn.Filter(0) + 9);
  const int32_t energy = bgn.Energy(0);
  // A quiet 1 kHz sine: below the threshold, but its spectrum is far from
  // flat, so the old filter stays and only the threshold follows.
  const std::vector<int16_t> sine = SoxSamples("synth 0.1 sine 1000 vol 0.015");
  AudioMultiVector tone(1);
  tone.PushBackInterleaved(sine.data(), sine.size());
  bgn.Update(tone, vad);
  EXPECT_EQ(std::vector<int16_t>(bgn.Filter(0), bgn.Filter(0) + 9), filter);
  EXPECT_EQ(bgn.Energy(0), energy);
  EXPECT_LT(bgn.EnergyUpdateThreshold(0), energy);
}

TEST(BackgroundNoiseTest, SilenceSavesNothingAndStopsLaterChannels) {
  BackgroundNoise bgn(2);
  PostDecodeVad vad;
  AudioMultiVector silent(2, 300);
  for (size_t i = 0; i < 300; ++i) silent[1][i] = static_cast<int16_t>((i * 7919) % 200 - 100);
  bgn.Update(silent, vad);
  EXPECT_FALSE(bgn.initialized());
  EXPECT_EQ(bgn.Energy(1), 2500);
  EXPECT_EQ(bgn.EnergyUpdateThreshold(1), 500000);
}

TEST(BackgroundNoiseTest, LoudHistoryOnlyRaisesTheThreshold) {
  BackgroundNoise bgn(1);
  PostDecodeVad vad;
  AudioMultiVector loud(1, 256);
  for (size_t i = 0; i < 256; ++i) loud[0][i] = static_cast<int16_t>((i % 2) ? 20000 : -20000);
  int32_t threshold = bgn.EnergyUpdateThreshold(0);
  for (int i = 0; i < 400; ++i) {
    bgn.Update(loud, vad);
    const int32_t next = bgn.EnergyUpdateThreshold(0);
    // At least 229/65536 of itself per update.
    EXPECT_GE(next, threshold + static_cast<int32_t>((int64_t{threshold} * 229) >> 16) - 1);
    threshold = next;
  }
  // About a factor 4 in 4 s of 10 ms updates.
  EXPECT_NEAR(static_cast<double>(threshold) / 500000, std::exp(400 * std::log1p(229.0 / 65536)),
              0.1);
  EXPECT_FALSE(bgn.initialized());
  EXPECT_EQ(bgn.MaxEnergy(0), 400000000);
}

TEST(BackgroundNoiseTest, SetFilterStateCopiesAtMostEight) {
  BackgroundNoise bgn(1);
  const int16_t state[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  bgn.SetFilterState(0, state, 10);
  EXPECT_EQ(bgn.FilterState(0)[7], 8);
  bgn.SetMuteFactor(0, 1234);
  EXPECT_EQ(bgn.MuteFactor(0), 1234);
  bgn.Reset();
  EXPECT_EQ(bgn.FilterState(0)[7], 0);
  EXPECT_EQ(bgn.Scale(0), 20000);
  EXPECT_EQ(bgn.ScaleShift(0), 24);
}

}  // namespace
}  // namespace KovraRTC
