// The intelligibility enhancer: loud near-end noise under far-end speech
// drives the compression towards 8 and quiet noise brings it back to 1; the
// noise queue drops a sixth estimate; a stereo far end leaves the module
// unchanged; the blocker runs five blocks per four chunks after 224
// samples of delay; and steady far-end noise does not count as speech.
#include "media/audio_processing/intelligibility/intelligibility_enhancer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "media/audio_common/audio_frame.h"
#include "media/audio_processing/audio_processing_impl.h"
#include "media/audio_processing/ns/noise_suppression.h"
#include "media/base/common_audio/blocker.h"
#include "media/base/data/device_profile.h"
#include "tests/media/audio_file/audio_file_test_support.h"
#include "tests/media/audio_processing/apm_test_support.h"

namespace KovraRTC {
namespace {

// Checks the enhancer at two levels. EnhancerModuleTest drives a whole AudioProcessingImpl,
// alternating a 10 ms far-end frame with a near-end one, and reads the result back as an intensity
// or as changed far-end samples. The plain tests build an IntelligibilityEnhancer or a Blocker
// alone and hand it noise estimates and chunks directly, so queue and block counts can be checked
// exactly. Signals come from espeak-ng and sox through temporary files, or from a small generator
// with a fixed seed. The enhancer and the module carry state from chunk to chunk, so the order of
// calls within a test is part of what it checks.
constexpr int kIntelligibilityEnhancerRate = 16000;
constexpr int kIntelligibilityEnhancerFrame = 160;

// The command in what must stop just before sox's output arguments, because the raw format and the
// output path are appended here. A failing command yields an empty vector, which callers notice by
// its size.
std::vector<int16_t> Make(const kovra_test::ScopedDataDirectory& dir, const std::string& what,
                          const std::string& name) {
  const std::string raw = dir.File(name + ".raw");
  // Starting at -1 makes a status that was never written count as a failure.
  int status = -1;
  kovra_test::RunCommand(what + " -r 16000 -c 1 -b 16 -t raw -e signed -L '" + raw + "'" , &status);
  if (status != 0) return {};
  return kovra_test::ReadRawS16(raw);
}

// espeak-ng speech, at least seconds long.
std::vector<int16_t> Speech(const kovra_test::ScopedDataDirectory& dir, int seconds) {
  const std::string wav = dir.File("far.wav");
  kovra_test::RunCommand("espeak-ng -s 150 -w '" + wav +
                         "' 'Can you hear me now? The train leaves from platform nine at a "
                         "quarter past four, so please do not be late.' 2>/dev/null");
  const std::vector<int16_t> one = Make(dir, "sox -R '" + wav + "'", "far");
  std::vector<int16_t> out;
  // Whole utterances are appended until the length is reached, so the result usually overshoots:
  // for 8 seconds (128000 samples) an utterance of 80000 is added twice. The empty check keeps a
  // failed synthesis from looping for ever.
  while (!one.empty() && out.size() < static_cast<size_t>(seconds) * kIntelligibilityEnhancerRate) {
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

// GoogleTest builds a new fixture for each test, so compression reached in one test does not leak
// into the next.
class EnhancerModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The module is a member and is therefore constructed before this profile is set; the rate and
    // Initialize() come after it.
    kovra::profile::SetProfile("{}");
    ASSERT_EQ(0, apm_.set_sample_rate_hz(kIntelligibilityEnhancerRate));
    ASSERT_EQ(0, apm_.Initialize());
    ASSERT_EQ(0, apm_.noise_suppression2()->Enable(true));
    // The tests dereference this pointer without checking it again.
    ASSERT_NE(nullptr, apm_.intelligibility_enhancer());
  }
  // Far-end speech with near-end noise, frame by frame; the intensity at
  // the end.
  int Run(const std::vector<int16_t>& far, const std::vector<int16_t>& near, size_t frames) {
    AudioFrame r, c;
    // Both vectors must hold at least frames * 160 samples, as nothing here checks it; 400 frames
    // take 64000 samples, or 4 seconds. Each call reads from the start of its vectors, but the
    // module keeps its state between calls.
    for (size_t f = 0; f < frames; ++f) {
      std::vector<int16_t> x(far.begin() + f * kIntelligibilityEnhancerFrame, far.begin() + (f + 1) * kIntelligibilityEnhancerFrame);
      apm_test::FillFrame(&r, x.data(), kIntelligibilityEnhancerFrame, kIntelligibilityEnhancerRate, 1);
      EXPECT_EQ(0, apm_.AnalyzeReverseStream(&r));
      std::vector<int16_t> y(near.begin() + f * kIntelligibilityEnhancerFrame, near.begin() + (f + 1) * kIntelligibilityEnhancerFrame);
      apm_test::FillFrame(&c, y.data(), kIntelligibilityEnhancerFrame, kIntelligibilityEnhancerRate, 1);
      apm_.set_stream_delay_ms(0);
      EXPECT_EQ(0, apm_.ProcessStream(&c));
    }
    return apm_.GetIntelligibilityIntensity();
  }
  AudioProcessingImpl apm_{0};
};

TEST_F(EnhancerModuleTest, LoudNoiseRaisesIntensityAndQuietNoiseBringsItBack) {
  kovra_test::ScopedDataDirectory dir;
  const std::vector<int16_t> far = Speech(dir, 8);
  ASSERT_GE(far.size(), 8u * kIntelligibilityEnhancerRate);
  const std::vector<int16_t> noise =
      Make(dir, "sox -V1 -R -n -r 16000 -c 1 -b 16 -t wav - synth 8 pinknoise vol 0.9 | sox -V1 -R -", "noise");
  // One frame less than 8 seconds is accepted; the runs below read just the first 4 seconds.
  ASSERT_GE(noise.size(), 8u * kIntelligibilityEnhancerRate - kIntelligibilityEnhancerFrame);
  std::vector<int16_t> quiet(noise.size());
  // Integer division leaves at most 109 in magnitude and turns samples below 300 into zero.
  for (size_t i = 0; i < noise.size(); ++i) quiet[i] = static_cast<int16_t>(noise[i] / 300);
  EXPECT_EQ(1, apm_.GetIntelligibilityIntensity());
  const int high = Run(far, noise, 400);
  // Read between the two runs, because the second one pulls the ratio down again.
  const float peak = apm_.intelligibility_enhancer()->compression_ratio();
  const int low = Run(far, quiet, 400);
  std::printf("intensity with loud noise %d (ratio %.2f), after quiet noise %d (ratio %.2f)\n",
              high, peak, low, apm_.intelligibility_enhancer()->compression_ratio());
  EXPECT_GE(high, 7);
  EXPECT_EQ(1, low);
}

TEST_F(EnhancerModuleTest, StereoFarEndIsLeftUnchangedAndMonoIsCompressed) {
  kovra_test::ScopedDataDirectory dir;
  const std::vector<int16_t> far = Speech(dir, 5);
  const std::vector<int16_t> noise =
      Make(dir, "sox -V1 -R -n -r 16000 -c 1 -b 16 -t wav - synth 5 pinknoise vol 0.9 | sox -V1 -R -", "noise");
  ASSERT_GE(noise.size(), 4u * kIntelligibilityEnhancerRate);
  Run(far, noise, 300);
  // Compression has to be at work before the comparison, or an unchanged far end would prove
  // nothing about the channel count.
  ASSERT_GT(apm_.intelligibility_enhancer()->compression_ratio(), 2.0f);
  AudioFrame r;
  size_t mono_changed = 0;
  for (size_t f = 300; f < 400; ++f) {
    std::vector<int16_t> x(far.begin() + f * kIntelligibilityEnhancerFrame, far.begin() + (f + 1) * kIntelligibilityEnhancerFrame);
    apm_test::FillFrame(&r, x.data(), kIntelligibilityEnhancerFrame, kIntelligibilityEnhancerRate, 1);
    ASSERT_EQ(0, apm_.AnalyzeReverseStream(&r));
    // AnalyzeReverseStream writes its result into the frame it is given, so the frame is compared
    // with the input copy in x. Each differing sample adds one.
    for (int i = 0; i < kIntelligibilityEnhancerFrame; ++i) mono_changed += r.data_[i] != x[i];
  }
  EXPECT_GT(mono_changed, 0u);
  // A stereo far end (the module re-initialises for the new channel count).
  for (size_t f = 0; f < 100; ++f) {
    std::vector<int16_t> x(2 * kIntelligibilityEnhancerFrame);
    // Both channels carry the same sample, interleaved: far[0] goes to x[0] and x[1], far[1] to
    // x[2] and x[3]. FillFrame takes the 160 samples per channel, while the comparison below
    // covers all 320 values.
    for (int i = 0; i < kIntelligibilityEnhancerFrame; ++i) x[2 * i] = x[2 * i + 1] = far[f * kIntelligibilityEnhancerFrame + i];
    apm_test::FillFrame(&r, x.data(), kIntelligibilityEnhancerFrame, kIntelligibilityEnhancerRate, 2);
    ASSERT_EQ(0, apm_.AnalyzeReverseStream(&r));
    ASSERT_TRUE(std::equal(x.begin(), x.end(), r.data_)) << f;
  }
}

// The callback passed to the constructor answers 1.0 whatever the audio, so the outcome does not
// hang on speech detection. Each estimate has 129 values, the count that num_frequencies() reports
// at the end.
TEST(EnhancerTest, SixthQueuedEstimateIsDropped) {
  IntelligibilityEnhancer e(kIntelligibilityEnhancerRate, 1, 129, [](const int16_t*, size_t, int) { return 1.0f; });
  const std::vector<float> n(129, 1000.0f);
  // Inactive: nothing is queued.
  EXPECT_FALSE(e.SetCaptureNoiseEstimate(n));
  EXPECT_EQ(0u, e.queued_noise_estimates());
  e.set_active(true);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(e.SetCaptureNoiseEstimate(n)) << i;
  EXPECT_FALSE(e.SetCaptureNoiseEstimate(n));
  EXPECT_EQ(5u, e.queued_noise_estimates());
  std::vector<float> chunk(kIntelligibilityEnhancerFrame, 0.0f);
  float* ch[1] = {chunk.data()};
  // Switching the enhancer off keeps the queued estimates; they are still there when it is
  // switched on again.
  e.set_active(false);
  e.ProcessRenderAudio(ch, kIntelligibilityEnhancerRate, 1);  // inactive: consumes nothing
  EXPECT_EQ(5u, e.queued_noise_estimates());
  e.set_active(true);
  // A single active call empties the whole queue, not one estimate per chunk, and so makes room
  // for the next one.
  e.ProcessRenderAudio(ch, kIntelligibilityEnhancerRate, 1);
  EXPECT_EQ(0u, e.queued_noise_estimates());
  EXPECT_TRUE(e.SetCaptureNoiseEstimate(n));
  EXPECT_EQ(129u, e.num_frequencies());
}

// Loud noise with the far end as loud as the noise (SNR near 1): the
// ratio climbs to 8; silent noise lets it decay by 0.992 per block.
TEST(EnhancerTest, RatioFollowsNoiseLevel) {
  IntelligibilityEnhancer e(kIntelligibilityEnhancerRate, 1, 129, [](const int16_t*, size_t, int) { return 1.0f; });
  e.set_active(true);
  EXPECT_EQ(1, e.intensity());
  std::vector<float> chunk(kIntelligibilityEnhancerFrame);
  float* ch[1] = {chunk.data()};
  const std::vector<float> loud(129, 1e4f), silent(129, 0.0f);
  uint32_t seed = 1;
  auto fill = [&] {
    for (float& v : chunk) {
      // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every run. The shift
      // keeps the top 12 bits as a signed value: the first seed becomes 1015568748, which gives
      // 968.
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<float>(static_cast<int32_t>(seed) >> 20);  // about +-2048
    }
  };
  for (int i = 0; i < 800; ++i) {
    fill();
    // One estimate per chunk, drained by the call that follows, so the queue does not fill up
    // here.
    e.SetCaptureNoiseEstimate(loud);
    e.ProcessRenderAudio(ch, kIntelligibilityEnhancerRate, 1);
  }
  EXPECT_EQ(8, e.intensity()) << e.compression_ratio() << " snr " << e.snr();
  // Falling from 8 to 1 at 0.992 per block takes about 259 blocks. At five blocks per four chunks,
  // 800 chunks give 1000 blocks, well beyond that.
  for (int i = 0; i < 800; ++i) {
    fill();
    e.SetCaptureNoiseEstimate(silent);
    e.ProcessRenderAudio(ch, kIntelligibilityEnhancerRate, 1);
  }
  EXPECT_EQ(1, e.intensity()) << e.compression_ratio();
}

// Counts the calls and leaves the output block unwritten, which is enough where just the block
// rate matters.
class CountingCallback : public BlockerCallback {
 public:
  void ProcessBlock(const float* const*, size_t, size_t, size_t, float* const*) override {
    ++blocks;
  }
  int blocks = 0;
};

TEST(EnhancerBlockerTest, DelayOf224AndFiveBlocksPerFourChunks) {
  std::vector<float> window(256, 1.0f);
  // Declared before the blocker, which is given its address, so it is destroyed after the blocker.
  CountingCallback cb;
  Blocker blocker(160, 256, 1, 1, window.data(), 128, &cb);
  // 224 is the block of 256 less 32, the greatest common divisor of the chunk of 160 and the shift
  // of 128.
  EXPECT_EQ(224u, blocker.initial_delay());
  std::vector<float> chunk(160, 1.0f), out(160);
  const float* in[1] = {chunk.data()};
  float* o[1] = {out.data()};
  for (int i = 0; i < 400; ++i) blocker.ProcessChunk(in, 160, 1, 1, o);
  // 400 chunks of 160 are 64000 samples, and a shift of 128 makes 500 blocks of them.
  EXPECT_EQ(500, cb.blocks);
}


// The far end's speech flag comes from the pitch-based voice detector: a
// talker counts as speech, while steady noise as loud as the talker (which
// a frame energy detector takes for speech) does not.
struct FarEndCase {
  // Also selects the espeak-ng path for "talker" and becomes the test's name suffix, so it must be
  // unique and hold only letters, digits and underscores.
  const char* name;
  const char* sox;  // makes 16 kHz mono s16 raw on stdout after "sox"
  double min_speech, max_speech;  // share of chunks flagged as speech
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FarEndCase; otherwise a case would be printed as raw bytes.
void PrintTo(const FarEndCase& c, std::ostream* os) { *os << c.name; }

class EnhancerSpeechFlagTest : public ::testing::TestWithParam<FarEndCase> {};

TEST_P(EnhancerSpeechFlagTest, FollowsPitchBasedDetector) {
  const FarEndCase c = GetParam();
  kovra_test::ScopedDataDirectory dir;
  std::vector<int16_t> far;
  if (std::string(c.name) == "talker") {
    far = Speech(dir, 6);
  } else {
    far = Make(dir, std::string("sox -V1 -R -n -r 16000 -c 1 -b 16 -t wav - ") + c.sox + " | sox -V1 -R -", "far");
  }
  ASSERT_GE(far.size(), 6u * kIntelligibilityEnhancerRate) << c.name;
  // No callback is passed here, unlike in the tests above, so the enhancer's own detector decides.
  IntelligibilityEnhancer e(kIntelligibilityEnhancerRate, 1, 129);
  e.set_active(true);
  std::vector<float> chunk(kIntelligibilityEnhancerFrame);
  float* ch[1] = {chunk.data()};
  size_t speech = 0, chunks = 0;
  for (size_t s = 0; s + kIntelligibilityEnhancerFrame <= 6u * kIntelligibilityEnhancerRate;
       s += kIntelligibilityEnhancerFrame) {
    for (int i = 0; i < kIntelligibilityEnhancerFrame; ++i) chunk[i] = far[s + i];
    e.ProcessRenderAudio(ch, kIntelligibilityEnhancerRate, 1);
    // Skipped chunks have already been processed, so the detectors still hear them. Of 600 chunks
    // the last 500 count: the talker needs at least 300 flagged, a noise at most 50.
    if (s < kIntelligibilityEnhancerRate) continue;  // the detectors settle in the first second
    speech += e.is_speech();
    ++chunks;
  }
  const double share = static_cast<double>(speech) / chunks;
  std::printf("%s: %.3f of the chunks are speech\n", c.name, share);
  EXPECT_GE(share, c.min_speech) << c.name;
  EXPECT_LE(share, c.max_speech) << c.name;
}

// The gap between 0.1 and 0.6 leaves room for synthesis differences while still telling noise from
// speech.
INSTANTIATE_TEST_SUITE_P(
    FarEnd, EnhancerSpeechFlagTest,
    ::testing::Values(FarEndCase{"talker", "", 0.6, 1.0},
                      FarEndCase{"pink_noise", "synth 6 pinknoise vol 0.3", 0.0, 0.1},
                      FarEndCase{"brown_noise", "synth 6 brownnoise vol 0.5", 0.0, 0.1},
                      FarEndCase{"white_noise", "synth 6 whitenoise vol 0.1", 0.0, 0.1}),
    [](const ::testing::TestParamInfo<FarEndCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace KovraRTC
