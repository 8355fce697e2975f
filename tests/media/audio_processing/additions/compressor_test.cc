// The compressor: one block of delay with silence first, look-ahead
// levelling of espeak-ng speech, 48 kHz blocks and longer input.
#include "media/audio_processing/additions/compressor.h"

#include <gtest/gtest.h>

#include "media/audio_processing/agc/gain_control.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "media/audio_processing/audio_processing.h"
#include "tests/media/audio_processing/apm_test_support.h"

namespace KovraRTC {
namespace {

std::vector<int16_t> Compress(const std::vector<int16_t>& in, float ratio, int block) {
  Compressor compressor(ratio, 1);
  std::vector<int16_t> out = in;
  for (size_t at = 0; at + block <= out.size(); at += block) {
    EXPECT_EQ(0, compressor.ProcessBlock(&out[at], block, 1));
  }
  out.resize(out.size() / block * block);
  return out;
}

struct BlockCase {
  int block;
  // Longer input goes through in pieces of 480, each one piece late.
  int delay;
};

class CompressorBlockTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(CompressorBlockTest, RatioOneDelaysByOneBlockAndStartsSilent) {
  const int block = GetParam().block;
  const int delay = GetParam().delay;
  std::vector<int16_t> in = apm_test::ReadFixture("apm_speech_16000_1.wav");
  ASSERT_GT(in.size(), 32000u);
  in.resize(32000);
  const std::vector<int16_t> out = Compress(in, 1.0f, block);
  for (int i = 0; i < delay; ++i) ASSERT_EQ(0, out[i]) << "first block must be silent";
  long lag = 0;
  const double c = kovra_test::BestCorrelation(in, out, 2 * block, 1, &lag);
  EXPECT_EQ(delay, lag);
  EXPECT_GE(c, 0.99);
  // Every sample leaves once: the output's tail is the input block before it.
  int same = 0;
  for (size_t i = delay; i < out.size(); ++i) same += out[i] == in[i - delay];
  EXPECT_GT(same, static_cast<int>(out.size() - delay) * 9 / 10);
}

// 160 at 16 kHz, 480 at 48 kHz (the downlink's block, past the old 320
// buffers), 960 (two pieces of 480).
INSTANTIATE_TEST_SUITE_P(Blocks, CompressorBlockTest,
                         ::testing::Values(BlockCase{160, 160}, BlockCase{480, 480},
                                           BlockCase{960, 480}));

TEST(CompressorTest, RatioEightNarrowsSpeechLevels) {
  const std::vector<int16_t> in = apm_test::ReadFixture("apm_speech_16000_1.wav");
  ASSERT_GT(in.size(), 48000u);
  const std::vector<int16_t> out = Compress(in, 8.0f, 160);
  // Levels of 100 ms stretches that carry speech, aligned for the block of
  // delay.
  std::vector<double> in_db, out_db;
  for (size_t at = 1600; at + 1600 + 160 <= out.size(); at += 1600) {
    const double a = apm_test::RmsDb(&in[at], 1600);
    if (a < -45) continue;
    in_db.push_back(a);
    out_db.push_back(apm_test::RmsDb(&out[at + 160], 1600));
  }
  ASSERT_GT(in_db.size(), 20u);
  auto spread = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() * 9 / 10] - v[v.size() / 10];
  };
  EXPECT_LT(spread(out_db), spread(in_db) - 3.0)
      << "in " << spread(in_db) << " dB, out " << spread(out_db) << " dB";
  // Quiet speech is lifted.
  double in_mean = 0, out_mean = 0;
  for (size_t i = 0; i < in_db.size(); ++i) {
    in_mean += in_db[i];
    out_mean += out_db[i];
  }
  EXPECT_GT(out_mean, in_mean);
  // Peaks stay within full scale: nothing hits the rail more than a few
  // samples.
  int at_rail = 0;
  for (int16_t s : out) at_rail += s == 32767 || s == -32768;
  EXPECT_LT(at_rail, 10);
}

TEST(CompressorTest, RateFollowsTheBlockLength) {
  Compressor compressor(2.0f, 1);
  EXPECT_EQ(32000, compressor.rate());
  std::vector<int16_t> block(480, 1000);
  compressor.ProcessBlock(block.data(), 480, 1);
  EXPECT_EQ(48000, compressor.rate());
  std::vector<int16_t> longer(1280, 1000);
  // 1280 goes through in pieces of 480 and a shorter rest.
  EXPECT_EQ(0, compressor.ProcessBlock(longer.data(), 1280, 1));
  EXPECT_EQ(-1, compressor.ProcessBlock(nullptr, 160, 1));
  EXPECT_EQ(-1, compressor.ProcessBlock(block.data(), 0, 1));
  EXPECT_FLOAT_EQ(0.5f, compressor.power());
  Compressor unity(0.5f, 1);
  EXPECT_FLOAT_EQ(0.0f, unity.power());
}

// The module's downlink compression, part of the gain control, works on the
// far-end frame in place: a mono frame leaves compressed (here: one block
// late), a stereo frame leaves as it came.
TEST(CompressorTest, DownlinkCompressionChangesMonoFarEndInPlaceOnly) {
  for (int channels : {1, 2}) {
    std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(0));
    ASSERT_EQ(0, apm->set_sample_rate_hz(48000));
    ASSERT_EQ(0, apm->SetDownlinkCompressionStatus(true));
    ASSERT_EQ(0, apm->gain_control()->Enable(true));
    // An active intelligibility enhancer takes over the far-end compression.
    ASSERT_EQ(0, apm->SetIntelligibilityStatus(false));
    std::vector<int16_t> samples(480 * channels);
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<int16_t>(3000 * std::sin(i * 0.05));
    }
    std::unique_ptr<AudioFrame> frame(new AudioFrame());
    apm_test::FillFrame(frame.get(), samples.data(), 480, 48000, channels);
    ASSERT_EQ(0, apm->AnalyzeReverseStream(frame.get()));
    const bool unchanged = std::equal(samples.begin(), samples.end(), frame->data_);
    if (channels == 1) {
      EXPECT_FALSE(unchanged);
      EXPECT_EQ(0, frame->data_[100]);  // the first block leaves silent
    } else {
      EXPECT_TRUE(unchanged);
    }
  }
}

}  // namespace
}  // namespace KovraRTC
