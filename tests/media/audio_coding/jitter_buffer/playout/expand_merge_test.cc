// Loss concealment and the merge after it, on a synthetic and a spoken vowel
// at every rate: pitch kept, level bounded, fade-out, background noise, and
// a join without a step.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/audio_coding/jitter_buffer/playout/background_noise.h"
#include "media/audio_coding/jitter_buffer/playout/expand.h"
#include "media/audio_coding/jitter_buffer/playout/merge.h"
#include "media/audio_coding/jitter_buffer/playout/post_decode_vad.h"
#include "media/audio_coding/jitter_buffer/playout/random_vector.h"
#include "media/audio_coding/jitter_buffer/buffers/sync_buffer.h"
#include "tests/media/audio_coding/jitter_buffer/playout_test_util.h"

namespace KovraRTC {
namespace {

using test::Db;
using test::Rms;

// A playout buffer of 500 ms with the concealment machinery around it.
struct ConcealRig {
  explicit ConcealRig(int rate)
      : fs(rate), sync(1, static_cast<size_t>(rate / 2)), bgn(1),
        expand(new Expand(&bgn, &sync, &rv, rate, 1)) {}

  // Plays samples: they enter the buffer and count as played.
  void Play(const int16_t* x, size_t n) {
    // The index is set after the push because it is taken from the new size; this leaves no
    // unplayed samples behind it.
    AudioMultiVector v(1);
    v.PushBackInterleaved(x, n);
    sync.PushBack(v);
    sync.set_next_index(sync.Size());
  }
  // Conceals at least n samples as the engine's expand loop does; returns
  // how many were made. next_packet: samples to the next packet after the
  // concealment so far (-1: none).
  size_t Conceal(size_t n, int next_packet) {
    // Process decides how many samples a round yields, so the loop usually ends past n. Callers
    // that need exactly n have to cut the result themselves, and the loop relies on Process adding
    // samples each time.
    size_t made = 0;
    while (made < n) {
      // The distance shrinks by what has been made so far: 480 samples to go with 200 made leaves
      // 280. Clamping at 0 matters because a negative distance would read as no packet coming.
      expand->set_samples_to_next_packet(
          next_packet < 0 ? -1 : std::max<int>(0, next_packet - static_cast<int>(made)));
      AudioMultiVector alg(1);
      expand->Process(&alg);
      // Expand holds a pointer to this buffer, so each round is appended before the next Process
      // call.
      sync.PushBack(alg);
      made += alg.Size();
    }
    // Moved only once, after the loop, so that the whole concealment counts as played. A test that
    // wants an unplayed part moves the index back afterwards.
    sync.set_next_index(sync.Size());
    return made;
  }
  // Copies the newest n samples of channel 0. n must not exceed sync.Size(), or the unsigned
  // subtraction wraps.
  std::vector<int16_t> Tail(size_t n) const {
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = sync[0][sync.Size() - n + i];
    return out;
  }

  int fs;
  // expand is built from pointers to sync, bgn and rv, so these stay declared before it: members
  // are constructed in this order and destroyed in reverse, which keeps the pointers valid for as
  // long as expand lives.
  SyncBuffer sync;
  BackgroundNoise bgn;
  RandomVector rv;
  std::unique_ptr<Expand> expand;
};

// Name and rate together pick the fixture file, for example vowel_8000.raw.
struct Signal {
  const char* name;
  int rate;
};

class ConcealmentTest : public ::testing::TestWithParam<Signal> {
 protected:
  void SetUp() override {
    if (test::PlayoutFixtureDir().empty()) GTEST_SKIP() << "fixtures could not be made";
    clean_ = test::Fixture(std::string(GetParam().name) + "_" + std::to_string(GetParam().rate) +
                           ".raw");
    // The tests read up to 380 ms into the recording (300 ms played, 60 ms lost, a 20 ms packet),
    // so half a second is enough. A failure here keeps the test body from running.
    ASSERT_GT(clean_.size(), static_cast<size_t>(GetParam().rate / 2));
  }
  std::vector<int16_t> clean_;
};

TEST_P(ConcealmentTest, ThreeLostPacketsKeepThePitchAndTheLevel) {
  const int fs = GetParam().rate;
  // Samples per millisecond, 8 at 8 kHz and 48 at 48 kHz; multiplying by it turns the durations
  // below into sample counts.
  const size_t ms = static_cast<size_t>(fs / 1000);
  ConcealRig rig(fs);
  const size_t loss_at = 300 * ms;
  rig.Play(clean_.data(), loss_at);

  // Three 20 ms packets lost; the next one is due after them.
  const size_t made = rig.Conceal(60 * ms, static_cast<int>(60 * ms));
  const std::vector<int16_t> concealed = rig.Tail(made);

  const std::string out = test::TempPath(".raw");
  const std::string ref = test::TempPath(".raw");
  test::WriteRaw(out, std::vector<int16_t>(concealed.begin(), concealed.begin() + 60 * ms));
  test::WriteRaw(ref, clean_);
  const std::string rate = std::to_string(fs);
  const std::string length = std::to_string(60 * ms);
  // Three pitch periods in samples, in the order of the arguments: the concealment, the clean
  // signal over the same gap, and the clean signal in the 60 ms before the loss.
  const std::vector<double> periods = test::Measure(
      "pitch", {out + " " + rate + " 0 " + length,
                ref + " " + rate + " " + std::to_string(loss_at) + " " + length,
                ref + " " + rate + " " + std::to_string(loss_at - 60 * ms) + " " + length});
  // Removed before the assertion, which would otherwise return and leave the files behind.
  remove(out.c_str());
  remove(ref.c_str());
  ASSERT_EQ(periods.size(), 3u);
  EXPECT_NEAR(periods[0], periods[1], 0.02 * periods[1]) << GetParam().name;

  // Levels per pitch period: the last one played against each concealed one.
  const size_t period = static_cast<size_t>(std::lround(periods[2]));
  const double pre_loss = Rms(&clean_[loss_at - period], period);
  // Each whole period has only an upper limit, as fading is allowed; a remainder shorter than a
  // period is not checked.
  for (size_t start = 0; start + period <= 60 * ms; start += period) {
    EXPECT_LE(Db(Rms(&concealed[start], period) / pre_loss), 1.0)
        << GetParam().name << " period at " << start / ms << " ms";
  }
  EXPECT_GT(Db(Rms(concealed.data(), period) / pre_loss), -10.0) << "concealment too quiet";
  EXPECT_NEAR(periods[0], periods[1], 0.02 * periods[1]) << GetParam().name;
}

TEST_P(ConcealmentTest, WithNoPacketComingItFadesOutWithin150Ms) {
  const int fs = GetParam().rate;
  const size_t ms = static_cast<size_t>(fs / 1000);
  ConcealRig rig(fs);
  const size_t loss_at = 300 * ms;
  rig.Play(clean_.data(), loss_at);
  const double pre_loss = Rms(&clean_[loss_at - 20 * ms], 20 * ms);
  const size_t made = rig.Conceal(200 * ms, -1);
  const std::vector<int16_t> concealed = rig.Tail(made);
  // Two windows are checked, so the level must be down by 140 ms and must also stay down to the
  // end of the at least 200 ms made.
  EXPECT_LT(Db(Rms(&concealed[140 * ms], 10 * ms) / pre_loss), -30.0) << GetParam().name;
  EXPECT_LT(Db(Rms(&concealed[150 * ms], made - 150 * ms) / pre_loss), -30.0);
  EXPECT_EQ(rig.expand->MuteFactor(0), 0);
}

TEST_P(ConcealmentTest, MergeJoinsTheNextPacketWithoutAStep) {
  const int fs = GetParam().rate;
  const size_t ms = static_cast<size_t>(fs / 1000);
  ConcealRig rig(fs);
  const size_t loss_at = 300 * ms;
  rig.Play(clean_.data(), loss_at);
  rig.Conceal(60 * ms, static_cast<int>(60 * ms));
  // The engine keeps the overlap unplayed.
  const size_t overlap = rig.expand->overlap_length();
  rig.sync.set_next_index(rig.sync.Size() - overlap);
  // Read before Merge runs, because Process can change the unplayed length and the join is
  // computed from the length it started with.
  const size_t old_length = rig.sync.FutureLength();

  Merge merge(fs, 1, rig.expand.get(), &rig.sync);
  const size_t decoded_length = 20 * ms;
  // The packet after the gap, so the 60 ms that were lost are skipped in the clean signal too.
  const int16_t* decoded = &clean_[loss_at + 60 * ms];
  int16_t mute_factor = 16384;
  AudioMultiVector output(1);
  const int added = merge.Process(decoded, decoded_length, &mute_factor, &output);
  ASSERT_GE(added, static_cast<int>(10 * ms)) << "the playout gains at least 10 ms";
  EXPECT_EQ(output.Size(), static_cast<size_t>(added));

  std::vector<int16_t> stream;
  for (size_t i = 0; i < rig.sync.Size(); ++i) stream.push_back(rig.sync[0][i]);
  for (size_t i = 0; i < output.Size(); ++i) stream.push_back(output[0][i]);
  // The gain is the merged length minus the old unplayed part, and the merged length is the join
  // offset plus the decoded frame. Solved for the offset at 16 kHz: 410 added + 10 old - 320
  // decoded = 100 samples after next_index.
  const size_t best_index = static_cast<size_t>(added) + old_length - decoded_length;
  const size_t join = rig.sync.next_index() + best_index;
  ASSERT_GT(join, 5 * ms);
  ASSERT_LE(join + 5 * ms, stream.size());

  // The largest jump between neighbouring samples of the clean recording is the yardstick: the
  // join may exceed it by half at most.
  int clean_step = 0;
  for (size_t i = 1; i < clean_.size(); ++i)
    clean_step = std::max(clean_step, std::abs(clean_[i] - clean_[i - 1]));
  int join_step = 0;
  for (size_t i = join - 2 * ms; i <= join + 2 * ms; ++i)
    join_step = std::max(join_step, std::abs(stream[i] - stream[i - 1]));
  EXPECT_LE(join_step, 1.5 * clean_step) << GetParam().name;
  // Windows of at least one pitch period: a 5 ms window of a 125 Hz pulse
  // vowel swings by 10 dB with its phase alone.
  const std::string ref = test::TempPath(".raw");
  test::WriteRaw(ref, clean_);
  const std::vector<double> period = test::Measure(
      "pitch", {ref + " " + std::to_string(fs) + " " + std::to_string(loss_at) + " " +
                std::to_string(60 * ms)});
  remove(ref.c_str());
  ASSERT_EQ(period.size(), 1u);
  // At 8 kHz, 5 ms is 40 samples but a 125 Hz period is 64, so the period wins. The bounds are
  // checked again below because the window can be longer than the 5 ms tested above.
  const size_t window = std::max(5 * ms, static_cast<size_t>(std::lround(period[0])));
  ASSERT_GT(join, window);
  ASSERT_LE(join + window, stream.size());
  const double before = Rms(&stream[join - window], window);
  const double after = Rms(&stream[join], window);
  EXPECT_NEAR(Db(after / before), 0.0, 3.0) << GetParam().name;
  // The decoded frame ends the stream unchanged once it has faded in fully.
  if (mute_factor == 16384) {
    EXPECT_EQ(stream.back(), decoded[decoded_length - 1]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Vowels, ConcealmentTest,
    ::testing::Values(Signal{"vowel", 8000}, Signal{"vowel", 16000}, Signal{"vowel", 32000},
                      Signal{"vowel", 48000}, Signal{"espeak", 8000}, Signal{"espeak", 16000},
                      Signal{"espeak", 32000}, Signal{"espeak", 48000}),
    [](const ::testing::TestParamInfo<Signal>& info) {
      // gtest accepts only letters, digits and underscores in these names, and they must be
      // unique; name plus rate satisfies both.
      return std::string(info.param.name) + "_" + std::to_string(info.param.rate);
    });

TEST(ExpandTest, SilentHistoryGivesTheBackgroundNoiseOnly) {
  for (int fs : {8000, 16000, 32000, 48000}) {
    const size_t ms = static_cast<size_t>(fs / 1000);
    ConcealRig rig(fs);
    // Learn the background noise from white noise, then go silent.
    std::vector<int16_t> noise(300 * ms);
    // A fixed seed gives the same noise on each run. The unsigned product wraps by definition, and
    // the modulo keeps samples within -600 to 600: the first step yields 16838, 16838 % 1201 = 24,
    // so the sample is -576.
    uint32_t seed = 1;
    for (int16_t& s : noise) {
      seed = seed * 1103515245u + 12345u;
      s = static_cast<int16_t>(static_cast<int>((seed >> 16) % 1201) - 600);
    }
    rig.Play(noise.data(), noise.size());
    PostDecodeVad vad;
    // The model must learn before the flush, since afterwards there would be only silence to learn
    // from.
    rig.bgn.Update(rig.sync, vad);
    ASSERT_TRUE(rig.bgn.initialized()) << fs;
    rig.sync.Flush();
    rig.sync.set_next_index(rig.sync.Size());

    const size_t made = rig.Conceal(60 * ms, static_cast<int>(60 * ms));
    // With both factors at zero the history contributes no voiced or filtered part, so the level
    // measured below comes from the background noise.
    EXPECT_EQ(rig.expand->ArGain(0), 0) << fs;
    EXPECT_EQ(rig.expand->VoiceMixFactor(0), 0) << fs;
    const std::vector<int16_t> out = rig.Tail(made);
    const double noise_rms = Rms(noise.data(), noise.size());
    EXPECT_NEAR(Db(Rms(&out[made - 20 * ms], 20 * ms) / noise_rms), 0.0, 6.0) << fs;

    // Without a noise estimate the silence stays silent.
    ConcealRig quiet(fs);
    const size_t quiet_made = quiet.Conceal(30 * ms, -1);
    EXPECT_EQ(Rms(quiet.Tail(quiet_made).data(), quiet_made), 0.0) << fs;
  }
}

// The floors use integer division, so 1049 / 2 is 524. At 16 kHz, 400 samples are 25 ms and 2000
// are 125 ms, on either side of the 100 ms limit.
TEST(ExpandTest, MuteSlopeRisesAtTheCountsThatMatter) {
  // A steady vowel concealed at 16 kHz: the slope floor is raised at counts
  // 3 and 7, and also at 4, 7 and 10 when no packet is due within 100 ms.
  struct Case {
    int next_packet;
    int count;
    int floor;
  } cases[] = {
      {400, 3, 1049 / 2}, {400, 7, 2097 / 2}, {2000, 4, 2097 / 2},
      {-1, 7, 4195 / 2},  {-1, 10, 8391 / 2},
  };
  std::vector<int16_t> vowel(8000);
  for (size_t i = 0; i < vowel.size(); ++i)
    vowel[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 125.0 * i / 16000.0) +
                                    3000 * std::sin(2 * M_PI * 250.0 * i / 16000.0));
  for (const Case& c : cases) {
    ConcealRig rig(16000);
    rig.Play(vowel.data(), vowel.size());
    // Runs count + 1 times because the first call is count 0: reaching count 3 takes four calls.
    // The distance to the packet is held constant here, unlike in Conceal.
    for (int i = 0; i <= c.count; ++i) {
      rig.expand->set_samples_to_next_packet(c.next_packet);
      AudioMultiVector alg(1);
      rig.expand->Process(&alg);
      rig.sync.PushBack(alg);
    }
    EXPECT_GE(rig.expand->MuteSlope(0), c.floor) << "count " << c.count;
  }
  ConcealRig rig(16000);
  rig.Play(vowel.data(), vowel.size());
  // Five calls more than the limit, to show that the counter stops at 200 instead of growing on.
  for (int i = 0; i < 205; ++i) {
    AudioMultiVector alg(1);
    rig.expand->Process(&alg);
    rig.sync.PushBack(alg);
  }
  EXPECT_EQ(rig.expand->consecutive_expands(), 200);
}

TEST(ExpandTest, FirstCallAnalysesAndOverlapIsFsOver1600) {
  for (int fs : {8000, 16000, 32000, 48000}) {
    SyncBuffer sync(2, static_cast<size_t>(fs / 10));
    BackgroundNoise bgn(2);
    RandomVector rv;
    ExpandFactory factory;
    std::unique_ptr<Expand> expand(factory.Create(&bgn, &sync, &rv, fs, 2));
    // Gives 5, 10, 20 and 30 samples for the four rates.
    EXPECT_EQ(expand->overlap_length(), static_cast<size_t>(fs / 1600));
    AudioMultiVector alg(2);
    EXPECT_EQ(expand->Process(&alg), 0);
    EXPECT_GE(alg.Size(), static_cast<size_t>(20 * fs / 8000));
    EXPECT_EQ(alg.Channels(), 2u);
    // The lag is positive even though nothing was ever played into the buffer; Reset then takes it
    // back to 0.
    EXPECT_GT(expand->max_lag(), 0);
    expand->Reset();
    EXPECT_EQ(expand->max_lag(), 0);
    EXPECT_EQ(expand->consecutive_expands(), 0);
  }
}

TEST(MergeTest, LongFutureIsCutTo1260AndShortFutureIsMended) {
  const int fs = 48000;
  std::vector<int16_t> vowel(fs);
  for (size_t i = 0; i < vowel.size(); ++i)
    vowel[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 125.0 * i / fs));
  struct Case {
    size_t future;
    size_t expected_old_length;
  } cases[] = {{1500, 1260}, {2, 30}};
  // A future of 1500 samples must come down to 1260, and one of 2 must grow to 30, which is the
  // overlap length at 48 kHz.
  for (const Case& c : cases) {
    ConcealRig rig(fs);
    rig.Play(vowel.data(), 24000);
    rig.Conceal(2880, 2880);
    // Moving the index back turns exactly c.future concealed samples into unplayed ones.
    rig.sync.set_next_index(rig.sync.Size() - c.future);
    Merge merge(fs, 1, rig.expand.get(), &rig.sync);
    EXPECT_EQ(merge.RequiredFutureSamples(), 480);
    int16_t mute = 16384;
    AudioMultiVector out(1);
    // A 120 ms frame, the longest a packet carries.
    const int added = merge.Process(&vowel[24000], 5760, &mute, &out);
    EXPECT_GE(added, 480) << c.future;
    // Keeps the join offset from going negative: with 1260 old samples at least 4500 must be
    // added, with 30 at least 5730, both far above the 480 required in general.
    EXPECT_GE(static_cast<size_t>(added) + c.expected_old_length, 5760u) << c.future;
    EXPECT_EQ(rig.sync.FutureLength(), c.expected_old_length) << c.future;
  }
}

}  // namespace
}  // namespace KovraRTC
