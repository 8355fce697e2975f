// Silence modes of decoded blocks, and the seams the delay manager calls.
#include "media/audio_coding/jitter_buffer/post_decode_vad.h"

#include <vector>

#include <gtest/gtest.h>

#include "media/audio_coding/jitter_buffer/delay_peak_detector.h"
#include "media/audio_coding/jitter_buffer/long_period_predictor.h"

namespace KovraRTC {
namespace {

TEST(PostDecodeVadTest, SilenceModeTable) {
  struct Case {
    const char* name;
    std::vector<int16_t> signal;
    bool sid;
    int expected;
  } cases[] = {
      {"quiet", std::vector<int16_t>(160, 30), false, 1},       // 30^2 >> 10 = 0
      {"peak above 324", std::vector<int16_t>(160, 325), false, 0},
      {"energy too high", std::vector<int16_t>(160, 300), false, 0},  // 87 per sample
      {"no samples", {}, false, 0},
  };
  for (const Case& c : cases) {
    PostDecodeVad vad;
    vad.Update(c.signal.empty() ? nullptr : const_cast<int16_t*>(c.signal.data()),
               c.signal.size(), AudioDecoder::kSpeech, c.sid, 8000);
    EXPECT_EQ(vad.silence_mode(), c.expected) << c.name;
  }
  PostDecodeVad vad;
  std::vector<int16_t> quiet(160, 30), loud(160, 5000);
  vad.Update(quiet.data(), quiet.size(), AudioDecoder::kSpeech, false, 8000);
  vad.Update(loud.data(), loud.size(), AudioDecoder::kComfortNoise, true, 8000);  // SID: kept
  EXPECT_EQ(vad.silence_mode(), 1);
  EXPECT_FALSE(vad.running());
}

TEST(DelaySeamsTest, PeakDetectorAndPredictorAskForNothingYet) {
  DelayPeakDetector detector;
  detector.SetPacketAudioLength(20);
  EXPECT_EQ(detector.peak_detection_threshold(), 3);
  EXPECT_FALSE(detector.Update(50, 1));
  EXPECT_EQ(detector.MaxPeakHeight(), -1);
  LongPeriodPredictor predictor;
  EXPECT_EQ(predictor.SetPacketAudioLength(0), -1);
  EXPECT_EQ(predictor.SetPacketAudioLength(20), 0);
  EXPECT_EQ(predictor.Update(50, 1), 0);
  EXPECT_EQ(predictor.GetMinimumDelay(), 0);
}

}  // namespace
}  // namespace KovraRTC
