// HVXC encoder: analysis steps on fixed inputs, the frame layout, the
// interface's rates and headers, and its failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "media/codecs/hvxc/hvxc_bitstream.h"
#include "media/codecs/hvxc/hvxc_encoder.h"
#include "media/codecs/hvxc/hvxc_encoder_state.h"
#include "media/codecs/hvxc_interface.h"
#include "tests/fakes/recording_log_bridge.h"
#include "tests/media/codecs/hvxc/hvxc_test_signal.h"

namespace {

// Reads width bits, most significant first, starting at bit offset first, where bit 0 is the top
// bit of b[0]. Bits(b, 18, 2) takes the bits of value 0x20 and 0x10 in b[2] and returns 0..3.
int Bits(const unsigned char* b, int first, int width) {
  int v = 0;
  for (int i = first; i < first + width; i++) v = (v << 1) | ((b[i / 8] >> (7 - i % 8)) & 1);
  return v;
}

// Frees the handle on every exit from a test, including the early return of a failed ASSERT.
struct EncoderDeleter {
  void operator()(EncHvxcHandle* h) const { EncHvxcFree(h); }
};
using Encoder = std::unique_ptr<EncHvxcHandle, EncoderDeleter>;

// Returns null when opening or initialising fails, so callers assert on the result before using
// it. The value-initialised config leaves delayMode and varMode at 0, and EncHvxcInit refuses the
// value 1 for either.
Encoder MakeEncoder(int rate, unsigned char* header = nullptr) {
  Encoder e(EncHvxcOpen());
  EncHvxcConfig c{};
  c.sampleRate = 8000;
  c.bitRate = rate;
  unsigned char h = 0;
  if (!e || EncHvxcInit(&c, e.get(), &h) != 0) return nullptr;
  if (header) *header = h;
  return e;
}

std::unique_ptr<HvxcEncoderState> FreshState() {
  // A plain new may leave simple members indeterminate, so the reset has to run before a test
  // reads or sets any field.
  std::unique_ptr<HvxcEncoderState> s(new HvxcEncoderState);
  HvxcEncoderStateReset(s.get());
  return s;
}

TEST(HvxcEncoderAnalysis, SilentWindowGivesZeroLpcAndEvenLsps) {
  auto s = FreshState();
  HvxcEncodedParams p{};
  HvxcLpcLspFrame(s.get(), &p);
  for (int k = 1; k <= 10; k++) {
    EXPECT_EQ(s->lpc[k], 0.0f);
    // With all coefficients zero the LPC filter is flat, and the ten LSPs split the band 0..0.5
    // into eleven equal parts: k = 1 gives 0.045 and k = 10 gives 0.455.
    EXPECT_NEAR(s->lspUq[k], 0.5f * k / 11.0f, 1e-3) << k;
  }
}

TEST(HvxcEncoderAnalysis, QuantisedLspsAreSpacedAndBounded) {
  // The fixed seed makes all 200 trials repeat exactly from run to run.
  uint32_t r = 7;
  for (int trial = 0; trial < 200; trial++) {
    float l[10], prev[10], q[10], w[10];
    for (int k = 0; k < 10; k++) {
      r = r * 1664525u + 1013904223u;
      // The jitter is within 0.04 either side of an even grid on a 0..1 scale, twice the 0..0.5
      // scale of lspUq. Neighbours start 0.091 apart and can come as close as 0.011, which is
      // under the 1/64 (0.0156) checked below, so the spacing of the output can't simply be
      // inherited from the input.
      l[k] = (k + 1) / 11.0f + ((r >> 9) / 8388608.0f - 0.5f) * 0.08f;
      prev[k] = (k + 1) / 11.0f;
      w[k] = 1.0f;
    }
    pan_sort(l, 10);
    int idx[6];
    pan_lspqtz2_dd(l, prev, q, w, idx);
    // The index limits match the packed fields: 5 bits for idx[0], 7 for idx[2] and 5 for idx[3].
    // A larger value would not fit its field.
    EXPECT_LT(idx[0], 32);
    EXPECT_LT(idx[2], 128);
    EXPECT_LT(idx[3], 32);
    EXPECT_GE(q[0], 1.0f / 64.0f - 1e-6f);
    EXPECT_LE(q[9], 1.0f - 1.0f / 64.0f + 1e-6f);
    // The tolerance is wider than for the two end points because the difference carries the float
    // rounding of both values.
    for (int k = 1; k < 10; k++) EXPECT_GE(q[k] - q[k - 1], 1.0f / 64.0f - 1e-5f);
  }
}

TEST(HvxcEncoderAnalysis, PitchIsRoundedToHalfSamplesAndPacked) {
  auto s = FreshState();
  s->pitch = 35.3f;
  for (float& w : s->weight) w = 1.0f;
  for (int j = 1; j < 17; j++) s->am[j] = 100.0f / j;
  HvxcEncodedParams p{};
  harm_quant(s.get(), 1, &p);
  // harm_quant rounds the lag to the nearest half sample and writes it to the parameters: 35.3 * 2
  // = 70.6 rounds to 71, giving 35.5.
  EXPECT_FLOAT_EQ(p.pitch, 35.5f);
  // A nonzero vuv selects the voiced layout. With vuv at 0, the bits from 20 on hold excitation
  // indices and no pitch.
  p.vuv = 2;
  unsigned char b[10];
  IPC_PackPrm2Bit(&p, b);
  EXPECT_EQ(Bits(b, 18, 2), 2);
  // The 7-bit pitch index counts whole samples above 20 and drops the half: 35.5 - 20 = 15.5
  // becomes 15.
  EXPECT_EQ(Bits(b, 20, 7), 15);
  struct {
    float lag;
    // The first row lies under the lowest lag and clamps to 0. The last two share an index because
    // the half sample is lost: 145.5 - 20 = 125.5 becomes 125.
    int index;
  } cases[] = {{19.0f, 0}, {20.0f, 0}, {145.0f, 125}, {145.5f, 125}, {64.5f, 44}};
  for (auto c : cases) {
    p.pitch = c.lag;
    IPC_PackPrm2Bit(&p, b);
    EXPECT_EQ(Bits(b, 20, 7), c.index) << c.lag;
  }
}

TEST(HvxcEncoderAnalysis, SilentVectorStillGetsValidIndices) {
  auto s = FreshState();
  s->pitch = 60.0f;
  s->encMode = 1;
  HvxcEncodedParams p{};
  harm_quant(s.get(), 1, &p);
  // These limits are the field widths of the voiced frame: 4 bits for each shape, 5 for the gain,
  // and 6 for enh[3] below.
  EXPECT_LT(p.shape[0], 16);
  EXPECT_LT(p.shape[1], 16);
  EXPECT_LT(p.gain, 32);
  // A short pitch leaves harmonics above the rebuilt count with no weight.
  s->pitch = 25.0f;
  harm_quant(s.get(), 1, &p);
  EXPECT_LT(p.enh[3], 64);
}

TEST(HvxcEncoder, SilenceIsUnvoicedWithZeroExcitationIndices) {
  for (int rate : {2000, 4000}) {
    Encoder e = MakeEncoder(rate);
    ASSERT_TRUE(e);
    int16_t zero[160] = {0};
    unsigned char out[10];
    int n = 0;
    // Several frames are coded because the encoder keeps state between calls, and silence must
    // stay unvoiced after the first one too.
    for (int f = 0; f < 3; f++) {
      ASSERT_EQ(EncHvxcFrame(e.get(), zero, out, &n), 0);
      const HvxcEncodedParams* p = EncHvxcLastParams(e.get());
      EXPECT_EQ(p->vuv, 0);
      for (int i = 0; i < 2; i++) {
        EXPECT_EQ(p->exc0Shape[i], 0);
        EXPECT_EQ(p->exc0Gain[i], 0);
      }
      for (int i = 0; i < 4; i++) {
        EXPECT_EQ(p->exc1Shape[i], 0);
        EXPECT_EQ(p->exc1Gain[i], 0);
      }
    }
    // A frame is 160 samples, 20 ms at 8 kHz, so 2000 bit/s gives 40 bits or 5 bytes and 4000
    // bit/s gives 80 bits or 10 bytes.
    EXPECT_EQ(n, rate == 4000 ? 10 : 5);
    EXPECT_EQ(Bits(out, 18, 2), 0);
  }
}

TEST(HvxcEncoder, UnvoicedFourKilobitLayout) {
  Encoder e = MakeEncoder(4000);
  ASSERT_TRUE(e);
  // The signal changes kind every 15 frames. With seed 3 the 60 frames are a pause, two voiced
  // stretches and an unvoiced one, so both branches below are reached.
  std::vector<int16_t> sig = hvxc_test::SpeechLike(60, 3);
  unsigned char out[10];
  int n = 0, unvoiced = 0, voiced = 0;
  for (int f = 0; f < 60; f++) {
    ASSERT_EQ(EncHvxcFrame(e.get(), &sig[160 * f], out, &n), 0);
    ASSERT_EQ(n, 10);
    const HvxcEncodedParams* p = EncHvxcLastParams(e.get());
    // The first 40 bits are laid out as in a 5-byte frame: 18 bits of LSP indices, 2 of vuv and 20
    // of excitation. The second 40 start with lspIdx[5] and leave 32 bits for the enhancement.
    EXPECT_EQ(Bits(out, 0, 5), p->lspIdx[0]);
    EXPECT_EQ(Bits(out, 5, 7), p->lspIdx[2]);
    EXPECT_EQ(Bits(out, 12, 5), p->lspIdx[3]);
    EXPECT_EQ(Bits(out, 17, 1), p->lspIdx[4]);
    EXPECT_EQ(Bits(out, 18, 2), p->vuv);
    EXPECT_EQ(Bits(out, 40, 8), p->lspIdx[5]);
    if (p->vuv == 0) {
      unvoiced++;
      // Unvoiced frames report a fixed lag above the voiced maximum of 145.5. It is not sent,
      // since its bits are reused for the excitation.
      EXPECT_EQ(p->pitch, 148.0f);
      EXPECT_EQ(Bits(out, 20, 6), p->exc0Shape[0]);
      EXPECT_EQ(Bits(out, 26, 4), p->exc0Gain[0]);
      EXPECT_EQ(Bits(out, 30, 6), p->exc0Shape[1]);
      EXPECT_EQ(Bits(out, 36, 4), p->exc0Gain[1]);
      for (int k = 0; k < 4; k++) {
        // Four pairs of 5-bit shape and 3-bit gain fill bits 48..79. For k = 3 the shape starts at
        // bit 72 and the gain at 77, ending the tenth byte exactly.
        EXPECT_EQ(Bits(out, 48 + 8 * k, 5), p->exc1Shape[k]);
        EXPECT_EQ(Bits(out, 53 + 8 * k, 3), p->exc1Gain[k]);
      }
    } else {
      voiced++;
      EXPECT_GE(p->pitch, 20.0f);
      EXPECT_LE(p->pitch, 145.5f);
      EXPECT_EQ(Bits(out, 27, 4), p->shape[0]);
      EXPECT_EQ(Bits(out, 31, 4), p->shape[1]);
      EXPECT_EQ(Bits(out, 35, 5), p->gain);
      // The voiced enhancement fills the same 32 bits with other widths: 7 + 10 + 9 + 6.
      EXPECT_EQ(Bits(out, 48, 7), p->enh[0]);
      EXPECT_EQ(Bits(out, 55, 10), p->enh[1]);
      EXPECT_EQ(Bits(out, 65, 9), p->enh[2]);
      EXPECT_EQ(Bits(out, 74, 6), p->enh[3]);
    }
  }
  // Without these counts the test would pass even if one of the two layouts never came up.
  EXPECT_GT(unvoiced, 5);
  EXPECT_GT(voiced, 5);
}

TEST(HvxcEncoder, RatesHeadersAndFrameSizes) {
  struct {
    int rate;
    int bytes;
    // The header is the byte that EncHvxcInit writes. 2000 and 3000 share one value, while 3700
    // and 4000 differ although both use 10-byte frames.
    unsigned char header;
  } cases[] = {{2000, 5, 0x00}, {3000, 5, 0x00}, {3700, 10, 0x40}, {4000, 10, 0x20}};
  std::vector<int16_t> sig = hvxc_test::SpeechLike(4, 1);
  for (auto c : cases) {
    unsigned char header = 0;
    Encoder e = MakeEncoder(c.rate, &header);
    ASSERT_TRUE(e);
    EXPECT_EQ(header, c.header) << c.rate;
    unsigned char out[10];
    int n = 0;
    ASSERT_EQ(EncHvxcFrame(e.get(), sig.data(), out, &n), 0);
    EXPECT_EQ(n, c.bytes) << c.rate;
  }
}

TEST(HvxcEncoder, UniformInterfaceMapsRequestedRates) {
  struct {
    // A requested rate of 0 is accepted here and yields 5-byte frames, whereas EncHvxcInit refuses
    // a bitRate of 0.
    int32_t requested;
    int16_t bytes;
  } cases[] = {{4000, 10}, {3000, 5}, {2000, 5}, {0, 5}};
  std::vector<int16_t> sig = hvxc_test::SpeechLike(2, 2);
  for (auto c : cases) {
    HVXC_encinst_t* inst = nullptr;
    ASSERT_EQ(KovraRtcHvxc_CreateEncoder(&inst), 0);
    ASSERT_EQ(KovraRtcHvxc_EncoderInit(inst, c.requested), 0);
    uint8_t out[10];
    EXPECT_EQ(KovraRtcHvxc_Encode(inst, sig.data(), 160, 7680, out), c.bytes) << c.requested;
    EXPECT_EQ(KovraRtcHvxc_FreeEncoder(inst), 0);
  }
  EXPECT_EQ(KovraRtcHvxc_EncoderInit(nullptr, 4000), -1);
  uint8_t out[10];
  EXPECT_EQ(KovraRtcHvxc_Encode(nullptr, sig.data(), 160, 7680, out), -1);
  // Freeing null succeeds, unlike initialising or encoding with a null instance, which return -1.
  EXPECT_EQ(KovraRtcHvxc_FreeEncoder(nullptr), 0);
}

TEST(HvxcEncoder, RefusedConfigurationsAndMisuse) {
  kovra::fakes::scoped_log_recorder rec;
  Encoder e(EncHvxcOpen());
  ASSERT_TRUE(e);
  int16_t pcm[160] = {0};
  unsigned char out[10];
  int n = 0;
  EXPECT_EQ(EncHvxcFrame(e.get(), pcm, out, &n), -1);  // before Init
  unsigned char h = 0;
  struct {
    // Each row departs from an accepted configuration (8000, 2000, 0, 0) in one field, so a
    // refusal can be traced to that field. The same handle goes through all the refusals and stays
    // owned by e.
    int rate, bitRate, delay, var;
  } bad[] = {{16000, 2000, 0, 0}, {8000, 0, 0, 0}, {8000, 2000, 1, 0}, {8000, 2000, 0, 1}};
  for (auto b : bad) {
    EncHvxcConfig c{};
    c.sampleRate = b.rate;
    c.bitRate = b.bitRate;
    c.delayMode = b.delay;
    c.varMode = b.var;
    EXPECT_EQ(EncHvxcInit(&c, e.get(), &h), -1);
  }
  EXPECT_EQ(EncHvxcInit(nullptr, e.get(), &h), -1);
  EXPECT_GE(rec->size(), 4u);
  EXPECT_EQ(EncHvxcFree(nullptr), 0);
}

TEST(HvxcEncoder, AllocationFailureIsAnErrorAndInitWorksAgain) {
  kovra::fakes::scoped_log_recorder rec;
  Encoder e(EncHvxcOpen());
  ASSERT_TRUE(e);
  EncHvxcConfig c{};
  c.sampleRate = 8000;
  c.bitRate = 4000;
  // Each pass moves the failure one allocation further into EncHvxcInit, on the same handle, so
  // every partly built state must allow another attempt. The loop ends at the first success, when
  // init needs fewer allocations than k.
  for (int k = 1; k <= 6; k++) {
    unsigned char h = 0;
    HvxcFailAllocationAfter(k);
    int rc = EncHvxcInit(&c, e.get(), &h);
    // Zero switches the failure hook off, which must happen before the break or it would stay
    // armed for later calls.
    HvxcFailAllocationAfter(0);
    if (rc == 0) break;
    EXPECT_EQ(rc, -1);
  }
  // At least one pass must really have failed and logged it. Otherwise the loop could succeed at k
  // = 1 and prove nothing.
  EXPECT_GE(rec->count_containing("memory allocation error"), 1u);
  unsigned char h = 0;
  ASSERT_EQ(EncHvxcInit(&c, e.get(), &h), 0);
  int16_t pcm[160] = {0};
  unsigned char out[10];
  int n = 0;
  EXPECT_EQ(EncHvxcFrame(e.get(), pcm, out, &n), 0);
  HvxcFailAllocationAfter(1);
  EXPECT_EQ(EncHvxcOpen(), nullptr);
  // The hook outlives this test, so it is cleared to keep later tests in the process from failing.
  HvxcFailAllocationAfter(0);
}

// Extreme inputs: full-scale noise, a clipped square wave, DC, lone
// impulses and a sine at the band edge. Every frame codes and decodes, and
// the decoded level never exceeds twice the input's.
TEST(HvxcEncoder, ExtremeInputsCodeAndDecode) {
  const int frames = 40;
  std::vector<std::vector<int16_t>> inputs(5, std::vector<int16_t>(160 * frames));
  uint32_t r = 5;
  for (size_t i = 0; i < inputs[0].size(); i++) {
    r = r * 1664525u + 1013904223u;
    // Keeping the top 16 bits of the generator gives noise over the whole int16 range.
    inputs[0][i] = static_cast<int16_t>(static_cast<int32_t>(r) >> 16);
    // Half periods of 40 samples make a 100 Hz square wave at 8 kHz.
    inputs[1][i] = (i / 40) % 2 ? 32767 : -32768;
    inputs[2][i] = 20000;
    // 997 is six frames plus 37 samples, so each impulse falls at a different position within its
    // frame.
    inputs[3][i] = i % 997 == 0 ? 32767 : 0;
    inputs[4][i] = static_cast<int16_t>(30000 * std::sin(2 * M_PI * 3990.0 * i / 8000.0));
  }
  for (int rate : {2000, 4000}) {
    for (size_t k = 0; k < inputs.size(); k++) {
      HVXC_encinst_t* enc = nullptr;
      HVXC_decinst_t* dec = nullptr;
      ASSERT_EQ(KovraRtcHvxc_CreateEncoder(&enc), 0);
      ASSERT_EQ(KovraRtcHvxc_EncoderInit(enc, rate), 0);
      ASSERT_EQ(KovraRtcHvxc_CreateDecoder(&dec), 0);
      ASSERT_EQ(KovraRtcHvxc_DecoderInit(dec, rate), 0);
      // Energy is summed over the whole run, not per frame, so delay and frame-to-frame smearing
      // in the codec don't count against it. Double is needed: one full-scale sample already adds
      // about 2^30.
      double ein = 0.0, eout = 0.0;
      for (int f = 0; f < frames; f++) {
        uint8_t out[10];
        int16_t n = KovraRtcHvxc_Encode(enc, &inputs[k][160 * f], 160, 7680, out);
        ASSERT_EQ(n, rate == 4000 ? 10 : 5) << k;
        int16_t pcm[960], type;
        ASSERT_EQ(KovraRtcHvxc_Decode(dec, out, n, pcm, &type), 160) << k;
        for (int i = 0; i < 160; i++) {
          ein += static_cast<double>(inputs[k][160 * f + i]) * inputs[k][160 * f + i];
          eout += static_cast<double>(pcm[i]) * pcm[i];
        }
      }
      EXPECT_LE(std::sqrt(eout), 2.0 * std::sqrt(ein)) << "input " << k << " rate " << rate;
      KovraRtcHvxc_FreeEncoder(enc);
      KovraRtcHvxc_FreeDecoder(dec);
    }
  }
}

TEST(HvxcEncoder, NoAllocationPerFrame) {
  Encoder e = MakeEncoder(4000);
  ASSERT_TRUE(e);
  std::vector<int16_t> sig = hvxc_test::SpeechLike(50, 4);
  unsigned char out[10];
  int n = 0;
  // The count is taken after the encoder is set up, so only allocations made while coding can
  // change it. Seed 4 puts voiced, unvoiced and pause frames in the 50 that follow.
  int64_t before = HvxcAllocationCount();
  for (int f = 0; f < 50; f++) ASSERT_EQ(EncHvxcFrame(e.get(), &sig[160 * f], out, &n), 0);
  EXPECT_EQ(HvxcAllocationCount(), before);
}

}  // namespace
