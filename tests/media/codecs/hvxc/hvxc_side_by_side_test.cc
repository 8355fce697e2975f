// Several HVXC encoders and decoders in one process: interleaved calls and
// calls from different threads give exactly what each gives alone.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "media/codecs/hvxc/hvxc_decoder.h"
#include "media/codecs/hvxc/hvxc_encoder.h"
#include "media/codecs/hvxc_interface.h"
#include "tests/media/codecs/hvxc/hvxc_test_signal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One encoder and decoder pair with its input and everything it has produced. The handles are
// plain pointers freed by Close, and copies of a Stream share them, so after Close only the
// vectors may be used.
struct Stream {
  HVXC_encinst_t* enc = nullptr;
  HVXC_decinst_t* dec = nullptr;
  std::vector<int16_t> input;
  Bytes coded;
  std::vector<int16_t> decoded;
};

// Replaces the handles and the input but leaves coded and decoded alone, so a reopened stream
// appends to its earlier output. The seed also sets the pitch: seed 1 gives 115 Hz, seed 7 gives
// 265 Hz.
void Open(Stream* s, int rate, uint32_t seed, int frames) {
  ASSERT_EQ(KovraRtcHvxc_CreateEncoder(&s->enc), 0);
  ASSERT_EQ(KovraRtcHvxc_EncoderInit(s->enc, rate), 0);
  ASSERT_EQ(KovraRtcHvxc_CreateDecoder(&s->dec), 0);
  ASSERT_EQ(KovraRtcHvxc_DecoderInit(s->dec, rate), 0);
  s->input = hvxc_test::SpeechLike(frames, seed, 90.0f + 25.0f * seed);
}

// Codes and decodes frame f. Both ends carry state over, so a run matches another only if it steps
// through the same frames in the same order.
void Step(Stream* s, int f) {
  uint8_t out[10];
  int16_t n = KovraRtcHvxc_Encode(s->enc, &s->input[160 * f], 160, 7680, out);
  ASSERT_GT(n, 0);
  s->coded.insert(s->coded.end(), out, out + n);
  int16_t pcm[kHvxcMaxDecodedSamples];
  int16_t type;
  int16_t m = KovraRtcHvxc_Decode(s->dec, out, n, pcm, &type);
  ASSERT_EQ(m, 160);
  s->decoded.insert(s->decoded.end(), pcm, pcm + m);
}

void Close(Stream* s) {
  KovraRtcHvxc_FreeEncoder(s->enc);
  KovraRtcHvxc_FreeDecoder(s->dec);
}

// Gives the reference output of a stream that runs from start to end with no other stream open in
// between.
Stream Alone(int rate, uint32_t seed, int frames) {
  Stream s;
  Open(&s, rate, seed, frames);
  for (int f = 0; f < frames; f++) Step(&s, f);
  Close(&s);
  return s;
}

constexpr int kFrames = 60;

TEST(HvxcSideBySide, InterleavedStreamsMatchTheirSoloRuns) {
  // Two 2000 bit/s streams of different speech, and a 4000 bit/s one.
  Stream soloA = Alone(2000, 1, kFrames);
  Stream soloB = Alone(2000, 2, kFrames);
  Stream soloC = Alone(4000, 3, kFrames);
  Stream a, b, c;
  Open(&a, 2000, 1, kFrames);
  Open(&b, 2000, 2, kFrames);
  Open(&c, 4000, 3, kFrames);
  for (int f = 0; f < kFrames; f++) {
    // The streams take turns within each frame, so any state shared between instances would change
    // the bytes of at least one.
    Step(&a, f);
    Step(&c, f);
    Step(&b, f);
  }
  Close(&a);
  Close(&b);
  Close(&c);
  EXPECT_EQ(a.coded, soloA.coded);
  EXPECT_EQ(b.coded, soloB.coded);
  EXPECT_EQ(c.coded, soloC.coded);
  EXPECT_EQ(a.decoded, soloA.decoded);
  EXPECT_EQ(b.decoded, soloB.decoded);
  EXPECT_EQ(c.decoded, soloC.decoded);
  // Shows that the inputs really differ. Equal outputs would let mixed-up streams pass the checks
  // above.
  EXPECT_NE(a.coded, b.coded);
  EXPECT_EQ(c.coded.size(), 10u * kFrames);
  EXPECT_EQ(a.coded.size(), 5u * kFrames);
}

TEST(HvxcSideBySide, StreamsOnTwoThreadsMatchTheirSoloRuns) {
  Stream soloA = Alone(2000, 4, kFrames);
  Stream soloB = Alone(4000, 5, kFrames);
  // Repeating the run gives a data race more chances to show.
  for (int round = 0; round < 3; round++) {
    Stream a, b;
    // Creation, initialisation and freeing also run inside the threads, so these overlap as well
    // as the coding. Each thread touches only its own Stream.
    std::thread ta([&] {
      Open(&a, 2000, 4, kFrames);
      for (int f = 0; f < kFrames; f++) Step(&a, f);
      Close(&a);
    });
    std::thread tb([&] {
      Open(&b, 4000, 5, kFrames);
      for (int f = 0; f < kFrames; f++) Step(&b, f);
      Close(&b);
    });
    // Both threads must have finished before their vectors are read here.
    ta.join();
    tb.join();
    EXPECT_EQ(a.coded, soloA.coded);
    EXPECT_EQ(b.coded, soloB.coded);
    EXPECT_EQ(a.decoded, soloA.decoded);
    EXPECT_EQ(b.decoded, soloB.decoded);
  }
}

TEST(HvxcSideBySide, FreeingOneStreamLeavesTheOtherIntact) {
  Stream solo = Alone(4000, 6, kFrames);
  Stream a, other;
  Open(&a, 4000, 6, kFrames);
  Open(&other, 2000, 7, kFrames);
  for (int f = 0; f < kFrames; f++) {
    Step(&a, f);
    if (f < 10) Step(&other, f);
    if (f == 10) Close(&other);
    if (f == 20) {
      // A new pair created mid-stream starts from its own fresh state.
      Open(&other, 2000, 7, kFrames);
    }
    // The reopened stream starts again at its first input frame: f = 21 codes frame 0 and f = 29
    // codes frame 8.
    if (f > 20 && f < 30) Step(&other, f - 21);
  }
  Close(&a);
  // Frees the second pair only, as the first was freed at f = 10.
  Close(&other);
  EXPECT_EQ(a.coded, solo.coded);
  EXPECT_EQ(a.decoded, solo.decoded);
}

}  // namespace
