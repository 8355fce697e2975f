/*
 * Drives the detector through its public calls and looks into its state to check argument codes,
 * mode tables, hangover and the 48 kHz path. The fixture hands each test a created but
 * uninitialised detector, and the test calls Init itself. Expected values are fixed numbers, or
 * come from a second detector fed the same signal at 8 kHz. Process adapts the model and the
 * hangover, so the order and number of frames in a test are part of what it checks.
 */
#include "media/audio_processing/vad/vad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "media/audio_processing/vad/vad_core.h"

namespace {

// Init is left out of SetUp on purpose: ArgumentChecks needs a detector that has not seen it.
class VadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vad_ = KovraRtcVad_Create();
    ASSERT_NE(nullptr, vad_);
  }
  void TearDown() override { KovraRtcVad_Free(vad_); }
  VadInst* vad_ = nullptr;
};

// Loud broadband frames the start model takes for speech.
std::vector<int16_t> Loud(int n, uint32_t* seed) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; i++) {
    *seed = *seed * 1103515245u + 12345u;
    // The noise spans -16384 to 16383 and the sine adds at most 8000 either way, so the sum stays
    // within int16_t. The seed is advanced through the pointer, which makes successive frames
    // differ.
    v[i] = static_cast<int16_t>(static_cast<int>((*seed >> 16) & 0x7FFF) - 16384 +
                                8000 * std::sin(0.4 * i));
  }
  return v;
}

TEST_F(VadTest, ArgumentChecks) {
  std::vector<int16_t> frame(480, 0);
  EXPECT_EQ(-1, KovraRtcVad_Process(vad_, 8000, frame.data(), 80)) << "before init";
  EXPECT_EQ(-1, KovraRtcVad_set_mode(vad_, 0)) << "before init";
  ASSERT_EQ(0, KovraRtcVad_Init(vad_));
  // Accepted lengths are 10, 20 or 30 ms at the given rate. At 8000 Hz, 100 samples are 12.5 ms
  // and fail; 441 samples at 44100 Hz are exactly 10 ms but the rate itself is refused.
  struct Case {
    int rate;
    size_t length;
    int expected;
  } cases[] = {{8000, 80, 0},    {8000, 160, 0},   {8000, 240, 0},  {8000, 100, -1},
               {44100, 441, -1}, {16000, 160, 0},  {16000, 480, 0}, {16000, 80, -1},
               {32000, 320, 0},  {32000, 960, 0},  {48000, 480, 0}, {48000, 1440, 0},
               {48000, 960, 0},  {48000, 240, -1}, {0, 0, -1}};
  for (const Case& c : cases) {
    // At least one sample is allocated, so the zero-length case still passes a real pointer.
    std::vector<int16_t> zeros(c.length > 0 ? c.length : 1, 0);
    EXPECT_EQ(c.expected, KovraRtcVad_Process(vad_, c.rate, zeros.data(), c.length))
        << c.rate << " " << c.length;
  }
  // Checked after Init, so the -1 comes from the null pointer and not from the missing
  // initialisation.
  EXPECT_EQ(-1, KovraRtcVad_Process(vad_, 8000, nullptr, 80));
  EXPECT_EQ(-1, KovraRtcVad_Process(nullptr, 8000, frame.data(), 80));
  EXPECT_EQ(-1, KovraRtcVad_set_mode(vad_, 4));
  EXPECT_EQ(-1, KovraRtcVad_set_mode(vad_, -1));
  EXPECT_EQ(-1, KovraRtcVad_Init(nullptr));
}

TEST_F(VadTest, ZeroFrameGivesTheOffsetsAndNoModelWork) {
  ASSERT_EQ(0, KovraRtcVad_Init(vad_));
  std::vector<int16_t> zeros(240, 0);
  int16_t features[6];
  EXPECT_EQ(0, KovraRtcVad_CalculateFeatures(vad_, zeros.data(), 240, features));
  const int16_t offsets[6] = {368, 368, 272, 176, 176, 176};
  for (int i = 0; i < 6; i++) EXPECT_EQ(offsets[i], features[i]);
  int16_t means[12];
  // The copy is taken just before Process: a silent frame must leave both the noise means and the
  // frame counter as they were.
  std::memcpy(means, vad_->noise_means, sizeof(means));
  EXPECT_EQ(0, KovraRtcVad_Process(vad_, 8000, zeros.data(), 80));
  EXPECT_EQ(0, std::memcmp(means, vad_->noise_means, sizeof(means)));
  EXPECT_EQ(0, vad_->frame_counter);
}

TEST_F(VadTest, ModeThresholds) {
  ASSERT_EQ(0, KovraRtcVad_Init(vad_));
  struct Case {
    int mode;
    int16_t global10;
    int16_t local10;
    int16_t hang1;
    int16_t hang2;
  } cases[] = {{0, 57, 24, 8, 14}, {1, 100, 37, 8, 14}, {2, 285, 82, 6, 9}, {3, 1100, 94, 6, 9}};
  // The modes are set in turn on one detector, so each call must overwrite what the previous mode
  // left.
  for (const Case& c : cases) {
    ASSERT_EQ(0, KovraRtcVad_set_mode(vad_, c.mode));
    EXPECT_EQ(c.global10, vad_->total[0]);
    EXPECT_EQ(c.local10, vad_->individual[0]);
    EXPECT_EQ(c.hang1, vad_->over_hang_max_1[0]);
    EXPECT_EQ(c.hang2, vad_->over_hang_max_2[0]);
  }
}

TEST_F(VadTest, HangoverAfterSpeech) {
  // Short runs of speech earn the hangover of 8 and longer ones 14, the hang1 and hang2 values
  // listed above for modes 0 and 1.
  struct Case {
    int speech_frames;
    int hangover;
  } cases[] = {{7, 14}, {12, 14}, {1, 8}, {4, 8}};
  for (const Case& c : cases) {
    // Clears the model and any hangover left by the previous case.
    ASSERT_EQ(0, KovraRtcVad_Init(vad_));
    uint32_t seed = 99;
    for (int i = 0; i < c.speech_frames; i++) {
      std::vector<int16_t> loud = Loud(80, &seed);
      ASSERT_EQ(1, KovraRtcVad_Process(vad_, 8000, loud.data(), 80)) << "speech frame " << i;
    }
    // The filters still ring into the first quiet frames, which may count
    // as speech; the hangover starts at the first frame decided as
    // non-speech and counts down (2 + remaining frames in the core).
    std::vector<int16_t> zeros(80, 0);
    int v = 1;
    // The core is called directly because Process reduces its result to 0 or 1 and would hide the
    // count. For a hangover of 14 it returns 16 on the first non-speech frame; that frame counts
    // as one of the 14, so 13 more are voiced and the next is 0.
    for (int i = 0; i < 10 && v == 1; i++) v = KovraRtcVad_CalcVad8khz(vad_, zeros.data(), 80);
    EXPECT_EQ(2 + c.hangover, v) << c.speech_frames << " speech frames";
    for (int i = 1; i < c.hangover; i++) {
      EXPECT_EQ(1, KovraRtcVad_Process(vad_, 8000, zeros.data(), 80))
          << c.speech_frames << " speech frames, hangover frame " << i + 1;
    }
    EXPECT_EQ(0, KovraRtcVad_Process(vad_, 8000, zeros.data(), 80)) << c.speech_frames;
  }
}

// A 20 ms frame at 48 kHz is decided on both of its 10 ms blocks, each
// resampled in order: the same as deciding the resampled blocks at 8 kHz.
TEST_F(VadTest, FortyEightKilohertzFrameUsesBothBlocks) {
  VadInst* narrow = KovraRtcVad_Create();
  ASSERT_EQ(0, KovraRtcVad_Init(vad_));
  ASSERT_EQ(0, KovraRtcVad_Init(narrow));
  // One state serves all 30 frames, because the resampler's filters carry over from block to
  // block.
  KovraRtcSpl_State48khzTo8khz state;
  KovraRtcSpl_ResetResample48khzTo8khz(&state);
  uint32_t seed = 5;
  for (int f = 0; f < 30; f++) {
    std::vector<int16_t> wide = Loud(960, &seed);
    // The last 14 frames are 64 times quieter, so the comparison also covers a sharp drop in
    // level.
    if (f > 15)
      for (auto& s : wide) s = static_cast<int16_t>(s / 64);
    std::vector<int16_t> nb(160);
    int32_t scratch[736];
    for (int b = 0; b < 2; b++) {
      std::memset(scratch, 0, sizeof(scratch));
      // Block 1 reads samples 480 to 959 and writes 80 to 159.
      KovraRtcSpl_Resample48khzTo8khz(wide.data() + 480 * b, nb.data() + 80 * b, &state, scratch);
    }
    EXPECT_EQ(KovraRtcVad_Process(narrow, 8000, nb.data(), 160),
              KovraRtcVad_Process(vad_, 48000, wide.data(), 960))
        << f;
  }
  // Equal verdicts could hide models that drifted apart, so the adapted parameters are compared
  // too.
  EXPECT_EQ(0, std::memcmp(narrow->noise_means, vad_->noise_means, sizeof(vad_->noise_means)));
  EXPECT_EQ(0, std::memcmp(narrow->speech_stds, vad_->speech_stds, sizeof(vad_->speech_stds)));
  KovraRtcVad_Free(narrow);
}

// The mean is on a scale eight times finer than the input: 100 * 8 = 800 sits on the mean and
// gives delta 0, while 110 becomes 880, above it, and delta turns positive.
TEST_F(VadTest, GaussianProbabilityPeaksAtTheMean) {
  int16_t delta = 0;
  int32_t at_mean = KovraRtcVad_GaussianProbability(100, 800, 384, &delta);
  EXPECT_EQ(0, delta);
  int32_t off = KovraRtcVad_GaussianProbability(110, 800, 384, &delta);
  EXPECT_GT(at_mean, off);
  EXPECT_GT(delta, 0);
  EXPECT_EQ(0, KovraRtcVad_GaussianProbability(1000, 800, 384, &delta)) << "far tail";
}

}  // namespace
