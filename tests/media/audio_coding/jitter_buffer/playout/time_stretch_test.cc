// Accelerate and preemptive expand: one pitch period out or in, the pitch
// kept, admission and stretch decisions; the fax playout decisions.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/audio_coding/jitter_buffer/playout/accelerate.h"
#include "media/audio_coding/jitter_buffer/playout/background_noise.h"
#include "media/audio_coding/jitter_buffer/control/fax_playout_decision.h"
#include "media/audio_coding/jitter_buffer/playout/preemptive_expand.h"
#include "tests/media/audio_coding/jitter_buffer/playout_test_util.h"

namespace KovraRTC {
namespace {

// Runs signals through the accelerate and preemptive-expand operations and compares status, output
// length and, for the fixture voices, the measured pitch with what the input predicts. The
// parameterised test reads fixture files and hands its results to an external script for
// measuring. The table tests that follow use a generated tone of known period, so their expected
// lengths can be worked out by hand, and two small subclasses let the decision step be driven with
// a chosen lag, correlation and activity. The last test needs no audio: it passes timestamps,
// comfort-noise states and modes to a static function and compares the chosen operation.
struct TimeStretchSignal {
  const char* name;
  int rate;
};

class StretchTest : public ::testing::TestWithParam<TimeStretchSignal> {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so a machine where the
    // script fails reports a skip and not a failure.
    if (test::PlayoutFixtureDir().empty()) GTEST_SKIP() << "fixtures could not be made";
    clean_ = test::Fixture(std::string(GetParam().name) + "_" + std::to_string(GetParam().rate) +
                           ".raw");
    // The test reads from 170 ms to 230 ms of the signal, so more than half a second is ample. At
    // 8000 Hz that is samples 1360 to 1839 of more than 4000. An unreadable fixture gives an empty
    // vector and stops here, before the body takes a pointer into it.
    ASSERT_GT(clean_.size(), static_cast<size_t>(GetParam().rate / 2));
  }
  std::vector<int16_t> clean_;
};

TEST_P(StretchTest, AccelerateRemovesAndPreemptiveExpandAddsOnePeriod) {
  const int fs = GetParam().rate;
  const int fs_mult = fs / 8000;
  const size_t length = static_cast<size_t>(240 * fs_mult);  // 30 ms
  // Starting 200 ms in leaves room for the 30 ms before this pointer, which are read below through
  // input - length.
  const int16_t* input = &clean_[static_cast<size_t>(fs / 5)];
  BackgroundNoise bgn(1);

  AccelerateFactory accelerate_factory;
  std::unique_ptr<Accelerate> accelerate(accelerate_factory.Create(fs, 1, bgn));
  AudioMultiVector shorter(1);
  int16_t removed = 0;
  EXPECT_EQ(accelerate->Process(input, length, &shorter, &removed), TimeStretch::kSuccess);
  // The reported change has to account exactly for the difference in length; the pitch comparison
  // below relies on it as the number of samples taken out.
  EXPECT_EQ(shorter.Size(), length - static_cast<size_t>(removed));

  PreemptiveExpandFactory expand_factory;
  // The last argument is the overlap in samples per channel, scaled with the rate: 5 at 8 kHz, 30
  // at 48 kHz. Process refuses a block whose new part is not longer than this.
  std::unique_ptr<PreemptiveExpand> expand(expand_factory.Create(fs, 1, bgn, 5 * fs_mult));
  AudioMultiVector longer(1);
  int16_t added = 0;
  // An old-data length of 0 declares the whole block new, so neither the overlap check nor the
  // old-data limit can stand in the way of the stretch.
  EXPECT_EQ(expand->Process(input, length, 0, &longer, &added), TimeStretch::kSuccess);
  EXPECT_EQ(longer.Size(), length + static_cast<size_t>(added));

  // Each measured as played: behind the 30 ms that came before it (a
  // stretched block of a low voice holds little more than one period).
  std::vector<int16_t> reference(input - length, input + length);
  std::vector<int16_t> a(input - length, input), b(input - length, input);
  // The vectors must grow before the reads below, which write straight into their storage behind
  // the 30 ms of lead-in.
  a.resize(length + shorter.Size());
  b.resize(length + longer.Size());
  shorter.ReadInterleaved(shorter.Size(), &a[length]);
  longer.ReadInterleaved(longer.Size(), &b[length]);
  const std::string in_path = test::TempPath(".raw"), a_path = test::TempPath(".raw"),
                    b_path = test::TempPath(".raw");
  test::WriteRaw(in_path, reference);
  test::WriteRaw(a_path, a);
  test::WriteRaw(b_path, b);
  const std::string r = " " + std::to_string(fs) + " 0 ";
  const std::vector<double> periods = test::Measure(
      "pitch", {in_path + r + std::to_string(reference.size()),
                a_path + r + std::to_string(a.size()), b_path + r + std::to_string(b.size())});
  // The files are removed before the first assertion on the result, because a failing ASSERT
  // returns at once and would leave them behind.
  remove(in_path.c_str());
  remove(a_path.c_str());
  remove(b_path.c_str());
  // Measure returns an empty vector when the script fails, so the count is checked before
  // indexing.
  ASSERT_EQ(periods.size(), 3u);
  const double period = periods[0];
  // The period is in samples. The margin is one sample at 8 kHz, scaled to the rate, plus two per
  // cent: for a period of 100 samples at 16 kHz, 2 + 2 = 4 samples.
  EXPECT_NEAR(removed, period, fs_mult + 0.02 * period) << "removed one period";
  EXPECT_NEAR(added, period, fs_mult + 0.02 * period) << "added one period";
  EXPECT_NEAR(periods[1], period, 0.02 * period) << "accelerated pitch";
  EXPECT_NEAR(periods[2], period, 0.02 * period) << "expanded pitch";
}

INSTANTIATE_TEST_SUITE_P(
    Vowels, StretchTest,
    ::testing::Values(TimeStretchSignal{"vowel", 8000}, TimeStretchSignal{"vowel", 16000}, TimeStretchSignal{"vowel", 32000},
                      TimeStretchSignal{"vowel", 48000}, TimeStretchSignal{"espeak", 8000}, TimeStretchSignal{"espeak", 16000},
                      TimeStretchSignal{"espeak", 32000}, TimeStretchSignal{"espeak", 48000}),
    [](const ::testing::TestParamInfo<TimeStretchSignal>& info) {
      // gtest needs unique names made of letters, digits and underscores; this gives the same stem
      // as the fixture file, for example espeak_8000.
      return std::string(info.param.name) + "_" + std::to_string(info.param.rate);
    });

// A 200 Hz tone with its second harmonic at a third of the level. The waveform repeats every fs /
// 200 samples, 40 at 8 kHz and 80 at 16 kHz, which are the lags the decision tests pass in. The
// peak stays below 4/3 of the amplitude, so 9000 gives less than 12000 and fits int16_t.
std::vector<int16_t> TimeStretchTone(int fs, size_t n, double amplitude) {
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i)
    x[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 200.0 * i / fs) +
                                amplitude / 3 * std::sin(2 * M_PI * 400.0 * i / fs));
  return x;
}

// The shortest block admitted is 239 samples per channel at 8 kHz, scaled with the rate: 1433 is
// refused at 48 kHz and 1434 accepted. Process takes the total over all channels, so stereo at 8
// kHz with 2 * 238 = 476 values must still be refused.
TEST(AccelerateTest, AdmissionByLength) {
  for (int fs : {8000, 16000, 32000, 48000}) {
    const int fs_mult = fs / 8000;
    BackgroundNoise bgn(1);
    struct Case {
      size_t per_channel;
      bool refused;
    } cases[] = {{static_cast<size_t>(239 * fs_mult - 1), true},
                 {static_cast<size_t>(239 * fs_mult), false},
                 {static_cast<size_t>(240 * fs_mult), false}};
    for (const Case& c : cases) {
      for (size_t channels : {1u, 2u}) {
        Accelerate accelerate(fs, channels, bgn);
        const std::vector<int16_t> x = TimeStretchTone(fs, c.per_channel * channels, 8000);
        AudioMultiVector out(channels);
        int16_t change = 0;
        const int result = accelerate.Process(x.data(), x.size(), &out, &change);
        // Only kError means refusal; an admitted block may or may not be stretched, and that is
        // not judged here.
        EXPECT_EQ(result == TimeStretch::kError, c.refused)
            << fs << " Hz, " << c.per_channel << " samples, " << channels << " channels";
        if (c.refused) {
          EXPECT_EQ(out.Size(), c.per_channel) << "input passed through";
          EXPECT_EQ(change, 0);
        }
      }
    }
  }
}

// The right channel is half the left, so the relation survives only if both channels lose the same
// samples and are blended with the same weights. The margin of 1 covers integer rounding.
TEST(AccelerateTest, StereoStretchesBothChannelsAlike) {
  const int fs = 16000;
  BackgroundNoise bgn(2);
  Accelerate accelerate(fs, 2, bgn);
  const std::vector<int16_t> mono = TimeStretchTone(fs, 480, 9000);
  std::vector<int16_t> stereo(960);
  for (size_t i = 0; i < 480; ++i) {
    stereo[2 * i] = mono[i];
    stereo[2 * i + 1] = static_cast<int16_t>(mono[i] / 2);
  }
  AudioMultiVector out(2);
  int16_t change = 0;
  ASSERT_EQ(accelerate.Process(stereo.data(), stereo.size(), &out, &change), TimeStretch::kSuccess);
  ASSERT_EQ(out.Size(), 480u - static_cast<size_t>(change));
  for (size_t i = 0; i < out.Size(); ++i) EXPECT_NEAR(out[1][i], out[0][i] / 2, 1) << i;
}

// Exposes the stretch decision, whose inputs the analysis otherwise chooses.
class DecidingAccelerate : public Accelerate {
 public:
  using Accelerate::Accelerate;
  using Accelerate::CheckCriteriaAndStretch;
};
// The old-data length, which this decision also depends on, is not an argument of
// CheckCriteriaAndStretch; a Process call has to set it first.
class DecidingPreemptiveExpand : public PreemptiveExpand {
 public:
  using PreemptiveExpand::PreemptiveExpand;
  using PreemptiveExpand::CheckCriteriaAndStretch;
};

// Active speech is shortened only when the correlation is strictly above the threshold, while
// passive speech skips that test. The lag of 40 is one tone period at 8 kHz, so a stretch leaves
// 240 - 40 = 200 samples and a declined one passes all 240 through.
TEST(AccelerateTest, StretchDecisionTable) {
  const int fs = 8000;
  BackgroundNoise bgn(1);
  const std::vector<int16_t> x = TimeStretchTone(fs, 240, 8000);
  struct Case {
    bool active;
    int16_t correlation;
    int expected;
  } cases[] = {
      {true, 14746, TimeStretch::kNoStretch},      // exactly the threshold
      {true, 14747, TimeStretch::kSuccess},        // one above
      {false, 0, TimeStretch::kSuccessLowEnergy},  // passive speech always
  };
  for (const Case& c : cases) {
    DecidingAccelerate accelerate(fs, 1, bgn);
    AudioMultiVector out(1);
    EXPECT_EQ(accelerate.CheckCriteriaAndStretch(x.data(), x.size(), 40, c.correlation, c.active,
                                                 &out),
              c.expected)
        << c.correlation;
    EXPECT_EQ(out.Size(), c.expected == TimeStretch::kNoStretch ? 240u : 200u);
  }
  DecidingAccelerate accelerate(fs, 1, bgn);
  EXPECT_EQ(accelerate.SetCorrelationThreshold(14746), 0);
  // Values outside 0 to 14746 are rejected with -1 and leave the stored threshold as it was, which
  // the read below confirms.
  EXPECT_EQ(accelerate.SetCorrelationThreshold(14747), -1);
  EXPECT_EQ(accelerate.SetCorrelationThreshold(-1), -1);
  EXPECT_EQ(accelerate.correlation_threshold(), 14746);
  EXPECT_EQ(accelerate.SetCorrelationThreshold(8000), 0);
  AudioMultiVector out(1);
  // A correlation of 8001 would be declined at 14746; it passes here only because the lowered
  // threshold is in use, and again by being one above it.
  EXPECT_EQ(accelerate.CheckCriteriaAndStretch(x.data(), x.size(), 40, 8001, true, &out),
            TimeStretch::kSuccess);
}

TEST(PreemptiveExpandTest, AdmissionAndDecisionTable) {
  const int fs = 16000;
  const int fs_mult = 2;
  BackgroundNoise bgn(1);
  const std::vector<int16_t> x = TimeStretchTone(fs, 480, 8000);
  // Two separate reasons for refusal: fewer than 239 * 2 = 478 samples, or a new part no longer
  // than the overlap. With 480 samples and 469 old ones, 11 are new and the block is admitted;
  // with 470 old ones, 10 are new and it is refused.
  struct Admission {
    size_t length;
    size_t old_data;
    bool refused;
  } admissions[] = {
      {static_cast<size_t>(239 * fs_mult - 1), 0, true},
      {480, 0, false},
      {480, 480 - 10 - 1, false},  // new part above the overlap of 10
      {480, 480 - 10, true},
  };
  for (const Admission& a : admissions) {
    PreemptiveExpand expand(fs, 1, bgn, 10);
    AudioMultiVector out(1);
    int16_t change = 0;
    EXPECT_EQ(expand.Process(x.data(), a.length, a.old_data, &out, &change) ==
                  TimeStretch::kError,
              a.refused)
        << a.length << " " << a.old_data;
  }
  // Active speech must pass both tests: a correlation above 14746 and at most 120 * 2 = 240 old
  // samples. Passive speech passes with 242 old samples and no correlation at all.
  struct Decision {
    int old_data;
    int16_t correlation;
    bool active;
    int expected;
  } decisions[] = {
      {120 * fs_mult, 14747, true, TimeStretch::kSuccess},
      {121 * fs_mult, 14747, true, TimeStretch::kNoStretch},
      {0, 14746, true, TimeStretch::kNoStretch},
      {121 * fs_mult, 0, false, TimeStretch::kSuccessLowEnergy},
  };
  for (const Decision& d : decisions) {
    DecidingPreemptiveExpand expand(fs, 1, bgn, 10);
    AudioMultiVector out(1);
    int16_t change = 0;
    // Sets the old data length; the analysis result does not matter here.
    expand.Process(x.data(), x.size(), static_cast<size_t>(d.old_data), &out, &change);
    // A fresh output keeps what Process wrote above out of the size check.
    AudioMultiVector decided(1);
    EXPECT_EQ(expand.CheckCriteriaAndStretch(x.data(), x.size(), 80, d.correlation, d.active,
                                             &decided),
              d.expected)
        << d.old_data << " " << d.correlation;
    // The lag of 80 is one tone period at 16 kHz, so a stretch gives 480 + 80 = 560 samples.
    EXPECT_EQ(decided.Size(), d.expected == TimeStretch::kNoStretch ? 480u : 560u);
  }
}

// With all-zero input and no noise estimate yet, the block must still be classed as passive.
// Silence has no period to predict, so only a change above zero is required.
TEST(TimeStretchTest, SilenceWithoutANoiseEstimateIsPassiveAndStretched) {
  BackgroundNoise bgn(1);
  Accelerate accelerate(8000, 1, bgn);
  std::vector<int16_t> silence(240, 0);
  AudioMultiVector out(1);
  int16_t change = 0;
  EXPECT_EQ(accelerate.Process(silence.data(), silence.size(), &out, &change),
            TimeStretch::kSuccessLowEnergy);
  EXPECT_GT(change, 0);
}

TEST(FaxPlayoutDecisionTest, Table) {
  using D = FaxPlayoutDecision;
  // A packet is due once target plus generated reaches its timestamp, modulo 2^32: 1000 + 160
  // makes 1160 due, and 0xFFFFFF00 + 0x200 wraps to 0x100, already past 0x80. When no packet is
  // due, a running comfort-noise state decides before the mode does, so "future, rfc3389"
  // continues the noise although the mode is off. Mode 0 is neither fax nor off and gives
  // kUndefined once nothing else applies.
  struct Case {
    const char* name;
    uint32_t target;
    uint32_t generated;
    bool has_packet;
    bool cng_packet;
    uint32_t packet_ts;
    int cng_state;
    int mode;
    int expected;
  } cases[] = {
      {"cng packet due", 1000, 0, true, true, 1000, 0, D::kPlayoutFax, D::kRfc3389Cng},
      {"cng packet later", 1000, 0, true, true, 1160, 0, D::kPlayoutFax, D::kRfc3389CngNoPacket},
      {"cng packet due with noise", 1000, 160, true, true, 1160, 0, D::kPlayoutOff, D::kRfc3389Cng},
      {"no packet, rfc3389", 1000, 0, false, false, 0, D::kCngRfc3389On, D::kPlayoutFax,
       D::kRfc3389CngNoPacket},
      {"no packet, internal", 1000, 0, false, false, 0, D::kCngInternalOn, D::kPlayoutFax,
       D::kCodecInternalCng},
      {"no packet, fax", 1000, 0, false, false, 0, 0, D::kPlayoutFax, D::kAudioRepetition},
      {"no packet, off", 1000, 0, false, false, 0, 0, D::kPlayoutOff, D::kAlternativePlc},
      {"no packet, other mode", 1000, 0, false, false, 0, 0, 0, D::kUndefined},
      {"packet due", 1000, 0, true, false, 1000, 0, D::kPlayoutFax, D::kNormal},
      {"packet late", 1000, 0, true, false, 800, 0, D::kPlayoutOff, D::kNormal},
      {"packet across the wrap", 0xFFFFFF00u, 0x200, true, false, 0x80, 0, D::kPlayoutFax,
       D::kNormal},
      {"future, fax", 1000, 0, true, false, 1160, 0, D::kPlayoutFax,
       D::kAudioRepetitionIncreaseTimestamp},
      {"future, off", 1000, 0, true, false, 1160, 0, D::kPlayoutOff,
       D::kAlternativePlcIncreaseTimestamp},
      {"future, rfc3389", 1000, 0, true, false, 1160, D::kCngRfc3389On, D::kPlayoutOff,
       D::kRfc3389CngNoPacket},
      {"future, internal", 1000, 0, true, false, 1160, D::kCngInternalOn, D::kPlayoutOff,
       D::kCodecInternalCng},
      {"future, other mode", 1000, 0, true, false, 1160, 0, 0, D::kUndefined},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(D::Decide(c.target, c.generated, c.has_packet, c.cng_packet, c.packet_ts,
                        c.cng_state, c.mode),
              c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace KovraRTC
