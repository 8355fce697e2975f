// Voice activity: a three-stage all-pass filter bank splits the frame into
// four bands; each band's energy is compared with a noise level that tracks
// the quiet parts of the signal, and the band ratios become a speech
// probability, a spectral tilt and per-band input qualities.
#include <cmath>
#include <cstring>

#include "media/codecs/silk/silk_encoder_state.h"
#include "media/codecs/silk/silk_sigproc_fix.h"

namespace {

constexpr int kBands = 4;
constexpr int kSubBlocks = 4;
constexpr int32_t kAllPass0_Q16 = 10788;
// Stored in 16 bits; applied as 1 + c, since the coefficient exceeds 0.5.
constexpr int32_t kAllPass1_Q16 = -24290;
constexpr int32_t kTiltWeights[kBands] = {30000, 6000, -12000, -12000};
constexpr int32_t kNegOffset_Q8 = 128;
constexpr int32_t kSaSlope_Q16 = 45000;
constexpr int32_t kSnrSmooth_Q18 = 4096;
constexpr int32_t kNoiseLevelMax = 0xFFFFFF;

int32_t Sat16(int32_t v) { return v > 32767 ? 32767 : (v < -32768 ? -32768 : v); }

// One split into a low and a high half-band at half the rate.
void AnaFiltBank(const int16_t* in, int32_t* S, int16_t* outL, int16_t* outH, int len) {
  const int half = len / 2;
  for (int k = 0; k < half; k++) {
    // Even samples through the first all-pass section.
    int32_t in32 = static_cast<int32_t>(in[2 * k]) * 1024;
    int32_t Y = in32 - S[0];
    int32_t X = static_cast<int32_t>((static_cast<int64_t>(Y) * kAllPass1_Q16) >> 16) + Y;
    const int32_t out1 = S[0] + X;
    S[0] = in32 + X;
    // Odd samples through the second.
    in32 = static_cast<int32_t>(in[2 * k + 1]) * 1024;
    Y = in32 - S[1];
    X = static_cast<int32_t>((static_cast<int64_t>(Y) * kAllPass0_Q16) >> 16);
    const int32_t out2 = S[1] + X;
    S[1] = in32 + X;
    outL[k] = static_cast<int16_t>(Sat16((out2 + out1 + (1 << 10)) >> 11));
    outH[k] = static_cast<int16_t>(Sat16((out2 - out1 + (1 << 10)) >> 11));
  }
}

int32_t SqrtApprox(int64_t x) {
  if (x <= 0) return 0;
  int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(x)));
  while (r * r > x) r--;
  while ((r + 1) * (r + 1) <= x) r++;
  return static_cast<int32_t>(r);
}

void NoiseLevels(const int32_t* X, SKP_Silk_VAD_state* v) {
  // Fast adaptation while the detector is young.
  const int32_t minCoef = v->counter < 1000 ? 0x7FFF / ((v->counter >> 4) + 1) : 0;
  for (int b = 0; b < kBands; b++) {
    const int32_t nl = v->noise_level[b];
    int64_t nrg = static_cast<int64_t>(X[b]) + v->noise_level_bias[b];
    if (nrg > 0x7FFFFFFF) nrg = 0x7FFFFFFF;
    const int32_t invNrg = static_cast<int32_t>(0x7FFFFFFF / (nrg > 0 ? nrg : 1));
    int32_t coef;
    if (nrg > static_cast<int64_t>(nl) * 8) {
      coef = 128;  // far above the noise: speech, barely follow
    } else if (nrg < nl) {
      coef = 1024;  // below the noise: follow down
    } else {
      coef = static_cast<int32_t>((static_cast<int64_t>(nl) * 2048) / nrg);
    }
    if (coef < minCoef) coef = minCoef;
    // Smooth the inverse: quiet frames weigh most.
    int64_t inv = v->inv_noise_level[b] + ((static_cast<int64_t>(invNrg) - v->inv_noise_level[b]) * coef >> 16);
    if (inv < 1) inv = 1;
    v->inv_noise_level[b] = static_cast<int32_t>(inv);
    int32_t level = static_cast<int32_t>(0x7FFFFFFF / inv);
    if (level > kNoiseLevelMax) level = kNoiseLevelMax;
    v->noise_level[b] = level;
  }
  v->counter++;
}

}  // namespace

void SKP_Silk_VAD_Init(SKP_Silk_VAD_state* v) {
  std::memset(v, 0, sizeof(*v));
  for (int b = 0; b < kBands; b++) {
    const int32_t bias = 50 / (b + 1);
    v->noise_level_bias[b] = bias > 1 ? bias : 1;
    v->noise_level[b] = 100 * v->noise_level_bias[b];
    v->inv_noise_level[b] = 0x7FFFFFFF / v->noise_level[b];
    v->nrg_ratio_smth_Q8[b] = 100 * 256;
  }
  v->counter = 15;
}

void SKP_Silk_VAD_GetSA_Q8(SKP_Silk_VAD_state* v, const int16_t* pIn, int L, int32_t* sa_Q8_out,
                           int32_t* tilt_Q15_out) {
  const int d1 = L / 2, d2 = L / 4, d3 = L / 8;
  // Band 3: top half; band 2: next quarter; bands 1 and 0: the two lowest
  // eighths.
  int16_t x[SKP_SILK_MAX_FRAME_LENGTH];
  int16_t low1[SKP_SILK_MAX_FRAME_LENGTH / 2], low2[SKP_SILK_MAX_FRAME_LENGTH / 4];
  int16_t* b3 = x + d1;
  int16_t* b2 = x + d2;
  int16_t* b1 = x + d3;
  int16_t* b0 = x;
  AnaFiltBank(pIn, v->ana_state, low1, b3, L);
  AnaFiltBank(low1, v->ana_state1, low2, b2, d1);
  AnaFiltBank(low2, v->ana_state2, b0, b1, d2);
  // The lowest band loses its DC by a first difference.
  int16_t prev = v->hp_state;
  for (int i = 0; i < d3; i++) {
    const int16_t cur = b0[i];
    b0[i] = static_cast<int16_t>(Sat16(cur - prev));
    prev = cur;
  }
  v->hp_state = prev;

  const int16_t* bands[kBands] = {b0, b1, b2, b3};
  const int lens[kBands] = {d3, d3, d2, d1};
  int32_t X[kBands];
  for (int b = 0; b < kBands; b++) {
    const int blk = lens[b] / kSubBlocks;
    int64_t nrg = v->xnrg_subfr[b];
    for (int s = 0; s < kSubBlocks; s++) {
      int64_t sum = 0;
      for (int i = 0; i < blk; i++) {
        // Scaled down so a frame's energy stays within 32 bits.
        const int32_t t = bands[b][s * blk + i] >> 3;
        sum += t * t;
      }
      if (s < kSubBlocks - 1) {
        nrg += sum;
      } else {
        // The look-ahead sub-block counts half now and half next frame.
        nrg += sum >> 1;
        v->xnrg_subfr[b] = static_cast<int32_t>(sum >> 1 > 0x7FFFFFFF ? 0x7FFFFFFF : sum >> 1);
      }
    }
    X[b] = static_cast<int32_t>(nrg > 0x7FFFFFFF ? 0x7FFFFFFF : nrg);
  }

  NoiseLevels(X, v);

  int64_t sumSquared = 0, tiltAcc = 0;
  int32_t ratio_Q8[kBands];
  for (int b = 0; b < kBands; b++) {
    const int32_t speech = X[b] - v->noise_level[b];
    if (speech > 0) {
      const int32_t nl8 = v->noise_level[b] >> 8;
      ratio_Q8[b] = static_cast<int32_t>(
          nl8 > 0 ? (static_cast<int64_t>(X[b]) / nl8 + 1) : (static_cast<int64_t>(X[b]) << 8) / (v->noise_level[b] + 1) + 1);
      const int32_t snr_Q7 = SKP_Silk_lin2log(ratio_Q8[b]) - 8 * 128;
      sumSquared += static_cast<int64_t>(snr_Q7) * snr_Q7;
      tiltAcc += (static_cast<int64_t>(snr_Q7) * kTiltWeights[b]) >> 16;
    } else {
      ratio_Q8[b] = 256;
    }
  }
  // Mean SNR: three times the root of the mean squared log ratio.
  const int32_t snrMean_Q7 = 3 * SqrtApprox(sumSquared / kBands);
  int32_t sa_Q15 = SKP_Silk_sigm_Q15(static_cast<int32_t>((static_cast<int64_t>(kSaSlope_Q16) * snrMean_Q7) >> 16) -
                                     kNegOffset_Q8);
  const int32_t tilt_Q15 = 2 * (SKP_Silk_sigm_Q15(static_cast<int32_t>(tiltAcc)) - 16384);

  // Scale by the energy above the noise: little of it, little speech.
  int64_t t = 0;
  for (int b = 0; b < kBands; b++) t += static_cast<int64_t>(b + 1) * ((static_cast<int64_t>(X[b]) - v->noise_level[b]) >> 4);
  if (t <= 0) {
    sa_Q15 >>= 1;
  } else if (t <= 32767) {
    const int64_t root = SqrtApprox(32768 * t);
    sa_Q15 = static_cast<int32_t>((static_cast<int64_t>(sa_Q15) * (root + 32768)) >> 16);
  }
  int32_t sa_Q8 = sa_Q15 >> 7;
  if (sa_Q8 > 255) sa_Q8 = 255;

  // Each band's energy-to-noise ratio smoothed with a coefficient that
  // grows with the square of the speech probability, so only speech moves
  // it (the band qualities are read from it).
  const int32_t sa2_Q14 = static_cast<int32_t>((static_cast<int64_t>(sa_Q15) * sa_Q15) >> 16);
  const int32_t smooth_Q16 = static_cast<int32_t>((static_cast<int64_t>(kSnrSmooth_Q18) * sa2_Q14) >> 16);
  for (int b = 0; b < kBands; b++) {
    v->nrg_ratio_smth_Q8[b] += static_cast<int32_t>(
        (static_cast<int64_t>(ratio_Q8[b] - v->nrg_ratio_smth_Q8[b]) * smooth_Q16) >> 16);
  }
  *sa_Q8_out = sa_Q8;
  *tilt_Q15_out = tilt_Q15;
}

void SKP_Silk_VAD_FLP(SKP_Silk_encoder_state* psEnc, const int16_t* pIn) {
  int32_t sa_Q8 = 0, tilt_Q15 = 0;
  SKP_Silk_VAD_GetSA_Q8(&psEnc->sVAD, pIn, psEnc->frame_length, &sa_Q8, &tilt_Q15);
  // Band qualities: quality 0.5 at a smoothed ratio of 10 dB.
  for (int b = 0; b < kBands; b++) {
    const float snrDb = 10.0f * std::log10(psEnc->sVAD.nrg_ratio_smth_Q8[b] / 256.0f + 1e-9f);
    psEnc->input_quality_bands[b] = 1.0f / (1.0f + std::exp(-0.25f * (snrDb - 10.0f)));
  }
  psEnc->speech_activity = sa_Q8 / 256.0f;
  psEnc->input_tilt = tilt_Q15 / 32768.0f;
}
