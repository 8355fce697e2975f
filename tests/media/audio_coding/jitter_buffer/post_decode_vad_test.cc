// Post-decode voice activity: the detector's states and the silence modes it
// gives decoded blocks.
#include "media/audio_coding/jitter_buffer/post_decode_vad.h"

#include <vector>

#include <gtest/gtest.h>

namespace KovraRTC {
namespace {

TEST(PostDecodeVadTest, DisabledDetectorLeavesEverythingAsItWas) {
  PostDecodeVad vad;
  std::vector<int16_t> loud(160, 5000);
  vad.Update(loud.data(), loud.size(), AudioDecoder::kSpeech, false, 16000);
  EXPECT_FALSE(vad.enabled());
  EXPECT_FALSE(vad.running());
  EXPECT_EQ(vad.silence_mode(), PostDecodeVad::kActiveSpeech);
  EXPECT_EQ(vad.init_rate(), 32000);
}

TEST(PostDecodeVadTest, EnableStartsDetectionAndSilenceIsNoSpeech) {
  PostDecodeVad vad;
  vad.Enable();
  ASSERT_TRUE(vad.enabled());
  EXPECT_TRUE(vad.running());
  std::vector<int16_t> silence(480, 0);
  vad.Update(silence.data(), silence.size(), AudioDecoder::kSpeech, false, 16000);
  EXPECT_FALSE(vad.active_speech());
  EXPECT_EQ(vad.silence_mode(), PostDecodeVad::kNoSpeech);
  // A zero-length block is speech by definition.
  vad.Update(silence.data(), 0, AudioDecoder::kSpeech, false, 16000);
  EXPECT_EQ(vad.silence_mode(), PostDecodeVad::kActiveSpeech);
  // Comfort noise forces active speech and restarts the SID interval.
  vad.Update(nullptr, 0, AudioDecoder::kComfortNoise, false, 16000);
  EXPECT_TRUE(vad.active_speech());
  EXPECT_EQ(vad.sid_interval_counter(), 0);
  // A SID frame keeps the previous silence mode.
  vad.Update(silence.data(), silence.size(), AudioDecoder::kSpeech, false, 16000);
  ASSERT_EQ(vad.silence_mode(), PostDecodeVad::kNoSpeech);
  std::vector<int16_t> loud(480, 8000);
  vad.Update(loud.data(), loud.size(), AudioDecoder::kComfortNoise, true, 16000);
  EXPECT_EQ(vad.silence_mode(), PostDecodeVad::kNoSpeech);
  vad.Disable();
  EXPECT_FALSE(vad.enabled());
  EXPECT_FALSE(vad.running());
}

}  // namespace
}  // namespace KovraRTC
