// The adaptive gain manager, its loudness histogram and the adaptor the
// voice engine sees, with a scripted measurement and a recording gain
// control.
#include "media/audio_processing/agc/agc_manager_direct.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <string>
#include <memory>
#include <vector>

#include "media/audio_processing/agc/histogram.h"
#include "tests/media/audio_file/audio_file_test_support.h"

namespace KovraRTC {
namespace {

TEST(HistogramTest, BinsAndTransients) {
  EXPECT_EQ(nullptr, Histogram::Create(-1));
  EXPECT_EQ(0, Histogram::GetBinIndex(0));
  // Bin centres grow exponentially, each about 19% above the one before. By the formula below, bin
  // 76 is centred near 35,700, so 40000 falls into it.
  EXPECT_EQ(76, Histogram::GetBinIndex(40000));
  const double c1 = 0.0759621091765857 * std::exp(1 / 5.81954605750359);
  const double c2 = 0.0759621091765857 * std::exp(2 / 5.81954605750359);
  // The centres are about 0.0902 and 0.1071. The exact midpoint between them belongs to the lower
  // bin, and a value just above it to the upper one.
  EXPECT_EQ(1, Histogram::GetBinIndex((c1 + c2) / 2));
  EXPECT_EQ(2, Histogram::GetBinIndex((c1 + c2) / 2 * 1.0001));

  // Seven high-probability updates ended by a low one are taken back out as a transient, while
  // eight are kept. A probability of 0.9 is held as 921 / 1024 and the low update adds nothing, so
  // eight leave about 7.2. The update count still includes those taken out.
  struct Case {
    int burst;
    double content;  // after the burst and one low update
  } cases[] = {{7, 0.0}, {8, 8 * 921 / 1024.0}};
  for (const Case& c : cases) {
    std::unique_ptr<Histogram> h(Histogram::Create(100));
    for (int i = 0; i < c.burst; ++i) h->Update(1000, 0.9);
    h->Update(1000, 0.1);
    EXPECT_DOUBLE_EQ(c.content, h->AudioContent()) << c.burst;
    EXPECT_EQ(c.burst + 1, h->num_updates());
  }
  // The window forgets the oldest updates.
  std::unique_ptr<Histogram> h(Histogram::Create(100));
  for (int i = 0; i < 100; ++i) h->Update(10, 1.0);
  for (int i = 0; i < 100; ++i) h->Update(1000, 1.0);
  // Each update is counted at its bin's centre. With centres 19% apart, a value lies at most about
  // 9% from the nearest, which sets the tolerance; any remaining updates of 10 would pull the mean
  // far below it.
  EXPECT_NEAR(1000, h->CurrentRms(), 1000 * 0.09);
  h->Reset();
  EXPECT_EQ(0, h->num_updates());
  // An empty histogram answers with the centre of bin 0 rather than zero.
  EXPECT_DOUBLE_EQ(0.0759621091765857, h->CurrentRms());
}

TEST(LoudnessTest, Scale) {
  EXPECT_DOUBLE_EQ(-15, Linear2Loudness(0));
  // Full scale stands 90 dB above a linear value of 1, at about 31623. The next check converts a
  // difference of two levels, in which any fixed offset of the scale cancels.
  EXPECT_NEAR(Dbfs2Loudness(0), Linear2Loudness(std::pow(10.0, 90 / 20.0)), 1e-9);
  EXPECT_NEAR(20.0, Loudness2Db(Dbfs2Loudness(-20) - Dbfs2Loudness(-40)), 1e-9);
}

TEST(AgcTest, NoErrorWithoutEnoughSpeechAndTargetRange) {
  Agc agc;
  // A value no measurement would give, so the check below shows that a refused call leaves the
  // output untouched.
  int error = 12345;
  EXPECT_FALSE(agc.GetRmsErrorDb(nullptr));
  // 40 chunks of silence: 39 detector updates, all with probability 0.01.
  std::vector<int16_t> silence(160, 0);
  for (int i = 0; i < 40; ++i) agc.Process(silence.data(), 160, 16000);
  EXPECT_FALSE(agc.GetRmsErrorDb(&error));
  // Past 100 updates, but no speech content: still no error.
  for (int i = 0; i < 80; ++i) agc.Process(silence.data(), 160, 16000);
  EXPECT_FALSE(agc.GetRmsErrorDb(&error));
  EXPECT_EQ(12345, error);
  struct Case {
    int level;
    int result;
  } cases[] = {{-100, -1}, {0, -1}, {5, -1}, {-99, 0}, {-1, 0}, {-25, 0}};
  // Targets from -99 to -1 are accepted and both 0 and -100 are refused. The last case is an
  // accepted one, and the getter below must return it.
  for (const Case& c : cases) EXPECT_EQ(c.result, agc.set_target_level_dbfs(c.level)) << c.level;
  EXPECT_EQ(-25, agc.target_level_dbfs());
  // Both extremes count as clipped: two samples of 32767 and one of -32768 out of ten give 0.3.
  const int16_t clipped[10] = {32767, -32768, 0, 1, 2, 3, 4, 5, 6, 32767};
  EXPECT_FLOAT_EQ(0.3f, agc.AnalyzePreproc(clipped, 10));
}

class FakeGainControl : public GainControl {
 public:
  int Enable(bool) override { return 0; }
  bool is_enabled() const override { return true; }
  int set_stream_analog_level(int level) override {
    analog = level;
    return 0;
  }
  int stream_analog_level() override { return analog; }
  int set_mode(AgcModes m) override {
    mode_ = m;
    return fail_mode ? -1 : 0;
  }
  AgcModes mode() const override { return mode_; }
  int set_target_level_dbfs(int l) override {
    target = l;
    return 0;
  }
  int target_level_dbfs() const override { return target; }
  // The gains are kept as a list so that a test can check each value sent and their order.
  int set_compression_gain_db(int g) override {
    compression.push_back(g);
    return 0;
  }
  int compression_gain_db() const override { return compression.empty() ? -1 : compression.back(); }
  int enable_limiter(bool e) override {
    limiter = e;
    return 0;
  }
  bool is_limiter_enabled() const override { return limiter; }
  int set_analog_level_limits(int, int) override { return 0; }
  int analog_level_minimum() const override { return 0; }
  int analog_level_maximum() const override { return 255; }
  bool stream_is_saturated() const override { return false; }

  int analog = 0;
  AgcModes mode_ = kAgcAdaptiveAnalog;
  int target = 0;
  bool limiter = false;
  bool fail_mode = false;
  std::vector<int> compression;
};

// The write counter tells a volume that was left alone from one that was written again with the
// same value.
class FakeVolume : public VolumeCallbacks {
 public:
  void SetMicVolume(int v) override {
    volume = v;
    ++sets;
  }
  int GetMicVolume() override { return volume; }
  int volume = 128;
  int sets = 0;
};

// A measurement whose error and clipping ratio the test chooses.
class ScriptedAgc : public Agc {
 public:
  float AnalyzePreproc(const int16_t*, size_t) override { return clipped; }
  int Process(const int16_t*, size_t, int) override { return 0; }
  // An error is handed out once and then cleared, so plain frames after it cause no further
  // change. The clipping ratio, in contrast, holds until the test changes it.
  bool GetRmsErrorDb(int* error) override {
    if (!has_error) return false;
    *error = next_error;
    has_error = false;
    return true;
  }
  void Reset() override { ++resets; }
  float clipped = 0;
  bool has_error = false;
  int next_error = 0;
  int resets = 0;
};

class AgcManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The measurement is handed to the manager; agc_ is kept for scripting it and is not deleted
    // here. StartAt points it at a new one whenever it replaces the manager.
    agc_ = new ScriptedAgc();
    manager_.reset(new AgcManagerDirect(agc_, &gctrl_, &volume_, 240));
    ASSERT_EQ(0, manager_->Initialize());
  }
  void Frame() {
    std::vector<int16_t> x(160, 0);
    manager_->AnalyzePreProcess(x.data(), 1, 160);
    manager_->Process(x.data(), 160, 16000, 0);
  }
  // Starts at a level, then applies one error.
  void StartAt(int level) {
    volume_.volume = level;
    // With a minimum of 12 instead of 240, starting levels from 12 upwards are left as they are,
    // and the first frame adopts the volume as the level.
    manager_.reset(new AgcManagerDirect(agc_ = new ScriptedAgc(), &gctrl_, &volume_, 12));
    ASSERT_EQ(0, manager_->Initialize());
    Frame();
    ASSERT_EQ(level, manager_->level());
  }
  void Error(int e) {
    agc_->has_error = true;
    agc_->next_error = e;
    Frame();
  }

  // Members are destroyed in reverse order, so the manager goes before the gain control and the
  // volume it points to.
  FakeGainControl gctrl_;
  FakeVolume volume_;
  ScriptedAgc* agc_;
  std::unique_ptr<AgcManagerDirect> manager_;
};

TEST_F(AgcManagerTest, InitializeConfiguresFixedDigitalOnce) {
  EXPECT_EQ(kAgcFixedDigital, gctrl_.mode_);
  EXPECT_EQ(3, gctrl_.target);
  EXPECT_EQ(std::vector<int>{7}, gctrl_.compression);
  EXPECT_TRUE(gctrl_.limiter);
  // Changing the mode from outside makes a repeated configuration visible, since it would put
  // fixed digital back. A failed Initialize does not count as done, so the second attempt further
  // down still runs and succeeds.
  gctrl_.mode_ = kAgcAdaptiveDigital;
  EXPECT_EQ(0, manager_->Initialize());
  EXPECT_EQ(kAgcAdaptiveDigital, gctrl_.mode_);

  FakeGainControl failing;
  failing.fail_mode = true;
  AgcManagerDirect m(new ScriptedAgc(), &failing, &volume_, 240);
  EXPECT_EQ(-1, m.Initialize());
  failing.fail_mode = false;
  EXPECT_EQ(0, m.Initialize());
}

TEST_F(AgcManagerTest, StartupRaisesToTheMinimum) {
  volume_.volume = 100;
  Frame();
  EXPECT_EQ(240, volume_.volume);
  EXPECT_EQ(240, manager_->level());
  // A level of 0 at startup is raised too.
  volume_.volume = 0;
  AgcManagerDirect m(new ScriptedAgc(), &gctrl_, &volume_, 500);  // clamped to 255
  ASSERT_EQ(0, m.Initialize());
  std::vector<int16_t> x(160, 0);
  m.Process(x.data(), 160, 16000, 0);
  EXPECT_EQ(255, volume_.volume);
}

TEST_F(AgcManagerTest, ErrorsMoveLevelAndCompressionTarget) {
  // The rows fit one path. The error plus 2, held to 2..12, is the raw compression; the target
  // moves half way towards it, and the rest goes to the level, held to 15 dB either way. For 13,
  // the sum 15 becomes raw 12, the target goes to 7 + 5 / 2 = 9, and the 3 dB left move 128 to
  // 138. From target 11 half a step would round to 0, so that step goes straight to 12.
  struct Case {
    const char* name;
    int start_level;
    int start_target;  // reached first through errors; 7 by default
    int error;
    int level;
    int target;
  } cases[] = {
      {"128 +3", 128, 7, 13, 138, 9},      // raw 12, residual +3
      {"128 -3", 128, 7, -3, 119, 5},      // raw 2, residual -3
      {"200 +15", 200, 7, 40, 255, 9},     // residual clamped to +15
      {"40 -15", 40, 7, -40, 23, 5},       // residual clamped to -15
      {"target 11 raw 12", 128, 11, 10, 128, 12},
      {"target 7 raw 12", 128, 7, 10, 128, 9},
      {"raw inside range", 128, 7, 5, 128, 7},
      {"255 positive", 255, 7, 20, 255, 9},
      {"12 negative", 12, 7, -20, 12, 5},
  };
  for (const Case& c : cases) {
    StartAt(c.start_level);
    // 7 -> 11: errors with raw 12 move the target 2 then 1 ... use raw 12
    // from 7: 9, 10, 11.
    while (manager_->target_compression() < c.start_target) {
      // An error of 10 gives exactly raw 12 and leaves no residual, so the target climbs while the
      // level stays put.
      Error(10);
      ASSERT_EQ(c.start_level, manager_->level());
    }
    ASSERT_EQ(c.start_target, manager_->target_compression()) << c.name;
    Error(c.error);
    EXPECT_EQ(c.level, manager_->level()) << c.name;
    EXPECT_EQ(c.target, manager_->target_compression()) << c.name;
  }
}

TEST_F(AgcManagerTest, CompressionStepsOneDbPerTwentyFrames) {
  Frame();
  Error(10);  // target 9
  ASSERT_EQ(9, manager_->target_compression());
  gctrl_.compression.clear();
  // Going from 7 to 9 takes two steps of 20 frames, hence about 40. The limit of 200 ends the loop
  // if the compression never arrives.
  int frames = 1;  // the error frame already stepped once
  while (manager_->compression() < 9 && frames < 200) {
    Frame();
    ++frames;
  }
  EXPECT_EQ(std::vector<int>({8, 9}), gctrl_.compression);
  EXPECT_NEAR(40, frames, 1);
}

TEST_F(AgcManagerTest, ClippingStepsMaxLevelDownTo170) {
  volume_.volume = 250;
  Frame();
  ASSERT_EQ(250, manager_->level());
  agc_->clipped = 0.1f;  // exactly 0.1 is no clipping
  Frame();
  EXPECT_EQ(255, manager_->max_level());
  agc_->clipped = 0.5f;
  std::vector<int> max_levels;
  // The list starts at 240 because the first clipped frame already takes a step of 15. After 180
  // the next step would reach 165 and is held at 170. The loop runs on long enough to show that it
  // stays there.
  for (int i = 0; i < 10 * 301; ++i) {
    Frame();
    if (max_levels.empty() || max_levels.back() != manager_->max_level()) {
      max_levels.push_back(manager_->max_level());
    }
  }
  EXPECT_EQ(std::vector<int>({240, 225, 210, 195, 180, 170}), max_levels);
  EXPECT_EQ(170, manager_->level());
  // The cap on the compression gain, 12 in the error table above, has risen to 18 by the time the
  // level is at its floor.
  EXPECT_EQ(18, manager_->max_compression_gain());
  // A later manual volume above the max level raises it.
  volume_.volume = 220;
  agc_->clipped = 0;
  // 220 is 50 away from the level of 170, so it is adopted as a manual change; the positive error
  // does not raise it further.
  Error(20);
  EXPECT_EQ(220, manager_->level());
  EXPECT_EQ(220, manager_->max_level());
}

TEST_F(AgcManagerTest, ManualChangeAdoptedOnlyBeyond25) {
  StartAt(128);
  volume_.volume = 153;  // 25 away: not a user change
  // As in the table, 13 moves 128 to 138, and that overwrites the 153. The next volume is 26 away
  // from 138, so it becomes the level, and the unchanged write count shows that the manager leaves
  // it alone.
  Error(13);
  EXPECT_EQ(138, manager_->level());
  EXPECT_EQ(138, volume_.volume);
  volume_.volume = 164;  // 26 away from 138
  const int sets = volume_.sets;
  Error(13);
  EXPECT_EQ(164, manager_->level());
  EXPECT_EQ(sets, volume_.sets);
}

TEST_F(AgcManagerTest, MuteAndUnmute) {
  volume_.volume = 250;
  Frame();
  manager_->SetCaptureMuted(true);
  volume_.volume = 5;
  agc_->clipped = 0.9f;
  // While muted, neither the low volume nor a clipping ratio of 0.9 has an effect: the level and
  // its maximum keep their values.
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_EQ(250, manager_->level());
  EXPECT_EQ(255, manager_->max_level());
  manager_->SetCaptureMuted(false);
  agc_->clipped = 0;
  Frame();
  // The check after unmuting raises to 12, not to the startup minimum.
  EXPECT_EQ(12, volume_.volume);
  EXPECT_EQ(12, manager_->level());
}

TEST(GainControlForExperimentalAgcTest, KeepsVolumeAndModeForwardsTheRest) {
  FakeGainControl real;
  GainControlForExperimentalAgc adaptor(&real);
  // The fake starts in another mode, so this value comes from the adaptor itself. Likewise a
  // volume set through SetMicVolume stays in the adaptor, and the real control keeps its 77. A
  // failing set_mode passes the error on, but the adaptor still reports the new mode.
  EXPECT_EQ(kAgcFixedDigital, adaptor.mode());
  EXPECT_EQ(0, adaptor.set_stream_analog_level(77));
  EXPECT_EQ(77, real.analog);
  adaptor.SetMicVolume(90);
  EXPECT_EQ(90, adaptor.stream_analog_level());
  EXPECT_EQ(77, real.analog);
  EXPECT_EQ(90, adaptor.GetMicVolume());
  real.fail_mode = true;
  EXPECT_EQ(-1, adaptor.set_mode(kAgcAdaptiveDigital));
  EXPECT_EQ(kAgcAdaptiveDigital, adaptor.mode());
  EXPECT_EQ(0, adaptor.set_compression_gain_db(11));
  EXPECT_EQ(11, adaptor.compression_gain_db());
}

// The real measurement on espeak-ng speech at about -40 dBFS with pauses:
// the manager raises the microphone level.
TEST(AgcManagerRealTest, QuietSpeechRaisesTheLevel) {
  int status = -1;
  kovra_test::RunCommand("command -v espeak-ng >/dev/null && command -v sox >/dev/null", &status);
  if (status != 0) GTEST_SKIP() << "espeak-ng or sox missing";
  char pattern[] = "/tmp/kovra_agc_XXXXXX";
  const char* made = mkdtemp(pattern);
  ASSERT_NE(nullptr, made);
  const std::string dir = made;
  kovra_test::RunCommand("espeak-ng -w '" + dir + "/s.wav' 'The gain manager listens to the "
                         "talker for a while and then decides how loud the microphone should be.'"
                         " && sox '" + dir + "/s.wav' -r 16000 -c 1 -b 16 -e signed '" + dir +
                         "/s.raw' norm -28 pad 0 0.6",
                         &status);
  ASSERT_EQ(0, status);
  const std::vector<int16_t> speech = kovra_test::ReadRawS16(dir + "/s.raw");
  kovra_test::RunCommand("rm -rf '" + dir + "'");
  ASSERT_GT(speech.size(), 16000u);

  FakeGainControl gctrl;
  FakeVolume volume;
  volume.volume = 128;
  AgcManagerDirect manager(&gctrl, &volume, 12);
  ASSERT_EQ(0, manager.Initialize());
  size_t pos = 0;
  // 1500 frames of 10 ms are 15 s, for which the speech is repeated from its start, pause
  // included. The minimum level is 12, so a rise above 128 cannot come from the start-up check.
  for (int b = 0; b < 1500; ++b) {
    std::vector<int16_t> x(160);
    for (int i = 0; i < 160; ++i) x[i] = speech[(pos + i) % speech.size()];
    pos += 160;
    manager.AnalyzePreProcess(x.data(), 1, 160);
    manager.Process(x.data(), 160, 16000, 0);
  }
  EXPECT_GT(manager.level(), 128);
  EXPECT_GT(volume.volume, 128);
  EXPECT_GT(manager.target_compression(), 7);
}

}  // namespace
}  // namespace KovraRTC
