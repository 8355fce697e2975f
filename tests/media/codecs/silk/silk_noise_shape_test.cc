// SilkNoiseShapeNoise-shape analysis on its own: sparseness and offset type of unvoiced
// frames, the voiced frame's harmonic shaping, and shaping filters and
// gains that follow the signal's level and spectrum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "media/codecs/silk/silk_encoder_state.h"

namespace {

constexpr int kFs = 16, kL = 320;

struct Analysis {
  explicit Analysis(int32_t warping_Q16) : enc(new SKP_Silk_encoder_state()) {
    enc->fs_kHz = kFs;
    enc->frame_length = kL;
    enc->subfr_length = kL / 4;
    enc->shapingLPCOrder = 16;
    enc->la_shape = 5 * kFs;
    enc->shapeWinLength = 5 * kFs + 2 * enc->la_shape;
    enc->warping_Q16 = warping_Q16;
    enc->SNR_dB = 20.0f;
    enc->speech_activity = 1.0f;
    for (float& q : enc->input_quality_bands) q = 0.8f;
  }
  // x: 20 ms of history, the frame and 5 ms of look-ahead.
  SKP_Silk_encoder_control Run(const std::vector<float>& x, int sigtype, float ltpCorr) {
    SKP_Silk_encoder_control ctrl;
    std::memset(&ctrl, 0, sizeof(ctrl));
    ctrl.idx.sigtype = sigtype;
    for (int k = 0; k < 4; k++) ctrl.pitchL[k] = sigtype == SKP_SILK_SIGTYPE_VOICED ? 100 : 0;
    ctrl.predGain = 10.0f;
    enc->LTPCorr = ltpCorr;
    SKP_Silk_noise_shape_analysis_FLP(enc.get(), &ctrl, x.data() + kL, x.data() + kL);
    return ctrl;
  }
  std::unique_ptr<SKP_Silk_encoder_state> enc;
};

std::vector<float> SilkNoiseShapeNoise(double amp, uint32_t seed) {
  std::vector<float> x(2 * kL + 5 * kFs);
  for (float& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>((static_cast<int32_t>(seed) >> 16) / 32768.0 * amp);
  }
  return x;
}

std::vector<float> Clicks(double amp) {
  std::vector<float> x(2 * kL + 5 * kFs, 0.0f);
  for (size_t n = 0; n < x.size(); n += 4 * kFs * 2) x[n] = static_cast<float>(amp);  // one every 8 ms
  return x;
}

TEST(SilkNoiseShape, SparseUnvoicedFramesTakeTheLowOffset) {
  Analysis a(0);
  const SKP_Silk_encoder_control noise = a.Run(SilkNoiseShapeNoise(3000, 1), SKP_SILK_SIGTYPE_UNVOICED, 0);
  EXPECT_LT(noise.sparseness, 0.5f);
  EXPECT_EQ(noise.idx.QuantOffsetType, 1);
  const SKP_Silk_encoder_control clicks = a.Run(Clicks(8000), SKP_SILK_SIGTYPE_UNVOICED, 0);
  EXPECT_GT(clicks.sparseness, 0.75f);
  EXPECT_EQ(clicks.idx.QuantOffsetType, 0);
}

TEST(SilkNoiseShape, VoicedFramesShapeHarmonically) {
  Analysis a(983 * kFs);
  const SKP_Silk_encoder_control c = a.Run(SilkNoiseShapeNoise(3000, 2), SKP_SILK_SIGTYPE_VOICED, 0.8f);
  EXPECT_EQ(c.sparseness, 0.0f);
  EXPECT_EQ(c.idx.QuantOffsetType, 0);
  // The shaping gain is smoothed toward its frame value from 0.
  for (int k = 1; k < 4; k++) EXPECT_GT(c.HarmShapeGain[k], c.HarmShapeGain[k - 1]);
  EXPECT_GT(c.HarmShapeGain[3], 0.1f);
  for (int k = 0; k < 4; k++) {
    EXPECT_LT(c.LF_MA_shp[k], 0.0f);
    EXPECT_LT(c.Tilt[k], 0.0f);
  }
}

TEST(SilkNoiseShape, GainsFollowTheLevelAndFiltersStayLimited) {
  for (int32_t warping : {0, 983 * kFs}) {
    Analysis quiet(warping), loud(warping);
    const SKP_Silk_encoder_control q = quiet.Run(SilkNoiseShapeNoise(300, 3), SKP_SILK_SIGTYPE_UNVOICED, 0);
    const SKP_Silk_encoder_control l = loud.Run(SilkNoiseShapeNoise(3000, 3), SKP_SILK_SIGTYPE_UNVOICED, 0);
    for (int k = 0; k < 4; k++) {
      // Ten times the level: close to ten times the gain (the noise floor
      // added to the gain counts for little here).
      EXPECT_NEAR(l.Gains[k] / q.Gains[k], 10.0, 1.0) << "warping " << warping;
      EXPECT_GT(l.GainsPre[k], 0.0f);
      EXPECT_LT(l.GainsPre[k], 1.3f);
      for (int j = 0; j < 16; j++) {
        EXPECT_LE(std::fabs(l.AR2[k * SKP_SILK_MAX_SHAPE_LPC_ORDER + j]), 3.999f + 1e-4f);
        EXPECT_LE(std::fabs(l.AR1[k * SKP_SILK_MAX_SHAPE_LPC_ORDER + j]), 3.999f + 1e-4f);
      }
    }
  }
}

}  // namespace
