// The RUVA/QERD codec: interface rules, payload layout, DTX and refresh,
// concealment of lost, short and corrupt payloads, and coding quality.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "media/codecs/ruva/ruva_codec.h"
#include "media/codecs/ruva/ruva_highband.h"
#include "media/codecs/ruva/ruva_qmf.h"
#include "media/codecs/ruva_interface.h"
#include "media/codecs/silk/silk_decoder.h"
#include "media/codecs/silk/silk_decoder_state.h"
#include "media/codecs/silk/silk_encoder_state.h"
#include "tests/media/codecs/codec_test_util.h"
#include "tests/support/test_paths.h"

namespace {

const std::string& RuvaCodecFixtures() {
  static const std::string dir = [] {
    std::string d = codec_test::MakeTempDir();
    if (d.empty()) return d;
    if (codec_test::Run(std::string("sh ") + KOVRA_SOURCE_DIR + "/tests/fixtures/audio/make_ruva_fixtures.sh '" + d +
                        "'") != 0)
      return std::string();
    return d;
  }();
  return dir;
}

std::vector<int16_t> Speech(int rate) {
  if (RuvaCodecFixtures().empty()) return {};
  return codec_test::ReadS16(RuvaCodecFixtures() + "/speech_" + std::to_string(rate / 1000) + "k.raw");
}

struct EncDeleter {
  void operator()(RUVA_Encoder* e) const { RUVA_Encoder_Uninit(e); }
};
struct DecDeleter {
  void operator()(RUVA_Decoder* d) const { RUVA_Decoder_Uninit(d); }
};
using EncPtr = std::unique_ptr<RUVA_Encoder, EncDeleter>;
using DecPtr = std::unique_ptr<RUVA_Decoder, DecDeleter>;

EncPtr RuvaCodecMakeEncoder(int rate, int mode, int dtx = 0, int bitRate = -1) {
  RUVA_EncoderParams p{mode, bitRate >= 0 ? bitRate : (rate == 32000 ? 18000 : 9600), rate, dtx};
  return EncPtr(RUVA_Encoder_Init(&p));
}
DecPtr RuvaCodecMakeDecoder(int rate) {
  RUVA_DecoderParams p{0, rate};
  return DecPtr(RUVA_Decoder_Init(&p));
}

// Encodes frame f of x (zeros past its end) with maxBytes 2 x samples.
std::vector<uint8_t> EncodeFrame(RUVA_Encoder* enc, const std::vector<int16_t>& x, size_t start, int frame,
                                 int16_t* refresh = nullptr, int* result = nullptr) {
  std::vector<int16_t> in(static_cast<size_t>(frame), 0);
  for (int i = 0; i < frame && start + i < x.size(); i++) in[i] = x[start + i];
  std::vector<uint8_t> out(static_cast<size_t>(2 * frame));
  int16_t r = -5;
  const int n = RUVA_Encoder_Encode(enc, in.data(), out.data(), 2 * frame, &r);
  if (refresh) *refresh = r;
  if (result) *result = n;
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

double Energy(const int16_t* x, int n) {
  double e = 0;
  for (int i = 0; i < n; i++) e += double(x[i]) * x[i];
  return e;
}

// ---- interface ---------------------------------------------------------------

TEST(RuvaInterfaceTest, CreateRefusesBadModesAndRates) {
  struct Case {
    int mode, rate;
    bool ok;
  } cases[] = {{0, 16000, true}, {3, 32000, true}, {4, 32000, false}, {-1, 16000, false},
               {1, 44100, false}, {1, 8000, false}, {1, 48000, false}};
  for (const Case& c : cases) {
    EncPtr e = RuvaCodecMakeEncoder(c.rate, c.mode);
    EXPECT_EQ(e != nullptr, c.ok) << c.mode << " " << c.rate;
  }
  EXPECT_EQ(RuvaCodecMakeDecoder(44100), nullptr);
  EXPECT_NE(RuvaCodecMakeDecoder(16000), nullptr);
  EXPECT_EQ(RUVA_Encoder_Init(nullptr), nullptr);
}

TEST(RuvaInterfaceTest, InitialControlValues) {
  const int32_t expectComplexity[4] = {0, 0, 1, 2};
  for (int mode = 0; mode < 4; mode++) {
    EncPtr e = RuvaCodecMakeEncoder(32000, mode, 1, 18000);
    const RUVA_EncControl* c = RUVA_Encoder_Control(e.get());
    EXPECT_EQ(c->API_sampleRate, 16000);
    EXPECT_EQ(c->maxInternalSampleRate, 16000);
    EXPECT_EQ(c->packetSize, 320);
    EXPECT_EQ(c->bitRate, 16400);
    EXPECT_EQ(c->complexity, expectComplexity[mode]);
    EXPECT_EQ(RUVA_mode_table[mode], expectComplexity[mode]);
    EXPECT_EQ(c->lowComplexityWarping, mode != 0 ? 1 : 0);
    EXPECT_EQ(c->useDTX, 1);
    EXPECT_EQ(c->useInBandFEC, 0);
  }
  EncPtr n = RuvaCodecMakeEncoder(16000, 1, 0, 1600);
  EXPECT_EQ(RUVA_Encoder_Control(n.get())->API_sampleRate, 8000);
  EXPECT_EQ(RUVA_Encoder_Control(n.get())->packetSize, 160);
  EXPECT_EQ(RUVA_Encoder_Control(n.get())->bitRate, 0);  // the core raises it to its floor
  EXPECT_EQ(RUVA_Encoder_Control(n.get())->useDTX, 0);
  EXPECT_STREQ(RUVA_SDK_get_version(), "1.0.8");
}

TEST(RuvaInterfaceTest, SetParIdsAndBufferSizingValues) {
  EncPtr e = RuvaCodecMakeEncoder(32000, 3);
  DecPtr d = RuvaCodecMakeDecoder(32000);
  struct Case {
    int id;
    int32_t value;
    int expect;
  } encCases[] = {{0, 1, -1},  {15, 1, -1},   {6, 1, 0},    {8, -5, 0},   {11, 8, 0},  {11, 16, -1},
                  {12, 640, 0}, {12, 960, -1}, {13, 320, 0}, {13, 321, -1}, {14, 80, 0}, {14, 4096, -1}};
  for (const Case& c : encCases) EXPECT_EQ(RUVA_Encoder_SetPar(e.get(), c.id, c.value), c.expect) << c.id;
  EXPECT_EQ(RUVA_Encoder_Control(e.get())->bitRate, 0);
  EXPECT_EQ(RUVA_Encoder_Control(e.get())->useDTX, 1);
  Case decCases[] = {{0, 1, -1},  {8, 1, -1},   {2, 1, 0},   {4, 8, 0},    {4, 10, -1},
                     {5, 640, 0}, {5, 320, -1}, {6, 320, 0}, {6, 5000, -1}, {7, 80, 0}, {7, 40, -1}};
  for (const Case& c : decCases) EXPECT_EQ(RUVA_Decoder_SetPar(d.get(), c.id, c.value), c.expect) << c.id;
  EXPECT_EQ(RUVA_Encoder_SetPar(nullptr, 6, 1), -1);
  EXPECT_EQ(RUVA_Decoder_SetPar(nullptr, 1, 1), -1);
  EXPECT_EQ(RUVA_Encoder_Uninit(nullptr), -1);
  EXPECT_EQ(RUVA_Decoder_Uninit(nullptr), -1);
}

// Id 1 moves the core decoder's output rate: a rate the band join cannot
// take still yields one whole frame and never writes past it.
TEST(RuvaInterfaceTest, DecoderOutputRateChangeKeepsFrames) {
  const std::vector<int16_t> x = Speech(32000);
  ASSERT_FALSE(x.empty());
  EncPtr e = RuvaCodecMakeEncoder(32000, 3);
  for (int32_t rate : {16000, 8000, 48000, 96000, -5, 0}) {
    DecPtr d = RuvaCodecMakeDecoder(32000);
    ASSERT_EQ(RUVA_Decoder_SetPar(d.get(), 1, rate), 0);
    for (size_t f = 0; f < 5; f++) {
      const std::vector<uint8_t> p = EncodeFrame(e.get(), x, (40 + f) * 640, 640);
      std::vector<int16_t> out(641, 0x5A5A);
      int16_t samples = 0;
      RUVA_Decoder_Decode(d.get(), out.data(), &samples, p.data(), static_cast<int>(p.size()), 0);
      EXPECT_EQ(samples, 640) << rate;
      EXPECT_EQ(out[640], 0x5A5A) << rate;
    }
  }
}

TEST(RuvaInterfaceTest, DecodeLengthRules) {
  DecPtr d = RuvaCodecMakeDecoder(32000);
  std::vector<int16_t> out(640, 123);
  int16_t samples = -77;
  const uint8_t bytes[1300] = {0x5a, 0x11, 0x22, 0x33};
  EXPECT_EQ(RUVA_Decoder_Decode(d.get(), out.data(), &samples, bytes, 0, 0), -1);
  EXPECT_EQ(samples, -77);  // untouched
  EXPECT_EQ(out[0], 123);
  EXPECT_EQ(RUVA_Decoder_Decode(d.get(), out.data(), &samples, bytes, -3, 0), -1);
  EXPECT_EQ(samples, -77);
  for (int len = 1; len <= 4; len++) {
    samples = -77;
    EXPECT_EQ(RUVA_Decoder_Decode(d.get(), out.data(), &samples, bytes, len, 0), 0) << len;
    EXPECT_EQ(samples, 640) << len;
  }
  samples = -77;
  EXPECT_EQ(RUVA_Decoder_Decode(d.get(), out.data(), &samples, bytes, 1255, 0), -1);
  EXPECT_EQ(samples, 640);  // a concealed frame all the same
  EXPECT_EQ(RUVA_Decoder_Decode(nullptr, out.data(), &samples, bytes, 10, 0), -1);
}

TEST(RuvaInterfaceTest, MaxBytesBelowPayloadWritesNothing) {
  const std::vector<int16_t> x = Speech(32000);
  ASSERT_FALSE(x.empty());
  EncPtr e = RuvaCodecMakeEncoder(32000, 3);
  std::vector<uint8_t> out(1280, 0xEE);
  int16_t refresh = 0;
  int n = 0;
  for (int f = 0; f < 20 && n >= 0; f++) {
    n = RUVA_Encoder_Encode(e.get(), &x[static_cast<size_t>(f) * 640], out.data(), 3, &refresh);
    if (n != -1) break;
  }
  EXPECT_EQ(n, -1);
  for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
  EXPECT_EQ(RUVA_Encoder_Encode(nullptr, x.data(), out.data(), 1280, &refresh), -1);
}

// A frame refused for want of room never reaches the far decoder, which
// conceals it; the encoder's shadow decoder and high-band mirror must do
// the same, so the frames after it are coded against what the far end has.
TEST(RuvaInterfaceTest, FrameRefusedForRoomIsConcealedByTheEncodersMirrors) {
  for (const int rate : {16000, 32000}) {
    const std::vector<int16_t> x = Speech(rate);
    ASSERT_FALSE(x.empty());
    const int frame = rate / 50;
    EncPtr e = RuvaCodecMakeEncoder(rate, 3);
    DecPtr d = RuvaCodecMakeDecoder(rate);
    std::vector<uint8_t> out(static_cast<size_t>(2 * frame));
    std::vector<int16_t> pcm(static_cast<size_t>(frame));
    int refused = 0;
    for (int f = 0; f < 60 && static_cast<size_t>(f + 1) * frame <= x.size(); f++) {
      // Frames 20, 21 and 40 get too little room (speech is active there).
      const bool tight = f == 20 || f == 21 || f == 40;
      const int maxBytes = tight ? 8 : 2 * frame;
      std::fill(out.begin(), out.end(), 0xEE);
      int16_t refresh = 0;
      const int n = RUVA_Encoder_Encode(e.get(), &x[static_cast<size_t>(f) * frame], out.data(), maxBytes, &refresh);
      int16_t samples = 0;
      if (tight) {
        ASSERT_EQ(n, -1) << "rate " << rate << " frame " << f;
        for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
        refused++;
        const uint8_t none = 0;
        RUVA_Decoder_Decode(d.get(), pcm.data(), &samples, &none, 1, 1);
      } else {
        ASSERT_GT(n, 4) << "rate " << rate << " frame " << f;
        ASSERT_EQ(RUVA_Decoder_Decode(d.get(), pcm.data(), &samples, out.data(), n, 0), 0);
      }
      int16_t a[16], b[16];
      RUVA_Encoder_FarHighBandHistory(e.get(), a);
      RUVA_Decoder_HighBandHistory(d.get(), b);
      for (int i = 0; i < 16; i++) ASSERT_EQ(a[i], b[i]) << "rate " << rate << " frame " << f;
      int len = 0;
      const int32_t* exc = RUVA_Decoder_CoreExcitation(d.get(), &len);
      int32_t encRms[4], decRms[4];
      RUVA_Encoder_LastIndices(e.get(), nullptr, nullptr, encRms);
      RUVA_get_exc_rms_FIX(exc, len, decRms);
      for (int k = 0; k < 4; k++) ASSERT_EQ(encRms[k], decRms[k]) << "rate " << rate << " frame " << f;
    }
    EXPECT_EQ(refused, 3);
  }
}

// A frame that DTX suppresses is a 0-byte result whatever the room; the
// frames that would be sent are refused for want of it.
TEST(RuvaInterfaceTest, TooLittleRoomKeepsDtxFramesEmpty) {
  EncPtr e = RuvaCodecMakeEncoder(32000, 1, 1);
  std::vector<int16_t> silence(640, 0);
  std::vector<uint8_t> out(16, 0xEE);
  int empty = 0, refused = 0;
  for (int f = 0; f < 40; f++) {
    int16_t refresh = 0;
    const int n = RUVA_Encoder_Encode(e.get(), silence.data(), out.data(), 3, &refresh);
    ASSERT_LE(n, 0) << f;
    if (n == 0) empty++;
    if (n < 0) refused++;
  }
  for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
  EXPECT_GE(empty, 30);  // 5 sent, 20 empty, a refresh, 20 empty ...
  EXPECT_GE(refused, 5);
}

TEST(RuvaInterfaceTest, CoreErrorGivesNoPayload) {
  EncPtr e = RuvaCodecMakeEncoder(32000, 3);
  ASSERT_EQ(RUVA_Encoder_SetPar(e.get(), 7, 5), 0);  // complexity the core refuses
  std::vector<int16_t> in(640, 1000);
  std::vector<uint8_t> out(1280, 0xEE);
  int16_t refresh = 0;
  EXPECT_EQ(RUVA_Encoder_Encode(e.get(), in.data(), out.data(), 1280, &refresh), -1);
  for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
}

// The uniform functions as the codec table drives them: mode 1 or 3 from
// cpuPower, maxBytes 2 x samples, DTX through control id 6.
TEST(RuvaInterfaceTest, UniformFunctionsDriveTheCodec) {
  const std::vector<int16_t> x = Speech(32000);
  ASSERT_FALSE(x.empty());
  for (int cpu = 0; cpu <= 1; cpu++) {
    RUVA_encinst_t* u = nullptr;
    ASSERT_EQ(KovraRtcRuva_CreateEncoder(&u, 32000, 18000, cpu), 0);
    ASSERT_EQ(KovraRtcRuva_EncoderInit(u, 1), 0);
    EncPtr ref = RuvaCodecMakeEncoder(32000, cpu ? 1 : 3, 1);
    for (size_t f = 0; f < 30; f++) {
      uint8_t out[1280];
      int16_t flag = -1;
      const int16_t n = KovraRtcRuva_Encode(u, &x[f * 640], 640, 1280, out, &flag);
      const std::vector<uint8_t> expect = EncodeFrame(ref.get(), x, f * 640, 640);
      ASSERT_EQ(n, static_cast<int16_t>(expect.size())) << f;
      EXPECT_EQ(std::vector<uint8_t>(out, out + n), expect);
      EXPECT_EQ(flag, 0);
    }
    uint8_t out[1280];
    int16_t flag = 0;
    EXPECT_EQ(KovraRtcRuva_Encode(u, x.data(), 320, 1280, out, &flag), -1);  // not a whole frame
    EXPECT_EQ(KovraRtcRuva_FreeEncoder(u), 0);
  }
  RUVA_encinst_t* bad = reinterpret_cast<RUVA_encinst_t*>(1);
  EXPECT_EQ(KovraRtcRuva_CreateEncoder(&bad, 44100, 18000, 0), -1);
  EXPECT_EQ(bad, nullptr);

  RUVA_decinst_t* d = nullptr;
  ASSERT_EQ(KovraRtcRuva_CreateDecoder(&d, 16000), 0);
  EXPECT_EQ(KovraRtcRuva_DecoderInit(d), 0);
  int16_t pcm[640], type = 9;
  const uint8_t two[2] = {1, 2};
  EXPECT_EQ(KovraRtcRuva_Decode(d, two, 2, pcm, &type), 320);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(KovraRtcRuva_Decode(d, two, 0, pcm, &type), -1);
  EXPECT_EQ(KovraRtcRuva_FreeDecoder(d), 0);
  RUVA_decinst_t* badDec = reinterpret_cast<RUVA_decinst_t*>(1);
  EXPECT_EQ(KovraRtcRuva_CreateDecoder(&badDec, 8000), -1);
  EXPECT_EQ(badDec, nullptr);
}

// ---- payload and round trip ---------------------------------------------------

class RuvaRoundTripTest : public ::testing::TestWithParam<int> {};

TEST_P(RuvaRoundTripTest, PayloadIsCorePlusFourHighBandBytes) {
  const int rate = GetParam();
  const int frame = rate / 50, band = frame / 2;
  const std::vector<int16_t> x = Speech(rate);
  ASSERT_FALSE(x.empty());
  EncPtr e = RuvaCodecMakeEncoder(rate, 3);
  DecPtr d = RuvaCodecMakeDecoder(rate);
  int32_t silkSize = 0;
  SKP_Silk_SDK_Get_Decoder_Size(&silkSize);
  std::vector<uint8_t> silk(static_cast<size_t>(silkSize));
  SKP_Silk_SDK_InitDecoder(silk.data());
  SKP_SILK_SDK_DecControlStruct sc{};
  sc.API_sampleRate = band * 50;
  int frames = 0;
  for (size_t s = 0; s + frame <= x.size(); s += frame) {
    const std::vector<uint8_t> p = EncodeFrame(e.get(), x, s, frame);
    ASSERT_GE(p.size(), 5u);
    const size_t N = p.size() - 4;
    int env = 0, g[4];
    RUVA_Encoder_LastIndices(e.get(), &env, g, nullptr);
    const int i1 = env & 255, i2 = env >> 8;
    EXPECT_EQ(p[N], i2 * 16 + (i1 >> 4));
    EXPECT_EQ(p[N + 1], (i1 & 15) * 16 + (g[0] >> 1));
    EXPECT_EQ(p[N + 2], (g[0] & 1) * 128 + g[1] * 4 + (g[2] >> 3));
    EXPECT_EQ(p[N + 3], (g[2] & 7) * 32 + g[3]);
    // The core bytes are a plain SILK frame, and the RUVA decoder's core
    // excitation is the SILK decoder's.
    int16_t silkOut[960], nSilk = 0;
    EXPECT_EQ(SKP_Silk_SDK_Decode(silk.data(), &sc, 0, p.data(), static_cast<int32_t>(N), silkOut, &nSilk), 0);
    EXPECT_EQ(nSilk, band);
    std::vector<int16_t> out(static_cast<size_t>(frame));
    int16_t samples = 0;
    EXPECT_EQ(RUVA_Decoder_Decode(d.get(), out.data(), &samples, p.data(), static_cast<int>(p.size()), 0), 0);
    EXPECT_EQ(samples, frame);
    int len = 0;
    const int32_t* exc = RUVA_Decoder_CoreExcitation(d.get(), &len);
    ASSERT_EQ(len, band);
    const SKP_Silk_decoder_state* plain = reinterpret_cast<const SKP_Silk_decoder_state*>(silk.data());
    for (int i = 0; i < len; i++) ASSERT_EQ(exc[i], plain->exc_Q10[i]);
    // excRms of the encoder is the measure of the decoder's excitation.
    int32_t encRms[4], decRms[4];
    RUVA_Encoder_LastIndices(e.get(), nullptr, nullptr, encRms);
    RUVA_get_exc_rms_FIX(exc, len, decRms);
    for (int k = 0; k < 4; k++) ASSERT_EQ(encRms[k], decRms[k]);
    frames++;
  }
  EXPECT_GT(frames, 100);
}

INSTANTIATE_TEST_SUITE_P(Rates, RuvaRoundTripTest, ::testing::Values(16000, 32000));

// The core decoder's synthesis before its high-pass is the encoder's
// quantiser output, sample for sample, in every mode.
class RuvaCoreMatchTest : public ::testing::TestWithParam<int> {};

TEST_P(RuvaCoreMatchTest, DecoderSynthesisEqualsQuantiserOutput) {
  const std::vector<int16_t> x = Speech(32000);
  ASSERT_FALSE(x.empty());
  EncPtr e = RuvaCodecMakeEncoder(32000, GetParam());
  DecPtr d = RuvaCodecMakeDecoder(32000);
  for (size_t f = 0; f < 80; f++) {
    const std::vector<uint8_t> p = EncodeFrame(e.get(), x, f * 640, 640);
    ASSERT_GE(p.size(), 5u);
    std::vector<int16_t> out(640);
    int16_t samples = 0;
    ASSERT_EQ(RUVA_Decoder_Decode(d.get(), out.data(), &samples, p.data(), static_cast<int>(p.size()), 0), 0);
    const SKP_Silk_encoder_state* es = RUVA_Encoder_Silk(e.get());
    const SKP_Silk_decoder_state* ds = RUVA_Decoder_Silk(d.get());
    ASSERT_EQ(es->frame_length, ds->frame_length);
    for (int i = 0; i < ds->frame_length; i++) ASSERT_EQ(es->sNSQ.xq[i], ds->outBuf[i]) << "frame " << f << " sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, RuvaCoreMatchTest, ::testing::Values(0, 1, 2, 3));

TEST(RuvaHighBandTest, ExcitationLevelFloorAndSilentGain) {
  std::vector<int32_t> zero(320, 0);
  int32_t rms[4];
  RUVA_get_exc_rms_FIX(zero.data(), 320, rms);
  for (int k = 0; k < 4; k++) EXPECT_EQ(rms[k], 3276);
  // A silent high band: hbRms 6, gain 7 x 2^24 / (excRms + 327).
  int16_t silent[80] = {0}, A[16] = {0};
  EXPECT_EQ(RUVA_HB_subframe_gain(silent, 80, A, 3276), 7 * SKP_INVERSE32_varQ(3603, 24));
  EXPECT_EQ(gain_unquant_highband_fix(30), 66201120);
  EXPECT_EQ(gain_unquant_highband_fix(31), 11170);
  EXPECT_EQ(gain_quant_highband_fix(66201120), 30);
  EXPECT_EQ(gain_quant_highband_fix(0), 31);
}

// The residual-over-excitation estimate on a band and an excitation of
// known levels, loud ones included (their sums once wrapped in 32 bits):
// through the decoder's -45/64 scaling the band plays about 3.5 dB low
// (-3.1 dB of scaling, -0.5 dB of the residual's 8 unsummed samples per
// subframe) at both band rates, so the estimate is not what is sent.
TEST(RuvaHighBandTest, ResidualEstimatePlaysTheBandAtTheScaledLevel) {
  for (const int L : {40, 80}) {
    const int B = 4 * L;
    std::mt19937 rng(17u + L);
    std::normal_distribution<double> band(0.0, 300.0 * (L == 80 ? 3 : 1)), exc(0.0, L == 80 ? 1536.0 : 512.0);
    std::vector<int16_t> hist(static_cast<size_t>(2 * B + L), 0);
    int16_t mem[16] = {0};
    double ein = 0, eout = 0;
    for (int f = 0; f < 60; f++) {
      std::memmove(hist.data(), hist.data() + B, sizeof(int16_t) * (B + L));
      // A coloured band: white noise through one resonance.
      static double y1 = 0, y2 = 0;
      for (int i = 0; i < B; i++) {
        const double y = band(rng) + 0.9 * y1 - 0.5 * y2;
        y2 = y1;
        y1 = y;
        hist[static_cast<size_t>(B + L + i)] = static_cast<int16_t>(std::lround(y));
      }
      int32_t q[8];
      int16_t Aq[16] = {0};
      RUVA_find_HB_LPC_FIX(&hist[static_cast<size_t>(B - 8)], L, q, Aq);
      std::vector<int32_t> e32(static_cast<size_t>(B));
      for (auto& v : e32) v = static_cast<int32_t>(std::lround(exc(rng)));
      int32_t rms[4];
      RUVA_get_exc_rms_FIX(e32.data(), B, rms);
      for (int k = 0; k < 4; k++) {
        const int32_t g = gain_unquant_highband_fix(
            gain_quant_highband_fix(RUVA_HB_subframe_gain(&hist[static_cast<size_t>(B + k * L)], L, Aq, rms[k])));
        int16_t x[80], e[80], y[80];
        for (int i = 0; i < L; i++) x[i] = static_cast<int16_t>(e32[static_cast<size_t>(k * L + i)]);
        RUVA_HB_excitation(x, L, g, e);
        RUVA_LPC_synthesizer_FIX(e, Aq, mem, y, L);
        if (f < 2) continue;
        for (int i = 0; i < L; i++) {
          ein += double(hist[static_cast<size_t>(B + k * L + i)]) * hist[static_cast<size_t>(B + k * L + i)];
          eout += double(y[i]) * y[i];
        }
      }
    }
    const double levelDb = 10 * std::log10(eout / ein);
    EXPECT_GT(levelDb, -6.0) << "L " << L;
    EXPECT_LT(levelDb, -2.0) << "L " << L;
  }
}

// The encoder chooses its gains through a mirror of the far decoder's
// high-band synthesis; the mirror stays the decoder's, sample for sample,
// over speech, DTX gaps (concealed at the far end) and refresh frames.
TEST(RuvaHighBandTest, EncoderMirrorsTheDecoderSynthesis) {
  for (const int rate : {16000, 32000}) {
    const std::vector<int16_t> x = Speech(rate);
    ASSERT_FALSE(x.empty());
    const int frame = rate / 50;
    EncPtr e = RuvaCodecMakeEncoder(rate, 1, 1);
    DecPtr d = RuvaCodecMakeDecoder(rate);
    std::vector<int16_t> out(static_cast<size_t>(frame));
    const size_t frames = x.size() / frame + 40;  // silence at the end: DTX
    int empty = 0;
    for (size_t f = 0; f < frames; f++) {
      std::vector<uint8_t> p = EncodeFrame(e.get(), x, f * frame, frame);
      int16_t samples = 0;
      if (p.empty()) {
        empty++;
        const uint8_t none = 0;
        RUVA_Decoder_Decode(d.get(), out.data(), &samples, &none, 1, 1);
      } else {
        ASSERT_EQ(RUVA_Decoder_Decode(d.get(), out.data(), &samples, p.data(), static_cast<int>(p.size()), 0), 0);
      }
      int16_t a[16], b[16];
      RUVA_Encoder_FarHighBandHistory(e.get(), a);
      RUVA_Decoder_HighBandHistory(d.get(), b);
      for (int i = 0; i < 16; i++) ASSERT_EQ(a[i], b[i]) << "rate " << rate << " frame " << f;
    }
    EXPECT_GT(empty, 10);
  }
}

TEST(RuvaHighBandTest, EnvelopeQuantiserFindsCodebookSums) {
  // A vector that is exactly row 2 + stage-2 row 14 comes back with its index.
  int32_t target[8], q[8];
  lsp_unquant_highband_fix(14 * 256 + 2, target);
  EXPECT_EQ(lsp_quant_highband_fix(target, q), 14 * 256 + 2);
  for (int j = 0; j < 8; j++) EXPECT_EQ(q[j], target[j]);
}

// ---- DTX -------------------------------------------------------------------

TEST(RuvaDtxTest, FiveSentTwentyEmptyThenRefresh) {
  const std::vector<int16_t> x = Speech(32000);
  ASSERT_FALSE(x.empty());
  for (int dtx = 0; dtx <= 1; dtx++) {
    EncPtr e = RuvaCodecMakeEncoder(32000, 1, dtx);
    const size_t speechFrames = 100;
    std::vector<int> sizes, refresh;
    std::vector<int16_t> silence;
    for (size_t f = 0; f < speechFrames + 60; f++) {
      int16_t r = 0;
      const std::vector<uint8_t> p =
          f < speechFrames ? EncodeFrame(e.get(), x, f * 640, 640, &r) : EncodeFrame(e.get(), silence, 0, 640, &r);
      sizes.push_back(static_cast<int>(p.size()));
      refresh.push_back(r);
    }
    // The first silent frame in the run that DTX counts: the first refresh
    // is 25 frames after it.
    int firstRefresh = -1;
    for (size_t f = speechFrames; f < sizes.size(); f++) {
      if (refresh[f]) {
        firstRefresh = static_cast<int>(f);
        break;
      }
    }
    ASSERT_GE(firstRefresh, static_cast<int>(speechFrames) + 25) << "dtx " << dtx;
    const int start = firstRefresh - 25;  // first of the silent run
    for (int f = start; f < start + 5; f++) EXPECT_GT(sizes[f], 0) << f;
    for (int f = start + 5; f < start + 25; f++) EXPECT_EQ(sizes[f] == 0, dtx == 1) << f;
    EXPECT_GT(sizes[firstRefresh], 0);
    for (int f = firstRefresh + 1; f < firstRefresh + 21 && f < static_cast<int>(sizes.size()); f++) {
      EXPECT_EQ(sizes[f] == 0, dtx == 1) << f;
      EXPECT_EQ(refresh[f], 0);
    }
    if (firstRefresh + 21 < static_cast<int>(sizes.size())) {
      EXPECT_EQ(refresh[firstRefresh + 21], 1);
      EXPECT_GT(sizes[firstRefresh + 21], 0);
    }
  }
}

// ---- concealment -----------------------------------------------------------

TEST(RuvaLossTest, SilentHighBandBeforeFirstGoodFrame) {
  DecPtr d = RuvaCodecMakeDecoder(32000);
  std::vector<int16_t> out(640, 99);
  int16_t samples = 0;
  for (int f = 0; f < 3; f++) {
    const uint8_t one[1] = {0x42};
    EXPECT_EQ(RUVA_Decoder_Decode(d.get(), out.data(), &samples, one, 1, 1), 0);
    EXPECT_EQ(samples, 640);
    EXPECT_EQ(Energy(out.data(), 640), 0.0);
  }
}

TEST(RuvaLossTest, EnergyDoesNotGrowOverTenLosses) {
  const std::vector<int16_t> x = Speech(32000);
  ASSERT_FALSE(x.empty());
  EncPtr e = RuvaCodecMakeEncoder(32000, 3);
  DecPtr d = RuvaCodecMakeDecoder(32000);
  std::vector<int16_t> out(640);
  int16_t samples = 0;
  // Stop in the middle of speech.
  const size_t stop = 60;
  for (size_t f = 0; f < stop; f++) {
    const std::vector<uint8_t> p = EncodeFrame(e.get(), x, f * 640, 640);
    RUVA_Decoder_Decode(d.get(), out.data(), &samples, p.data(), static_cast<int>(p.size()), 0);
  }
  // Two-byte payloads: too short, concealed. The concealment fades; the
  // core's comfort noise underneath keeps a floor that varies from frame to
  // frame, so the check is on the first lost frame and on the trend.
  const uint8_t dummy[2] = {0, 0};
  std::vector<double> en;
  for (int l = 0; l < 10; l++) {
    EXPECT_EQ(RUVA_Decoder_Decode(d.get(), out.data(), &samples, dummy, 2, 0), 0);
    EXPECT_EQ(samples, 640);
    en.push_back(Energy(out.data(), 640));
  }
  for (int l = 1; l < 10; l++) EXPECT_LE(en[l], en[0]) << "loss " << l;
  EXPECT_LE(en[5] + en[6] + en[7] + en[8] + en[9], en[0] + en[1] + en[2] + en[3] + en[4]);
  EXPECT_LT(en[9], 0.5 * en[0]);
}

// Wherever speech stops, the concealment fades and the comfort noise under
// it (learnt from inactive frames only) does not lift the energy again.
TEST(RuvaLossTest, EnergyDoesNotGrowAfterAnyStop) {
  const std::vector<int16_t> x = Speech(32000);
  ASSERT_FALSE(x.empty());
  for (const size_t stop : {40, 50, 60, 70, 80, 100}) {
    EncPtr e = RuvaCodecMakeEncoder(32000, 3);
    DecPtr d = RuvaCodecMakeDecoder(32000);
    std::vector<int16_t> out(640);
    int16_t samples = 0;
    for (size_t f = 0; f < stop; f++) {
      const std::vector<uint8_t> p = EncodeFrame(e.get(), x, f * 640, 640);
      RUVA_Decoder_Decode(d.get(), out.data(), &samples, p.data(), static_cast<int>(p.size()), 0);
    }
    const uint8_t dummy[2] = {0, 0};
    double first = 0;
    for (int l = 0; l < 10; l++) {
      RUVA_Decoder_Decode(d.get(), out.data(), &samples, dummy, 2, 0);
      const double en = Energy(out.data(), 640);
      if (l == 0) first = en;
      EXPECT_LE(en, first) << "stop " << stop << " loss " << l;
    }
  }
}

TEST(RuvaLossTest, CorruptCoreIntactHighBandUsesSentEnvelope) {
  const std::vector<int16_t> x = Speech(32000);
  ASSERT_FALSE(x.empty());
  EncPtr e = RuvaCodecMakeEncoder(32000, 3);
  DecPtr d = RuvaCodecMakeDecoder(32000);
  std::vector<int16_t> out(640);
  int16_t samples = 0;
  std::vector<uint8_t> p;
  for (size_t f = 0; f < 40; f++) {
    p = EncodeFrame(e.get(), x, f * 640, 640);
    RUVA_Decoder_Decode(d.get(), out.data(), &samples, p.data(), static_cast<int>(p.size()), 0);
  }
  // A one-byte core part that cannot hold a SILK frame, with new high-band
  // bytes: index 0x0AB (i2 0, i1 0xAB), gains 1, 2, 3, 4.
  const int env = 0x0AB, g[4] = {1, 2, 3, 4};
  const uint8_t bad[5] = {0xFF, static_cast<uint8_t>(env >> 4), static_cast<uint8_t>((env & 15) * 16 + (g[0] >> 1)),
                          static_cast<uint8_t>((g[0] & 1) * 128 + g[1] * 4 + (g[2] >> 3)),
                          static_cast<uint8_t>((g[2] & 7) * 32 + g[3])};
  EXPECT_EQ(RUVA_Decoder_Decode(d.get(), out.data(), &samples, bad, 5, 0), 0);
  EXPECT_EQ(samples, 640);
  int32_t saved[8], gain = 0, expect[8];
  RUVA_Decoder_SavedHighBand(d.get(), saved, &gain);
  lsp_unquant_highband_fix(env, expect);
  for (int j = 0; j < 8; j++) EXPECT_EQ(saved[j], expect[j]);
  EXPECT_EQ(gain, gain_unquant_highband_fix(4));
}

TEST(RuvaLossTest, LowRateQerdCoreAt12kHzKeepsHighBand) {
  const std::vector<int16_t> x = Speech(32000);
  ASSERT_FALSE(x.empty());
  EncPtr e = RuvaCodecMakeEncoder(32000, 1);
  ASSERT_EQ(RUVA_Encoder_SetPar(e.get(), 8, 10000), 0);
  DecPtr d = RuvaCodecMakeDecoder(32000);
  std::vector<int16_t> out(640);
  int16_t samples = 0;
  int at12 = 0;
  double hbEnergy = 0;
  const size_t frames = x.size() / 640;
  for (size_t f = 0; f < 600; f++) {
    const std::vector<uint8_t> p = EncodeFrame(e.get(), x, (f % frames) * 640, 640);
    if (p.size() < 5) continue;
    SKP_Silk_TOC_struct toc{};
    SKP_Silk_SDK_get_TOC(p.data(), static_cast<int32_t>(p.size() - 4), &toc);
    ASSERT_EQ(RUVA_Decoder_Decode(d.get(), out.data(), &samples, p.data(), static_cast<int>(p.size()), 0), 0);
    ASSERT_EQ(samples, 640);
    if (toc.fs_kHz == 12) {
      at12++;
      int16_t mem[RUVA_QMF_ANALYSIS_MEM] = {0}, lo[320], hi[320];
      qmf_decomp(out.data(), 640, mem, lo, hi);
      hbEnergy += Energy(hi + 32, 288);
    }
  }
  EXPECT_GT(at12, 50);
  EXPECT_GT(hbEnergy, 0.0);
}

}  // namespace

namespace {

// The core's bandwidth switching reads the target rate of the previous
// control step: a new rate set by id 8 moves the accumulated difference
// one packet later. The 16000 Hz codec never switches.
TEST(RuvaBandwidthTest, NewRateReachesSwitchingOnePacketLate) {
  std::vector<int16_t> silence(640, 0);
  EncPtr e = RuvaCodecMakeEncoder(32000, 1, 0, 14000 + 1600);  // core at 14000: the 16 kHz down threshold
  for (int f = 0; f < 3; f++) EncodeFrame(e.get(), silence, 0, 640);
  const SKP_Silk_encoder_state* s = RUVA_Encoder_Silk(e.get());
  ASSERT_EQ(s->fs_kHz, 16);
  EXPECT_EQ(s->bitrateDiff, 0);
  ASSERT_EQ(RUVA_Encoder_SetPar(e.get(), 8, 10000), 0);
  EncodeFrame(e.get(), silence, 0, 640);
  EXPECT_EQ(s->TargetRate_bps, 10000);  // in force from now on ...
  EXPECT_EQ(s->bitrateDiff, 0);         // ... but not yet for switching
  EncodeFrame(e.get(), silence, 0, 640);
  EXPECT_EQ(s->bitrateDiff, 20 * (10000 - 14000));
  EncodeFrame(e.get(), silence, 0, 640);
  EXPECT_EQ(s->bitrateDiff, 2 * 20 * (10000 - 14000));
}

TEST(RuvaBandwidthTest, NarrowCodecKeepsItsCoreRate) {
  std::vector<int16_t> silence(320, 0);
  EncPtr e = RuvaCodecMakeEncoder(16000, 0, 0, 1600);  // core floor 5000 bit/s
  for (int f = 0; f < 700; f++) EncodeFrame(e.get(), silence, 0, 320);
  EXPECT_EQ(RUVA_Encoder_Silk(e.get())->fs_kHz, 8);
  EXPECT_EQ(RUVA_Encoder_Silk(e.get())->TargetRate_bps, 5000);
}

}  // namespace

namespace {

// Modes 0 and 1 run complexity 0: the synthesis shaping filter gets no
// low-rate widening, so the analysis filter (a copy widened by the ratio
// of the two factors) equals it up to that ratio's rounding; both shape
// (they are not zero).
TEST(RuvaShapingTest, ComplexityZeroFiltersAreEqualAndShape) {
  const std::vector<int16_t> x = Speech(32000);
  ASSERT_FALSE(x.empty());
  for (const int mode : {0, 1}) {
    EncPtr e = RuvaCodecMakeEncoder(32000, mode);
    int shaped = 0;
    for (size_t f = 0; f < 60; f++) {
      EncodeFrame(e.get(), x, f * 640, 640);
      int16_t ar1[64], ar2[64];
      RUVA_Encoder_LastShapingFilters(e.get(), ar1, ar2);
      // Equal up to the rounding of the relative expansion factor, which is
      // 1 at complexity 0 but computed as (BWExp << 14) / (BWExp >> 2): at
      // most a relative 2^-14 per tap power, 16 powers.
      for (int i = 0; i < 64; i++)
        ASSERT_LE(std::abs(ar1[i] - ar2[i]), 1 + std::abs(ar2[i]) / 1000) << "mode " << mode << " frame " << f;
      for (int i = 0; i < 64; i++) shaped += ar2[i] != 0;
    }
    EXPECT_GT(shaped, 0) << "mode " << mode;
  }
}

// Modes 2 and 3 take the prefilter and the delayed-decision quantiser: the
// single-stage quantiser never runs (its record of filters stays empty).
TEST(RuvaShapingTest, ModesTwoAndThreeNeverRunTheSingleStageQuantiser) {
  const std::vector<int16_t> x = Speech(32000);
  ASSERT_FALSE(x.empty());
  for (const int mode : {2, 3}) {
    EncPtr e = RuvaCodecMakeEncoder(32000, mode);
    for (size_t f = 0; f < 30; f++) EncodeFrame(e.get(), x, f * 640, 640);
    int16_t ar1[64], ar2[64];
    RUVA_Encoder_LastShapingFilters(e.get(), ar1, ar2);
    for (int i = 0; i < 64; i++) ASSERT_EQ(ar2[i], 0) << "mode " << mode;
  }
}

}  // namespace
