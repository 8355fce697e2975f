// Decoder behaviour on good and damaged frames: the uncoded top of the
// spectrum, the frame-error tests and concealment, and a reader that never
// leaves the frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "media/codecs/g7221c/g7221c.h"
#include "media/codecs/g7221c/g7221c_tables.h"

namespace {

constexpr int16_t kFrame = g7221c::kFrameSize14k;
constexpr int16_t kRegions = g7221c::kNumRegions14k;

// Frames of a 14 kHz-wide test signal coded at the given rate.
std::vector<std::vector<int16_t>> CodedFrames(int rate, int count) {
  int16_t bits = static_cast<int16_t>(rate / 50);
  std::vector<int16_t> history(kFrame, 0), coefs(kFrame), in(kFrame);
  std::vector<std::vector<int16_t>> frames;
  uint32_t noise = 12345;
  for (int f = 0; f < count; f++) {
    for (int i = 0; i < kFrame; i++) {
      double t = (f * kFrame + i) / 32000.0;
      noise = noise * 1103515245u + 12345u;
      in[i] = static_cast<int16_t>(5000 * std::sin(2 * M_PI * 440 * t) +
                                   2000 * std::sin(2 * M_PI * 9000 * t) +
                                   static_cast<int>((noise >> 16) % 2001) - 1000);
    }
    int16_t mag_shift = g7221c::samples_to_rmlt_coefs(in.data(), history.data(), coefs.data(), kFrame);
    std::vector<int16_t> words(bits / 16);
    g7221c::encoder(bits, kRegions, coefs.data(), mag_shift, words.data());
    frames.push_back(words);
  }
  return frames;
}

struct DecoderState {
  g7221c::Rand_Obj rand_obj;
  std::vector<int16_t> old_coefs = std::vector<int16_t>(kFrame, 0);
  std::vector<int16_t> overlap = std::vector<int16_t>(kFrame / 2, 0);
  int16_t mag_shift = 0;
  int16_t old_mag_shift = 0;
  DecoderState() { g7221c::init_rand_obj(&rand_obj); }

  // Decodes one frame; returns the error-test result.
  int16_t Decode(const std::vector<int16_t>& words, int bits, std::vector<int16_t>* coefs,
                 std::vector<int16_t>* pcm = nullptr) {
    g7221c::Bit_Obj bit_obj;
    g7221c::init_bit_obj(&bit_obj, words.data(), static_cast<int16_t>(bits));
    coefs->assign(kFrame, 0x5555);
    int16_t status = g7221c::decoder_with_status(&bit_obj, &rand_obj, kRegions, coefs->data(),
                                                 &mag_shift, &old_mag_shift, old_coefs.data(), 0);
    if (pcm) {
      pcm->resize(kFrame);
      g7221c::rmlt_coefs_to_samples(coefs->data(), overlap.data(), pcm->data(), kFrame, mag_shift);
    }
    return status;
  }
};

// Bits of the frame left over after the coded regions, found by decoding
// the frame with ever more trailing bits cleared.
int TrailingPaddingBits(const std::vector<int16_t>& words, int bits) {
  int n = 0;
  while (n < bits) {
    int bit = bits - 1 - n;
    if (((words[bit / 16] >> (15 - bit % 16)) & 1) == 0) break;
    n++;
  }
  return n;
}

TEST(G7221cDecoderTest, UncodedTopCoefficientsAreZeroInEveryFrameGoodOrBad) {
  for (int rate : {24000, 32000, 48000}) {
    SCOPED_TRACE(rate);
    auto frames = CodedFrames(rate, 6);
    DecoderState d;
    std::vector<int16_t> coefs;
    for (size_t f = 0; f < frames.size(); f++) {
      std::vector<int16_t> words = frames[f];
      if (f == 3) words.assign(words.size(), 0);  // a damaged frame
      d.Decode(words, rate / 50, &coefs);
      for (int i = 560; i < kFrame; i++) ASSERT_EQ(0, coefs[i]) << "frame " << f << " coef " << i;
    }
  }
}

TEST(G7221cDecoderTest, GoodFramesPassEveryErrorTest) {
  for (int rate : {24000, 32000, 48000}) {
    auto frames = CodedFrames(rate, 8);
    DecoderState d;
    std::vector<int16_t> coefs;
    for (const auto& words : frames) EXPECT_EQ(0, d.Decode(words, rate / 50, &coefs)) << rate;
  }
}

// A cleared padding bit is error 1: the frame is replaced by the previous
// frame's coefficients; a second such frame gives zero coefficients, so its
// output is only the overlap of the frame before.
TEST(G7221cDecoderTest, ClearedPaddingBitConcealsThenSilences) {
  const int rate = 24000;
  const int bits = rate / 50;
  // A quiet passage leaves padding at the end of the frame.
  std::vector<int16_t> history(kFrame, 0), coefs_in(kFrame), in(kFrame, 0), words(bits / 16);
  for (int i = 0; i < kFrame; i++) in[i] = static_cast<int16_t>(40 * std::sin(i * 0.05));
  int16_t mag_shift = g7221c::samples_to_rmlt_coefs(in.data(), history.data(), coefs_in.data(), kFrame);
  g7221c::encoder(bits, kRegions, coefs_in.data(), mag_shift, words.data());
  int padding = TrailingPaddingBits(words, bits);

  auto frames = CodedFrames(rate, 2);
  DecoderState d;
  std::vector<int16_t> first, coefs, pcm_before, pcm;
  ASSERT_EQ(0, d.Decode(frames[0], bits, &first));
  ASSERT_EQ(0, d.Decode(frames[1], bits, &first, &pcm_before));
  if (padding == 0) GTEST_SKIP() << "no padding in the quiet frame";

  std::vector<int16_t> bad = words;
  int last = bits - 1;
  bad[last / 16] = static_cast<int16_t>(bad[last / 16] & ~(1 << (15 - last % 16)));
  EXPECT_EQ(1, d.Decode(bad, bits, &coefs) & 1);
  for (int i = 0; i < 560; i++) ASSERT_EQ(first[i], coefs[i]) << i;

  // Second bad frame in a row: silence plus the overlap of the frame before.
  std::vector<int16_t> overlap_before = d.overlap;
  int16_t mag_before = d.old_mag_shift;
  EXPECT_EQ(0, mag_before);
  EXPECT_NE(0, d.Decode(bad, bits, &coefs, &pcm));
  for (int i = 0; i < kFrame; i++) ASSERT_EQ(0, coefs[i]) << i;
  // With zero coefficients the new half is zero and the output is the
  // windowed overlap alone.
  std::vector<int16_t> zero(kFrame, 0), only_overlap(kFrame);
  g7221c::rmlt_coefs_to_samples(zero.data(), overlap_before.data(), only_overlap.data(), kFrame, 0);
  EXPECT_EQ(only_overlap, pcm);
  // And the frame after that is silent.
  EXPECT_NE(0, d.Decode(bad, bits, &coefs, &pcm));
  for (int16_t s : pcm) ASSERT_EQ(0, s);
}

// Writes bits most significant first into 16-bit words.
void PutBits(std::vector<int16_t>* words, int* pos, uint32_t value, int count) {
  for (int i = count - 1; i >= 0; i--, (*pos)++) {
    int16_t& w = (*words)[*pos / 16];
    if ((value >> i) & 1) w = static_cast<int16_t>(w | (1 << (15 - *pos % 16)));
    else w = static_cast<int16_t>(w & ~(1 << (15 - *pos % 16)));
  }
}

// A power index that leaves the valid range is error 4 and concealed with
// the previous frame, before any table is read with it.
TEST(G7221cDecoderTest, OutOfRangePowerIndexIsConcealed) {
  const int rate = 48000, bits = rate / 50;
  auto frames = CodedFrames(rate, 2);
  DecoderState d;
  std::vector<int16_t> previous, coefs;
  ASSERT_EQ(0, d.Decode(frames[0], bits, &previous));
  // Region 0 at index 31 (24, the top), then region 1 eleven steps higher;
  // the rest of the frame is padding.
  std::vector<int16_t> words(bits / 16, -1);
  int pos = 0;
  PutBits(&words, &pos, 31, 5);
  PutBits(&words, &pos, g7221c::kG7221cRegionPowerDiffCodes[1][23],
          g7221c::kG7221cRegionPowerDiffBits[1][23]);
  EXPECT_EQ(4, d.Decode(words, bits, &coefs));
  for (int i = 0; i < 560; i++) ASSERT_EQ(previous[i], coefs[i]) << i;
  // Far out of range in the other direction (every difference -12).
  words.assign(bits / 16, -1);
  pos = 0;
  PutBits(&words, &pos, 1, 5);
  for (int r = 1; r < kRegions; r++)
    PutBits(&words, &pos, g7221c::kG7221cRegionPowerDiffCodes[r][0],
            g7221c::kG7221cRegionPowerDiffBits[r][0]);
  EXPECT_EQ(4, d.Decode(words, bits, &coefs));
  for (int i = 0; i < kFrame; i++) ASSERT_EQ(0, coefs[i]) << i;  // second bad frame
}

// A frame that claims more bits than its words hold: the reader yields
// padding past the last word and never moves beyond it.
TEST(G7221cDecoderTest, ReaderNeverLeavesTheFrame) {
  const int rate = 24000, bits = rate / 50;
  std::vector<int16_t> storage = CodedFrames(rate, 1)[0];
  g7221c::Bit_Obj bit_obj;
  g7221c::init_bit_obj(&bit_obj, storage.data(), static_cast<int16_t>(bits));
  bit_obj.number_of_bits_left = 4 * bits;  // more than the 30 words hold
  g7221c::Rand_Obj rand_obj;
  g7221c::init_rand_obj(&rand_obj);
  std::vector<int16_t> coefs(kFrame), old_coefs(kFrame, 0);
  int16_t mag = 0, old_mag = 0;
  g7221c::decoder_with_status(&bit_obj, &rand_obj, kRegions, coefs.data(), &mag, &old_mag,
                              old_coefs.data(), 0);
  EXPECT_EQ(storage.data() + storage.size(), bit_obj.code_word_ptr);
  EXPECT_EQ(0, bit_obj.code_words_left);
  EXPECT_LE(bit_obj.number_of_bits_left, 0);
  for (int i = 560; i < kFrame; i++) ASSERT_EQ(0, coefs[i]);
}

// Random frames: no crash, always a full frame, top coefficients zero.
TEST(G7221cDecoderTest, RandomFramesDecodeSafely) {
  for (int rate : {24000, 32000, 48000}) {
    const int bits = rate / 50;
    DecoderState d;
    std::vector<int16_t> words(bits / 16), coefs, pcm;
    uint32_t seed = 7u + rate;
    for (int f = 0; f < 400; f++) {
      for (auto& w : words) {
        seed = seed * 1664525u + 1013904223u;
        w = static_cast<int16_t>(seed >> 16);
      }
      d.Decode(words, bits, &coefs, &pcm);
      ASSERT_EQ(static_cast<size_t>(kFrame), pcm.size());
      for (int i = 560; i < kFrame; i++) ASSERT_EQ(0, coefs[i]);
    }
  }
}

}  // namespace
