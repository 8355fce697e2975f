// Local comfort noise: learns the level and spectrum of sox noise at 8, 16
// and 32 kHz, stays silent at 48 kHz, waits for enough silence, fades.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/audio_coding/jitter_buffer/buffers/audio_multi_vector.h"
#include "media/audio_coding/jitter_buffer/playout/local_cng.h"
#include "tests/media/audio_coding/jitter_buffer/playout_test_util.h"

namespace KovraRTC {
namespace {

using test::Db;
using test::Rms;

// Feeds frames of frame_ms as no-speech frames.
void Learn(LocalCng* cng, const std::vector<int16_t>& x, int fs, int frame_ms) {
  const size_t frame = static_cast<size_t>(fs / 1000 * frame_ms);
  for (size_t pos = 0; pos + frame <= x.size(); pos += frame) {
    cng->SetSilenceMode(2);
    ASSERT_EQ(cng->Update(&x[pos], frame, fs), 0);
  }
}

// Generates n samples in 10 ms pieces, the first one blended into sync.
std::vector<int16_t> Generate(LocalCng* cng, int fs, size_t n, AudioMultiVector* sync) {
  const size_t block = static_cast<size_t>(fs / 100);
  std::vector<int16_t> out;
  while (out.size() < n) {
    AudioMultiVector piece(1);
    EXPECT_EQ(cng->GenerateCN(block, static_cast<size_t>(fs / 1600), &piece, sync), 0);
    EXPECT_EQ(piece.Size(), block);
    for (size_t i = 0; i < piece.Size(); ++i) out.push_back(piece[0][i]);
  }
  return out;
}

// The estimate tracks the minimum of the smoothed spectrum and starts from
// far below a -40 dBFS noise, so it is learnt in two stages: after 2 s of
// no-speech frames the noise is there but still quiet; once the minimum
// tracker has settled (16 s) the level sits within the tracker's bias below
// the input and the spectrum follows the input's.
TEST(LocalCngTest, LearnsLevelAndSpectrumOfSoxNoise) {
  if (test::PlayoutFixtureDir().empty()) GTEST_SKIP() << "fixtures could not be made";
  std::vector<std::string> lines;
  std::vector<std::string> files;
  for (int fs : {8000, 16000, 32000}) {
    for (const char* kind : {"white", "pink"}) {
      const std::string name = std::string(kind) + "_" + std::to_string(fs) + ".raw";
      const std::vector<int16_t> noise = test::Fixture(name);
      ASSERT_EQ(noise.size(), static_cast<size_t>(2 * fs)) << name;
      const double input_rms = Rms(noise.data(), noise.size());
      LocalCng cng;
      ASSERT_EQ(cng.Init(), 0);
      Learn(&cng, noise, fs, 20);
      ASSERT_TRUE(cng.Ready()) << name;
      AudioMultiVector sync(1, static_cast<size_t>(fs / 10));
      std::vector<int16_t> generated = Generate(&cng, fs, static_cast<size_t>(fs / 2), &sync);
      const double early = Db(Rms(generated.data(), generated.size()) / input_rms);
      EXPECT_GT(early, -30.0) << name << " after 2 s";
      EXPECT_LT(early, 0.0) << name << " after 2 s";

      for (int pass = 1; pass < 8; ++pass) Learn(&cng, noise, fs, 20);
      cng.Reset();
      generated = Generate(&cng, fs, static_cast<size_t>(fs), &sync);
      const double settled = Db(Rms(generated.data(), generated.size()) / input_rms);
      EXPECT_GE(settled, -8.0) << name;
      RecordProperty(name + "_settled_db", std::to_string(settled));
      RecordProperty(name + "_early_db", std::to_string(early));
      EXPECT_LE(settled, 1.0) << name;
      const std::string path = test::TempPath(".raw");
      test::WriteRaw(path, generated);
      files.push_back(path);
      // At 32 kHz only the lower band (to 8 kHz) is synthesised.
      const int fmax = fs == 32000 ? 7000 : fs * 45 / 100;
      lines.push_back(test::PlayoutFixtureDir() + "/" + name + " " + path + " " +
                      std::to_string(fs) + " " + std::to_string(fmax));
    }
  }
  const std::vector<double> differences = test::Measure("welch", lines);
  for (const std::string& f : files) remove(f.c_str());
  ASSERT_EQ(differences.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_LE(differences[i], 3.0) << lines[i];
}

// Level against learning time. Until the block count reaches its limit
// (500 x fs_mult blocks, 1000 at 32 kHz) the noise is made from the slowly
// rising estimate, which closes only 0.1 % of its gap to the minimum tracker
// per block; at the limit generation switches to the tracker itself and the
// level steps up to near where it then stays. At 32 kHz with 20 ms frames
// only half of every frame is learnt from, so the limit comes after 8 s.
TEST(LocalCngTest, LevelAgainstLearningTime) {
  if (test::PlayoutFixtureDir().empty()) GTEST_SKIP() << "fixtures could not be made";
  struct Case {
    int fs;
    int frame_ms;
    int seconds;
  } cases[] = {{8000, 20, 8}, {16000, 20, 8}, {32000, 10, 12}, {32000, 20, 20}};
  for (const Case& c : cases) {
    for (const char* kind : {"white", "pink"}) {
      const std::string name = std::string(kind) + "_" + std::to_string(c.fs) + ".raw";
      const std::vector<int16_t> noise = test::Fixture(name);
      ASSERT_EQ(noise.size(), static_cast<size_t>(2 * c.fs)) << name;
      const double input_rms = Rms(noise.data(), noise.size());
      const std::vector<int16_t> first(noise.begin(), noise.begin() + c.fs);
      const std::vector<int16_t> second(noise.begin() + c.fs, noise.end());
      const int limit = c.fs == 32000 ? 1000 : c.fs / 8000 * 500;
      LocalCng cng;
      ASSERT_EQ(cng.Init(), 0);
      AudioMultiVector sync(1, static_cast<size_t>(c.fs / 10));
      std::vector<double> level;
      std::vector<int> blocks;
      std::string row;
      for (int t = 1; t <= c.seconds; ++t) {
        Learn(&cng, t % 2 == 1 ? first : second, c.fs, c.frame_ms);
        cng.Reset();
        const std::vector<int16_t> generated =
            Generate(&cng, c.fs, static_cast<size_t>(c.fs / 2), &sync);
        level.push_back(Db(Rms(generated.data(), generated.size()) / input_rms));
        blocks.push_back(cng.block_count());
        char cell[32];
        std::snprintf(cell, sizeof(cell), " %.1f", level.back());
        row += cell;
      }
      std::printf("local noise level (dB against input), %s, %d ms frames, 1..%d s:%s\n",
                  name.c_str(), c.frame_ms, c.seconds, row.c_str());
      RecordProperty(name + "_" + std::to_string(c.frame_ms) + "ms_levels_db", row);
      const double settled = level.back();
      EXPECT_GE(settled, -8.0) << name;
      EXPECT_LE(settled, 1.0) << name;
      bool switched = false;
      for (size_t t = 0; t < level.size(); ++t) {
        // The block that reaches the limit still updates the slow estimate.
        if (blocks[t] <= limit) {
          // The slow estimate: rising, and below the tracker's level.
          if (t > 0) {
            EXPECT_GE(level[t], level[t - 1] - 1.0) << name << " at " << t + 1 << " s";
          }
          EXPECT_LT(level[t], settled - 1.0) << name << " at " << t + 1 << " s";
        } else if (!switched) {
          switched = true;
          EXPECT_NEAR(level[t], settled, 3.0) << name << " at " << t + 1 << " s";
          ASSERT_GT(t, 0u);
          EXPECT_GT(level[t] - level[t - 1], 2.0) << name << " at " << t + 1 << " s";
        }
      }
      EXPECT_TRUE(switched) << name;
    }
  }
}

TEST(LocalCngTest, SilentAtFortyEightKilohertz) {
  LocalCng cng;
  ASSERT_EQ(cng.Init(), 0);
  std::vector<int16_t> noise(96000);
  uint32_t seed = 5;
  for (int16_t& s : noise) {
    seed = seed * 1103515245u + 12345u;
    s = static_cast<int16_t>(static_cast<int>((seed >> 16) % 2001) - 1000);
  }
  Learn(&cng, noise, 48000, 20);
  EXPECT_EQ(cng.block_count(), 0);
  EXPECT_FALSE(cng.Ready());
  AudioMultiVector sync(1, 4800);
  const std::vector<int16_t> generated = Generate(&cng, 48000, 4800, &sync);
  EXPECT_EQ(Rms(generated.data(), generated.size()), 0.0);
  // Adding noise at 48 kHz leaves the signal as it was.
  AudioMultiVector out(1);
  std::vector<int16_t> tone(480, 1234);
  out.PushBackInterleaved(tone.data(), tone.size());
  EXPECT_EQ(cng.AddCN(480, 30, &out, &sync), 0);
  for (size_t i = 0; i < 480; ++i) ASSERT_EQ(out[0][i], 1234);
}

TEST(LocalCngTest, WaitsForEnoughBlocksAndEnoughSilence) {
  for (int fs : {8000, 16000, 32000}) {
    const int fs_mult = fs / 8000;
    std::vector<int16_t> noise(static_cast<size_t>(fs));
    uint32_t seed = 9;
    for (int16_t& s : noise) {
      seed = seed * 1103515245u + 12345u;
      s = static_cast<int16_t>(static_cast<int>((seed >> 16) % 801) - 400);
    }
    // Speech frames only: enough blocks, no silence: nothing generated.
    LocalCng speech;
    ASSERT_EQ(speech.Init(), 0);
    const size_t frame = static_cast<size_t>(fs / 100);
    for (size_t pos = 0; pos + frame <= noise.size(); pos += frame) {
      speech.SetSilenceMode(0);
      speech.Update(&noise[pos], frame, fs);
    }
    EXPECT_GE(speech.block_count(), 25 * fs_mult);
    EXPECT_EQ(speech.silence_block_count(), 0);
    EXPECT_FALSE(speech.Ready()) << fs;

    // Silence from the start: ready once 25 x fs_mult blocks are in.
    LocalCng silence;
    ASSERT_EQ(silence.Init(), 0);
    size_t pos = 0;
    while (silence.block_count() < 25 * fs_mult - 1 && pos + frame <= noise.size()) {
      silence.SetSilenceMode(2);
      silence.Update(&noise[pos], frame, fs);
      pos += frame;
      if (silence.block_count() < 25 * fs_mult) {
        EXPECT_FALSE(silence.Ready()) << fs;
      }
    }
    while (!silence.Ready() && pos + frame <= noise.size()) {
      silence.SetSilenceMode(2);
      silence.Update(&noise[pos], frame, fs);
      pos += frame;
    }
    EXPECT_TRUE(silence.Ready()) << fs;
    EXPECT_GE(silence.block_count(), 25 * fs_mult);
    EXPECT_GE(silence.silence_block_count(), 5 * fs_mult);
  }
}

TEST(LocalCngTest, FadingEndsAtZeroAfter512OrAt16kHz341Ms) {
  struct Case {
    int fs;
    size_t fade_samples;
  } cases[] = {{8000, 4096}, {16000, 5462}, {32000, 16384}};
  for (const Case& c : cases) {
    LocalCng cng;
    ASSERT_EQ(cng.Init(), 0);
    std::vector<int16_t> noise(static_cast<size_t>(c.fs));
    uint32_t seed = 11;
    for (int16_t& s : noise) {
      seed = seed * 1103515245u + 12345u;
      s = static_cast<int16_t>(static_cast<int>((seed >> 16) % 1601) - 800);
    }
    Learn(&cng, noise, c.fs, 10);
    ASSERT_TRUE(cng.Ready());
    cng.EnableFading(true);
    cng.Reset();
    AudioMultiVector sync(1, static_cast<size_t>(c.fs / 10));
    const size_t block = static_cast<size_t>(c.fs / 100);
    // The first call also makes the overlap; count from there.
    std::vector<int16_t> out = Generate(&cng, c.fs, c.fade_samples - 2 * block, &sync);
    EXPECT_GT(cng.fade_gain(), 0) << c.fs;
    out = Generate(&cng, c.fs, 3 * block, &sync);
    EXPECT_EQ(cng.fade_gain(), 0) << c.fs;
    const std::vector<int16_t> after = Generate(&cng, c.fs, 10 * block, &sync);
    EXPECT_EQ(Rms(after.data(), after.size()), 0.0) << c.fs;
    // A reset restores the full level.
    cng.Reset();
    EXPECT_EQ(cng.fade_gain(), 16384);
  }
}

TEST(LocalCngTest, AddsNoiseWithSaturationAndRefusesBadArguments) {
  LocalCng cng;
  ASSERT_EQ(cng.Init(), 0);
  std::vector<int16_t> noise(16000);
  uint32_t seed = 3;
  for (int16_t& s : noise) {
    seed = seed * 1103515245u + 12345u;
    s = static_cast<int16_t>(static_cast<int>((seed >> 16) % 8001) - 4000);
  }
  Learn(&cng, noise, 16000, 10);
  ASSERT_TRUE(cng.Ready());
  AudioMultiVector sync(1, 1600);
  AudioMultiVector out(1);
  std::vector<int16_t> loud(160, 32767);
  out.PushBackInterleaved(loud.data(), loud.size());
  cng.AddCN(160, 10, &out, &sync);
  cng.AddCN(160, 10, &out, &sync);
  bool any_below = false;
  for (size_t i = 0; i < 160; ++i) {
    // Never wrapped round to a large negative value.
    EXPECT_GT(out[0][i], 0) << i;
    any_below |= out[0][i] < 32767;
  }
  EXPECT_TRUE(any_below) << "noise was added";
  EXPECT_EQ(cng.AddCN(160, 10, nullptr, &sync), -1);
  EXPECT_EQ(cng.GenerateCN(160, 10, &out, nullptr), -1);
  EXPECT_EQ(cng.Update(nullptr, 160, 16000), -1);
  EXPECT_EQ(cng.Update(noise.data(), 319, 32000), -1);
  LocalCng uninitialised;
  EXPECT_EQ(uninitialised.Update(noise.data(), 160, 16000), -1);
}

}  // namespace
}  // namespace KovraRTC
