// Three-stage pitch search on the whitened signal: a coarse search at
// 4 kHz keeps the best lag candidates, a search at 8 kHz over those with the
// per-subframe contours decides voicing and the lag, and a search at the
// internal rate around it refines lag and contour.
#include <cmath>
#include <cstring>

#include "media/codecs/silk/silk_code_params.h"
#include "media/codecs/silk/silk_encoder_state.h"
#include "media/codecs/silk/silk_resampler.h"
#include "media/codecs/silk/silk_resampler_tables.h"
#include "media/codecs/silk/silk_tables.h"

namespace {

constexpr int kMaxBuf = 2 * SKP_SILK_MAX_FRAME_LENGTH + 2 * 24;  // 42 ms at 24 kHz
constexpr int kBuf8 = 42 * 8;
constexpr int kMaxCandidates = 8;

double Inner(const float* a, const float* b, int n) {
  double s = 0;
  for (int i = 0; i < n; i++) s += static_cast<double>(a[i]) * b[i];
  return s;
}

// Two-band all-pass decimation by 2 (the later sample of each pair through
// the undelayed branch); sections per branch: 4 (coarse) or 2 (coarsest).
void Decimate2(float* out, const float* in, int len, bool coarse) {
  const int n = coarse ? 4 : 2;
  const int32_t* a0 = coarse ? SKP_Silk_decimate2_coarse_0 : SKP_Silk_resampler_up2_lq_0;
  const int32_t* a1 = coarse ? SKP_Silk_decimate2_coarse_1 : SKP_Silk_resampler_up2_lq_1;
  float s0[4] = {0, 0, 0, 0}, s1[4] = {0, 0, 0, 0};
  auto chain = [n](float* s, const int32_t* a, float x) {
    for (int i = 0; i < n; i++) {
      const float c = a[i] / 65536.0f;
      const float y = s[i] + c * x;
      s[i] = x - c * y;
      x = y;
    }
    return x;
  };
  for (int k = 0; k < len / 2; k++) out[k] = 0.5f * (chain(s0, a0, in[2 * k + 1]) + chain(s1, a1, in[2 * k]));
}

void ToInt16(int16_t* out, const float* in, int len) {
  for (int i = 0; i < len; i++) {
    const float v = std::nearbyint(in[i]);
    out[i] = static_cast<int16_t>(v > 32767.0f ? 32767 : (v < -32768.0f ? -32768 : v));
  }
}

int ClampLag(int lag, int lo, int hi) { return lag < lo ? lo : (lag > hi ? hi : lag); }

}  // namespace

int SKP_Silk_pitch_analysis_core_FLP(const float* signal, int* pitch_out, int* lagIndex, int* contourIndex,
                                     float* LTPCorr, int prevLag, float search_thres1, float search_thres2,
                                     int fs_kHz, int complexity) {
  const int bufLen = 42 * fs_kHz;  // 20 ms history, the frame, 2 ms look-ahead
  const int minLag = SKP_Silk_min_lag(fs_kHz), maxLag = 18 * fs_kHz;
  // The lag index codes 16 ms of lags from the minimum (16 × rate symbols),
  // one sample short of maxLag; a subframe's lag, the coded lag plus its
  // contour, may still reach maxLag, where the decoder limits it too.
  const int maxCodedLag = minLag + 16 * fs_kHz - 1;

  // The signal at 8 kHz and at 4 kHz.
  float x8[kBuf8];
  if (fs_kHz == 8) {
    std::memcpy(x8, signal, sizeof(float) * kBuf8);
  } else if (fs_kHz == 16) {
    Decimate2(x8, signal, bufLen, complexity == 2);
  } else {
    int16_t in16[kMaxBuf], out16[kBuf8 + 8];
    ToInt16(in16, signal, bufLen);
    std::memset(out16, 0, sizeof(out16));
    if (fs_kHz == 12) {
      int32_t S[6] = {0};
      SKP_Silk_resampler_down2_3(S, out16, in16, bufLen);
    } else {
      int32_t S[8] = {0};
      SKP_Silk_resampler_down3(S, out16, in16, bufLen);
    }
    for (int i = 0; i < kBuf8; i++) x8[i] = out16[i];
  }
  float x4[kBuf8 / 2];
  Decimate2(x4, x8, kBuf8, complexity == 2);
  for (int i = kBuf8 / 2 - 1; i > 0; i--) x4[i] += x4[i - 1];

  // Stage 1, 4 kHz: lags 8 .. 72 over the frame's two 10 ms halves.
  constexpr int kMin4 = 8, kMax4 = 72, kHalf4 = 40, kFrame4 = 80;
  double C[kMax4 + 1] = {0}, raw[kMax4 + 1] = {0};
  for (int h = 0; h < 2; h++) {
    const float* t = x4 + kFrame4 + h * kHalf4;
    const double Et = Inner(t, t, kHalf4);
    double Eb = Inner(t - kMin4, t - kMin4, kHalf4);
    for (int lag = kMin4; lag <= kMax4; lag++) {
      if (lag > kMin4) {
        const float in = t[-lag], out = t[kHalf4 - lag];
        Eb += static_cast<double>(in) * in - static_cast<double>(out) * out;
        if (Eb < 0) Eb = 0;
      }
      const double c = Inner(t, t - lag, kHalf4);
      raw[lag] += c;
      C[lag] += 2 * c / (Et + Eb + 160000.0);
    }
  }
  for (int lag = kMin4; lag <= kMax4; lag++) C[lag] -= C[lag] * lag / 4096.0;  // shorter lags win ties
  int nCand = 4 + 2 * complexity;
  if (nCand > kMaxCandidates) nCand = kMaxCandidates;
  int cand[kMaxCandidates];
  double candC[kMaxCandidates];
  int found = 0;
  for (int lag = kMin4; lag <= kMax4; lag++) {
    // Keep the best nCand, decreasing (insertion).
    if (found == nCand && C[lag] <= candC[nCand - 1]) continue;
    int i = found < nCand ? found++ : nCand - 1;
    while (i > 0 && candC[i - 1] < C[lag]) {
      cand[i] = cand[i - 1];
      candC[i] = candC[i - 1];
      i--;
    }
    cand[i] = lag;
    candC[i] = C[lag];
  }
  const double frameEnergy = Inner(x4 + kFrame4, x4 + kFrame4, kFrame4);
  const double bestRaw = raw[cand[0]];
  *LTPCorr = 0;
  if (found == 0 || candC[0] <= 0 || (1000.0 + frameEnergy) / 16.0 > bestRaw * bestRaw ||
      bestRaw <= 0) {
    std::memset(pitch_out, 0, sizeof(int) * SKP_SILK_NB_SUBFR);
    *lagIndex = *contourIndex = 0;
    return 1;
  }
  while (found > 1 && candC[found - 1] < candC[0] * search_thres1) found--;

  // Stage 2, 8 kHz: around the doubled candidates, four 5 ms subframes with
  // the contour codebook.
  constexpr int kMin8 = 16, kMax8 = 144, kSub8 = 40, kFrame8 = 160;
  const int nContours2 = complexity > 0 ? 11 : 3;
  bool tried[kMax8 + 1] = {false};
  // Per subframe and lag, the normalised correlation, made once.
  double nc2[SKP_SILK_NB_SUBFR][kMax8 + 1];
  bool have2[SKP_SILK_NB_SUBFR][kMax8 + 1] = {};
  double Et2[SKP_SILK_NB_SUBFR];
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
    const float* t = x8 + kFrame8 + k * kSub8;
    Et2[k] = Inner(t, t, kSub8);
  }
  double bestScore = -1e30, bestCC = 0;
  int bestLag8 = 0, bestContour2 = 0;
  const double prevLag8 = prevLag > 0 ? prevLag * 8.0 / fs_kHz : 0.0;
  for (int ci = 0; ci < found; ci++) {
    for (int dl = -1; dl <= 1; dl++) {
      const int d = 2 * cand[ci] + dl;
      if (d < kMin8 || d > kMax8 || tried[d]) continue;
      // At 8 kHz this lag is the one coded.
      if (fs_kHz == 8 && d > maxCodedLag) continue;
      tried[d] = true;
      double CCmax = -1e30;
      int jBest = 0;
      for (int j = 0; j < nContours2; j++) {
        double cc = 0;
        for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
          const int lag = ClampLag(d + SKP_Silk_CB_lags_stage2[k][j], kMin8, kMax8);
          if (!have2[k][lag]) {
            const float* t = x8 + kFrame8 + k * kSub8;
            const double c = Inner(t, t - lag, kSub8);
            const double n = Et2[k] * Inner(t - lag, t - lag, kSub8);
            nc2[k][lag] = n > 0 ? c / std::sqrt(n) : 0.0;
            have2[k][lag] = true;
          }
          cc += nc2[k][lag];
        }
        if (cc > CCmax) {
          CCmax = cc;
          jBest = j;
        }
      }
      double score = CCmax - 0.8 * std::log2(static_cast<double>(d));
      if (prevLag8 > 0) {
        const double delta = std::log2(d / prevLag8);
        score -= 0.8 * *LTPCorr * delta * delta / (delta * delta + 0.5);
      }
      if (score > bestScore && CCmax > SKP_SILK_NB_SUBFR * search_thres2) {
        bestScore = score;
        bestCC = CCmax;
        bestLag8 = d;
        bestContour2 = jBest;
      }
    }
  }
  if (bestLag8 == 0) {
    std::memset(pitch_out, 0, sizeof(int) * SKP_SILK_NB_SUBFR);
    *lagIndex = *contourIndex = 0;
    return 1;
  }
  *LTPCorr = static_cast<float>(std::sqrt(bestCC / SKP_SILK_NB_SUBFR));

  if (fs_kHz == 8) {
    *lagIndex = bestLag8 - minLag;
    *contourIndex = bestContour2;
    for (int k = 0; k < SKP_SILK_NB_SUBFR; k++)
      pitch_out[k] = ClampLag(bestLag8 + SKP_Silk_CB_lags_stage2[k][bestContour2], minLag, maxLag);
    return 0;
  }

  // Stage 3, internal rate: around the stage-2 lag, with the complexity's
  // centred run of the larger contour codebook.
  int centre = fs_kHz == 12 ? (bestLag8 * 3 + 1) / 2 : fs_kHz == 16 ? 2 * bestLag8 : 3 * bestLag8;
  centre = ClampLag(centre, minLag, maxCodedLag);
  const int cx = complexity < 0 ? 0 : (complexity > 2 ? 2 : complexity);
  const int firstContour = SKP_Silk_cbk_offsets_stage3[cx];
  const int endContour = firstContour + SKP_Silk_cbk_sizes_stage3[cx];
  const int S = 5 * fs_kHz;
  const float* frame = signal + 20 * fs_kHz;
  // Per subframe, correlation and energy over every lag the run of
  // contours can reach from the searched lags, made once.
  constexpr int kMaxLag = 18 * 24;
  static_assert(kMaxLag + 1 <= 433, "lag range");
  double cc3[SKP_SILK_NB_SUBFR][kMaxLag + 4], en3[SKP_SILK_NB_SUBFR][kMaxLag + 4];
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
    const int lo = ClampLag(centre - 2 + SKP_Silk_Lag_range_stage3[cx][2 * k], minLag, maxLag);
    const int hi = ClampLag(centre + 2 + SKP_Silk_Lag_range_stage3[cx][2 * k + 1], minLag, maxLag);
    const float* t = frame + k * S;
    for (int lag = lo; lag <= hi; lag++) {
      cc3[k][lag] = Inner(t, t - lag, S);
      en3[k][lag] = Inner(t - lag, t - lag, S);
    }
  }
  double bestScore3 = -1;
  int bestLag = centre, bestContour = 17;  // the flat contour, in every run
  for (int l = centre - 2; l <= centre + 2; l++) {
    if (l < minLag || l > maxCodedLag) continue;
    // Contours away from the flat one in the middle pay more at short lags.
    const double bias = 0.05 / l;
    for (int j = firstContour; j < endContour; j++) {
      double cross = 0, energy = 0;
      bool inRange = true;
      for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
        const int lag = l + SKP_Silk_CB_lags_stage3[k][j];
        if (lag < minLag || lag > maxLag) {
          inRange = false;
          break;
        }
        cross += cc3[k][lag];
        energy += en3[k][lag];
      }
      // An anti-phase match is no pitch period.
      if (!inRange || cross <= 0) continue;
      const double score = cross * cross / (std::fmax(energy, 0.001) + 1.0 / 8388608.0) *
                           (1.0 - bias * (j - 17) * (j - 17));
      if (score > bestScore3) {
        bestScore3 = score;
        bestLag = l;
        bestContour = j;
      }
    }
  }
  *lagIndex = bestLag - minLag;
  *contourIndex = bestContour;
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++)
    pitch_out[k] = ClampLag(bestLag + SKP_Silk_CB_lags_stage3[k][bestContour], minLag, maxLag);
  return 0;
}
