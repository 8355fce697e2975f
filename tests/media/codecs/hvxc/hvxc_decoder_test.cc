// HVXC decoder: reading frames by configuration, the frame clock and speed
// factor, the pitch factor, muting, concealment under the loss simulation,
// output limits and refused input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "media/codecs/hvxc/hvxc_bitstream.h"
#include "media/codecs/hvxc/hvxc_decoder.h"
#include "media/codecs/hvxc/hvxc_decoder_state.h"
#include "media/codecs/hvxc/hvxc_encoder.h"
#include "media/codecs/hvxc_interface.h"
#include "tests/fakes/recording_log_bridge.h"
#include "tests/media/codecs/hvxc/hvxc_test_signal.h"

namespace {

// Lets a test leave early, through an ASSERT for instance, without leaking the handle.
struct DecoderDeleter {
  void operator()(DecHvxcHandle* h) const { DecHvxcFree(h); }
};
using Decoder = std::unique_ptr<DecHvxcHandle, DecoderDeleter>;

// The header fixes how many bits a frame occupies, while bitRate selects how much of it is
// decoded; the two may differ. The result is null if opening or Init fails, and an opened handle
// is then freed on return.
Decoder MakeDecoder(float bitRate, unsigned char header, int lossRate = 0) {
  Decoder d(DecHvxcOpen());
  HvxcDecoderConfig c{};
  c.sampleRate = 8000;
  c.bitRate = bitRate;
  c.lossRate = lossRate;
  // Must be 1, as Init refuses delay mode 0.
  c.delayMode = 1;
  if (!d || DecHvxcInit(&c, d.get(), header) != 0) return nullptr;
  return d;
}

// Frames of the speech-like signal at a rate (10 bytes each; 5 used at
// 2000 bit/s).
std::vector<std::vector<unsigned char>> EncodeFrames(int rate, int frames, uint32_t seed) {
  std::vector<int16_t> sig = hvxc_test::SpeechLike(frames, seed);
  EncHvxcHandle* e = EncHvxcOpen();
  EncHvxcConfig c{};
  c.sampleRate = 8000;
  c.bitRate = rate;
  unsigned char h = 0;
  // Init also reports a header byte. It is not passed on, so a test has to give MakeDecoder a
  // header that suits the rate encoded here.
  EXPECT_EQ(EncHvxcInit(&c, e, &h), 0);
  std::vector<std::vector<unsigned char>> out;
  for (int f = 0; f < frames; f++) {
    std::vector<unsigned char> b(10, 0);
    int n = 0;
    EXPECT_EQ(EncHvxcFrame(e, &sig[160 * f], b.data(), &n), 0);
    // Keeps just the bytes the encoder reports, so the vector's size can serve as the payload
    // length in DecodeAll.
    b.resize(static_cast<size_t>(n));
    out.push_back(b);
  }
  EncHvxcFree(e);
  return out;
}

// Holds all samples joined together, plus one entry per call for the samples produced and the bits
// consumed.
struct Decoded {
  std::vector<int16_t> pcm;
  std::vector<int> perCall;
  std::vector<int> usedBits;
};

Decoded DecodeAll(DecHvxcHandle* d, const std::vector<std::vector<unsigned char>>& frames,
                  float speed = 1.0f, float pitch = 1.0f, int length = -1) {
  Decoded r;
  // Sized for the slowest speed, where one frame yields several blocks of 160 samples.
  int16_t out[kHvxcMaxDecodedSamples];
  for (const auto& f : frames) {
    int used = 0, n = 0;
    // A negative length means each frame's own size; any other value is passed for every frame
    // instead.
    int len = length < 0 ? static_cast<int>(f.size()) : length;
    EXPECT_EQ(DecHvxcFrame(d, f.data(), len, out, &used, &n, speed, pitch), 0);
    r.pcm.insert(r.pcm.end(), out, out + n);
    r.perCall.push_back(n);
    r.usedBits.push_back(used);
  }
  return r;
}

// A frame lasts 160 samples at 8 kHz, or 20 ms, so 4000 bit/s makes 80 bits. The base-only decoder
// must also report 80, since it has to step over the layer it does not use.
TEST(HvxcDecoder, FourKilobitHeaderReadsEightyBits) {
  auto frames = EncodeFrames(4000, 20, 1);
  Decoder full = MakeDecoder(4000.0f, 0x20);
  Decoder base = MakeDecoder(2000.0f, 0x20);
  ASSERT_TRUE(full && base);
  Decoded a = DecodeAll(full.get(), frames);
  EXPECT_EQ(DecHvxcLastDecodeMode(full.get()), 1);
  Decoded b = DecodeAll(base.get(), frames);
  EXPECT_EQ(DecHvxcLastDecodeMode(base.get()), 0);
  for (size_t i = 0; i < frames.size(); i++) {
    EXPECT_EQ(a.usedBits[i], 80);
    EXPECT_EQ(b.usedBits[i], 80);
    EXPECT_EQ(a.perCall[i], 160);
  }
  // The base layer alone decodes as a 2000 bit/s decoder fed the first five
  // bytes does.
  Decoder two = MakeDecoder(2000.0f, 0x00);
  // Five bytes are the 40 bits of the base layer, which come first in the frame.
  std::vector<std::vector<unsigned char>> firstFive;
  for (const auto& f : frames) firstFive.emplace_back(f.begin(), f.begin() + 5);
  Decoded c = DecodeAll(two.get(), firstFive);
  EXPECT_EQ(b.pcm, c.pcm);
  // Guards against a decoder that reads the upper layer but lets it have no effect.
  EXPECT_NE(a.pcm, b.pcm);
}

TEST(HvxcDecoder, RateModeTwoReadsSeventyFourBits) {
  auto frames = EncodeFrames(3700, 10, 9);
  Decoder d = MakeDecoder(3700.0f, 0x40);
  ASSERT_TRUE(d);
  Decoded r = DecodeAll(d.get(), frames);
  EXPECT_EQ(DecHvxcLastDecodeMode(d.get()), 2);
  for (size_t i = 0; i < frames.size(); i++) {
    EXPECT_EQ(frames[i].size(), 10u);
    // 3700 bit/s over 20 ms is 74 bits. They travel in 10 bytes, so the last 6 bits are not
    // counted as used.
    EXPECT_EQ(r.usedBits[i], 74);
    EXPECT_EQ(r.perCall[i], 160);
  }
}

TEST(HvxcDecoder, TwoKilobitHeaderIgnoresTrailingBytes) {
  auto frames = EncodeFrames(4000, 20, 2);
  // Every bit after the fifth byte is inverted, so a decoder that looked at any of them would be
  // likely to give different samples.
  auto changed = frames;
  for (auto& f : changed)
    for (size_t i = 5; i < f.size(); i++) f[i] = static_cast<unsigned char>(~f[i]);
  Decoder a = MakeDecoder(2000.0f, 0x00);
  Decoder b = MakeDecoder(2000.0f, 0x00);
  Decoded ra = DecodeAll(a.get(), frames);
  Decoded rb = DecodeAll(b.get(), changed);
  EXPECT_EQ(ra.pcm, rb.pcm);
  for (int u : ra.usedBits) EXPECT_EQ(u, 40);
}

TEST(HvxcDecoder, SpeedFactorSetsTheFrameClock) {
  auto frames = EncodeFrames(2000, 30, 3);
  {
    Decoder d = MakeDecoder(2000.0f, 0x00);
    Decoded r = DecodeAll(d.get(), frames, 2.0f);
    // At double speed two frames share one block: the calls give 160, 0, 160, 0 and so on, and a
    // call without samples still succeeds.
    for (size_t i = 0; i < r.perCall.size(); i++) EXPECT_EQ(r.perCall[i], i % 2 ? 0 : 160) << i;
  }
  {
    Decoder d = MakeDecoder(2000.0f, 0x00);
    Decoded r = DecodeAll(d.get(), frames, 0.5f);
    // The first call gives one block only; from the second on, half speed gives two blocks per
    // frame.
    EXPECT_EQ(r.perCall[0], 160);
    for (size_t i = 1; i < r.perCall.size(); i++) EXPECT_EQ(r.perCall[i], 320) << i;
  }
  {
    Decoder d = MakeDecoder(2000.0f, 0x00);
    Decoded r = DecodeAll(d.get(), frames, 0.2f);
    // Speed 0.2 stretches a frame to five blocks, 800 samples, on average. A call may fall one
    // block short, hence the lower bound of 640.
    for (size_t i = 1; i < r.perCall.size(); i++) {
      EXPECT_GE(r.perCall[i], 640) << i;
      EXPECT_LE(r.perCall[i], kHvxcMaxDecodedSamples) << i;
    }
  }
}

// A call of several days: the frame clock is kept relative to the frames
// received, so it still yields one block per frame (a single-precision
// absolute position stops advancing after 2^24 frames, about 93 hours).
TEST(HvxcDecoder, FrameClockHoldsInALongCall) {
  auto frames = EncodeFrames(2000, 12, 8);
  Decoder d = MakeDecoder(2000.0f, 0x00);
  // Sets the counter directly instead of decoding for days. 2^26 frames of 20 ms are about 15
  // days, and a single-precision number of that size moves in steps of 8, so adding one frame to
  // it would be lost.
  DecHvxcState(d.get())->framesReceived = (int64_t{1} << 26) + 2;
  Decoded r = DecodeAll(d.get(), frames, 1.0f);
  for (int n : r.perCall) EXPECT_EQ(n, 160);
  Decoded h = DecodeAll(d.get(), frames, 0.5f);
  EXPECT_EQ(h.perCall[0], 160);  // the change of speed takes one frame
  for (size_t i = 1; i < h.perCall.size(); i++) EXPECT_EQ(h.perCall[i], 320);
}

TEST(HvxcDecoder, SpeedBelowTheFloorWarnsAndActsAsTheFloor) {
  kovra::fakes::scoped_log_recorder rec;
  auto frames = EncodeFrames(2000, 10, 4);
  Decoder slow = MakeDecoder(2000.0f, 0x00);
  Decoder floor = MakeDecoder(2000.0f, 0x00);
  Decoded a = DecodeAll(slow.get(), frames, 0.1f);
  // The warning comes once for every frame, not once per decoder.
  EXPECT_EQ(rec->count_containing("DecHvxcFrame: speedFact below 0.200000"), frames.size());
  Decoded b = DecodeAll(floor.get(), frames, 0.2f);
  EXPECT_EQ(a.perCall, b.perCall);
  // 0.1 is raised to the floor and not refused, so both runs must agree sample for sample.
  EXPECT_EQ(a.pcm, b.pcm);
}

// The nine set bits are bits 18 to 26 of the frame: two for the voicing value 3, then seven for
// the index 127.
unsigned char VoicedIndex127[5] = {0, 0, 0x3F, 0xE0, 0};  // VUV 3, pitch index 127

TEST(HvxcDecoder, PitchFactorScalesAndLimitsTheLag) {
  // The lag is divided by the factor and then held between 8 and 147. From 147, factor 2 gives
  // 73.5, factor 0.5 would give 294 and stays at 147, and factor 100 would give 1.47 and is raised
  // to 8.
  struct {
    float factor;
    float lag;
  } cases[] = {{1.0f, 147.0f}, {2.0f, 73.5f}, {0.5f, 147.0f}, {100.0f, 8.0f}};
  for (auto c : cases) {
    Decoder d = MakeDecoder(2000.0f, 0x00);
    int16_t out[kHvxcMaxDecodedSamples];
    int used = 0, n = 0;
    ASSERT_EQ(DecHvxcFrame(d.get(), VoicedIndex127, 5, out, &used, &n, 1.0f, c.factor), 0);
    EXPECT_FLOAT_EQ(DecHvxcLastPitch(d.get()), c.lag) << c.factor;
  }
  // An unvoiced frame carries 148, limited to 147.
  Decoder d = MakeDecoder(2000.0f, 0x00);
  unsigned char uv[5] = {0, 0, 0, 0, 0};
  int16_t out[kHvxcMaxDecodedSamples];
  int used = 0, n = 0;
  ASSERT_EQ(DecHvxcFrame(d.get(), uv, 5, out, &used, &n, 1.0f, 1.0f), 0);
  EXPECT_FLOAT_EQ(DecHvxcLastPitch(d.get()), 147.0f);
}

TEST(HvxcDecoder, RefusedInputGivesNoOutput) {
  kovra::fakes::scoped_log_recorder rec;
  Decoder d2 = MakeDecoder(2000.0f, 0x00);
  Decoder d4 = MakeDecoder(4000.0f, 0x20);
  unsigned char payload[64] = {0};
  int16_t out[kHvxcMaxDecodedSamples];
  // Lengths of 4 and 9 are one byte short of a frame at their rates. Pitch factors must be finite
  // and above zero. Speeds that are not finite or far too high are refused, unlike a speed
  // slightly below the floor, which is only raised.
  struct {
    DecHvxcHandle* d;
    int len;
    float speed, pitch;
  } cases[] = {{d2.get(), 61, 1.0f, 1.0f}, {d2.get(), 4, 1.0f, 1.0f}, {d4.get(), 9, 1.0f, 1.0f},
               {d4.get(), -1, 1.0f, 1.0f}, {d2.get(), 5, 1.0f, 0.0f}, {d2.get(), 5, 1.0f, -2.0f},
               {d2.get(), 5, 1.0f, NAN},   {d2.get(), 5, 1.0f, INFINITY},
               {d2.get(), 5, NAN, 1.0f},   {d2.get(), 5, 1001.0f, 1.0f},
               {d2.get(), 5, -INFINITY, 1.0f}};
  for (auto c : cases) {
    // The marks show what a refusal touches: n must change from 7 to 0, while the sample buffer
    // must keep its 12345.
    for (auto& s : out) s = 12345;
    int used = 7, n = 7;
    EXPECT_EQ(DecHvxcFrame(c.d, payload, c.len, out, &used, &n, c.speed, c.pitch), -1)
        << c.len << " " << c.pitch;
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out[0], 12345);
  }
  // The uniform interface reports the same as -1.
  HVXC_decinst_t* inst = nullptr;
  ASSERT_EQ(KovraRtcHvxc_CreateDecoder(&inst), 0);
  ASSERT_EQ(KovraRtcHvxc_DecoderInit(inst, 2000), 0);
  int16_t type = 5;
  EXPECT_EQ(KovraRtcHvxc_Decode(inst, payload, 61, out, &type), -1);
  EXPECT_EQ(KovraRtcHvxc_Decode(inst, payload, 4, out, &type), -1);
  // A valid frame right after two refusals decodes normally, so refused input does not spoil the
  // instance.
  EXPECT_EQ(KovraRtcHvxc_Decode(inst, payload, 5, out, &type), 160);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(KovraRtcHvxc_FreeDecoder(inst), 0);
  // A decoder that was never initialised.
  Decoder raw(DecHvxcOpen());
  int used = 0, n = 0;
  EXPECT_EQ(DecHvxcFrame(raw.get(), payload, 5, out, &used, &n, 1.0f, 1.0f), -1);
  EXPECT_GE(rec->count_containing("does not hold one frame"), 4u);
}

TEST(HvxcDecoder, RefusedConfigurationsAndRepeatedInit) {
  kovra::fakes::scoped_log_recorder rec;
  Decoder d(DecHvxcOpen());
  HvxcDecoderConfig c{};
  c.sampleRate = 8000;
  c.bitRate = 2000.0f;
  c.delayMode = 0;
  EXPECT_EQ(DecHvxcInit(&c, d.get(), 0x00), -1);  // low delay
  c.delayMode = 1;
  EXPECT_EQ(DecHvxcInit(&c, d.get(), 0x80), -1);  // variable rate
  // A missing configuration is an error result as well.
  EXPECT_EQ(DecHvxcInit(nullptr, d.get(), 0x00), -1);
  // Repeated Init replaces the state: the same frames decode the same again.
  auto frames = EncodeFrames(2000, 8, 5);
  ASSERT_EQ(DecHvxcInit(&c, d.get(), 0x00), 0);
  Decoded a = DecodeAll(d.get(), frames);
  // Synthesis carries state from frame to frame, so equal output on the second pass needs Init to
  // clear what the first pass left behind.
  ASSERT_EQ(DecHvxcInit(&c, d.get(), 0x00), 0);
  Decoded b = DecodeAll(d.get(), frames);
  EXPECT_EQ(a.pcm, b.pcm);
}

TEST(HvxcDecoder, AllocationFailureIsAnError) {
  kovra::fakes::scoped_log_recorder rec;
  HvxcFailAllocationAfter(1);
  EXPECT_EQ(DecHvxcOpen(), nullptr);
  HvxcFailAllocationAfter(2);  // the input buffer's data
  EXPECT_EQ(DecHvxcOpen(), nullptr);
  // Zero disarms the failure hook, so the allocations that follow succeed.
  HvxcFailAllocationAfter(0);
  Decoder d(DecHvxcOpen());
  ASSERT_TRUE(d);
  HvxcDecoderConfig c{};
  c.sampleRate = 8000;
  c.bitRate = 4000.0f;
  c.delayMode = 1;
  HvxcFailAllocationAfter(1);
  // A failed Init leaves the handle alive but not ready: decoding returns -1 until a later Init on
  // the same handle succeeds.
  EXPECT_EQ(DecHvxcInit(&c, d.get(), 0x20), -1);
  HvxcFailAllocationAfter(0);
  EXPECT_EQ(rec->count_containing("hvxc_decode_init: memory allocation error"), 1u);
  unsigned char payload[10] = {0};
  int16_t out[kHvxcMaxDecodedSamples];
  int used = 0, n = 0;
  EXPECT_EQ(DecHvxcFrame(d.get(), payload, 10, out, &used, &n, 1.0f, 1.0f), -1);
  ASSERT_EQ(DecHvxcInit(&c, d.get(), 0x20), 0);
  EXPECT_EQ(DecHvxcFrame(d.get(), payload, 10, out, &used, &n, 1.0f, 1.0f), 0);
  EXPECT_EQ(n, 160);
  // Creating through the uniform interface reports -1 and no instance.
  HVXC_decinst_t* inst = reinterpret_cast<HVXC_decinst_t*>(1);
  HvxcFailAllocationAfter(1);
  EXPECT_EQ(KovraRtcHvxc_CreateDecoder(&inst), -1);
  HvxcFailAllocationAfter(0);
  // The pointer started as a non-null dummy, so null here proves that the failed call cleared it.
  EXPECT_EQ(inst, nullptr);
}

TEST(HvxcDecoder, LossSimulationConcealsTheSameFramesEveryRun) {
  auto frames = EncodeFrames(2000, 200, 6);
  Decoder a = MakeDecoder(2000.0f, 0x00, 50);
  Decoder b = MakeDecoder(2000.0f, 0x00, 50);
  Decoder none = MakeDecoder(2000.0f, 0x00, 0);
  Decoded ra = DecodeAll(a.get(), frames);
  Decoded rb = DecodeAll(b.get(), frames);
  Decoded rn = DecodeAll(none.get(), frames);
  // At a loss rate of 50 about 100 of the 200 frames should be concealed. The spread would be
  // about 7, so 70 to 130 is a wide margin.
  EXPECT_GE(DecHvxcConcealedFrames(a.get()), 70);
  EXPECT_LE(DecHvxcConcealedFrames(a.get()), 130);
  EXPECT_EQ(DecHvxcConcealedFrames(a.get()), DecHvxcConcealedFrames(b.get()));
  EXPECT_EQ(ra.pcm, rb.pcm);
  EXPECT_EQ(DecHvxcConcealedFrames(none.get()), 0);
  EXPECT_NE(ra.pcm, rn.pcm);
  // A concealed frame still fills its time: the samples differ but their number does not, so the
  // frame clock runs on.
  EXPECT_EQ(ra.pcm.size(), rn.pcm.size());
}

// Muting works on the synthesised block: a twin state decoding the same
// parameters without muting gives the reference.
TEST(HvxcSynthesis, MuteFadesOutThenSilencesThenFadesIn) {
  // Both states start alike and get the same parameters in every block; only the mode differs.
  std::unique_ptr<HvxcDecoderState> m(new HvxcDecoderState), ref(new HvxcDecoderState);
  HvxcDecoderStateInit(m.get(), 0, 0, 1, 0, 1);
  HvxcDecoderStateInit(ref.get(), 0, 0, 1, 0, 1);
  float lsp[11], am[128] = {0}, noise[160] = {0};
  for (int k = 1; k <= 10; k++) lsp[k] = k * 0.45f / 11.0f;
  for (int j = 1; j < 40; j++) am[j] = 2000.0f / j;
  // Synthesises one block of 160 samples. In this test mode 1 plays normally and mode 3 mutes.
  auto block = [&](HvxcDecoderState* d, int mode, int16_t* out) {
    d->decMode = mode;
    IPC_SynthSC(d, 3, lsp, am, noise, 80.0f, out);
  };
  int16_t a[160], b[160];
  for (int i = 0; i < 4; i++) {
    block(m.get(), 1, a);
    block(ref.get(), 1, b);
  }
  double e = 0.0;
  for (int16_t v : b) e += v * v;
  // Asks for an average level above 100. On a near-silent signal the fade checks below would pass
  // whatever the gain did.
  ASSERT_GT(e, 160.0 * 100.0 * 100.0);
  block(m.get(), 3, a);
  block(ref.get(), 1, b);
  // The gain falls in a straight line over the block: full at sample 0, half at 80 and 1/160 at
  // 159. The tolerance allows for one unit of rounding.
  for (int i = 0; i < 160; i++) EXPECT_NEAR(a[i], b[i] * (160 - i) / 160.0, 1.01) << i;
  for (int k = 0; k < 3; k++) {
    block(m.get(), 3, a);
    // The reference has to run during the silent blocks too, or it would fall behind the muted
    // state and the fade-in could not match.
    block(ref.get(), 1, b);
    for (int i = 0; i < 160; i++) ASSERT_EQ(a[i], 0);
  }
  block(m.get(), 1, a);
  block(ref.get(), 1, b);
  // The ramp runs the other way: 0 at the first sample, half at 80.
  for (int i = 0; i < 160; i++) EXPECT_NEAR(a[i], b[i] * i / 160.0, 1.01) << i;
  block(m.get(), 1, a);
  block(ref.get(), 1, b);
  // Exact equality shows that muting scales the output only, while the synthesis underneath went
  // on unchanged.
  for (int i = 0; i < 160; i++) EXPECT_EQ(a[i], b[i]);
}

TEST(HvxcSynthesis, WarpedReadsStayInsideTheFilledPart) {
  kovra::fakes::scoped_log_recorder rec;
  std::unique_ptr<HvxcSynthState> s(new HvxcSynthState);
  HvxcSynthInit(s.get());
  const int filled = 512;
  // Each entry holds its own index, so a value read back tells which position was used.
  for (int i = 0; i <= filled; i++) s->tileA[i] = static_cast<float>(i);
  // A position between two entries is interpolated: a quarter of the way from 10 to 11.
  EXPECT_FLOAT_EQ(ReadWarped(s.get(), s->tileA, filled, 10.25), 10.25f);
  EXPECT_FLOAT_EQ(ReadWarped(s.get(), s->tileA, filled, 600.0), 511.0f);
  EXPECT_FLOAT_EQ(ReadWarped(s.get(), s->tileA, filled, 1e9), 511.0f);
  // Both 600 and 1e9 lie outside the filled part, yet a single message is logged.
  EXPECT_EQ(rec->count_containing("IPC_vExt_fft: undetermined value is used"), 1u);
}

TEST(HvxcSynthesis, OutputIsClippedSymmetrically) {
  std::unique_ptr<HvxcDecoderState> d(new HvxcDecoderState);
  HvxcDecoderStateInit(d.get(), 0, 0, 1, 0, 1);
  float lsp[11], am[128] = {0}, noise[160] = {0};
  // The lines run from 0.03 to 0.0615 in steps of 0.0035; crowded together they make a strong
  // resonance that drives the output past the 16-bit range.
  for (int k = 1; k <= 10; k++) lsp[k] = 0.03f + (k - 1) * 0.0035f;  // sharp low resonance
  for (int j = 1; j < 60; j++) am[j] = 30000.0f;
  int16_t out[160];
  int maxv = 0, minv = 0;
  for (int i = 0; i < 8; i++) {
    d->decMode = 1;
    IPC_SynthSC(d.get(), 3, lsp, am, noise, 40.0f, out);
    for (int16_t v : out) {
      maxv = std::max<int>(maxv, v);
      minv = std::min<int>(minv, v);
    }
  }
  EXPECT_EQ(maxv, 32767);
  // The lower limit is -32767, not -32768, so both sides clip at the same magnitude.
  EXPECT_EQ(minv, -32767);
}

TEST(HvxcDecoder, LongNoiseAndSpeechStayBoundedAtEverySpeed) {
  std::vector<std::vector<unsigned char>> frames = EncodeFrames(4000, 150, 7);
  // Coded white noise at a high level.
  uint32_t r = 99;
  {
    EncHvxcHandle* e = EncHvxcOpen();
    EncHvxcConfig c{};
    c.sampleRate = 8000;
    c.bitRate = 4000;
    unsigned char h = 0;
    ASSERT_EQ(EncHvxcInit(&c, e, &h), 0);
    for (int f = 0; f < 150; f++) {
      int16_t pcm[160];
      for (auto& v : pcm) {
        // The unsigned product wraps modulo 2^32 by definition, which keeps the sequence the same
        // on every platform.
        r = r * 1664525u + 1013904223u;
        // The shift keeps the top 15 bits with their sign, a range of -16384 to 16383.
        v = static_cast<int16_t>(static_cast<int32_t>(r) >> 17);
      }
      std::vector<unsigned char> b(10);
      int n = 0;
      ASSERT_EQ(EncHvxcFrame(e, pcm, b.data(), &n), 0);
      frames.push_back(b);
    }
    EncHvxcFree(e);
  }
  // Random payloads: every field value the layout allows.
  for (int f = 0; f < 150; f++) {
    std::vector<unsigned char> b(10);
    for (auto& v : b) {
      // Goes on from where the noise left r, and takes the top byte so that all values from 0 to
      // 255 can occur.
      r = r * 1664525u + 1013904223u;
      v = static_cast<unsigned char>(r >> 24);
    }
    frames.push_back(b);
  }
  for (float speed : {0.2f, 0.5f, 1.0f, 1.5f, 2.0f}) {
    for (float pitch : {0.5f, 1.0f, 2.0f}) {
      // A new decoder for each of the 15 pairs of speed and pitch, so one setting cannot hide or
      // cause trouble in the next. Each decodes all 450 frames in one run.
      Decoder d = MakeDecoder(4000.0f, 0x20);
      Decoded r2 = DecodeAll(d.get(), frames, speed, pitch);
      ASSERT_FALSE(r2.pcm.empty());
      // The 16-bit output cannot show a NaN or infinity, so the synthesis state's own counter is
      // checked.
      EXPECT_EQ(DecHvxcState(d.get())->syn.nonFiniteSamples, 0) << speed << " " << pitch;
      double e = 0.0;
      for (int16_t v : r2.pcm) e += static_cast<double>(v) * v;
      // Rules out a decoder that stays bounded merely by falling silent.
      EXPECT_GT(e, 0.0) << speed;
    }
  }
}

}  // namespace
