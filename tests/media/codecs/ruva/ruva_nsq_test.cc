// The RUVA core's single-stage quantiser: its reconstruction is what the
// core decoder's synthesis rebuilds from the pulses alone, pulses stay
// within -64..64, the rate weight trades pulses for error, the output
// follows the input, and the error shaping acts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <memory>

#include "media/codecs/ruva/ruva_nsq.h"
#include "media/codecs/silk/silk_decoder_state.h"
#include "media/codecs/silk/silk_encoder_state.h"
#include "media/codecs/silk/silk_sigproc_fix.h"
#include "media/codecs/silk/silk_tables.h"

namespace {

struct NsqCase {
  int fs_kHz;
  int shapeOrder;
  bool warped;
};

// The encoder settings the quantiser reads, and its reconstruction state.
std::unique_ptr<SKP_Silk_encoder_state> Settings(const NsqCase& c) {
  std::unique_ptr<SKP_Silk_encoder_state> s(new SKP_Silk_encoder_state());
  s->fs_kHz = c.fs_kHz;
  s->frame_length = 20 * c.fs_kHz;
  s->subfr_length = 5 * c.fs_kHz;
  s->predictLPCOrder = c.fs_kHz == 8 ? 10 : 16;
  s->shapingLPCOrder = c.shapeOrder;
  s->warping_Q16 = c.warped ? 983 * c.fs_kHz : 0;
  SKP_Silk_NSQ_reset(&s->sNSQ);
  return s;
}

// A stable predictor from perturbed, evenly spaced NLSFs.
void RandomPredictor(std::mt19937* rng, int order, int16_t* A_Q12) {
  int32_t nlsf[RUVA_MAX_LPC_ORDER];
  std::uniform_int_distribution<int> jitter(-600, 600);
  for (int i = 0; i < order; i++) nlsf[i] = (i + 1) * 32768 / (order + 1) + jitter(*rng);
  SKP_Silk_NLSF2A_stable(A_Q12, nlsf, order);
}

// Parameters of one frame, drawn over the ranges the analysis produces and
// beyond (very small and very large gains, every offset type, both signal
// types, interpolated and plain predictors).
RUVA_FrameControl RandomControl(std::mt19937* rng, const SKP_Silk_encoder_state& s, int frame) {
  RUVA_FrameControl c;
  std::memset(&c, 0, sizeof(c));
  const int fs = s.frame_length / 20;
  std::uniform_int_distribution<int> u01(0, 1), u3(0, 3);
  c.Seed = frame & 3;
  c.sigtype = frame % 3 == 2 ? RUVA_SIGTYPE_UNVOICED : RUVA_SIGTYPE_VOICED;
  c.QuantOffsetType = u01(*rng);
  c.NLSFInterpCoef_Q2 = u01(*rng) ? 4 : u3(*rng);
  RandomPredictor(rng, s.predictLPCOrder, c.PredCoef_Q12[0]);
  RandomPredictor(rng, s.predictLPCOrder, c.PredCoef_Q12[1]);
  std::uniform_int_distribution<int> lagDist(2 * fs, 18 * fs - 4);
  const int lag = lagDist(*rng);
  std::uniform_int_distribution<int> row(0, 39), contour(-2, 2);
  std::uniform_real_distribution<double> logGain(10.0, 29.0);
  for (int k = 0; k < RUVA_NB_SUBFR; k++) {
    if (c.sigtype == RUVA_SIGTYPE_VOICED) {
      c.pitchL[k] = lag + contour(*rng);
      std::memcpy(&c.LTPCoef_Q14[k * RUVA_LTP_ORDER], SKP_Silk_LTP_gain_vq_2_Q14[row(*rng)],
                  sizeof(int16_t) * RUVA_LTP_ORDER);
    }
    c.Gains_Q16[k] = static_cast<int32_t>(std::exp2(logGain(*rng)));
    // Shaping filter: the predictor, expanded, in Q13.
    double chirp = 0.9;
    for (int j = 0; j < s.shapingLPCOrder; j++) {
      const int16_t a = j < s.predictLPCOrder ? c.PredCoef_Q12[1][j] : 0;
      c.AR2_Q13[k * RUVA_MAX_SHAPE_LPC_ORDER + j] = static_cast<int16_t>(std::lround(2.0 * a * chirp));
      chirp *= 0.9;
    }
    std::uniform_int_distribution<int> tilt(-8000, 0), harm(0, 8000), boost(0, 4000);
    c.Tilt_Q14[k] = tilt(*rng);
    c.HarmShapeGain_Q14[k] = harm(*rng);
    c.HarmBoost_Q14[k] = boost(*rng);
    const int32_t lfAr = 12000, lfMa = -10000;
    c.LF_shp_Q14[k] = static_cast<int32_t>((static_cast<uint32_t>(lfAr) << 16) | (static_cast<uint32_t>(lfMa) & 0xFFFF));
  }
  c.LTP_scale_Q14 = SKP_Silk_LTPScales_table_Q14[u3(*rng) % 3];
  std::uniform_int_distribution<int> lambda(400, 1600);
  c.Lambda_Q10 = lambda(*rng);
  return c;
}

void RunQuantiser(SKP_Silk_encoder_state* s, const RUVA_FrameControl& c, RUVA_NSQShapeState* shp,
                  const int16_t* x, int8_t* q) {
  RUVA_NSQ_Mode0(s, &c, &s->sNSQ, shp, x, q, c.NLSFInterpCoef_Q2, c.PredCoef_Q12, c.LTPCoef_Q14, c.AR2_Q13,
                 c.HarmShapeGain_Q14, c.Tilt_Q14, c.LF_shp_Q14, c.AR1_Q13, c.Gains_Q16, c.Lambda_Q10,
                 c.LTP_scale_Q14, c.HarmBoost_Q14);
}

// The core decoder's synthesis of the pulses with the frame's parameters
// (a plain frame: both predictor halves as the decoder derives them).
void Synthesise(SKP_Silk_decoder_state* dec, const RUVA_FrameControl& c, const int8_t* q, int16_t* out) {
  SKP_Silk_decoder_control dc;
  std::memset(&dc, 0, sizeof(dc));
  for (int k = 0; k < RUVA_NB_SUBFR; k++) {
    dc.pitchL[k] = c.pitchL[k];
    dc.Gains_Q16[k] = c.Gains_Q16[k];
  }
  std::memcpy(dc.PredCoef_Q12[1], c.PredCoef_Q12[1], sizeof(dc.PredCoef_Q12[1]));
  std::memcpy(dc.PredCoef_Q12[0], c.PredCoef_Q12[c.NLSFInterpCoef_Q2 == 4 ? 1 : 0], sizeof(dc.PredCoef_Q12[0]));
  std::memcpy(dc.LTPCoef_Q14, c.LTPCoef_Q14, sizeof(dc.LTPCoef_Q14));
  dc.LTP_scale_Q14 = c.LTP_scale_Q14;
  dc.sigtype = c.sigtype;
  dc.QuantOffsetType = c.QuantOffsetType;
  dc.NLSFInterpCoef_Q2 = c.NLSFInterpCoef_Q2;
  dc.Seed = c.Seed;
  int32_t pulses[RUVA_MAX_FRAME_LENGTH];
  for (int i = 0; i < dec->frame_length; i++) pulses[i] = q[i];
  SKP_Silk_decode_core(dec, &dc, out, pulses);
}

// A voiced-like test signal: a pulse train at about 150 Hz through a
// resonance, plus noise, with a level that moves from frame to frame.
std::vector<int16_t> TestSignal(int fs_kHz, int frames, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 300.0);
  const int n = 20 * fs_kHz * frames;
  std::vector<int16_t> x(static_cast<size_t>(n));
  double y1 = 0, y2 = 0;
  const double period = fs_kHz * 1000.0 / 150.0;
  for (int i = 0; i < n; i++) {
    const double level = 0.2 + 0.8 * std::fabs(std::sin(i * M_PI / (fs_kHz * 700.0)));
    const double e = (std::fmod(i, period) < 1.0 ? 8000.0 : 0.0) + noise(rng);
    const double y = level * e + 1.6 * y1 - 0.8 * y2;
    y2 = y1;
    y1 = y;
    x[static_cast<size_t>(i)] = SKP_SAT16(std::lround(y / 4));
  }
  return x;
}

class RuvaNsqMode0Test : public ::testing::TestWithParam<NsqCase> {};

TEST_P(RuvaNsqMode0Test, DecoderSynthesisOfPulsesEqualsQuantiserOutput) {
  const NsqCase tc = GetParam();
  std::unique_ptr<SKP_Silk_encoder_state> s = Settings(tc);
  const int L = s->frame_length;
  constexpr int kFrames = 60;
  const std::vector<int16_t> x = TestSignal(tc.fs_kHz, kFrames, 7u + tc.shapeOrder);
  std::mt19937 rng(1234u + static_cast<uint32_t>(tc.fs_kHz * 100 + tc.shapeOrder + tc.warped));

  RUVA_NSQShapeState shp;
  RUVA_NSQ_reset_shaping(&shp);
  std::unique_ptr<SKP_Silk_decoder_state> dec(new SKP_Silk_decoder_state());
  SKP_Silk_decoder_set_fs(dec.get(), tc.fs_kHz);
  int nonZero = 0, clipped = 0;
  for (int f = 0; f < kFrames; f++) {
    const RUVA_FrameControl c = RandomControl(&rng, *s, f);
    std::vector<int8_t> q(static_cast<size_t>(L));
    RunQuantiser(s.get(), c, &shp, &x[static_cast<size_t>(f * L)], q.data());
    std::vector<int16_t> out(static_cast<size_t>(L));
    Synthesise(dec.get(), c, q.data(), out.data());
    for (int i = 0; i < L; i++) {
      ASSERT_GE(q[i], -64);
      ASSERT_LE(q[i], 64);
      nonZero += q[i] != 0;
      clipped += q[i] == 64 || q[i] == -64;
      ASSERT_EQ(s->sNSQ.xq[i], out[i]) << "frame " << f << " sample " << i;
    }
  }
  EXPECT_GT(nonZero, 0);
  // The tiny gains drive the residual past its limit: the clamp was reached.
  EXPECT_GT(clipped, 0);
}

INSTANTIATE_TEST_SUITE_P(Configurations, RuvaNsqMode0Test,
                         ::testing::Values(NsqCase{8, 8, false}, NsqCase{8, 8, true}, NsqCase{16, 8, false},
                                           NsqCase{16, 8, true}, NsqCase{16, 12, true},
                                           NsqCase{16, 16, true}));

// An AR(2) signal quantised with its own predictor and its innovation's
// level as the gain, no shaping: the output follows the input, and a larger
// rate weight gives fewer pulses at a larger error.
struct ArRun {
  double snrDb;
  long pulses;
};

ArRun QuantiseAr(int lambda_Q10) {
  const NsqCase tc{16, 8, false};
  std::unique_ptr<SKP_Silk_encoder_state> s = Settings(tc);
  const int L = s->frame_length;
  constexpr int kFrames = 50;
  constexpr double kSigma = 400.0;
  std::mt19937 rng(99u);
  std::normal_distribution<double> noise(0.0, kSigma);
  const double a1 = 1.3, a2 = -0.6;
  std::vector<int16_t> x(static_cast<size_t>(L * kFrames));
  double y1 = 0, y2 = 0;
  for (auto& v : x) {
    const double y = noise(rng) + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    v = SKP_SAT16(std::lround(y));
  }
  RUVA_FrameControl c;
  std::memset(&c, 0, sizeof(c));
  c.sigtype = RUVA_SIGTYPE_UNVOICED;
  c.NLSFInterpCoef_Q2 = 4;
  c.PredCoef_Q12[1][0] = static_cast<int16_t>(std::lround(a1 * 4096));
  c.PredCoef_Q12[1][1] = static_cast<int16_t>(std::lround(a2 * 4096));
  std::memcpy(c.PredCoef_Q12[0], c.PredCoef_Q12[1], sizeof(c.PredCoef_Q12[0]));
  for (int k = 0; k < RUVA_NB_SUBFR; k++) c.Gains_Q16[k] = static_cast<int32_t>(kSigma * 65536);
  c.Lambda_Q10 = lambda_Q10;
  RUVA_NSQShapeState shp;
  RUVA_NSQ_reset_shaping(&shp);
  s->sNSQ.lagPrev = 0;
  double sig = 0, err = 0;
  long pulses = 0;
  for (int f = 0; f < kFrames; f++) {
    c.Seed = f & 3;
    std::vector<int8_t> q(static_cast<size_t>(L));
    RunQuantiser(s.get(), c, &shp, &x[static_cast<size_t>(f * L)], q.data());
    for (int i = 0; i < L; i++) {
      const double d = x[static_cast<size_t>(f * L + i)];
      sig += d * d;
      err += (d - s->sNSQ.xq[i]) * (d - s->sNSQ.xq[i]);
      pulses += std::abs(q[i]);
    }
  }
  return {10 * std::log10(sig / err), pulses};
}

TEST(RuvaNsqMode0RateTest, OutputFollowsInputAndRateWeightTradesPulsesForError) {
  const ArRun low = QuantiseAr(200);
  const ArRun high = QuantiseAr(2000);
  // Unit steps at the innovation's level over a signal with about 9 dB of
  // prediction gain.
  EXPECT_GT(low.snrDb, 12.0) << high.snrDb << " " << low.pulses << " " << high.pulses;
  EXPECT_GT(high.snrDb, 3.0) << low.snrDb;
  EXPECT_LT(high.pulses, low.pulses);
  EXPECT_LT(high.snrDb, low.snrDb);
}

// The error shaping differs between the plain and the warped filter, and the
// harmonic term acts through the previous frame's lag on unvoiced frames.
TEST(RuvaNsqMode0ShapingTest, WarpingAndHarmonicShapingChangeThePulses) {
  auto run = [](bool warped, int harm) {
    std::unique_ptr<SKP_Silk_encoder_state> s = Settings(NsqCase{8, 8, warped});
    std::mt19937 rng(5u);
    const std::vector<int16_t> x = TestSignal(8, 4, 3u);
    RUVA_NSQShapeState shp;
    RUVA_NSQ_reset_shaping(&shp);
    std::vector<int8_t> all;
    for (int f = 0; f < 4; f++) {
      RUVA_FrameControl c = RandomControl(&rng, *s, f);
      c.sigtype = RUVA_SIGTYPE_UNVOICED;  // the harmonic term then uses lag 100
      std::memset(c.pitchL, 0, sizeof(c.pitchL));
      std::memset(c.LTPCoef_Q14, 0, sizeof(c.LTPCoef_Q14));
      for (int k = 0; k < RUVA_NB_SUBFR; k++) {
        c.HarmShapeGain_Q14[k] = harm;
        c.Gains_Q16[k] = 30 << 16;
      }
      std::vector<int8_t> q(static_cast<size_t>(s->frame_length));
      RunQuantiser(s.get(), c, &shp, &x[static_cast<size_t>(f * s->frame_length)], q.data());
      // pitchL of subframe 3 is 0: later frames have no harmonic term.
      all.insert(all.end(), q.begin(), q.end());
      if (f == 0) {
        EXPECT_EQ(s->sNSQ.lagPrev, 0);
      }
    }
    return all;
  };
  const std::vector<int8_t> plain = run(false, 0);
  EXPECT_NE(plain, run(true, 0));
  EXPECT_NE(plain, run(false, 16000));
}

}  // namespace
