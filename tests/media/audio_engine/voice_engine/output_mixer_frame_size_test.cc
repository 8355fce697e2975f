// The playout pull as the audio device buffer makes it: its size argument
// is the bytes of one sample frame (2 x channels), so a stereo device asks
// with 4. The mixer must play (not refuse) such a pull and fill exactly the
// frames asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/audio_engine/voice_engine/output_mixer.h"
#include "media/base/system/clock.h"
#include "media/base/data/device_profile.h"

namespace KovraRTC {
namespace {

const int kL16Wideband = 108;  // L16, 16 kHz, 10 ms

std::vector<uint8_t> L16Tone(int block) {
  std::vector<uint8_t> out(320);
  for (int i = 0; i < 160; ++i) {
    const double t = static_cast<double>(block * 160 + i) / 16000;
    const int16_t s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * t));
    out[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(s & 0xff);
  }
  return out;
}

class OutputMixerFrameSizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kovra::profile::SetProfile("");
    ASSERT_EQ(0, OutputMixer::Create(mixer_, 1, &clock_));
  }
  void TearDown() override { OutputMixer::Destroy(mixer_); }

  SimulatedClock clock_{100000000};
  OutputMixer* mixer_ = nullptr;
};

TEST_F(OutputMixerFrameSizeTest, StereoPullWithTheFrameSizeIsPlayed) {
  // 480 stereo frames (10 ms at 48 kHz) and a guard zone behind them.
  const size_t frames = 480, guard = 64;
  std::vector<int16_t> out(frames * 2 + guard, 0x5555);
  uint32_t got = 0;
  // Nobody talks yet: silence, exactly the frames asked for.
  ASSERT_EQ(0, mixer_->PullMixedData(frames, 4, 2, 48000, out.data(), got));
  EXPECT_EQ(frames, got);
  for (size_t i = 0; i < frames * 2; ++i) ASSERT_EQ(0, out[i]) << i;
  for (size_t i = frames * 2; i < out.size(); ++i) ASSERT_EQ(0x5555, out[i]) << i;

  double energy = 0;
  for (int block = 0; block < 30; ++block) {
    const std::vector<uint8_t> payload = L16Tone(block);
    ASSERT_EQ(0, mixer_->PushPayload(7, payload.data(), static_cast<uint16_t>(payload.size()),
                                     kL16Wideband, static_cast<uint32_t>(block * 160),
                                     static_cast<uint16_t>(block), 0));
    clock_.AdvanceTimeMilliseconds(10);
    ASSERT_EQ(0, mixer_->PullMixedData(frames, 4, 2, 48000, out.data(), got));
    if (block < 20) continue;
    for (size_t i = 0; i < frames; ++i) {
      // The talker is in both channels.
      ASSERT_EQ(out[2 * i], out[2 * i + 1]) << i;
      energy += static_cast<double>(out[2 * i]) * out[2 * i];
    }
  }
  // A sine of amplitude 8000 has an RMS of about 5657.
  EXPECT_NEAR(5657, std::sqrt(energy / (10 * frames)), 600);
  for (size_t i = frames * 2; i < out.size(); ++i) ASSERT_EQ(0x5555, out[i]) << i;
}

TEST_F(OutputMixerFrameSizeTest, SizesThatAreNeitherConventionAreRefused) {
  std::vector<int16_t> out(960, 0);
  uint32_t got = 0;
  EXPECT_EQ(-1, mixer_->PullMixedData(480, 3, 2, 48000, out.data(), got));
  EXPECT_EQ(-1, mixer_->PullMixedData(480, 4, 1, 48000, out.data(), got));
  EXPECT_EQ(-1, mixer_->PullMixedData(480, 2, 3, 48000, out.data(), got));
  EXPECT_EQ(0, mixer_->PullMixedData(480, 2, 2, 48000, out.data(), got));
}

}  // namespace
}  // namespace KovraRTC
