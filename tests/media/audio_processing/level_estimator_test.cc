// The level estimator and the level meter: energy, RMS, the record signal
// multiplier and the disabled answers, one table of the documented numbers.
#include "media/audio_processing/level_estimator.h"

#include <gtest/gtest.h>

#include <memory>

#include "media/audio_processing/additions/level.h"
#include "media/audio_processing/additions/universal_gain_processor.h"
#include "media/audio_processing/audio_processing.h"
#include "media/audio_processing/level_estimator_impl.h"
#include "tests/media/audio_processing/apm_test_support.h"

namespace KovraRTC {
namespace {

// Feeds known 160-sample frames through a whole AudioProcessing module and compares the level
// estimator's readings with fixed integers. The module tests create their own module, so enabling
// the estimator or setting its multiplier in one does not affect another. Reading RMS() restarts
// the meter, which makes the order of the checks matter. The last two tests call Level and
// UniversalGainProcessor directly, to reach the measuring threshold and the gain curve without the
// module around them.
struct LevelCase {
  // Used in failure messages only, so it may contain spaces and hyphens.
  const char* name;
  // Sample i of the 160-sample frame.
  int16_t (*sample)(int i);
  int energy;
  int rms;
};

// Alternates between both rails on every sample, so the whole frame is at full scale.
int16_t Square(int i) { return i % 2 ? -32768 : 32767; }
int16_t Constant1000(int) { return 1000; }
int16_t Quiet(int i) { return i % 2 ? 30 : -30; }
int16_t Zero(int) { return 0; }

class LevelTableTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelTableTest, EnergyAndRms) {
  const LevelCase& c = GetParam();
  std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(0));
  ASSERT_EQ(0, apm->level_estimator()->Enable(true));
  std::vector<int16_t> samples(160);
  for (int i = 0; i < 160; ++i) samples[i] = c.sample(i);
  std::unique_ptr<AudioFrame> frame(new AudioFrame());
  apm_test::FillFrame(frame.get(), samples.data(), 160, 16000, 1);
  ASSERT_EQ(0, apm->ProcessStream(frame.get()));
  EXPECT_EQ(c.energy, apm->level_estimator()->Energy()) << c.name;
  EXPECT_EQ(c.rms, apm->level_estimator()->RMS()) << c.name;
  // Still gives the reading of this frame although RMS() has just restarted the meter.
  EXPECT_EQ(c.rms, apm->LoudnessOfSignal(kLoudnessNearEnd)) << c.name;
  // The meter restarts on every read.
  EXPECT_EQ(0, apm->level_estimator()->RMS()) << c.name;
  EXPECT_EQ(0, apm->level_estimator()->SaturateCount());
}

// The constant 1000 has energy but an RMS of 0: its sum of squares, 160 * 1000 * 1000 = 1.6e8,
// stays below the threshold that QuietBlocksAreNotMeasured brackets.
INSTANTIATE_TEST_SUITE_P(Frames, LevelTableTest,
                         ::testing::Values(LevelCase{"full-scale square", Square, 233, 127},
                                           LevelCase{"constant 1000", Constant1000, 111, 0},
                                           LevelCase{"quiet", Quiet, 0, 0},
                                           LevelCase{"silent", Zero, 0, 0}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) {
                           // Test names may not contain the spaces and hyphens of the case names,
                           // hence the index.
                           return std::to_string(info.index);
                         });

TEST(LevelEstimatorTest, DisabledAnswers) {
  std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(0));
  EXPECT_EQ(-12, apm->level_estimator()->RMS());
  EXPECT_EQ(-12, apm->level_estimator()->SaturateCount());
  EXPECT_EQ(-12, apm->LoudnessOfSignal(kLoudnessLevelEstimator));
  // Energy() answers 0 when disabled, the same as for a silent frame, so it cannot tell the two
  // apart.
  EXPECT_EQ(0, apm->level_estimator()->Energy());
}

struct MultiplierCase {
  int set;
  int read;
};

class RecordMultiplierTest : public ::testing::TestWithParam<MultiplierCase> {};

// The setter works while the estimator is disabled and returns 0 even for a value it clamps, so a
// caller learns of the clamping only by reading back. The range is 0 to 400 percent: 500 reads
// back as 400 and -5 as 0.
TEST_P(RecordMultiplierTest, ClampsAndReadsBack) {
  std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(0));
  EXPECT_EQ(100, apm->level_estimator()->GetRecordSignalMultiplier());
  EXPECT_EQ(0, apm->level_estimator()->SetRecordSignalMultiplier(GetParam().set));
  EXPECT_EQ(GetParam().read, apm->level_estimator()->GetRecordSignalMultiplier());
}

INSTANTIATE_TEST_SUITE_P(Percent, RecordMultiplierTest,
                         ::testing::Values(MultiplierCase{500, 400}, MultiplierCase{-5, 0},
                                           MultiplierCase{150, 150}, MultiplierCase{100, 100}));

TEST(LevelEstimatorTest, ZeroMultiplierSilencesTheCapturedSignalWhileEnabled) {
  std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(0));
  // Clamped to 0 and kept, but without effect until the estimator is enabled.
  apm->level_estimator()->SetRecordSignalMultiplier(-5);
  std::vector<int16_t> samples(160, 1000);
  std::unique_ptr<AudioFrame> frame(new AudioFrame());
  apm_test::FillFrame(frame.get(), samples.data(), 160, 16000, 1);
  ASSERT_EQ(0, apm->ProcessStream(frame.get()));
  EXPECT_EQ(1000, frame->data_[0]);  // disabled: no gain
  ASSERT_EQ(0, apm->level_estimator()->Enable(true));
  // Refilled with 1000 so that the zeros checked below can come only from the gain.
  apm_test::FillFrame(frame.get(), samples.data(), 160, 16000, 1);
  ASSERT_EQ(0, apm->ProcessStream(frame.get()));
  for (int i = 0; i < 160; ++i) ASSERT_EQ(0, frame->data_[i]);
}

TEST(LevelEstimatorTest, MutedFrameLowersTheNextReading) {
  std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(0));
  ASSERT_EQ(0, apm->level_estimator()->Enable(true));
  std::vector<int16_t> square(160);
  for (int i = 0; i < 160; ++i) square[i] = Square(i);
  std::unique_ptr<AudioFrame> frame(new AudioFrame());
  apm_test::FillFrame(frame.get(), square.data(), 160, 16000, 1);
  ASSERT_EQ(0, apm->ProcessStream(frame.get()));
  // The samples handed over are still the full-scale square; the last argument is what mutes the
  // frame. No reading is taken between the two ProcessStream calls, so both frames fall into one
  // measurement.
  frame->UpdateFrame(0, 0, square.data(), 160, 16000, AudioFrame::kNormalSpeech,
                     AudioFrame::kVadUnknown, 1, 0);  // energy 0: muted
  ASSERT_EQ(0, apm->ProcessStream(frame.get()));
  // Half the counted samples carry no energy: 3 dB down.
  EXPECT_EQ(124, apm->level_estimator()->RMS());
}

// 160 * 1158 * 1158 is 214554240 and 160 * 1159 * 1159 is 214924960, so the two blocks bracket the
// threshold within one step of the sample value.
TEST(LevelMeterTest, QuietBlocksAreNotMeasured) {
  Level level(true);
  std::vector<int16_t> block(160, 1158);  // sum of squares 2.1456e8, below the threshold
  level.Process(block.data(), 160, true);
  EXPECT_EQ(0, level.RMS());
  std::vector<int16_t> louder(160, 1159);  // 2.1493e8, above it
  level.Process(louder.data(), 160, true);
  EXPECT_GT(level.RMS(), 0);
}

TEST(UniversalGainTest, CurveAndDeadBand) {
  std::unique_ptr<AudioFrame> frame(new AudioFrame());
  const int16_t samples[4] = {32767, 0, 100, -100};
  frame->UpdateFrame(0, 0, samples, 4, 16000, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown,
                     1);
  // A gain this close to 1 leaves the samples alone. The sample of 100 is the telling one, since
  // 32767 could not grow anyway.
  UniversalGainProcessor near_unity(1.01f);
  near_unity.ProcessAudioFrame(frame.get());
  EXPECT_EQ(32767, frame->data_[0]);
  EXPECT_EQ(100, frame->data_[2]);
  // 2.0 through the curve: full scale saturates, silence stays silent and a
  // small sample is scaled by about 2 * (1 - table[0]).
  const float x = 100 * 2.0f / 32768.f;
  // Here x is the sample 100 after a gain of 2.0, relative to full scale, about 0.0061. The curve
  // keeps 0.942 of it, so the sample would end near 188.
  EXPECT_NEAR(0.942, UniversalGainProcessor::Shape(x) / x, 0.001);
  EXPECT_FLOAT_EQ((1 - kFourOddHarmonicsZeroGainTable[64]) * 2.0f,
                  UniversalGainProcessor::Shape(2.0f));
}

}  // namespace
}  // namespace KovraRTC
