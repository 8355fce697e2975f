// The noise-shaping quantisers on their own: the decoder's synthesis of
// their pulses is their reconstruction, for every number of delayed-decision
// paths, with and without warping and shaping; more paths code at least as
// well; the shaping filter shapes the noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "media/codecs/silk/silk_decoder_state.h"
#include "media/codecs/silk/silk_encoder_state.h"
#include "media/codecs/silk/silk_tables.h"

namespace {

constexpr int kSilkNsqFs = 16;
constexpr int kSilkNsqL = 5 * kSilkNsqFs;
constexpr int kSilkNsqFrame = 4 * kSilkNsqL;

// A voiced-like test signal: a pulse train of period `lag` through a
// resonator, plus a little noise.
std::vector<int16_t> SilkNsqVoiced(int frames, int lag, uint32_t seed) {
  std::vector<int16_t> x(static_cast<size_t>(frames * kSilkNsqFrame));
  double y1 = 0, y2 = 0;
  for (size_t n = 0; n < x.size(); n++) {
    seed = seed * 1664525u + 1013904223u;
    const double noise = (static_cast<int32_t>(seed) >> 16) / 32768.0 * 300.0;
    const double in = (n % static_cast<size_t>(lag) == 0 ? 6000.0 : 0.0) + noise;
    const double y = in + 1.3 * y1 - 0.6 * y2;
    y2 = y1;
    y1 = y;
    x[n] = static_cast<int16_t>(std::lround(std::fmax(-32000.0, std::fmin(32000.0, y))));
  }
  return x;
}

struct Params {
  int16_t PredCoef_Q12[2 * SKP_SILK_MAX_LPC_ORDER] = {};
  int16_t LTPCoef_Q14[SKP_SILK_LTP_ORDER * SKP_SILK_NB_SUBFR] = {};
  int16_t AR2_Q13[SKP_SILK_NB_SUBFR * SKP_SILK_MAX_SHAPE_LPC_ORDER] = {};
  int HarmShapeGain_Q14[SKP_SILK_NB_SUBFR] = {};
  int Tilt_Q14[SKP_SILK_NB_SUBFR] = {};
  int32_t LF_shp_Q14[SKP_SILK_NB_SUBFR] = {};
  int32_t Gains_Q16[SKP_SILK_NB_SUBFR] = {};
  int Lambda_Q10 = 1000;
  int LTP_scale_Q14 = 15565;
};

Params MakeParams(bool voiced, bool shaped, int lag) {
  Params p;
  for (int h = 0; h < 2; h++) {
    p.PredCoef_Q12[h * SKP_SILK_MAX_LPC_ORDER + 0] = 5300;   // 1.3
    p.PredCoef_Q12[h * SKP_SILK_MAX_LPC_ORDER + 1] = -2458;  // -0.6
  }
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
    if (voiced) p.LTPCoef_Q14[k * SKP_SILK_LTP_ORDER + 2] = 9000 + 500 * k;
    p.Gains_Q16[k] = (150 + 40 * k) << 16;
    if (shaped) {
      int16_t* ar = p.AR2_Q13 + k * SKP_SILK_MAX_SHAPE_LPC_ORDER;
      ar[0] = 8192 * 1.1;
      ar[1] = -8192 * 0.45;
      ar[2] = 8192 * 0.1;
      p.HarmShapeGain_Q14[k] = voiced ? 4000 : 0;
      p.Tilt_Q14[k] = -3000;
      const int32_t lfAr = 16384 * 0.7, lfMa = -16384 * 0.8;
      p.LF_shp_Q14[k] = static_cast<int32_t>((static_cast<uint32_t>(lfAr) << 16) | (static_cast<uint32_t>(lfMa) & 0xFFFF));
    }
  }
  (void)lag;
  return p;
}

struct Quantiser {
  Quantiser(int states, int32_t warping_Q16) : enc(new SKP_Silk_encoder_state()), dec(new SKP_Silk_decoder_state()) {
    enc->fs_kHz = kSilkNsqFs;
    enc->frame_length = kSilkNsqFrame;
    enc->subfr_length = kSilkNsqL;
    enc->predictLPCOrder = 16;
    enc->shapingLPCOrder = 16;
    enc->nStatesDelayedDecision = states;
    enc->warping_Q16 = warping_Q16;
    SKP_Silk_NSQ_reset(&enc->sNSQ);
    SKP_Silk_decoder_set_fs(dec.get(), kSilkNsqFs);
  }
  // Quantises one frame (delayed decision unless plain); decodes its pulses
  // with the decoder's synthesis into *decoded.
  void Frame(const int16_t* x, const Params& p, bool voiced, int lag, int seed, bool plain, int8_t* q,
             int16_t* decoded) {
    SKP_Silk_encoder_control ctrl;
    std::memset(&ctrl, 0, sizeof(ctrl));
    ctrl.idx.sigtype = voiced ? SKP_SILK_SIGTYPE_VOICED : SKP_SILK_SIGTYPE_UNVOICED;
    ctrl.idx.QuantOffsetType = voiced ? 0 : 1;
    ctrl.idx.Seed = seed;
    for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) ctrl.pitchL[k] = voiced ? lag + (k & 1) : 0;
    const int ltpScale = voiced ? p.LTP_scale_Q14 : 0;
    if (plain) {
      SKP_Silk_NSQ(enc.get(), &ctrl, &enc->sNSQ, x, q, 4, p.PredCoef_Q12, p.LTPCoef_Q14, p.AR2_Q13,
                   p.HarmShapeGain_Q14, p.Tilt_Q14, p.LF_shp_Q14, p.Gains_Q16, p.Lambda_Q10, ltpScale);
    } else {
      SKP_Silk_NSQ_del_dec(enc.get(), &ctrl, &enc->sNSQ, x, q, 4, p.PredCoef_Q12, p.LTPCoef_Q14, p.AR2_Q13,
                           p.HarmShapeGain_Q14, p.Tilt_Q14, p.LF_shp_Q14, p.Gains_Q16, p.Lambda_Q10, ltpScale);
    }
    coded_seed = ctrl.idx.Seed;
    SKP_Silk_decoder_control dc;
    std::memset(&dc, 0, sizeof(dc));
    for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
      dc.pitchL[k] = ctrl.pitchL[k];
      dc.Gains_Q16[k] = p.Gains_Q16[k];
    }
    std::memcpy(dc.PredCoef_Q12, p.PredCoef_Q12, sizeof(dc.PredCoef_Q12));
    std::memcpy(dc.LTPCoef_Q14, p.LTPCoef_Q14, sizeof(dc.LTPCoef_Q14));
    dc.LTP_scale_Q14 = ltpScale;
    dc.sigtype = ctrl.idx.sigtype;
    dc.QuantOffsetType = ctrl.idx.QuantOffsetType;
    dc.NLSFInterpCoef_Q2 = 4;
    dc.Seed = ctrl.idx.Seed;
    int32_t pulses[kSilkNsqFrame];
    for (int i = 0; i < kSilkNsqFrame; i++) pulses[i] = q[i];
    SKP_Silk_decode_core(dec.get(), &dc, decoded, pulses);
  }
  std::unique_ptr<SKP_Silk_encoder_state> enc;
  std::unique_ptr<SKP_Silk_decoder_state> dec;
  int coded_seed = -1;
};

struct MatchCase {
  int states;
  int32_t warping_Q16;
  bool shaped;
  bool plain;
};

class NsqMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(NsqMatchTest, DecoderSynthesisOfThePulsesIsTheReconstruction) {
  const MatchCase c = GetParam();
  const int lag = 90;
  const std::vector<int16_t> x = SilkNsqVoiced(12, lag, 7);
  Quantiser qz(c.states, c.warping_Q16);
  int8_t q[kSilkNsqFrame];
  int16_t decoded[kSilkNsqFrame];
  int nonzero = 0;
  for (int f = 0; f < 12; f++) {
    const bool voiced = f % 3 != 2;  // switches between the two types too
    const Params p = MakeParams(voiced, c.shaped, lag);
    qz.Frame(&x[static_cast<size_t>(f * kSilkNsqFrame)], p, voiced, lag, f & 3, c.plain, q, decoded);
    ASSERT_GE(qz.coded_seed, 0);
    ASSERT_LE(qz.coded_seed, 3);
    for (int i = 0; i < kSilkNsqFrame; i++) {
      ASSERT_EQ(decoded[i], qz.enc->sNSQ.xq[i]) << "frame " << f << " sample " << i;
      nonzero += q[i] != 0;
    }
  }
  EXPECT_GT(nonzero, 100);  // the pulses carry the signal, not only the offsets
}

INSTANTIATE_TEST_SUITE_P(Paths, NsqMatchTest,
                         ::testing::Values(MatchCase{1, 0, false, false}, MatchCase{2, 0, true, false},
                                           MatchCase{4, 0, true, false}, MatchCase{4, 983 * kSilkNsqFs, true, false},
                                           MatchCase{3, 983 * kSilkNsqFs, false, false}, MatchCase{1, 0, true, true},
                                           MatchCase{1, 0, false, true}));

// Error energy of the reconstruction against the input, in dB below the
// input (higher is better), and the pulses' magnitude sum.
struct Coded {
  double snr_db;
  long pulses;
};

Coded CodeFrames(int states, bool plain, bool shaped, std::vector<double>* err) {
  const int lag = 90;
  const std::vector<int16_t> x = SilkNsqVoiced(20, lag, 11);
  Quantiser qz(states, 0);
  int8_t q[kSilkNsqFrame];
  int16_t decoded[kSilkNsqFrame];
  double se = 0, sx = 0;
  long pulses = 0;
  for (int f = 0; f < 20; f++) {
    const Params p = MakeParams(true, shaped, lag);
    qz.Frame(&x[static_cast<size_t>(f * kSilkNsqFrame)], p, true, lag, f & 3, plain, q, decoded);
    for (int i = 0; i < kSilkNsqFrame; i++) {
      const double e = x[static_cast<size_t>(f * kSilkNsqFrame + i)] - qz.enc->sNSQ.xq[i];
      if (err) err->push_back(e);
      se += e * e;
      sx += static_cast<double>(x[static_cast<size_t>(f * kSilkNsqFrame + i)]) * x[static_cast<size_t>(f * kSilkNsqFrame + i)];
      pulses += std::abs(q[i]);
    }
  }
  return Coded{10 * std::log10(sx / (se + 1)), pulses};
}

TEST(NsqDelDec, MorePathsCodeAtLeastAsWell) {
  const Coded one = CodeFrames(1, false, false, nullptr);
  const Coded four = CodeFrames(4, false, false, nullptr);
  const Coded plain = CodeFrames(1, true, false, nullptr);
  std::printf("plain %.2f dB %ld pulses; 1 path %.2f dB %ld; 4 paths %.2f dB %ld\n", plain.snr_db, plain.pulses,
              one.snr_db, one.pulses, four.snr_db, four.pulses);
  EXPECT_GT(one.snr_db, 3.0);
  // The search with four paths finds a path at least as good in error plus
  // rate: not worse in SNR by more than a rounding, with no more pulses.
  EXPECT_GE(four.snr_db + 0.1, one.snr_db);
  EXPECT_LE(four.pulses, one.pulses + one.pulses / 20);
}

// Lag-one correlation of the coding error: the shaping filter (a low-pass
// resonance here) colours the noise, which is white without it.
double LagOneCorrelation(const std::vector<double>& e) {
  double c0 = 0, c1 = 0;
  for (size_t i = 1; i < e.size(); i++) {
    c0 += e[i] * e[i];
    c1 += e[i] * e[i - 1];
  }
  return c1 / c0;
}

TEST(NsqDelDec, ShapingFilterColoursTheNoise) {
  std::vector<double> white, shaped;
  CodeFrames(4, false, false, &white);
  CodeFrames(4, false, true, &shaped);
  const double cw = LagOneCorrelation(white), cs = LagOneCorrelation(shaped);
  std::printf("lag-one error correlation: unshaped %.3f, shaped %.3f\n", cw, cs);
  EXPECT_LT(std::fabs(cw), 0.3);
  EXPECT_GT(cs, cw + 0.3);
}

// The prefilter weights the input with the analysis shaping filter, tilt
// and low-frequency shaping; the quantiser undoes the same structure on its
// reconstruction. With equal analysis and synthesis filters, unit prefilter
// gain and a fine quantiser step the reconstruction is the input again,
// warped or not, through the prefilter's fixed input tilt (1 - 0.05 z^-1 at
// coding quality 0 and no harmonic boost), which nothing undoes.
std::vector<int16_t> Resonant(int frames, uint32_t seed) {
  std::vector<int16_t> x(static_cast<size_t>(frames * kSilkNsqFrame));
  double y1 = 0, y2 = 0;
  for (size_t n = 0; n < x.size(); n++) {
    seed = seed * 1664525u + 1013904223u;
    const double y = (static_cast<int32_t>(seed) >> 16) / 32768.0 * 300.0 + 1.3 * y1 - 0.6 * y2;
    y2 = y1;
    y1 = y;
    x[n] = static_cast<int16_t>(std::lround(y));
  }
  return x;
}

struct PrefilterCase {
  int32_t warping_Q16;
  bool voiced;  // harmonic shaping on the frame's lag; else on the previous lag
  bool plain;   // the plain quantiser instead of the delayed-decision one
};

class PrefilterNsqTest : public ::testing::TestWithParam<PrefilterCase> {};

TEST_P(PrefilterNsqTest, EqualShapingFiltersCancel) {
  const int32_t warping_Q16 = GetParam().warping_Q16;
  const bool voiced = GetParam().voiced;
  const bool plain = GetParam().plain;
  const std::vector<int16_t> x = Resonant(8, 3);
  Quantiser qz(4, warping_Q16);
  SKP_Silk_encoder_state* enc = qz.enc.get();
  std::memset(&enc->sPrefilt, 0, sizeof(enc->sPrefilt));
  enc->sPrefilt.lagPrev = enc->sNSQ.lagPrev = 90;
  SKP_Silk_encoder_control ctrl;
  std::memset(&ctrl, 0, sizeof(ctrl));
  ctrl.idx.sigtype = voiced ? SKP_SILK_SIGTYPE_VOICED : SKP_SILK_SIGTYPE_UNVOICED;
  ctrl.idx.QuantOffsetType = voiced ? 0 : 1;
  const float ar[6] = {0.5f, -0.2f, 0.1f, 0.05f, -0.05f, 0.02f};
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
    for (int j = 0; j < 6; j++) {
      ctrl.AR1[k * SKP_SILK_MAX_SHAPE_LPC_ORDER + j] = ar[j];
      ctrl.AR2[k * SKP_SILK_MAX_SHAPE_LPC_ORDER + j] = ar[j];
    }
    ctrl.GainsPre[k] = 1.0f;
    ctrl.HarmShapeGain[k] = 0.3f;
    ctrl.pitchL[k] = voiced ? 90 : 0;
    ctrl.Tilt[k] = -0.3f;
    ctrl.LF_AR_shp[k] = 0.3f;
    ctrl.LF_MA_shp[k] = -0.4f;
  }
  Params p = MakeParams(false, false, 90);
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
    p.Gains_Q16[k] = 8 << 16;  // a fine step, yet the pulses stay within their +-64
    int16_t* a2 = p.AR2_Q13 + k * SKP_SILK_MAX_SHAPE_LPC_ORDER;
    for (int j = 0; j < 6; j++) a2[j] = static_cast<int16_t>(std::lround(ar[j] * 8192));
    p.Tilt_Q14[k] = static_cast<int>(std::lround(-0.3 * 16384));
    p.HarmShapeGain_Q14[k] = static_cast<int>(std::lround(0.3 * 16384));
    const int32_t lfAr = static_cast<int32_t>(std::lround(0.3 * 16384)), lfMa = static_cast<int32_t>(std::lround(-0.4 * 16384));
    p.LF_shp_Q14[k] = static_cast<int32_t>((static_cast<uint32_t>(lfAr) << 16) | (static_cast<uint32_t>(lfMa) & 0xFFFF));
  }
  p.Lambda_Q10 = 100;
  std::vector<float> buf(x.size() + 1, 0.0f);
  for (size_t i = 0; i < x.size(); i++) buf[i + 1] = x[i];
  double se = 0, sx = 0;
  for (int f = 0; f < 8; f++) {
    float xw[kSilkNsqFrame];
    SKP_Silk_prefilter_FLP(enc, &ctrl, xw, &buf[static_cast<size_t>(1 + f * kSilkNsqFrame)]);
    int16_t xw16[kSilkNsqFrame];
    for (int i = 0; i < kSilkNsqFrame; i++) xw16[i] = static_cast<int16_t>(std::lround(std::fmax(-32768.0f, std::fmin(32767.0f, xw[i]))));
    int8_t q[kSilkNsqFrame];
    int16_t decoded[kSilkNsqFrame];
    ctrl.idx.Seed = f & 3;
    if (plain) {
      SKP_Silk_NSQ(enc, &ctrl, &enc->sNSQ, xw16, q, 4, p.PredCoef_Q12, p.LTPCoef_Q14, p.AR2_Q13, p.HarmShapeGain_Q14,
                   p.Tilt_Q14, p.LF_shp_Q14, p.Gains_Q16, p.Lambda_Q10, 0);
    } else {
      SKP_Silk_NSQ_del_dec(enc, &ctrl, &enc->sNSQ, xw16, q, 4, p.PredCoef_Q12, p.LTPCoef_Q14, p.AR2_Q13,
                           p.HarmShapeGain_Q14, p.Tilt_Q14, p.LF_shp_Q14, p.Gains_Q16, p.Lambda_Q10, 0);
    }
    (void)decoded;
    for (int i = 0; i < kSilkNsqFrame; i++) {
      const size_t n = static_cast<size_t>(f * kSilkNsqFrame + i);
      const double tilted = x[n] - 0.05 * (n > 0 ? x[n - 1] : 0);
      const double e = tilted - enc->sNSQ.xq[i];
      se += e * e;
      sx += static_cast<double>(x[static_cast<size_t>(f * kSilkNsqFrame + i)]) * x[static_cast<size_t>(f * kSilkNsqFrame + i)];
    }
  }
  const double snr = 10 * std::log10(sx / (se + 1));
  std::printf("%s, warping %d, %s: reconstruction %.1f dB above its error\n", plain ? "plain" : "delayed", warping_Q16,
              voiced ? "voiced" : "unvoiced",
              snr);
  EXPECT_GT(snr, 35.0);
}

INSTANTIATE_TEST_SUITE_P(Warping, PrefilterNsqTest,
                         ::testing::Values(PrefilterCase{0, false, false}, PrefilterCase{983 * kSilkNsqFs, false, false},
                                           PrefilterCase{0, true, false}, PrefilterCase{983 * kSilkNsqFs, true, false},
                                           PrefilterCase{0, false, true}, PrefilterCase{0, true, true}));

}  // namespace

