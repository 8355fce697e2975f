// Floating-point analysis of one frame: short-term prediction and its NLSF
// quantisation, pitch with its contour, long-term prediction with its
// codebook search, LTP scaling and the subframe gains.
#include <cmath>
#include <cstring>

#include "media/codecs/silk/silk_encoder_state.h"
#include "media/codecs/silk/silk_quant.h"
#include "media/codecs/silk/silk_tables.h"

namespace {

float Sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Autocorrelation LPC (prediction coefficients) with a little white noise.
// The Hann window of the analysis is kept in the state, made once per length.
void AnalyzeLpc(SKP_Silk_encoder_state* psEnc, int slot, const float* x, int len, int d, float* a) {
  double r[SKP_SILK_MAX_LPC_ORDER + 1];
  float w[SKP_SILK_X_BUF_LENGTH];
  float* win = psEnc->lpc_window[slot];
  if (psEnc->lpc_window_len[slot] != len) {
    for (int n = 0; n < len; n++) win[n] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * (n + 0.5) / len));
    psEnc->lpc_window_len[slot] = len;
  }
  for (int n = 0; n < len; n++) w[n] = x[n] * win[n];
  for (int k = 0; k <= d; k++) {
    double s = 0;
    for (int n = k; n < len; n++) s += static_cast<double>(w[n]) * w[n - k];
    r[k] = s;
  }
  r[0] = r[0] * (1.0 + 1e-4) + 1e-9;
  double A[SKP_SILK_MAX_LPC_ORDER + 1] = {0}, tmp[SKP_SILK_MAX_LPC_ORDER + 1];
  double err = r[0];
  for (int i = 1; i <= d; i++) {
    double acc = r[i];
    for (int j = 1; j < i; j++) acc -= A[j] * r[i - j];
    const double k = acc / err;
    for (int j = 1; j < i; j++) tmp[j] = A[j] - k * A[i - j];
    for (int j = 1; j < i; j++) A[j] = tmp[j];
    A[i] = k;
    err *= 1 - k * k;
  }
  double c = 0.999;
  for (int i = 0; i < d; i++) {
    a[i] = static_cast<float>(A[i + 1] * c);
    c *= 0.999;
  }
}

void Residual(const float* x, const float* a, int d, float* e, int start, int end) {
  for (int n = start; n < end; n++) {
    double p = 0;
    for (int k = 0; k < d; k++) p += a[k] * x[n - 1 - k];
    e[n - start] = static_cast<float>(x[n] - p);
  }
}

double Corr(const float* a, const float* b, int n) {
  double s = 0;
  for (int i = 0; i < n; i++) s += static_cast<double>(a[i]) * b[i];
  return s;
}

// Solves the 5x5 system R b = r by Gaussian elimination; false when singular.
bool Solve5(double R[5][5], double r[5], double b[5]) {
  double M[5][6];
  for (int i = 0; i < 5; i++) {
    for (int j = 0; j < 5; j++) M[i][j] = R[i][j];
    M[i][5] = r[i];
  }
  for (int c = 0; c < 5; c++) {
    int piv = c;
    for (int i = c + 1; i < 5; i++)
      if (std::fabs(M[i][c]) > std::fabs(M[piv][c])) piv = i;
    if (std::fabs(M[piv][c]) < 1e-12) return false;
    for (int j = 0; j < 6; j++) std::swap(M[c][j], M[piv][j]);
    for (int i = 0; i < 5; i++) {
      if (i == c) continue;
      const double f = M[i][c] / M[c][c];
      for (int j = c; j < 6; j++) M[i][j] -= f * M[c][j];
    }
  }
  for (int i = 0; i < 5; i++) b[i] = M[i][5] / M[i][i];
  return true;
}

const int16_t* LtpEntry(int cb, int ix) {
  return cb == 0 ? SKP_Silk_LTP_gain_vq_0_Q14[ix] : cb == 1 ? SKP_Silk_LTP_gain_vq_1_Q14[ix] : SKP_Silk_LTP_gain_vq_2_Q14[ix];
}
const int16_t* LtpBits(int cb) {
  return cb == 0 ? SKP_Silk_LTP_gain_BITS_Q6_0 : cb == 1 ? SKP_Silk_LTP_gain_BITS_Q6_1 : SKP_Silk_LTP_gain_BITS_Q6_2;
}

}  // namespace

void SKP_Silk_analyze_frame_FLP(SKP_Silk_encoder_state* psEnc, SKP_Silk_encoder_control* ctrl) {
  const int fs = psEnc->fs_kHz, L = psEnc->frame_length, S = psEnc->subfr_length;
  const int d = psEnc->predictLPCOrder;
  const int la = SKP_SILK_LA_MS * fs;
  const float* x = psEnc->x_buf + L;  // the coded frame; history before, look-ahead after
  SKP_Silk_frame_indices* idx = &ctrl->idx;

  // Short-term prediction over the frame with 5 ms on either side.
  float a[SKP_SILK_MAX_LPC_ORDER];
  AnalyzeLpc(psEnc, 0, x - la, L + 2 * la, d, a);

  // Pitch on the whitened signal: normalised correlation over 2 .. 18 ms.
  const int minLag = 2 * fs, maxLag = 18 * fs;
  float ew[2 * SKP_SILK_MAX_FRAME_LENGTH];
  Residual(x, a, d, ew, -L + d, L);
  const float* e0 = ew + (L - d);  // e0[n] for n in [-(L - d), L)
  const double en0 = Corr(e0, e0, L) + 1.0;
  int bestLag = 0;
  double bestC = 0, bestScore = -1e9;
  double lagEnergy = Corr(e0 - minLag, e0 - minLag, L);
  for (int lag = minLag; lag <= maxLag && lag <= L - d; lag++) {
    if (lag > minLag) {
      // Slide the lagged window one sample back.
      const float in = e0[-lag], out = e0[L - lag];
      lagEnergy += static_cast<double>(in) * in - static_cast<double>(out) * out;
      if (lagEnergy < 0) lagEnergy = 0;
    }
    const double c = Corr(e0, e0 - lag, L);
    const double n = std::sqrt(en0 * (lagEnergy + 1.0));
    const double nc = c / n;
    // Short lags win near-ties: multiples of the period correlate as well.
    double score = nc * (1.0 - 0.1 * std::log2(static_cast<double>(lag) / minLag));
    if (psEnc->prev_sigtype == SKP_SILK_SIGTYPE_VOICED && psEnc->prevLag > 0) {
      const double dl = std::log2(static_cast<double>(lag) / psEnc->prevLag);
      score -= 0.1 * psEnc->LTPCorr * dl * dl / (dl * dl + 0.5);
    }
    if (score > bestScore) {
      bestScore = score;
      bestLag = lag;
      bestC = nc;
    }
  }
  const float thr = 0.45f - 0.004f * psEnc->pitchEstimationLPCOrder - 0.1f * psEnc->speech_activity +
                    0.15f * (psEnc->prev_sigtype == SKP_SILK_SIGTYPE_UNVOICED ? 1.0f : 0.0f) * 0.5f;
  const bool voiced = bestLag > 0 && bestC > thr && psEnc->speech_activity > 0.3f;
  idx->sigtype = voiced ? SKP_SILK_SIGTYPE_VOICED : SKP_SILK_SIGTYPE_UNVOICED;
  psEnc->LTPCorr = voiced ? static_cast<float>(bestC) : 0.0f;
  if (voiced) {
    // Contour: the per-subframe offsets that correlate best.
    const int nContours = fs == 8 ? (psEnc->pitchEstimationComplexity > 0 ? 11 : 3)
                                  : (psEnc->pitchEstimationComplexity == 0 ? 16 : psEnc->pitchEstimationComplexity == 1 ? 24 : 34);
    int bestContour = 0;
    double bestSum = -1e9;
    for (int c = 0; c < nContours; c++) {
      double sum = 0;
      for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
        const int off = fs == 8 ? SKP_Silk_CB_lags_stage2[k][c] : SKP_Silk_CB_lags_stage3[k][c];
        int l = bestLag + off;
        if (l < minLag) l = minLag;
        if (l > maxLag) l = maxLag;
        const float* s = e0 + k * S;
        sum += Corr(s, s - l, S) / std::sqrt((Corr(s, s, S) + 1.0) * (Corr(s - l, s - l, S) + 1.0));
      }
      if (sum > bestSum + 1e-6) {
        bestSum = sum;
        bestContour = c;
      }
    }
    idx->lagIndex = bestLag - minLag;
    idx->contourIndex = bestContour;
    for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
      const int off = fs == 8 ? SKP_Silk_CB_lags_stage2[k][bestContour] : SKP_Silk_CB_lags_stage3[k][bestContour];
      int l = bestLag + off;
      if (l < minLag) l = minLag;
      if (l > maxLag) l = maxLag;
      ctrl->pitchL[k] = l;
    }
  } else {
    idx->lagIndex = idx->contourIndex = 0;
    for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) ctrl->pitchL[k] = 0;
  }

  // Noise shaping from the frame and its whitened residual.
  ctrl->predGain = static_cast<float>((Corr(x, x, L) + 1.0) / en0);
  SKP_Silk_noise_shape_analysis_FLP(psEnc, ctrl, e0, x);

  // NLSF quantisation with the codebook of the signal type.
  float nlsf[SKP_SILK_MAX_LPC_ORDER], w[SKP_SILK_MAX_LPC_ORDER], prev[SKP_SILK_MAX_LPC_ORDER];
  SKP_Silk_A2NLSF_FLP(nlsf, a, d);
  for (int i = 0; i < d; i++) prev[i] = psEnc->prevNLSF_Q15[i] / 32768.0f;
  idx->NLSFInterpCoef_Q2 = 4;
  if (psEnc->useInterpolatedNLSFs && !psEnc->first_frame_after_reset) {
    // The second half's own filter, and the first half interpolated from
    // the previous frame's NLSFs towards it: the factor whose first-half
    // residual is lowest (searched from 3 down, stopping when it grows).
    float a2[SKP_SILK_MAX_LPC_ORDER], nlsf2[SKP_SILK_MAX_LPC_ORDER];
    AnalyzeLpc(psEnc, 1, x + L / 2 - la, L / 2 + 2 * la, d, a2);
    SKP_Silk_A2NLSF_FLP(nlsf2, a2, d);
    auto firstHalfEnergy = [&](const float* nl) {
      int32_t q[SKP_SILK_MAX_LPC_ORDER];
      for (int i = 0; i < d; i++) q[i] = static_cast<int32_t>(std::lround(nl[i] * 32768.0f));
      int16_t A[SKP_SILK_MAX_LPC_ORDER];
      SKP_Silk_NLSF2A_stable(A, q, d);
      double e = 0;
      for (int n = 0; n < L / 2; n++) {
        double p = 0;
        for (int k = 0; k < d; k++) p += A[k] / 4096.0 * x[n - 1 - k];
        e += (x[n] - p) * (x[n] - p);
      }
      return e;
    };
    double best = firstHalfEnergy(nlsf2), last = 1e300;
    int bestK = 4;
    for (int k = 3; k >= 0; k--) {
      float nl0[SKP_SILK_MAX_LPC_ORDER];
      for (int i = 0; i < d; i++) nl0[i] = prev[i] + 0.25f * k * (nlsf2[i] - prev[i]);
      const double e = firstHalfEnergy(nl0);
      if (e < best) {
        best = e;
        bestK = k;
      } else if (e > last) {
        break;
      }
      last = e;
    }
    if (bestK < 4) {
      idx->NLSFInterpCoef_Q2 = bestK;
      for (int i = 0; i < d; i++) nlsf[i] = nlsf2[i];
    }
  }
  for (int i = 0; i < d; i++) {
    const float lo = i == 0 ? nlsf[0] : nlsf[i] - nlsf[i - 1];
    const float hi = i == d - 1 ? 1.0f - nlsf[i] : nlsf[i + 1] - nlsf[i];
    w[i] = 1.0f / std::fmax(lo, 1e-4f) + 1.0f / std::fmax(hi, 1e-4f);
  }
  if (idx->NLSFInterpCoef_Q2 < 4) {
    // Weights of the interpolated first half count too.
    const float f = 0.25f * idx->NLSFInterpCoef_Q2;
    float nl0[SKP_SILK_MAX_LPC_ORDER];
    for (int i = 0; i < d; i++) nl0[i] = prev[i] + f * (nlsf[i] - prev[i]);
    for (int i = 0; i < d; i++) {
      const float lo = i == 0 ? nl0[0] : nl0[i] - nl0[i - 1];
      const float hi = i == d - 1 ? 1.0f - nl0[i] : nl0[i + 1] - nl0[i];
      const float w0 = 1.0f / std::fmax(lo, 1e-4f) + 1.0f / std::fmax(hi, 1e-4f);
      w[i] = 0.5f * (w[i] + f * f * w0);
    }
  }
  const float sa = psEnc->speech_activity;
  const float mu = voiced ? 0.002f - 0.001f * sa : 0.005f - 0.004f * sa;
  const float muFluc = voiced ? 0.1f - 0.05f * sa : 0.2f - 0.1f * sa;
  SKP_Silk_NLSF_MSVQ_encode_FLP(idx->NLSFIndices, nlsf, SKP_Silk_NLSF_codebook(fs, idx->sigtype), prev, w, mu,
                                muFluc, psEnc->NLSF_MSVQ_Survivors, d, psEnc->first_frame_after_reset);
  int32_t nlsfQ15[SKP_SILK_MAX_LPC_ORDER];
  SKP_Silk_NLSF_MSVQ_decode(nlsfQ15, SKP_Silk_NLSF_codebook(fs, idx->sigtype), idx->NLSFIndices, d);
  SKP_Silk_NLSF2A_stable(ctrl->PredCoef_Q12[1], nlsfQ15, d);
  if (idx->NLSFInterpCoef_Q2 < 4) {
    // The first half exactly as the decoder makes it.
    int32_t nlsf0Q15[SKP_SILK_MAX_LPC_ORDER];
    SKP_Silk_interpolate(nlsf0Q15, psEnc->prevNLSF_Q15, nlsfQ15, idx->NLSFInterpCoef_Q2, d);
    SKP_Silk_NLSF2A_stable(ctrl->PredCoef_Q12[0], nlsf0Q15, d);
  } else {
    std::memcpy(ctrl->PredCoef_Q12[0], ctrl->PredCoef_Q12[1], sizeof(int16_t) * d);
  }
  std::memcpy(psEnc->prevNLSF_Q15, nlsfQ15, sizeof(nlsfQ15));
  float aq[SKP_SILK_MAX_LPC_ORDER];
  for (int i = 0; i < d; i++) aq[i] = ctrl->PredCoef_Q12[1][i] / 4096.0f;

  // Residual of the quantised filter, with the history the lags reach.
  Residual(x, aq, d, ew, -L + d, L);
  if (idx->NLSFInterpCoef_Q2 < 4) {
    float aq0[SKP_SILK_MAX_LPC_ORDER];
    for (int i = 0; i < d; i++) aq0[i] = ctrl->PredCoef_Q12[0][i] / 4096.0f;
    Residual(x, aq0, d, ew + (L - d), 0, L / 2);
  }
  const float* e = ew + (L - d);
  float resNrg[SKP_SILK_NB_SUBFR];
  double ltpIn = 1e-6, ltpOut = 1e-6;
  if (voiced) {
    double Wk[SKP_SILK_NB_SUBFR][5][5];
    double bk[SKP_SILK_NB_SUBFR][5];
    for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
      const float* s = e + k * S;
      const int lag = ctrl->pitchL[k];
      double R[5][5], r[5];
      for (int i = 0; i < 5; i++) {
        r[i] = Corr(s, s - lag + 2 - i, S);
        for (int j = 0; j < 5; j++) R[i][j] = Corr(s - lag + 2 - i, s - lag + 2 - j, S);
      }
      const double reg = 0.01 * (R[0][0] + R[4][4]) / 2 + 1e-3;
      for (int i = 0; i < 5; i++) R[i][i] += reg;
      double b[5] = {0, 0, 0, 0, 0};
      if (!Solve5(R, r, b)) b[2] = 0;
      const double en = Corr(s, s, S) + 1.0;
      for (int i = 0; i < 5; i++) {
        bk[k][i] = b[i];
        for (int j = 0; j < 5; j++) Wk[k][i][j] = R[i][j] / en;
      }
    }
    // Codebook with the lowest weighted error plus rate.
    double bestTotal = 1e30;
    for (int cbi = 0; cbi < 3; cbi++) {
      const int size = cbi == 0 ? 10 : cbi == 1 ? 20 : 40;
      double total = 0;
      int pick[SKP_SILK_NB_SUBFR];
      for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
        double best = 1e30;
        for (int j = 0; j < size; j++) {
          const int16_t* c = LtpEntry(cbi, j);
          double diff[5], cost = 0;
          for (int i = 0; i < 5; i++) diff[i] = bk[k][i] - c[i] / 16384.0;
          for (int i = 0; i < 5; i++)
            for (int t = 0; t < 5; t++) cost += diff[i] * Wk[k][i][t] * diff[t];
          cost += psEnc->mu_LTP * LtpBits(cbi)[j] / 64.0;
          if (cost < best) {
            best = cost;
            pick[k] = j;
          }
        }
        total += best;
      }
      if (total < bestTotal) {
        bestTotal = total;
        idx->PERIndex = cbi;
        for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) idx->LTPIndex[k] = pick[k];
      }
      if (psEnc->LTPQuantLowComplexity && total * 16384 < 11010) break;
    }
    for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
      const int16_t* c = LtpEntry(idx->PERIndex, idx->LTPIndex[k]);
      std::memcpy(&ctrl->LTPCoef_Q14[k * 5], c, sizeof(int16_t) * 5);
      const float* s = e + k * S;
      double nrg = 0;
      for (int n = 0; n < S; n++) {
        double p = 0;
        for (int i = 0; i < 5; i++) p += c[i] / 16384.0 * s[n - ctrl->pitchL[k] + 2 - i];
        const double r = s[n] - p;
        nrg += r * r;
      }
      ltpIn += Corr(s, s, S);
      ltpOut += nrg;
      resNrg[k] = static_cast<float>(nrg);
    }
    ctrl->LTPredCodGain = static_cast<float>(3.0 * std::log2(ltpIn / ltpOut));
    // LTP scaling, on the first frame of a packet only.
    psEnc->HPLTPredCodGain = std::fmax(ctrl->LTPredCodGain - psEnc->prevLTPredCodGain, 0.0f) + 0.5f * psEnc->HPLTPredCodGain;
    psEnc->prevLTPredCodGain = ctrl->LTPredCodGain;
    const float g = Sigmoid(0.5f * (0.5f * ctrl->LTPredCodGain + 0.5f * psEnc->HPLTPredCodGain - 6.0f));
    static const float kThr[11] = {0.95f, 0.8f, 0.5f, 0.4f, 0.3f, 0.2f, 0.15f, 0.1f, 0.08f, 0.075f, 0.0f};
    idx->LTP_scaleIndex = 0;
    if (psEnc->nFramesInPayloadBuf == 0) {
      const int r = psEnc->PacketLoss_perc + psEnc->PacketSize_ms / 20 - 1;
      if (g > kThr[r < 10 ? r : 10]) {
        idx->LTP_scaleIndex = 2;
      } else if (g > kThr[r + 1 < 10 ? r + 1 : 10]) {
        idx->LTP_scaleIndex = 1;
      }
    }
    ctrl->LTP_scale_Q14 = SKP_Silk_LTPScales_table_Q14[idx->LTP_scaleIndex];
  } else {
    idx->PERIndex = 0;
    idx->LTP_scaleIndex = 0;
    for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) idx->LTPIndex[k] = 0;
    std::memset(ctrl->LTPCoef_Q14, 0, sizeof(ctrl->LTPCoef_Q14));
    ctrl->LTP_scale_Q14 = 0;
    ctrl->LTPredCodGain = 0;
    psEnc->prevLTPredCodGain = 0;
    for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) resNrg[k] = static_cast<float>(Corr(e + k * S, e + k * S, S));
  }

  // Gains: the shaping gains raised by the residual energy the SNR target
  // allows, then quantised (absolute first index only on a packet's first
  // frame); the offset type of voiced frames and the rate weight.
  const float snr = ctrl->current_SNR_dB;
  if (voiced) {
    const float s = 1.0f - 0.5f * Sigmoid(0.25f * (ctrl->LTPredCodGain - 12.0f));
    for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) ctrl->Gains[k] *= s;
  }
  const float invMaxSqrVal = std::exp2(0.33f * (21.0f - snr)) / S;
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
    ctrl->ResNrg[k] = resNrg[k];
    float gain = std::sqrt(ctrl->Gains[k] * ctrl->Gains[k] + resNrg[k] * invMaxSqrVal);
    if (gain > 32767.0f) gain = 32767.0f;
    ctrl->Gains_Q16[k] = static_cast<int32_t>(gain * 65536.0f);
  }
  SKP_Silk_gains_quant(idx->GainsIndices, ctrl->Gains_Q16, &psEnc->LastGainIndex, psEnc->nFramesInPayloadBuf > 0);
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) ctrl->Gains[k] = ctrl->Gains_Q16[k] / 65536.0f;
  if (voiced) idx->QuantOffsetType = ctrl->LTPredCodGain + psEnc->input_tilt > 1.0f ? 0 : 1;
  const float offset = SKP_Silk_Quantization_Offsets_Q10[idx->sigtype][idx->QuantOffsetType] / 1024.0f;
  ctrl->Lambda = 1.2f - 0.05f * psEnc->nStatesDelayedDecision - 0.3f * sa - 0.2f * ctrl->input_quality -
                 0.1f * ctrl->coding_quality + 1.5f * offset;
}
