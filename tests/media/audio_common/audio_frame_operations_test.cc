/*
 * Checks the sample arithmetic on audio frames, the level meter and the Gaussian mixture sum with
 * small inputs whose results can be worked out by hand. The frame tests set counts and samples
 * through one helper or directly in the public fields, then look at single samples at the edges of
 * the 16-bit range and of the data array. The meter test is one long sequence, in which each step
 * depends on the maximum left by the step before.
 */
#include "media/audio_common/audio_frame_operations.h"

#include <gtest/gtest.h>

#include <cmath>

#include "media/audio_common/audio_frame.h"
#include "media/audio_common/gmm.h"
#include "media/audio_common/level_indicator.h"

namespace KovraRTC {
namespace {

// Sets the rate for a 10 ms frame, so 480 samples give 48000 Hz. Nothing is clamped: samples times
// channels must fit in data_.
void Fill(AudioFrame* frame, int samples_per_channel, int channels, int16_t value) {
  frame->samples_per_channel_ = samples_per_channel;
  frame->num_channels_ = channels;
  frame->sample_rate_hz_ = samples_per_channel * 100;
  for (int i = 0; i < samples_per_channel * channels; ++i) frame->data_[i] = value;
}

TEST(AudioFrameTest, ConstructedState) {
  AudioFrame frame;
  EXPECT_EQ(frame.id_, -1);
  EXPECT_EQ(frame.timestamp_, 0xFFFFFFFFu);
  EXPECT_EQ(frame.samples_per_channel_, 0);
  EXPECT_EQ(frame.num_channels_, 1);
  EXPECT_EQ(frame.speech_type_, AudioFrame::kUndefined);
  EXPECT_EQ(frame.vad_activity_, AudioFrame::kVadUnknown);
  EXPECT_EQ(frame.energy_, 0xFFFFFFFFu);
  EXPECT_EQ(frame.data_[3839], 0);
  // A frame whose counts would run past the array.
  int16_t data[4000] = {};
  // 1921 stereo samples need 3842 values and are refused; 1920 need 3840 and just fit.
  EXPECT_EQ(frame.UpdateFrame(1, 0, data, 1921, 192000, AudioFrame::kNormalSpeech,
                              AudioFrame::kVadActive, 2),
            -1);
  EXPECT_EQ(frame.UpdateFrame(1, 0, data, 1920, 192000, AudioFrame::kNormalSpeech,
                              AudioFrame::kVadActive, 2),
            0);
  EXPECT_EQ(frame.SampleCount(), 3840u);
  // Writing the field directly goes around UpdateFrame's check, so SampleCount has to catch 5000 *
  // 2 itself and answers 0.
  frame.samples_per_channel_ = 5000;
  EXPECT_EQ(frame.SampleCount(), 0u);
}

TEST(AudioFrameOperationsTest, MonoToStereo) {
  struct Case {
    int samples_per_channel;
    int channels;
    int expected;
  };
  const Case cases[] = {{480, 1, 0}, {1919, 1, 0}, {1920, 1, -1}, {1921, 1, -1}, {480, 2, -1}};
  for (const Case& c : cases) {
    AudioFrame frame;
    Fill(&frame, c.samples_per_channel, c.channels, 0);
    // A ramp gives each sample its own value, so a misplaced copy shows: sample 7 must land in
    // slots 14 and 15.
    for (int i = 0; i < c.samples_per_channel; ++i) frame.data_[i] = static_cast<int16_t>(i);
    EXPECT_EQ(AudioFrameOperations::MonoToStereo(&frame), c.expected) << c.samples_per_channel;
    if (c.expected == 0) {
      EXPECT_EQ(frame.num_channels_, 2);
      EXPECT_EQ(frame.data_[2 * 7], 7);
      EXPECT_EQ(frame.data_[2 * 7 + 1], 7);
      EXPECT_EQ(frame.data_[2 * (c.samples_per_channel - 1) + 1], c.samples_per_channel - 1);
    }
  }
}

TEST(AudioFrameOperationsTest, StereoToMonoShiftsTheSum) {
  // The sum needs more than 16 bits: 32767 + 32767 = 65534, halved to 32767. The second pair sums
  // to -65535 and shifts to -32768.
  const int16_t src[] = {32767, 32767, -32768, -32767, 3, 0, -3, 0};
  int16_t dst[4];
  AudioFrameOperations::StereoToMono(src, 4, dst);
  EXPECT_EQ(dst[0], 32767);
  EXPECT_EQ(dst[1], -32768);
  EXPECT_EQ(dst[2], 1);
  EXPECT_EQ(dst[3], -2);  // arithmetic shift rounds toward minus infinity
}

TEST(AudioFrameOperationsTest, MuteScaleAndScaleWithSat) {
  AudioFrame frame;
  Fill(&frame, 160, 2, 1000);
  frame.data_[1] = -1001;
  EXPECT_EQ(AudioFrameOperations::Scale(0.5f, 2.0f, &frame), 0);
  EXPECT_EQ(frame.data_[0], 500);
  EXPECT_EQ(frame.data_[1], -2002);
  EXPECT_EQ(frame.data_[3], 2000);
  Fill(&frame, 160, 2, 30000);
  AudioFrameOperations::Scale(1.0f, 2.0f, &frame);
  // 60000 - 65536 = -5536 is what the sample holds.
  EXPECT_EQ(frame.data_[1], static_cast<int16_t>(60000));  // wraps: no saturation

  Fill(&frame, 160, 1, 1000);
  EXPECT_EQ(AudioFrameOperations::Scale(1.0f, 1.0f, &frame), -1);
  frame.data_[1] = -30000;
  frame.data_[2] = 333;
  EXPECT_EQ(AudioFrameOperations::ScaleWithSat(2.0f, &frame), 0);
  EXPECT_EQ(frame.data_[0], 2000);
  EXPECT_EQ(frame.data_[1], -32768);
  AudioFrameOperations::ScaleWithSat(0.5f, &frame);
  EXPECT_EQ(frame.data_[2], 333);  // 666 * 0.5
  frame.data_[3] = 40;
  AudioFrameOperations::ScaleWithSat(-0.99f, &frame);
  EXPECT_EQ(frame.data_[3], -39);  // truncated toward zero

  frame.energy_ = 77;
  AudioFrameOperations::Mute(&frame);
  EXPECT_EQ(frame.energy_, 0u);
  for (int i = 0; i < 160; ++i) ASSERT_EQ(frame.data_[i], 0);
}

TEST(AudioLevelTest, UpdatesOnEveryEleventhCallAndDecays) {
  AudioLevel level;
  AudioFrame loud;
  Fill(&loud, 320, 1, 0);
  // A negative peak shows that the meter goes by magnitude. It comes in the first call and must be
  // held through ten silent ones.
  loud.data_[17] = -600;
  AudioFrame silent;
  Fill(&silent, 320, 1, 0);

  for (int i = 0; i < 10; ++i) {
    level.ComputeLevel(i == 0 ? loud : silent);
    EXPECT_EQ(level.Level(), 0) << i;
  }
  level.ComputeLevel(silent);  // the 11th call
  EXPECT_EQ(level.Level(), 1);
  EXPECT_EQ(level.LevelFullRange(), 600);
  // 600 / 4 = 150: below one bar at the next update.
  for (int i = 0; i < 11; ++i) level.ComputeLevel(silent);
  EXPECT_EQ(level.Level(), 0);
  EXPECT_EQ(level.LevelFullRange(), 150);

  Fill(&loud, 320, 2, 0);
  // Index 639 is the last value of the second channel, so the scan has to cover both channels.
  loud.data_[639] = 32767;
  for (int i = 0; i < 11; ++i) level.ComputeLevel(i == 0 ? loud : silent);
  EXPECT_EQ(level.Level(), 9);
  // Each update shows the running maximum divided by 4 once more.
  const int expected[] = {8191 / 1000, 2047 / 1000};
  const int8_t table_at[] = {5, 2};  // table[8], table[2]
  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < 11; ++i) level.ComputeLevel(silent);
    EXPECT_EQ(level.LevelFullRange() / 1000, expected[k]);
    EXPECT_EQ(level.Level(), table_at[k]);
  }
  level.Clear();
  EXPECT_EQ(level.Level(), 0);
  EXPECT_EQ(level.LevelFullRange(), 0);
}

TEST(GmmTest, MixtureSumAndDimensionLimit) {
  // Two 2-D mixtures: identity and twice-identity inverse covariances.
  const double weight[] = {0.0, std::log(0.5)};
  const double mean[] = {0.0, 0.0, 1.0, -1.0};
  const double covar[] = {1, 0, 0, 1, 2, 0, 0, 2};
  GmmParameters p{weight, mean, covar, 2, 2};
  // The weights are logarithms, 0.0 standing for 1. The distances from x are (1, 0) and (0, 1), so
  // the sum is exp(-0.5) + 0.5 * exp(-1), about 0.790.
  const double x[] = {1.0, 0.0};
  const double expected = std::exp(-0.5 * 1.0) + 0.5 * std::exp(-0.5 * 2.0);
  EXPECT_NEAR(EvaluateGmm(x, p), expected, 1e-12);

  p.num_mixtures = 0;
  EXPECT_EQ(EvaluateGmm(x, p), 0.0);
  // An 11 by 11 covariance would need 121 values and big has 11, so the refusal must come before
  // the covariance is read.
  const double big[11] = {};
  GmmParameters eleven{weight, big, big, 11, 1};
  EXPECT_EQ(EvaluateGmm(big, eleven), -1.0);
}

}  // namespace
}  // namespace KovraRTC
