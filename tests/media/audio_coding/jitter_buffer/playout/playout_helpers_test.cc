// Playout signal helpers: ramps, fades, peaks, the sync buffer, normal
// playout after concealment and comfort noise, and the random vector.
#include <climits>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "media/audio_coding/jitter_buffer/playout/background_noise.h"
#include "media/audio_coding/jitter_buffer/playout/comfort_noise.h"
#include "media/audio_coding/jitter_buffer/decoders/decoder_database.h"
#include "media/audio_coding/jitter_buffer/playout/dsp_helper.h"
#include "media/audio_coding/jitter_buffer/playout/expand.h"
#include "media/audio_coding/jitter_buffer/playout/normal.h"
#include "media/audio_coding/jitter_buffer/playout/random_vector.h"
#include "media/audio_coding/jitter_buffer/buffers/sync_buffer.h"
#include "media/audio_coding/neteq/comfort_noise_codec.h"
#include "tests/media/audio_coding/jitter_buffer/jb_test_util.h"

namespace KovraRTC {
namespace {

// Gains here are Q14, so 16384 is unity, while slopes are Q20, 64 times finer. The same two scales
// run through ramping, muting and unmuting.
TEST(DspHelperTest, RampAndMute) {
  std::vector<int16_t> x(100, 10000), y(100);
  // Unity gain with a zero increment must copy the input exactly, and the return value is the gain
  // to carry into the next block.
  EXPECT_EQ(DspHelper::RampSignal(x.data(), x.size(), 16384, 0, y.data()), 16384);
  EXPECT_EQ(y, x);
  // From 0 with +64 (Q20) the factor grows by one per sample.
  EXPECT_EQ(DspHelper::RampSignal(x.data(), x.size(), 0, 64, y.data()), 100);
  EXPECT_EQ(y[0], 0);
  // At sample 99 the gain is 99, so 99 * 10000 = 990000; adding 8192 rounds, and the shift by 14
  // gives 60.
  EXPECT_EQ(y[99], (99 * 10000 + 8192) >> 14);
  std::vector<int16_t> m(2000, 30000);
  // Unity in Q20 is 16384 * 64 = 1048576. A slope of 1024 uses that up in 1024 samples, so sample
  // 1023 is still audible and the rest must stay at zero without going negative.
  DspHelper::MuteSignal(m.data(), 1024, m.size());
  EXPECT_GT(m[1023], 0);
  for (size_t i = 1024; i < m.size(); ++i) ASSERT_EQ(m[i], 0) << i;
  std::vector<int16_t> u(300, 16000), uo(300);
  int16_t factor = 0;
  // The increment 64 * 64 in Q20 is 64 per sample in Q14, so unity is reached after 256 of the 300
  // samples. The gain must then hold at 16384, which is why the last output equals the input.
  DspHelper::UnmuteSignal(u.data(), u.size(), &factor, 64 * 64, uo.data());
  EXPECT_EQ(factor, 16384);
  EXPECT_EQ(uo.back(), 16000);
}

TEST(DspHelperTest, CrossFadeIsLinear) {
  const size_t n = 64;
  std::vector<int16_t> a(n, 8000), b(n, -8000), out(n);
  int16_t mix = 16384;
  // The mix factor falls by 16384 / 64 = 256 per sample and is handed back through the pointer,
  // ending at about zero after 64 samples.
  DspHelper::CrossFade(a.data(), b.data(), n, &mix, 16384 / n, out.data());
  EXPECT_NEAR(mix, 0, 1);
  for (size_t i = 1; i < n; ++i) EXPECT_LT(out[i], out[i - 1]);
  EXPECT_EQ(out[0], 8000);
  // Halfway the mix is 8192, so 8000 and -8000 cancel. One step changes the output by 250, hence a
  // tolerance of just over one step.
  EXPECT_NEAR(out[n / 2], 0, 260);
}

TEST(DspHelperTest, MinDistortionAndParabolicFit) {
  std::vector<int16_t> s(200);
  // The sine repeats every 40 samples, which makes 40 the lag with almost no distortion.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(1000 * std::sin(i * 2 * M_PI / 40));
  int32_t distortion = 0;
  EXPECT_EQ(DspHelper::MinDistortion(&s[100], 30, 50, 40, &distortion), 40);
  EXPECT_LT(distortion, 200);
  // With the minimum lag above the maximum there is nothing to search: the result is -1 and the
  // distortion INT_MAX, so a caller comparing distortions will not pick it.
  EXPECT_EQ(DspHelper::MinDistortion(&s[100], 50, 30, 40, &distortion), -1);
  EXPECT_EQ(distortion, INT_MAX);
  // The points are symmetric, so the fitted top stays on the middle one. The index comes back on a
  // grid twice as fine: 5 becomes 10.
  int16_t points[3] = {0, 100, 0};
  int index = 5;
  int16_t value = 0;
  DspHelper::ParabolicFit(points, 1, &index, &value);
  EXPECT_EQ(value, 100);
  EXPECT_EQ(index, 10);
}

TEST(DspHelperTest, PeakDetectionTable) {
  // Expected indices are in half samples. The peak of 100 at sample 2 is therefore 4, and the flat
  // top between samples 4 and 5 is 4 * 2 + 1 = 9.
  struct Case {
    std::vector<int16_t> data;  // one extra sample past the length
    int length;
    int expected_index;
    int16_t expected_value;
  } cases[] = {
      // Peak at the last sample, next sample not lower: linear rule.
      {{1, 2, 3, 4, 9, 9}, 5, (4 * 2 + 1) * 1, 9},
      {{9, 2, 1, 0, 0, 0}, 5, 0, 9},           // at index 0
      {{0, 50, 100, 50, 0, 0}, 5, 4, 100},     // central parabola
  };
  for (const Case& c : cases) {
    // Peak detection writes to its input when it clears a found peak, so each case runs on a copy
    // of the constant table entry.
    std::vector<int16_t> d = c.data;
    int index = -1;
    int16_t value = 0;
    DspHelper::PeakDetection(d.data(), c.length, 1, 1, &index, &value);
    EXPECT_EQ(index, c.expected_index);
    EXPECT_EQ(value, c.expected_value);
  }
  // Two peaks: the first found is zeroed before the second search.
  std::vector<int16_t> two = {0, 10, 50, 10, 0, 0, 30, 0, 0, 0};
  int idx[2];
  int16_t val[2];
  DspHelper::PeakDetection(two.data(), 10, 2, 1, idx, val);
  EXPECT_EQ(val[0], 50);
  // Halving turns the half-sample index back into a sample position, here the 30 at position 6.
  EXPECT_EQ(idx[1] / 2, 6);
}

TEST(DspHelperTest, DownsampleTo4kHz) {
  std::vector<int16_t> in(320, 1000), out(40);
  // Going from 16 to 4 kHz takes every fourth sample, so 40 outputs span 160 inputs; 320 leave
  // room for the filter as well.
  EXPECT_EQ(DspHelper::DownsampleTo4kHz(in.data(), in.size(), 40, 16000, true, out.data()), 0);
  // A constant passes with the filter's DC gain (sum of taps / 4096).
  EXPECT_NEAR(out[20], 1000 * (614 + 819 + 1229 + 819 + 614) / 4096, 2);
  // 44100 Hz is not a supported input rate and is refused.
  EXPECT_EQ(DspHelper::DownsampleTo4kHz(in.data(), in.size(), 40, 44100, true, out.data()), -1);
  // At 48 kHz each output advances 12 inputs, so 4 samples cannot yield 40 outputs.
  EXPECT_EQ(DspHelper::DownsampleTo4kHz(in.data(), 4, 40, 48000, true, out.data()), -1);
}

TEST(SyncBufferTest, PushBackMovesIndicesBack) {
  SyncBuffer sync(1, 1000);
  // A new buffer has its read position at the end, so nothing is waiting to be played even though
  // it holds 1000 samples.
  EXPECT_EQ(sync.FutureLength(), 0u);
  sync.set_next_index(100);
  sync.set_dtmf_index(500);
  AudioMultiVector block(1, 160);
  // The size is fixed: pushing 160 samples drops 160 from the front. Both indices must move back
  // by as much to stay on the same audio; 500 becomes 340, and 100 stops at 0 instead of going
  // below it.
  sync.PushBack(block);
  EXPECT_EQ(sync.Size(), 1000u);
  EXPECT_EQ(sync.next_index(), 0u);
  EXPECT_EQ(sync.dtmf_index(), 340u);
  // An index past the end is limited to the buffer size.
  sync.set_next_index(5000);
  EXPECT_EQ(sync.next_index(), 1000u);
}

TEST(SyncBufferTest, ZerosReplaceAndReads) {
  SyncBuffer sync(2, 10);
  AudioMultiVector ones(2);
  const int16_t x[] = {1, -1, 2, -2, 3, -3};
  ones.PushBackInterleaved(x, 6);
  sync.ReplaceAtIndex(ones, 8);  // capped at the end: 2 samples
  EXPECT_EQ(sync[0][8], 1);
  EXPECT_EQ(sync[1][9], -2);
  EXPECT_EQ(sync.Size(), 10u);
  sync.set_next_index(6);
  sync.set_dtmf_index(7);
  // Three zeros go in at position 5 and the last three samples fall off the end. Both indices lie
  // behind the insertion point, so they move along: 6 to 9 and 7 to 10.
  sync.InsertZerosAtIndex(3, 5);
  EXPECT_EQ(sync.Size(), 10u);
  EXPECT_EQ(sync.next_index(), 9u);
  EXPECT_EQ(sync.dtmf_index(), 10u);
  sync.set_next_index(6);
  // Two channels of at most 10 samples each, so 20 values are enough however many are requested.
  int16_t out[20];
  EXPECT_EQ(sync.GetNextAudioInterleaved(100, out), 4u);  // only what is there
  EXPECT_EQ(sync.next_index(), 10u);
  EXPECT_EQ(sync.GetNextAudioInterleaved(1, nullptr), 0u);
  // Gives the end timestamp a value other than zero, so the check after the flush can tell that it
  // was cleared.
  sync.IncreaseEndTimestamp(160);
  sync.Flush();
  EXPECT_EQ(sync.end_timestamp(), 0u);
  EXPECT_EQ(sync.next_index(), 10u);
  EXPECT_EQ(sync[0][8], 0);
}

TEST(RandomVectorTest, TableAndSeeds) {
  const int16_t first[] = {2680, 5532, 441, 5520, 16170, -5146, -1024, -8733};
  int lo = 0, hi = 0;
  double mean = 0;
  for (size_t i = 0; i < RandomVector::kRandomTableSize; ++i) {
    if (i < 8) {
      EXPECT_EQ(RandomVector::kRandomTable[i], first[i]);
    }
    lo = std::min<int>(lo, RandomVector::kRandomTable[i]);
    hi = std::max<int>(hi, RandomVector::kRandomTable[i]);
    mean += RandomVector::kRandomTable[i] / 256.0;
  }
  EXPECT_EQ(lo, -22969);
  EXPECT_EQ(hi, 24340);
  EXPECT_NEAR(mean, -660, 20);
  RandomVector rv;
  int16_t out[3];
  rv.Generate(3, out);
  EXPECT_EQ(out[0], RandomVector::kRandomTable[10]);  // 778 mod 256
  EXPECT_EQ(out[2], RandomVector::kRandomTable[12]);
  // The increment wraps at the table size: 1 + 255 = 256 becomes 0. The generator then stays on
  // one entry, so all outputs are equal until the reset.
  rv.IncreaseSeedIncrement(255);
  EXPECT_EQ(rv.seed_increment(), 0);
  rv.Generate(3, out);
  EXPECT_EQ(out[0], out[2]);
  rv.Reset();
  rv.Generate(1, out);
  EXPECT_EQ(out[0], RandomVector::kRandomTable[10]);
}

// Wraps a comfort noise decoder instance as an AudioDecoder. The base class's state_ holds the
// instance, so each use casts it back, and the destructor frees what the constructor created.
// Decode refuses every payload.
class CngDecoder : public AudioDecoder {
 public:
  CngDecoder() : AudioDecoder(kDecoderCNGnb) {
    CNG_dec_inst* inst = nullptr;
    KovraRtcCng_CreateDec(&inst);
    state_ = inst;
  }
  ~CngDecoder() override { KovraRtcCng_FreeDec(static_cast<CNG_dec_inst*>(state_)); }
  int Decode(const uint8_t*, size_t, int16_t*, SpeechType*) override { return -1; }
  int Init() override { return KovraRtcCng_InitDec(static_cast<CNG_dec_inst*>(state_)); }
};

// expand_ is built from the addresses of bgn_, sync_ and random_, so it must stay declared after
// them. Members are then constructed before it uses them and destroyed after it.
class NormalTest : public ::testing::Test {
 protected:
  NormalTest() : bgn_(1), sync_(1, 1000), expand_(&bgn_, &sync_, &random_, 8000, 1) {}
  DecoderDatabase db_;
  BackgroundNoise bgn_;
  SyncBuffer sync_;
  RandomVector random_;
  Expand expand_;
};

TEST_F(NormalTest, PlainPlayoutAndUnmuting) {
  Normal normal(8000, &db_, bgn_, &expand_);
  std::vector<int16_t> in(80, 1000);
  AudioMultiVector out(1);
  // The mute factor is both input and output, one Q14 value per channel, and carries the gain from
  // one block to the next.
  int16_t mute[1] = {16384};
  EXPECT_EQ(normal.Process(in.data(), in.size(), kModeNormal, mute, &out), 80);
  EXPECT_EQ(out[0][79], 1000);
  mute[0] = 8192;
  EXPECT_EQ(normal.Process(in.data(), in.size(), kModeNormal, mute, &out), 80);
  EXPECT_EQ(out[0][0], 500);
  // At 8 kHz the gain climbs 64 per sample. From 8192, or one half, 80 samples bring it to 13312,
  // still short of unity.
  EXPECT_EQ(mute[0], 8192 + 80 * 64);
  // An empty block returns 0 and also clears the output, which still held the previous 80 samples.
  EXPECT_EQ(normal.Process(in.data(), 0, kModeNormal, mute, &out), 0);
  EXPECT_TRUE(out.Empty());
}

TEST_F(NormalTest, AfterExpandQuietSignalIsNotFadedIn) {
  Normal normal(8000, &db_, bgn_, &expand_);
  std::vector<int16_t> in(80, 20);  // energy 400, below the noise energy 2500
  AudioMultiVector out(1);
  int16_t mute[1] = {16384};
  normal.Process(in.data(), in.size(), kModeExpand, mute, &out);
  EXPECT_EQ(mute[0], 16384);
}

// Loud speech after concealment: the energy normalisation count goes
// negative; the fade-in must still come out between 0 and unity.
TEST_F(NormalTest, AfterExpandLoudSignalFadesInWithoutOverflow) {
  for (int fs : {8000, 16000, 32000, 48000}) {
    // The fixture's expander runs at 8 kHz, so each rate gets its own expander and background
    // noise.
    BackgroundNoise bgn(1);
    Expand expand(&bgn, &sync_, &random_, fs, 1);
    Normal normal(fs, &db_, bgn, &expand);
    const size_t n = static_cast<size_t>(fs / 100);
    std::vector<int16_t> in(n);
    for (size_t i = 0; i < n; ++i) in[i] = (i % 2) ? 32000 : -32000;
    AudioMultiVector out(1);
    // Starting fully muted means that the gain found at the end can only come from the energy
    // comparison and the ramp.
    int16_t mute[1] = {0};
    normal.Process(in.data(), in.size(), kModeExpand, mute, &out);
    ASSERT_EQ(out.Size(), n);
    // sqrt(noise / energy) = sqrt(2500 / 1.024e9) in Q14: about 25.
    const int start_gain = std::abs(out[0][n / 2]) * 16384 / 32000;
    EXPECT_GT(start_gain, 0) << fs;
    EXPECT_LT(start_gain, 16384) << fs;
    for (size_t i = 1; i < n; ++i) ASSERT_LE(std::abs(out[0][i]), 32000) << fs << " " << i;
    EXPECT_GT(mute[0], 0) << fs;
  }
}

// After comfort noise the first 8 fs_mult samples fade in from silence; at
// 48 kHz the fraction would pass 32/32 and amplify past 16 bits: it stops at
// unity.
TEST_F(NormalTest, FadeAfterComfortNoiseStaysAtOrBelowUnity) {
  CngDecoder cng;
  ASSERT_EQ(db_.InsertExternal(13, kDecoderCNGnb, 8000, &cng), 0);
  // The decoder has to be registered first and then made active, since the fade takes its noise
  // from the active comfort noise decoder.
  ASSERT_EQ(db_.SetActiveCngDecoder(13), 0);
  for (int fs : {8000, 16000, 32000, 48000}) {
    Normal normal(fs, &db_, bgn_, &expand_);
    const size_t n = static_cast<size_t>(fs / 100);
    const size_t fade = static_cast<size_t>(fs / 1000);  // 8 fs_mult
    std::vector<int16_t> in(n, 30000);
    AudioMultiVector out(1);
    int16_t mute[1] = {0};
    normal.Process(in.data(), in.size(), kModeRfc3389Cng, mute, &out);
    // This path does its own short fade, so the mute factor goes straight from 0 to unity and
    // nothing is left to ramp in the next block.
    EXPECT_EQ(mute[0], 16384);
    EXPECT_LT(out[0][0], 30000) << fs;
    for (size_t i = 1; i < fade; ++i) {
      ASSERT_LE(out[0][i], 30000) << fs << " " << i;
      ASSERT_GE(out[0][i], out[0][i - 1]) << fs << " " << i;
    }
    for (size_t i = fade; i < n; ++i) ASSERT_EQ(out[0][i], 30000) << fs << " " << i;
  }
}

TEST(ComfortNoiseTest, UpdateParametersCodes) {
  DecoderDatabase db;
  ComfortNoise cn(&db);
  // Payload type 13 is not registered yet, so the packet is refused before its contents matter.
  EXPECT_EQ(cn.UpdateParameters(test::MakePacket(13, 1, 0, {40, 1, 2})),
            ComfortNoise::kUnknownPayloadType);
  CngDecoder decoder;
  ASSERT_EQ(db.InsertExternal(13, kDecoderCNGnb, 8000, &decoder), 0);
  EXPECT_EQ(cn.UpdateParameters(test::MakePacket(13, 1, 0, {40, 130, 120, 110})),
            ComfortNoise::kOK);
  // The update itself makes the packet's decoder the active one; no separate call to
  // SetActiveCngDecoder is needed.
  EXPECT_EQ(db.GetActiveCngDecoder(), &decoder);
  EXPECT_EQ(cn.internal_error_code(), 0);
  cn.Reset();
  EXPECT_EQ(cn.internal_error_code(), 0);
}

}  // namespace
}  // namespace KovraRTC
