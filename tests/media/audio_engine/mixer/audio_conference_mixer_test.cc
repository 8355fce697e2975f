/*
 * Runs the conference mixer one 10 ms cycle at a time on a simulated clock and compares the mixed
 * samples with values computed here. The fixture hands in constant-level frames through Feed, then
 * Cycle mixes, fetches the result and moves the clock on. NoiseGain and Contribution repeat the
 * mixer's weighting and truncation, so many expectations are exact integers. Newcomers are ramped
 * in over their first samples, so tests of steady levels run a second cycle or look past sample
 * 80. The memory pool and the time scheduler are tested on their own, without a mixer.
 */
#include "media/audio_engine/mixer/audio_conference_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "media/audio_engine/mixer/audio_conference_mixer_impl.h"
#include "media/audio_engine/mixer/memory_pool.h"
#include "media/audio_engine/mixer/time_scheduler.h"
#include "media/base/system/clock.h"
#include "media/base/data/device_profile.h"

namespace KovraRTC {
namespace {

// A constant (DC) frame: every sample = value.
void FillFrame(AudioFrame& f, int32_t id, int rate, int16_t value, AudioFrame::VADActivity vad,
               float noise = 0.0f, int channels = 1) {
  // A frame holds 10 ms, so 16000 Hz gives 160 samples per channel. The frame comes back through a
  // reference because ASSERT_EQ needs a function that returns void.
  std::vector<int16_t> data(static_cast<size_t>(rate / 100 * channels), value);
  ASSERT_EQ(0, f.UpdateFrame(id, 0, data.data(), rate / 100, rate, AudioFrame::kNormalSpeech, vad, channels));
  f.noise_level_ = noise;
}

// The weight of one frame among frames with the given noise levels, as the
// noise weighting defines it (float arithmetic).
float NoiseGain(const std::vector<float>& noise, size_t i) {
  float m = 0, s = 0;
  for (float n : noise) {
    m = std::max(m, n);
    s += n;
  }
  // The divisor c is never below the largest noise level, so no weight goes negative. For {5, 5}
  // the sum is 10 but c is max(5.5, 8) = 8, and both weights are 0.375. When all levels are zero,
  // c is 0 and the lambda answers 1 instead of dividing.
  const float c = std::min(s, std::max(1.1f * m, 8.0f));
  auto w = [&](float n) { return c > 0 ? 1.0f - n / c : 1.0f; };
  float e = 0;
  for (float n : noise) e = std::max(e, w(n));
  // Keeps the division below defined when the best weight is 0. A single frame with noise 5 has c
  // = 5 and weight 0, so its gain is 0 / 0.0001 = 0, which the floor raises to 0.01. It also holds
  // the top gain just under 1: with no noise it is 1 / 1.0001, about 0.9999.
  e += 0.0001f;
  return std::max(w(noise[i]) / e, 0.01f);
}

// The contribution of one DC value after halving and weighting.
int Contribution(int16_t value, float gain) { return static_cast<int16_t>(static_cast<int16_t>(value >> 1) * gain); }

// Fixture with one mixer and the clock that drives it. Frames must be fed before each Cycle,
// because a participant that sent nothing is left out of that cycle's mix.
class ConferenceMixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The profile is shared by the whole process, so it is put back here and in TearDown.
    // Otherwise the cpuPower setting of one test would carry over into the next.
    kovra::profile::SetProfile("");
    mixer_.reset(AudioConferenceMixer::Create(7, &clock_));
    ASSERT_NE(nullptr, mixer_);
  }
  void TearDown() override { kovra::profile::SetProfile(""); }

  void Feed(int32_t id, int rate, int16_t value, AudioFrame::VADActivity vad, float noise = 0.0f) {
    AudioFrame f;
    FillFrame(f, id, rate, value, vad, noise);
    ASSERT_EQ(0, mixer_->UpdateParticipantList(id, f));
  }
  // Process makes the mix and ReturnCurrentMixedFrame hands it over, so their order matters. The
  // clock then advances by the length of one frame.
  void Cycle(AudioFrame& out) {
    ASSERT_EQ(0, mixer_->Process());
    ASSERT_EQ(0, mixer_->ReturnCurrentMixedFrame(out));
    clock_.AdvanceTimeMilliseconds(10);
  }
  // Stands in for the set of mixed participants, which holds as long as they are fed as
  // kVadActive: a passive one can be mixed without being listed. The volume report must be
  // switched on first. The ids are sorted so that tests don't depend on the report's order.
  std::vector<int32_t> ReportedIds() {
    ParticipantVolume pairs[AudioConferenceMixer::kMaximumVolumeReportEntries];
    int32_t count = 0, total = 0;
    EXPECT_EQ(0, mixer_->ReportActiveUserVolume(pairs, count, total));
    std::vector<int32_t> ids;
    for (int i = 0; i < count; ++i) ids.push_back(pairs[i].participant_id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Declared before mixer_ and so destroyed after it, since the mixer goes on reading this clock
  // after Create.
  SimulatedClock clock_{1000000};
  std::unique_ptr<AudioConferenceMixer> mixer_;
};

TEST_F(ConferenceMixerTest, OneParticipantIsCopiedUnchanged) {
  AudioFrame in;
  FillFrame(in, 5, 16000, 0, AudioFrame::kVadActive);
  // Alternating samples near full scale would show any weighting or limiting, so equality proves a
  // plain copy.
  for (int i = 0; i < 160; ++i) in.data_[i] = static_cast<int16_t>(i % 2 ? 32000 : -32000);
  AudioFrame out;
  // The first cycle ramps the newcomer in; the next passes it through.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(0, mixer_->UpdateParticipantList(5, in));
    Cycle(out);
  }
  ASSERT_EQ(160, out.samples_per_channel_);
  EXPECT_EQ(16000, out.sample_rate_hz_);
  for (int i = 0; i < 160; ++i) ASSERT_EQ(in.data_[i], out.data_[i]) << i;
}

TEST_F(ConferenceMixerTest, NoParticipantsGiveSilenceAtTheLowestRate) {
  AudioFrame out;
  Cycle(out);
  EXPECT_EQ(8000, out.sample_rate_hz_);
  EXPECT_EQ(80, out.samples_per_channel_);
  for (int i = 0; i < 80; ++i) ASSERT_EQ(0, out.data_[i]);
}

TEST_F(ConferenceMixerTest, NoiseLevelsWeighTheSum) {
  // The pairs take different paths through NoiseGain: {1, 3} divides by the sum 4, {0, 0} skips
  // the division, {2, 20} gives c of about 22 and gains near 1 and 0.1, and {5, 5} uses the
  // minimum of 8.
  struct Case {
    float n1, n2;
  } cases[] = {{1.0f, 3.0f}, {0.0f, 0.0f}, {2.0f, 20.0f}, {5.0f, 5.0f}};
  int id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n1);
    // A new mixer and new ids make each case start with two newcomers, whatever the previous case
    // left behind.
    mixer_.reset(AudioConferenceMixer::Create(7, &clock_));
    const int a = id++, b = id++;
    Feed(a, 16000, 4000, AudioFrame::kVadActive, c.n1);
    Feed(b, 16000, 2000, AudioFrame::kVadActive, c.n2);
    AudioFrame out;
    Cycle(out);  // ramps in
    Feed(a, 16000, 4000, AudioFrame::kVadActive, c.n1);
    Feed(b, 16000, 2000, AudioFrame::kVadActive, c.n2);
    Cycle(out);
    const std::vector<float> noise = {c.n1, c.n2};
    const int expected = 2 * (Contribution(4000, NoiseGain(noise, 0)) + Contribution(2000, NoiseGain(noise, 1)));
    // Below the limiter's ceiling: only the halving and doubling act.
    for (int i = 0; i < 160; ++i) ASSERT_EQ(expected, out.data_[i]) << i;
  }
  // The worked case: c = 4, gains about 1 and 1/3.
  EXPECT_NEAR(0.9999f, NoiseGain({1.0f, 3.0f}, 0), 1e-3);
  EXPECT_NEAR(0.3333f, NoiseGain({1.0f, 3.0f}, 1), 1e-3);
}

TEST_F(ConferenceMixerTest, LoudestThreeAreMixedAndANewcomerRampsTheQuietestOut) {
  // Participants 1..4; 1 is the quietest.
  const int16_t level[5] = {0, 200, 400, 800, 1600};
  AudioFrame out;
  mixer_->SetVolumeReportOnOff(true);
  for (int id = 1; id <= 4; ++id) Feed(id, 16000, level[id], AudioFrame::kVadActive);
  Cycle(out);
  EXPECT_EQ((std::vector<int32_t>{2, 3, 4}), ReportedIds());
  for (int id = 1; id <= 4; ++id) Feed(id, 16000, level[id], AudioFrame::kVadActive);
  Cycle(out);
  const float g = NoiseGain({0, 0, 0}, 0);
  // Each term is truncated before the sum: 199 + 399 + 799 = 1397, doubled to 2794. Doubling the
  // plain halves would give 2800, so the truncation in Contribution matters.
  const int steady = 2 * (Contribution(400, g) + Contribution(800, g) + Contribution(1600, g));
  EXPECT_EQ(steady, out.data_[100]);

  // Participant 1 gets louder than 2 (400), the quietest of the mix: 2
  // leaves the mix and is ramped out.
  Feed(1, 16000, 1200, AudioFrame::kVadActive);
  for (int id = 2; id <= 4; ++id) Feed(id, 16000, level[id], AudioFrame::kVadActive);
  Cycle(out);
  EXPECT_EQ((std::vector<int32_t>{1, 3, 4}), ReportedIds());
  const int rest = Contribution(800, g) + Contribution(1600, g);
  // Sample 0: the newcomer ramps in from 0, 2 ramps out from full weight
  // (mixed with gain 1).
  EXPECT_EQ(2 * (rest + 0 + (level[2] >> 1)), out.data_[0]);
  // After 80 samples: newcomer at full weight, 2 silent.
  EXPECT_EQ(2 * (rest + Contribution(1200, g)), out.data_[100]);
}

TEST_F(ConferenceMixerTest, NearFullScale48kHzEnergiesDoNotWrap) {
  // 480 * (32000 / 10)^2 = 4.9e9 overflows 32 bits (to 0.62e9), below the
  // newcomer's 1.92e9; the newcomer is quieter and must not win.
  AudioFrame loud;
  FillFrame(loud, 1, 48000, 32000, AudioFrame::kVadActive);
  EXPECT_EQ(4915200000ULL, AudioConferenceMixerImpl::CalculateEnergy(loud));
  mixer_->SetVolumeReportOnOff(true);
  AudioFrame out;
  for (int round = 0; round < 2; ++round) {
    for (int id = 1; id <= 3; ++id) Feed(id, 48000, 32000, AudioFrame::kVadActive);
    Feed(4, 48000, 20000, AudioFrame::kVadActive);
    Cycle(out);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), ReportedIds());
  }
  EXPECT_EQ(480, out.samples_per_channel_);
  // Three near-full-scale speakers: limited, saturated, never wrapped.
  for (int i = 100; i < 480; ++i) {
    // Three halved frames add up to about 48000, which is already beyond 16 bits. A wrapped sum
    // would be near -17500, so the lower bound catches it.
    ASSERT_GT(out.data_[i], 20000) << i;
    ASSERT_LE(out.data_[i], 32767) << i;
  }
}

TEST_F(ConferenceMixerTest, StaleParticipantIsLeftOutOfTheCycle) {
  AudioFrame out;
  Feed(1, 16000, 1000, AudioFrame::kVadActive);
  Feed(2, 16000, 3000, AudioFrame::kVadActive);
  Cycle(out);
  Cycle(out);  // settle the ramps
  Feed(2, 16000, 3000, AudioFrame::kVadActive);  // 1 sends nothing
  Cycle(out);
  // Two participants known, so the frame is halved and weighted, not copied.
  const float g = NoiseGain({0}, 0);
  // 1500 * 0.9999 truncates to 1499, so the result is 2998. A copied frame would give exactly
  // 3000.
  EXPECT_EQ(2 * Contribution(3000, g), out.data_[100]);
}

TEST_F(ConferenceMixerTest, ReducedParticipantIsForgotten) {
  AudioFrame out;
  Feed(1, 16000, 1000, AudioFrame::kVadActive);
  Feed(2, 16000, 3000, AudioFrame::kVadActive);
  Cycle(out);
  ASSERT_EQ(0, mixer_->ReduceParticipantList(1));
  // Starts as true so that the check passes only if the call writes false.
  bool mixable = true;
  mixer_->MixabilityStatus(1, mixable);
  EXPECT_FALSE(mixable);
  Feed(2, 16000, 3000, AudioFrame::kVadActive);
  Cycle(out);
  EXPECT_EQ(3000, out.data_[100]);  // alone again: copied
}

TEST_F(ConferenceMixerTest, MinimumMixingFrequency) {
  struct Case {
    int freq;
    int result;
    int output;  // after a cycle with an 8 kHz participant
  } cases[] = {{8000, 0, 8000},   {12000, 0, 16000}, {16000, 0, 16000}, {24000, 0, 32000},
               {32000, 0, 32000}, {-1, 0, 8000},     {44100, -1, 8000}, {48000, -1, 8000}};
  auto* impl = static_cast<AudioConferenceMixerImpl*>(mixer_.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.freq);
    // Clears the minimum before each row. A refused rate such as 44100 then shows the 8000 Hz of
    // the participant, while 12000 and 24000 are accepted and rounded up to 16000 and 32000.
    ASSERT_EQ(0, mixer_->SetMinimumMixingFrequency(-1));
    EXPECT_EQ(c.result, mixer_->SetMinimumMixingFrequency(c.freq));
    Feed(1, 8000, 100, AudioFrame::kVadActive);
    AudioFrame out;
    Cycle(out);
    EXPECT_EQ(c.output, impl->OutputFrequency());
    // The lone 8 kHz frame is converted to the mix's rate.
    EXPECT_EQ(c.output, out.sample_rate_hz_);
    EXPECT_EQ(c.output / 100, out.samples_per_channel_);
  }
}

TEST_F(ConferenceMixerTest, UnsupportedParticipantRateFailsTheCycle) {
  // Feed itself succeeds with this rate; the error appears only when the cycle is processed.
  Feed(1, 44100, 100, AudioFrame::kVadActive);
  EXPECT_EQ(-1, mixer_->Process());
}

// A participant is either mixable or anonymous, so turning anonymity on makes MixabilityStatus
// answer false, and turning it off makes the participant mixable again. Repeating a mixability
// setting fails with -1, but repeating an anonymous one succeeds.
TEST_F(ConferenceMixerTest, MixabilityAndAnonymity) {
  EXPECT_EQ(0, mixer_->SetMixabilityStatus(9, true));
  EXPECT_EQ(-1, mixer_->SetMixabilityStatus(9, true));
  EXPECT_EQ(-1, mixer_->SetAnonymousMixabilityStatus(8, true));  // not registered
  EXPECT_EQ(0, mixer_->SetAnonymousMixabilityStatus(9, true));
  bool anonymous = false, mixable = true;
  mixer_->AnonymousMixabilityStatus(9, anonymous);
  mixer_->MixabilityStatus(9, mixable);
  EXPECT_TRUE(anonymous);
  EXPECT_FALSE(mixable);
  EXPECT_EQ(0, mixer_->SetAnonymousMixabilityStatus(9, true));
  EXPECT_EQ(0, mixer_->SetAnonymousMixabilityStatus(9, false));
  mixer_->MixabilityStatus(9, mixable);
  EXPECT_TRUE(mixable);
  EXPECT_EQ(0, mixer_->SetMixabilityStatus(9, false));
  EXPECT_EQ(-1, mixer_->SetMixabilityStatus(9, false));
}

TEST_F(ConferenceMixerTest, CpuPowerProfileDoublesWithoutLimiter) {
  kovra::profile::SetProfile("{\"audioEngine\":{\"cpuPower\":1}}");
  AudioFrame out;
  for (int round = 0; round < 2; ++round) {
    Feed(1, 16000, 30000, AudioFrame::kVadActive);
    Feed(2, 16000, 30000, AudioFrame::kVadActive);
    Cycle(out);
  }
  // Unlimited: 2 * 2 * 14998 saturates at full scale.
  EXPECT_EQ(32767, out.data_[100]);
}

TEST_F(ConferenceMixerTest, VolumeReportSmoothsAndListsActiveSpeakers) {
  mixer_->SetVolumeReportOnOff(true);
  AudioFrame out;
  // The level meter refreshes every 11th frame.
  for (int i = 0; i < 12; ++i) {
    Feed(1, 16000, 20000, AudioFrame::kVadActive);
    Feed(2, 16000, 20000, AudioFrame::kVadPassive);
    Cycle(out);
  }
  ParticipantVolume pairs[AudioConferenceMixer::kMaximumVolumeReportEntries];
  int32_t count = 0, total = 0;
  mixer_->ReportActiveUserVolume(pairs, count, total);
  ASSERT_EQ(1, count);  // the passive one is mixed but not reported
  EXPECT_EQ(1, pairs[0].participant_id);
  EXPECT_GT(pairs[0].volume, 0);
  EXPECT_LE(pairs[0].volume, 252);
  EXPECT_GT(total, 0);
  // The total moves in steps of 28; the volume limit of 252 checked above is 9 * 28.
  EXPECT_EQ(0, total % 28);
}

TEST_F(ConferenceMixerTest, PstnMixOfOneSpeakerGainsSixDecibels) {
  // Without this flag a lone speaker is copied and would stay at 1000.
  mixer_->SetReceivePSTNFlag(true);
  AudioFrame out;
  for (int round = 0; round < 30; ++round) {
    Feed(1, 8000, 1000, AudioFrame::kVadActive);
    Cycle(out);
  }
  // Halved, 6 dB of fixed gain, doubled: about 1000 * 10^(6/20).
  EXPECT_NEAR(1995, out.data_[40], 5);
}

// The ramp covers 80 samples: a whole frame at 8000 Hz, but half of one at 16000 Hz, where RampOut
// must also silence the rest. Both functions change the frame in place, so it is refilled before
// each call.
TEST_F(ConferenceMixerTest, RampsFollowTheTable) {
  AudioFrame f;
  FillFrame(f, 1, 8000, 10000, AudioFrame::kVadActive);
  AudioConferenceMixerImpl::RampIn(f);
  EXPECT_EQ(0, f.data_[0]);
  EXPECT_EQ(static_cast<int16_t>(10000 * 0.0127f), f.data_[1]);
  EXPECT_EQ(10000, f.data_[79]);
  FillFrame(f, 1, 8000, 10000, AudioFrame::kVadActive);
  AudioConferenceMixerImpl::RampOut(f);
  EXPECT_EQ(10000, f.data_[0]);
  EXPECT_EQ(0, f.data_[79]);
  FillFrame(f, 1, 16000, 10000, AudioFrame::kVadActive);
  AudioConferenceMixerImpl::RampOut(f);
  for (int i = 80; i < 160; ++i) ASSERT_EQ(0, f.data_[i]);
}

TEST(MemoryPoolTest, KeepsAtMostTwiceTheInitialSizePlusOneFree) {
  MemoryPool<AudioFrame>* pool = nullptr;
  ASSERT_EQ(0, MemoryPool<AudioFrame>::CreateMemoryPool(pool, 50));
  std::vector<AudioFrame*> out(150, nullptr);
  for (auto& f : out) ASSERT_EQ(0, pool->PopMemory(f));
  EXPECT_EQ(150u, pool->CreatedCount());
  for (auto& f : out) {
    ASSERT_EQ(0, pool->PushMemory(f));
    EXPECT_EQ(nullptr, f);
  }
  // The limit is 2 * 50 + 1 = 101. Of the 150 frames returned, the other 49 are deleted, so the
  // created count drops as well.
  EXPECT_EQ(101u, pool->FreeCount());
  EXPECT_EQ(101u, pool->CreatedCount());
  AudioFrame* none = nullptr;
  EXPECT_EQ(-1, pool->PushMemory(none));
  ASSERT_EQ(0, MemoryPool<AudioFrame>::DeleteMemoryPool(pool));
  EXPECT_EQ(nullptr, pool);
}

TEST(TimeSchedulerTest, CountsMissedPeriodsOnTheDrivenClock) {
  SimulatedClock clock(0);
  TimeScheduler s(10, &clock);
  int32_t next = -1;
  s.UpdateScheduler();  // starts
  s.TimeToNextUpdate(next);
  EXPECT_EQ(10, next);
  clock.AdvanceTimeMilliseconds(4);
  s.TimeToNextUpdate(next);
  EXPECT_EQ(6, next);
  clock.AdvanceTimeMilliseconds(31);  // 35 ms: three periods passed
  s.UpdateScheduler();
  // One update accounts for one period, so two of the three remain as missed and the next update
  // is due at once. The two calls below work them off.
  EXPECT_EQ(2u, s.missed_periods());
  s.TimeToNextUpdate(next);
  EXPECT_EQ(0, next);
  s.UpdateScheduler();
  s.UpdateScheduler();
  EXPECT_EQ(0u, s.missed_periods());
  s.TimeToNextUpdate(next);
  EXPECT_EQ(5, next);  // mark at 30, now 35
}

TEST(ConferenceMixerProcessTimeTest, TimeUntilNextProcessUsesTheClock) {
  SimulatedClock clock(500000);
  std::unique_ptr<AudioConferenceMixer> mixer(AudioConferenceMixer::Create(1, &clock));
  ASSERT_EQ(0, mixer->Process());
  clock.AdvanceTimeMilliseconds(3);
  // The 10 ms period counts from the last Process call: 10 - 3 = 7.
  EXPECT_EQ(7, mixer->TimeUntilNextProcess());
}


// The 8000 Hz frame is converted up to 16000 Hz before the sum. Several cycles run first so that
// the converter's start-up doesn't affect the checked frame, and the tolerance of 60 leaves room
// for its remaining error and the truncated weights.
TEST_F(ConferenceMixerTest, ParticipantsAtDifferentRatesMixAtTheHighest) {
  AudioFrame out;
  for (int round = 0; round < 6; ++round) {
    Feed(1, 8000, 2000, AudioFrame::kVadActive);
    Feed(2, 16000, 4000, AudioFrame::kVadActive);
    Cycle(out);
  }
  ASSERT_EQ(16000, out.sample_rate_hz_);
  ASSERT_EQ(160, out.samples_per_channel_);
  // The converted DC frame settles to its value: about 2000 + 4000.
  for (int i = 0; i < 160; ++i) ASSERT_NEAR(6000, out.data_[i], 60) << i;
}

}  // namespace
}  // namespace KovraRTC
