/*
 * Checks saturating addition of one audio frame into another and in-place doubling of a frame. The
 * first argument of MixFramesSum is both input and result, so each test builds frames with Make,
 * mixes, and inspects the first one.
 */
#include "media/audio_engine/mixer/frame_mixing.h"

#include <gtest/gtest.h>

#include <vector>

namespace KovraRTC {
namespace {

void Make(AudioFrame& f, int samples, int channels, int16_t value, AudioFrame::VADActivity vad,
          AudioFrame::SpeechType type = AudioFrame::kNormalSpeech) {
  // The count is per channel, so the buffer needs samples * channels values; zero samples give an
  // empty frame.
  std::vector<int16_t> d(static_cast<size_t>(samples * channels), value);
  ASSERT_EQ(0, f.UpdateFrame(1, 0, d.data(), samples, 16000, type, vad, channels));
}

TEST(FrameMixingTest, SumsWithSaturationAndMergesFlags) {
  struct Case {
    int16_t a, b;
    AudioFrame::VADActivity va, vb;
    int16_t sum;
    AudioFrame::VADActivity vad;
  } cases[] = {
      {1000, 2000, AudioFrame::kVadPassive, AudioFrame::kVadPassive, 3000, AudioFrame::kVadPassive},
      {30000, 10000, AudioFrame::kVadPassive, AudioFrame::kVadActive, 32767, AudioFrame::kVadActive},
      {-30000, -10000, AudioFrame::kVadUnknown, AudioFrame::kVadPassive, -32768, AudioFrame::kVadUnknown},
      {5, -5, AudioFrame::kVadUnknown, AudioFrame::kVadActive, 0, AudioFrame::kVadActive},
  };
  for (const Case& c : cases) {
    AudioFrame a, b;
    Make(a, 160, 1, c.a, c.va);
    // The second frame gets another speech type on purpose: two differing types merge to
    // kUndefined.
    Make(b, 160, 1, c.b, c.vb, AudioFrame::kPLC);
    MixFramesSum(a, b, false);
    EXPECT_EQ(c.sum, a.data_[159]);
    // Active wins over the other two states, and unknown wins over passive.
    EXPECT_EQ(c.vad, a.vad_activity_);
    EXPECT_EQ(AudioFrame::kUndefined, a.speech_type_);
    EXPECT_EQ(0xFFFFFFFFu, a.energy_);
  }
}

TEST(FrameMixingTest, EmptyTargetTakesTheCountAndOtherMismatchesChangeNothing) {
  AudioFrame a, b;
  Make(a, 0, 1, 0, AudioFrame::kVadPassive);
  Make(b, 160, 1, 700, AudioFrame::kVadPassive);
  MixFramesSum(a, b, false);
  EXPECT_EQ(160, a.samples_per_channel_);
  EXPECT_EQ(700, a.data_[80]);
  AudioFrame c;
  Make(c, 320, 1, 1, AudioFrame::kVadPassive);
  // 320 samples don't match the 160 the target now has, so nothing is added.
  MixFramesSum(a, c, false);
  EXPECT_EQ(160, a.samples_per_channel_);
  EXPECT_EQ(700, a.data_[80]);
}

TEST(FrameMixingTest, MonoIsUpMixedOnlyWhenAsked) {
  AudioFrame a, b;
  Make(a, 160, 2, 100, AudioFrame::kVadPassive);
  Make(b, 160, 1, 50, AudioFrame::kVadPassive);
  MixFramesSum(a, b, false);
  EXPECT_EQ(100, a.data_[0]);
  MixFramesSum(a, b, true);
  EXPECT_EQ(150, a.data_[0]);
  // 319 is the last of 160 * 2 interleaved samples, so the mono 50 reached the right channel as
  // well.
  EXPECT_EQ(150, a.data_[319]);
}

TEST(FrameMixingTest, DoublingSaturates) {
  AudioFrame a;
  Make(a, 160, 1, 20000, AudioFrame::kVadPassive);
  a.data_[1] = -20000;
  a.data_[2] = 100;
  DoubleFrameWithSaturation(a);
  EXPECT_EQ(32767, a.data_[0]);
  EXPECT_EQ(-32768, a.data_[1]);
  EXPECT_EQ(200, a.data_[2]);
}

}  // namespace
}  // namespace KovraRTC
