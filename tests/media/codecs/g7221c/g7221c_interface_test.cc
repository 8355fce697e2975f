// The uniform G.722.1 Annex C functions: framing, sizes, the 14-bit output,
// refused input and instance independence.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "media/codecs/g7221c/g7221c_interface.h"
#include "tests/media/codecs/codec_test_util.h"

namespace {

// Sum of two sines sampled at 32 kHz. The peak is at most 7000 + 3000 = 10000, so the cast to
// int16_t cannot overflow. Phase starts at zero on every call, so a shorter signal is a prefix of
// a longer one with the same frequencies.
std::vector<int16_t> Signal(size_t n, double f1 = 700, double f2 = 5200) {
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; i++) {
    double t = i / 32000.0;
    x[i] = static_cast<int16_t>(7000 * std::sin(2 * M_PI * f1 * t) + 3000 * std::sin(2 * M_PI * f2 * t));
  }
  return x;
}

// Owns one encoder and one decoder set to the same rate. The destructor frees both, so an object
// must not be copied: the copy would free the same instances again.
struct Codec {
  G7221CEncInst* enc = nullptr;
  G7221CDecInst* dec = nullptr;
  // The checks here are EXPECT because gtest's fatal ASSERT macros return from the function and
  // cannot be used in a constructor.
  explicit Codec(int rate) {
    EXPECT_EQ(0, KovraRtcG7221C_CreateEncoder(&enc));
    EXPECT_EQ(0, KovraRtcG7221C_EncoderInit(enc, rate));
    EXPECT_EQ(0, KovraRtcG7221C_CreateDecoder(&dec));
    // Successful decoder init returns the frame length in 16-bit words, not 0. A frame is 20 ms,
    // so rate / 50 bits / 16 = rate / 800, for example 48000 gives 60.
    EXPECT_EQ(rate / 800, KovraRtcG7221C_DecoderInit(dec, rate));
  }
  ~Codec() {
    EXPECT_EQ(0, KovraRtcG7221C_FreeEncoder(enc));
    EXPECT_EQ(0, KovraRtcG7221C_FreeDecoder(dec));
  }
};

TEST(G7221cInterfaceTest, TwoTenMillisecondBlocksMakeOneFrameOfTheRatesSize) {
  const struct {
    int rate;
    int bytes;
  } cases[] = {{24000, 60}, {32000, 80}, {48000, 120}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    Codec codec(c.rate);
    // 60 words hold the largest frame, 120 bytes at 48000 bit/s. The 0x1234 fill lets the test see
    // whether the first half-frame call touched the output.
    std::vector<int16_t> in = Signal(640), words(60, 0x1234), out(640);
    EXPECT_EQ(0, KovraRtcG7221C_Encode(codec.enc, in.data(), 320, words.data()));
    EXPECT_EQ(0x1234, words[0]);  // nothing written yet
    // The second 320 samples complete the 640-sample frame. The return value counts bytes: 24000 /
    // 50 / 8 = 60.
    EXPECT_EQ(c.bytes, KovraRtcG7221C_Encode(codec.enc, in.data() + 320, 320, words.data()));
    // The decoder takes its length in 16-bit words while the encoder reports bytes, hence the
    // division by two. The result is a count of samples.
    EXPECT_EQ(640, KovraRtcG7221C_Decode(codec.dec, words.data(), c.bytes / 2, out.data()));
    // A 14-bit sample kept in the top of a 16-bit word has its two lowest bits clear.
    for (int16_t s : out) ASSERT_EQ(0, s & 3);
  }
}

// One second of signal: 50 frames, 6000 bytes at 48000 bit/s, decoded back
// one frame late and close to the input.
TEST(G7221cInterfaceTest, OneSecondRoundTrip) {
  Codec codec(48000);
  std::vector<int16_t> in = Signal(32000), out;
  std::vector<int16_t> words(60), pcm(640);
  int frames = 0, bytes = 0;
  // 32000 samples make 100 blocks of 320, and two blocks make a frame, so 50 frames of 120 bytes
  // are expected.
  for (size_t off = 0; off < in.size(); off += 320) {
    int n = KovraRtcG7221C_Encode(codec.enc, in.data() + off, 320, words.data());
    ASSERT_GE(n, 0);
    // Zero means the encoder is holding the first half of a frame, so there is nothing to decode
    // yet.
    if (n == 0) continue;
    frames++;
    bytes += n;
    ASSERT_EQ(640, KovraRtcG7221C_Decode(codec.dec, words.data(), 60, pcm.data()));
    out.insert(out.end(), pcm.begin(), pcm.end());
  }
  EXPECT_EQ(50, frames);
  EXPECT_EQ(6000, bytes);
  ASSERT_EQ(in.size(), out.size());
  // Lines the two up for the one-frame delay: ref[i] is in[i] and got[i] is out[i + 640]. Dropping
  // 640 samples from opposite ends leaves 31360 in each.
  std::vector<int16_t> ref(in.begin(), in.end() - 640), got(out.begin() + 640, out.end());
  EXPECT_GT(codec_test::SnrDb(ref, got, 0, ref.size()), 15.0);
}

// An odd number of 10 ms blocks leaves the last 10 ms pending: nothing is
// written for it.
TEST(G7221cInterfaceTest, AnOddNumberOfBlocksLeavesTheLastUnwritten) {
  Codec codec(32000);
  std::vector<int16_t> in = Signal(320 * 5), words(40);
  int bytes = 0;
  // The calls return 0, 80, 0, 80, 0. A refused block would add -1 and also break the total.
  for (int b = 0; b < 5; b++) bytes += KovraRtcG7221C_Encode(codec.enc, in.data() + 320 * b, 320, words.data());
  EXPECT_EQ(2 * 80, bytes);
}

// A block larger than the room left in the frame is refused whole and the
// pending samples are kept.
TEST(G7221cInterfaceTest, BlockLargerThanTheRoomLeftIsRefused) {
  Codec codec(48000);
  Codec reference(48000);
  std::vector<int16_t> in = Signal(640), words(60), ref_words(60);
  // One sample more than a whole frame is refused even when nothing is pending.
  EXPECT_EQ(-1, KovraRtcG7221C_Encode(codec.enc, in.data(), 641, words.data()));
  EXPECT_EQ(0, KovraRtcG7221C_Encode(codec.enc, in.data(), 400, words.data()));
  // 400 samples are pending, so there is room for 240. 241 is refused, and the exact fit of 240
  // below completes the frame.
  EXPECT_EQ(-1, KovraRtcG7221C_Encode(codec.enc, in.data() + 400, 241, words.data()));
  EXPECT_EQ(-1, KovraRtcG7221C_Encode(codec.enc, in.data() + 400, -1, words.data()));
  EXPECT_EQ(120, KovraRtcG7221C_Encode(codec.enc, in.data() + 400, 240, words.data()));
  // The same frame as one that never saw the refused blocks.
  EXPECT_EQ(120, KovraRtcG7221C_Encode(reference.enc, in.data(), 640, ref_words.data()));
  EXPECT_EQ(ref_words, words);
}

TEST(G7221cInterfaceTest, BadArgumentsAreRefused) {
  std::vector<int16_t> samples(640, 0), words(60, 0);
  EXPECT_EQ(-1, KovraRtcG7221C_CreateEncoder(nullptr));
  EXPECT_EQ(-1, KovraRtcG7221C_CreateDecoder(nullptr));
  EXPECT_EQ(-1, KovraRtcG7221C_EncoderInit(nullptr, 48000));
  // Decoder init reports failure as -3, unlike the -1 of the other functions tested here.
  EXPECT_EQ(-3, KovraRtcG7221C_DecoderInit(nullptr, 48000));
  EXPECT_EQ(-1, KovraRtcG7221C_Encode(nullptr, samples.data(), 320, words.data()));
  EXPECT_EQ(-1, KovraRtcG7221C_Decode(nullptr, words.data(), 60, samples.data()));

  G7221CEncInst* enc = nullptr;
  G7221CDecInst* dec = nullptr;
  // ASSERT, because the rest of the test needs real instances.
  ASSERT_EQ(0, KovraRtcG7221C_CreateEncoder(&enc));
  ASSERT_EQ(0, KovraRtcG7221C_CreateDecoder(&dec));
  // Not initialised yet.
  EXPECT_EQ(-1, KovraRtcG7221C_Encode(enc, samples.data(), 320, words.data()));
  EXPECT_EQ(-1, KovraRtcG7221C_Decode(dec, words.data(), 60, samples.data()));
  // 16000, 40000 and 64000 would also divide into whole words, so a divisibility check alone would
  // not be enough to refuse them.
  for (int rate : {0, 16000, 40000, 64000, -48000}) {
    EXPECT_EQ(-1, KovraRtcG7221C_EncoderInit(enc, rate)) << rate;
    EXPECT_EQ(-3, KovraRtcG7221C_DecoderInit(dec, rate)) << rate;
  }
  // Init with a valid rate succeeds on the instance that has just refused five others, and fixes
  // the frame at 30 words.
  ASSERT_EQ(30, KovraRtcG7221C_DecoderInit(dec, 24000));
  // Only whole frames of the initialised size.
  EXPECT_EQ(-1, KovraRtcG7221C_Decode(dec, words.data(), 29, samples.data()));
  // 60 words is a valid frame at 48000 bit/s, but this instance was set to 24000.
  EXPECT_EQ(-1, KovraRtcG7221C_Decode(dec, words.data(), 60, samples.data()));
  EXPECT_EQ(-1, KovraRtcG7221C_Decode(dec, nullptr, 30, samples.data()));
  EXPECT_EQ(0, KovraRtcG7221C_FreeEncoder(enc));
  EXPECT_EQ(0, KovraRtcG7221C_FreeDecoder(dec));
  // Freeing null is accepted and returns 0, unlike the null arguments above.
  EXPECT_EQ(0, KovraRtcG7221C_FreeEncoder(nullptr));
  EXPECT_EQ(0, KovraRtcG7221C_FreeDecoder(nullptr));
}

// Instances share nothing: the same input coded on two threads at once
// gives the same frames as coding it alone.
TEST(G7221cInterfaceTest, InstancesOnSeparateThreadsAreIndependent) {
  std::vector<int16_t> in = Signal(32000);
  // Each run builds its own codec and buffers. The input is shared by reference but only read, so
  // no lock is needed.
  auto run = [&in](std::vector<int16_t>* stream, std::vector<int16_t>* pcm) {
    Codec codec(32000);
    std::vector<int16_t> words(40), out(640);
    for (size_t off = 0; off < in.size(); off += 320) {
      // 32000 / 50 / 8 = 80 bytes marks a finished frame. The call for the first half returns 0
      // and is skipped.
      if (KovraRtcG7221C_Encode(codec.enc, in.data() + off, 320, words.data()) == 80) {
        stream->insert(stream->end(), words.begin(), words.end());
        KovraRtcG7221C_Decode(codec.dec, words.data(), 40, out.data());
        pcm->insert(pcm->end(), out.begin(), out.end());
      }
    }
  };
  std::vector<int16_t> alone_s, alone_p, a_s, a_p, b_s, b_p;
  run(&alone_s, &alone_p);
  std::thread ta(run, &a_s, &a_p), tb(run, &b_s, &b_p);
  // Both threads must be joined before the comparisons, since they write to the vectors and read
  // the input owned by this function.
  ta.join();
  tb.join();
  EXPECT_EQ(alone_s, a_s);
  EXPECT_EQ(alone_s, b_s);
  EXPECT_EQ(alone_p, a_p);
  EXPECT_EQ(alone_p, b_p);
}

}  // namespace
