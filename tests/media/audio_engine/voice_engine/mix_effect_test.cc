#include "media/audio_engine/voice_engine/mix_effect.h"

#include <gtest/gtest.h>

#include <vector>

namespace KovraRTC {
namespace {

void SilentFrame(AudioFrame& f, int rate, int channels) {
  ASSERT_EQ(0, f.UpdateFrame(-1, 0, nullptr, rate / 100, rate, AudioFrame::kNormalSpeech, AudioFrame::kVadPassive,
                             channels));
}

class MixEffectTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetGameAudioPCM(); }
  void TearDown() override { ResetGameAudioPCM(); }
};

TEST_F(MixEffectTest, RefusesOtherRatesAndBadArguments) {
  std::vector<int16_t> s(160, 1);
  const int rates[] = {0, 11025, 24000, 96000, -16000};
  for (int rate : rates) EXPECT_EQ(-1, pcmCallback(s.data(), 160, rate, 1, 10)) << rate;
  EXPECT_EQ(-1, pcmCallback(nullptr, 160, 16000, 1, 10));
  EXPECT_EQ(-1, pcmCallback(s.data(), 0, 16000, 1, 10));
  EXPECT_EQ(-1, pcmCallback(s.data(), 160, 16000, 0, 10));
  AudioFrame f;
  SilentFrame(f, 16000, 1);
  EXPECT_FALSE(MixGameAudioPCM(f));
}

TEST_F(MixEffectTest, TwentyMillisecondsAreMixedInTwoBlocks) {
  std::vector<int16_t> s(320, 1000);
  ASSERT_EQ(0, pcmCallback(s.data(), 320, 16000, 1, 5));  // gain 0.5
  AudioFrame f;
  for (int block = 0; block < 2; ++block) {
    SilentFrame(f, 16000, 1);
    ASSERT_TRUE(MixGameAudioPCM(f)) << block;
    EXPECT_NEAR(500, f.data_[100], 5);
  }
  SilentFrame(f, 16000, 1);
  EXPECT_FALSE(MixGameAudioPCM(f));
  EXPECT_EQ(0, f.data_[100]);
}

TEST_F(MixEffectTest, FirstChannelOfStereoInputAndSummedRemainder) {
  std::vector<int16_t> stereo(2 * 320);
  for (int i = 0; i < 320; ++i) {
    stereo[2 * i] = 2000;
    stereo[2 * i + 1] = -30000;
  }
  ASSERT_EQ(0, pcmCallback(stereo.data(), 320, 16000, 2, 10));
  AudioFrame f;
  SilentFrame(f, 16000, 1);
  ASSERT_TRUE(MixGameAudioPCM(f));
  EXPECT_NEAR(2000, f.data_[100], 20);
  // A new block lands on the 10 ms still waiting: they add up.
  std::vector<int16_t> mono(160, 300);
  ASSERT_EQ(0, pcmCallback(mono.data(), 160, 16000, 1, 10));
  SilentFrame(f, 16000, 1);
  ASSERT_TRUE(MixGameAudioPCM(f));
  EXPECT_NEAR(2300, f.data_[100], 25);
}

TEST_F(MixEffectTest, ConvertsToTheFrameFormat) {
  std::vector<int16_t> s(480 * 3, 1000);
  ASSERT_EQ(0, pcmCallback(s.data(), 480 * 3, 48000, 1, 10));
  AudioFrame f;
  for (int block = 0; block < 3; ++block) {
    SilentFrame(f, 16000, 2);
    ASSERT_TRUE(MixGameAudioPCM(f));
  }
  EXPECT_EQ(2, f.num_channels_);
  EXPECT_NEAR(1000, f.data_[200], 30);
  EXPECT_NEAR(1000, f.data_[201], 30);
}

}  // namespace
}  // namespace KovraRTC
