// Floating-point analysis of one frame, in the order the frame encoder runs
// it: pitch (whitening filter, lags and contour), noise-shape analysis,
// prediction coefficients (long-term prediction on the whitened residual
// with its codebook search and scaling, then Burg analysis of the long-term
// residual with the NLSF interpolation search and the NLSF quantisation),
// and the gains.
#include <cmath>
#include <cstring>

#include "media/codecs/silk/silk_encoder_state.h"
#include "media/codecs/silk/silk_quant.h"
#include "media/codecs/silk/silk_sigproc_flp.h"
#include "media/codecs/silk/silk_tables.h"

namespace {

constexpr int kMaxSubfr = SKP_SILK_MAX_FRAME_LENGTH / SKP_SILK_NB_SUBFR;
constexpr int kPitchBuf = 2 * SKP_SILK_MAX_FRAME_LENGTH + 2 * 24;  // two frames and 2 ms
constexpr int kPreBuf = SKP_SILK_NB_SUBFR * (kMaxSubfr + SKP_SILK_MAX_LPC_ORDER);

double Corr(const float* a, const float* b, int n) {
  double s = 0;
  for (int i = 0; i < n; i++) s += static_cast<double>(a[i]) * b[i];
  return s;
}

void BwExpand(float* a, int order, float chirp) {
  float c = chirp;
  for (int i = 0; i < order; i++) {
    a[i] *= c;
    c *= chirp;
  }
}

// res[n] = x[n] - sum a[k] x[n-1-k] for n >= order; the first order samples 0.
void LpcAnalysisFilter(float* res, const float* a, const float* x, int len, int order) {
  for (int n = 0; n < order && n < len; n++) res[n] = 0;
  for (int n = order; n < len; n++) {
    double p = 0;
    for (int k = 0; k < order; k++) p += a[k] * x[n - 1 - k];
    res[n] = static_cast<float>(x[n] - p);
  }
}

// Burg's method over nb segments of len samples each (the first order
// samples of a segment are its history): prediction coefficients and the
// residual energy, with a white-noise fraction.
double BurgModified(float* a, const float* x, int len, int nb, float wnFrac, int order) {
  double f[kPreBuf], b[kPreBuf];
  double E = 0;
  for (int i = 0; i < len * nb; i++) {
    f[i] = b[i] = x[i];
    E += static_cast<double>(x[i]) * x[i];
  }
  const double noise = wnFrac * E + 1e-9;
  double A[SKP_SILK_MAX_LPC_ORDER] = {0}, tmp[SKP_SILK_MAX_LPC_ORDER];
  double err = E + noise;
  for (int m = 0; m < order; m++) {
    double num = 0, den = 0;
    for (int s = 0; s < nb; s++) {
      const double* fs = f + s * len;
      const double* bs = b + s * len;
      for (int n = m + 1; n < len; n++) {
        num += fs[n] * bs[n - 1];
        den += fs[n] * fs[n] + bs[n - 1] * bs[n - 1];
      }
    }
    den += 2 * noise;
    double k = den > 0 ? 2 * num / den : 0;
    if (k > 0.9999) k = 0.9999;
    if (k < -0.9999) k = -0.9999;
    for (int s = 0; s < nb; s++) {
      double* fs = f + s * len;
      double* bs = b + s * len;
      for (int n = len - 1; n >= m + 1; n--) {
        const double fn = fs[n] - k * bs[n - 1];
        const double bn = bs[n - 1] - k * fs[n];
        fs[n] = fn;
        bs[n] = bn;
      }
    }
    for (int j = 0; j < m; j++) tmp[j] = A[j] - k * A[m - 1 - j];
    for (int j = 0; j < m; j++) A[j] = tmp[j];
    A[m] = k;
    err *= 1 - k * k;
  }
  for (int i = 0; i < order; i++) a[i] = static_cast<float>(A[i]);
  return err;
}

// Energy of the LPC residual of the segments (after each one's history).
double SegmentResidualEnergy(const float* x, const float* a, int len, int nb, int order) {
  float res[kMaxSubfr + SKP_SILK_MAX_LPC_ORDER];
  double e = 0;
  for (int s = 0; s < nb; s++) {
    LpcAnalysisFilter(res, a, x + s * len, len, order);
    e += Corr(res + order, res + order, len - order);
  }
  return e;
}

// Solves W b = r for the symmetric 5x5 W by LDL^T, the diagonal floored
// (and the floor raised) when the factorisation meets a small pivot.
void SolveLdl5(const double W[5][5], const double r[5], double b[5]) {
  double floor = 5e-6 * (W[0][0] + W[4][4]) + 1e-12;
  double Wc[5][5];
  std::memcpy(Wc, W, sizeof(Wc));
  for (int attempt = 0; attempt <= 5; attempt++) {
    double L[5][5] = {}, D[5];
    bool ok = true;
    for (int j = 0; j < 5 && ok; j++) {
      double dj = Wc[j][j];
      for (int k = 0; k < j; k++) dj -= L[j][k] * L[j][k] * D[k];
      if (dj < floor) {
        ok = false;
        break;
      }
      D[j] = dj;
      L[j][j] = 1;
      for (int i = j + 1; i < 5; i++) {
        double v = Wc[i][j];
        for (int k = 0; k < j; k++) v -= L[i][k] * L[j][k] * D[k];
        L[i][j] = v / dj;
      }
    }
    if (ok) {
      double y[5];
      for (int i = 0; i < 5; i++) {
        y[i] = r[i];
        for (int k = 0; k < i; k++) y[i] -= L[i][k] * y[k];
      }
      for (int i = 4; i >= 0; i--) {
        b[i] = y[i] / D[i];
        for (int k = i + 1; k < 5; k++) b[i] -= L[k][i] * b[k];
      }
      return;
    }
    // A small pivot: raise the diagonal and factor again.
    for (int i = 0; i < 5; i++) Wc[i][i] += floor;
    floor *= 10;
  }
  for (int i = 0; i < 5; i++) b[i] = 0;
}

// Residual energy rr - 2 b'r + b'Wb; kept positive by a growing diagonal
// term, else 1.
double ResidualEnergyCovar(const double b[5], const double W[5][5], const double r[5], double rr) {
  double reg = 1e-8 * (W[0][0] + W[4][4]);
  for (int iter = 0; iter < 10; iter++) {
    double e = rr;
    for (int i = 0; i < 5; i++) {
      e -= 2 * b[i] * r[i];
      double t = 0;
      for (int j = 0; j < 5; j++) t += (W[i][j] + (i == j ? reg : 0.0)) * b[j];
      e += b[i] * t;
    }
    if (e > 0) return e;
    reg *= 2;
  }
  return 1.0;
}

const int16_t* LtpEntry(int cb, int ix) {
  return cb == 0 ? SKP_Silk_LTP_gain_vq_0_Q14[ix] : cb == 1 ? SKP_Silk_LTP_gain_vq_1_Q14[ix] : SKP_Silk_LTP_gain_vq_2_Q14[ix];
}
const int16_t* LtpBits(int cb) {
  return cb == 0 ? SKP_Silk_LTP_gain_BITS_Q6_0 : cb == 1 ? SKP_Silk_LTP_gain_BITS_Q6_1 : SKP_Silk_LTP_gain_BITS_Q6_2;
}

// Pitch: the whitening filter of the last 24 ms, the whitened buffer and
// the lag search on it (normalised correlation over 2 .. 18 ms with a bias
// to short lags and to the previous lag), then the contour.
void FindPitchLags(SKP_Silk_encoder_state* psEnc, SKP_Silk_encoder_control* ctrl, float* res, int bufLen) {
  const int fs = psEnc->fs_kHz;
  const float* buf = psEnc->x_buf;
  // The whitening filter: the last 24 ms of the buffer with 2 ms sine
  // slopes, autocorrelation to the pitch order with a little white noise,
  // Schur's recursion, expansion 0.99.
  const int order = psEnc->pitchEstimationLPCOrder;
  const int winLen = 24 * fs, slope = 2 * fs;
  float win[24 * 24];
  const float* wx = buf + bufLen - winLen;
  ApplySineWindow(win, wx, 1, slope);
  std::memcpy(win + slope, wx + slope, sizeof(float) * (winLen - 2 * slope));
  ApplySineWindow(win + winLen - slope, wx + winLen - slope, 2, slope);
  double r[SKP_SILK_MAX_LPC_ORDER + 1] = {0};
  for (int k = 0; k <= order; k++) r[k] = Corr(win, win + k, winLen - k);
  r[0] += r[0] * 1e-3;
  float rc[SKP_SILK_MAX_LPC_ORDER];
  const double resNrg = SKP_Silk_schur_FLP(rc, r, order);
  ctrl->predGain = static_cast<float>(r[0] / std::fmax(resNrg, 1.0));
  float a[SKP_SILK_MAX_LPC_ORDER];
  SKP_Silk_k2a_FLP(a, rc, order);
  BwExpand(a, order, 0.99f);
  LpcAnalysisFilter(res, a, buf, bufLen, order);

  SKP_Silk_frame_indices* idx = &ctrl->idx;
  const float thr = 0.45f - 0.004f * psEnc->pitchEstimationLPCOrder - 0.1f * psEnc->speech_activity +
                    0.15f * (psEnc->prev_sigtype == SKP_SILK_SIGTYPE_UNVOICED ? 1.0f : 0.0f) -
                    0.1f * psEnc->input_tilt;
  float corr = psEnc->LTPCorr;
  const int unvoiced = SKP_Silk_pitch_analysis_core_FLP(
      res, ctrl->pitchL, &idx->lagIndex, &idx->contourIndex, &corr,
      psEnc->prev_sigtype == SKP_SILK_SIGTYPE_VOICED ? psEnc->prevLag : 0,
      psEnc->pitchEstimationThreshold_Q16 / 65536.0f, thr * thr, fs, psEnc->pitchEstimationComplexity);
  // The pitch search alone decides voicing; the activity enters through
  // the voicing threshold above.
  const bool voiced = !unvoiced;
  idx->sigtype = voiced ? SKP_SILK_SIGTYPE_VOICED : SKP_SILK_SIGTYPE_UNVOICED;
  psEnc->LTPCorr = voiced ? corr : 0.0f;
  if (!voiced) {
    idx->lagIndex = idx->contourIndex = 0;
    for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) ctrl->pitchL[k] = 0;
  }
}

// Five-tap long-term prediction per subframe on the whitened residual,
// weighted by the inverse gains; the codebook search; the LTP scaling.
void FindLtp(SKP_Silk_encoder_state* psEnc, SKP_Silk_encoder_control* ctrl, const float* res_frame) {
  const int S = psEnc->subfr_length;
  SKP_Silk_frame_indices* idx = &ctrl->idx;
  double W[SKP_SILK_NB_SUBFR][5][5], b[SKP_SILK_NB_SUBFR][5];
  double sumRr = 1e-6, sumRes = 1e-6;
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
    const float* r = res_frame + k * S;
    const float* lagp = r - ctrl->pitchL[k] - 2;
    double Rr[5];
    for (int i = 0; i < 5; i++) {
      Rr[i] = Corr(r, lagp + 4 - i, S);
      for (int j = 0; j < 5; j++) W[k][i][j] = Corr(lagp + 4 - i, lagp + 4 - j, S);
    }
    const double rr = Corr(r, r, S);
    const double regu = 0.01 * (1.0 + rr + W[k][0][0] + W[k][4][4]) / 3.0;
    for (int i = 0; i < 5; i++) W[k][i][i] += regu;
    SolveLdl5(W[k], Rr, b[k]);
    const double resNrg = ResidualEnergyCovar(b[k], W[k], Rr, rr);
    const double v = 1.0 / (static_cast<double>(ctrl->Gains[k]) * ctrl->Gains[k] + 1e-12);
    sumRr += v * rr;
    sumRes += v * resNrg;
    const double scale = v / (v * resNrg + 0.01 * S);
    for (int i = 0; i < 5; i++)
      for (int j = 0; j < 5; j++) W[k][i][j] *= scale;
  }
  ctrl->LTPredCodGain = static_cast<float>(3.0 * std::log2(sumRr / sumRes));

  // Tap sums drawn toward their weighted mean.
  double d[SKP_SILK_NB_SUBFR], m = 0, wsum = 0.001;
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
    d[k] = b[k][0] + b[k][1] + b[k][2] + b[k][3] + b[k][4];
    m += d[k] * W[k][2][2];
    wsum += W[k][2][2];
  }
  m /= wsum;
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
    const double g = 0.1 / (0.1 + W[k][2][2]) * (m - d[k]);
    double tmax = 0;
    for (int i = 0; i < 5; i++) tmax += std::fmax(b[k][i], 0.1);
    for (int i = 0; i < 5; i++) b[k][i] += std::fmax(b[k][i], 0.1) * g / tmax;
  }

  // Codebook with the lowest weighted error plus rate.
  double bestTotal = 1e300;
  for (int cbi = 0; cbi < 3; cbi++) {
    const int size = cbi == 0 ? 10 : cbi == 1 ? 20 : 40;
    double total = 0;
    int pick[SKP_SILK_NB_SUBFR] = {0, 0, 0, 0};
    for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
      double best = 1e300;
      for (int j = 0; j < size; j++) {
        const int16_t* c = LtpEntry(cbi, j);
        double diff[5], cost = 0;
        for (int i = 0; i < 5; i++) diff[i] = b[k][i] - c[i] / 16384.0;
        for (int i = 0; i < 5; i++)
          for (int t = 0; t < 5; t++) cost += diff[i] * W[k][i][t] * diff[t];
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
  if (psEnc->analysisTap && psEnc->analysisTap->ltp)
    psEnc->analysisTap->ltp(psEnc->analysisTap->ctx, psEnc->fs_kHz, idx->PERIndex, b, W, psEnc->mu_LTP);
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++)
    std::memcpy(&ctrl->LTPCoef_Q14[k * 5], LtpEntry(idx->PERIndex, idx->LTPIndex[k]), sizeof(int16_t) * 5);

  // LTP scaling, on the first frame of a packet only.
  psEnc->HPLTPredCodGain = std::fmax(ctrl->LTPredCodGain - psEnc->prevLTPredCodGain, 0.0f) + 0.5f * psEnc->HPLTPredCodGain;
  psEnc->prevLTPredCodGain = ctrl->LTPredCodGain;
  const float g = Sigmoid(0.5f * (0.5f * ctrl->LTPredCodGain + 0.5f * psEnc->HPLTPredCodGain - 6.0f));
  static const float kThr[11] = {0.95f, 0.8f, 0.5f, 0.4f, 0.3f, 0.2f, 0.15f, 0.1f, 0.08f, 0.075f, 0.0f};
  idx->LTP_scaleIndex = 0;
  if (psEnc->nFramesInPayloadBuf == 0) {
    int r = (psEnc->PacketLoss_perc > 0 ? psEnc->PacketLoss_perc : 0) + psEnc->PacketSize_ms / 20 - 1;
    if (r < 0) r = 0;
    if (g > kThr[r < 10 ? r : 10]) {
      idx->LTP_scaleIndex = 2;
    } else if (g > kThr[r + 1 < 10 ? r + 1 : 10]) {
      idx->LTP_scaleIndex = 1;
    }
  }
  ctrl->LTP_scale_Q14 = SKP_Silk_LTPScales_table_Q14[idx->LTP_scaleIndex];
}

}  // namespace

void SKP_Silk_analyze_frame_FLP(SKP_Silk_encoder_state* psEnc, SKP_Silk_encoder_control* ctrl) {
  const int fs = psEnc->fs_kHz, L = psEnc->frame_length, S = psEnc->subfr_length;
  const int d = psEnc->predictLPCOrder;
  const float* x = psEnc->x_buf + L;  // the coded frame; history before, look-ahead after
  SKP_Silk_frame_indices* idx = &ctrl->idx;
  const float sa = psEnc->speech_activity;

  // Pitch on the whitened buffer (history, frame and 2 ms look-ahead).
  const int bufLen = 2 * L + 2 * fs;
  float res_pitch[kPitchBuf];
  FindPitchLags(psEnc, ctrl, res_pitch, bufLen);
  const bool voiced = idx->sigtype == SKP_SILK_SIGTYPE_VOICED;

  // Noise shaping from the frame and its whitened residual.
  SKP_Silk_noise_shape_analysis_FLP(psEnc, ctrl, res_pitch + L, x);

  // Long-term prediction of voiced frames on the whitened residual; the
  // input of the short-term analysis is then each subframe with the order
  // samples before it, with the long-term prediction taken out in voiced
  // frames, scaled by the subframe's inverse gain.
  float pre[kPreBuf];
  const int segLen = S + d;
  if (voiced) {
    FindLtp(psEnc, ctrl, res_pitch + L);
  } else {
    idx->PERIndex = 0;
    idx->LTP_scaleIndex = 0;
    for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) idx->LTPIndex[k] = 0;
    std::memset(ctrl->LTPCoef_Q14, 0, sizeof(ctrl->LTPCoef_Q14));
    ctrl->LTP_scale_Q14 = 0;
    ctrl->LTPredCodGain = 0;
    psEnc->prevLTPredCodGain = 0;
    psEnc->HPLTPredCodGain = 0;
  }
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
    const float inv = 1.0f / ctrl->Gains[k];
    const float* xs = x + k * S - d;
    if (voiced) {
      const int16_t* B = &ctrl->LTPCoef_Q14[k * 5];
      const float* lagp = xs - ctrl->pitchL[k] + 2;
      for (int n = 0; n < segLen; n++) {
        double p = 0;
        for (int j = 0; j < 5; j++) p += B[j] / 16384.0 * lagp[n - j];
        pre[k * segLen + n] = static_cast<float>((xs[n] - p) * inv);
      }
    } else {
      for (int n = 0; n < segLen; n++) pre[k * segLen + n] = xs[n] * inv;
    }
  }

  // Short-term prediction: Burg over the frame; with interpolation, the
  // second half's own filter and the first half interpolated toward it,
  // the factor whose first-half residual is lowest.
  float a[SKP_SILK_MAX_LPC_ORDER];
  const double resWhole = BurgModified(a, pre, segLen, SKP_SILK_NB_SUBFR, 2.5e-5f, d);
  BwExpand(a, d, 0.99995f);
  float nlsf[SKP_SILK_MAX_LPC_ORDER], prev[SKP_SILK_MAX_LPC_ORDER];
  for (int i = 0; i < d; i++) prev[i] = psEnc->prevNLSF_Q15[i] / 32768.0f;
  idx->NLSFInterpCoef_Q2 = 4;
  if (psEnc->useInterpolatedNLSFs && !psEnc->first_frame_after_reset) {
    float a2[SKP_SILK_MAX_LPC_ORDER], nlsf2[SKP_SILK_MAX_LPC_ORDER];
    const double res2 = BurgModified(a2, pre + 2 * segLen, segLen, 2, 2.5e-5f, d);
    BwExpand(a2, d, 0.99995f);
    SKP_Silk_A2NLSF_FLP(nlsf2, a2, d);
    double best = resWhole - res2, last = 1e300;
    for (int k = 3; k >= 0; k--) {
      int32_t q0[SKP_SILK_MAX_LPC_ORDER], q1[SKP_SILK_MAX_LPC_ORDER], qi[SKP_SILK_MAX_LPC_ORDER];
      for (int i = 0; i < d; i++) {
        q1[i] = static_cast<int32_t>(std::lround(nlsf2[i] * 32768.0f));
        q0[i] = psEnc->prevNLSF_Q15[i];
      }
      SKP_Silk_interpolate(qi, q0, q1, k, d);
      int16_t A[SKP_SILK_MAX_LPC_ORDER];
      SKP_Silk_NLSF2A_stable(A, qi, d);
      float af[SKP_SILK_MAX_LPC_ORDER];
      for (int i = 0; i < d; i++) af[i] = A[i] / 4096.0f;
      const double e = SegmentResidualEnergy(pre, af, segLen, 2, d);
      if (e < best) {
        best = e;
        idx->NLSFInterpCoef_Q2 = k;
      } else if (e > last) {
        break;
      }
      last = e;
    }
    if (idx->NLSFInterpCoef_Q2 < 4) std::memcpy(nlsf, nlsf2, sizeof(float) * d);
  }
  if (idx->NLSFInterpCoef_Q2 == 4) SKP_Silk_A2NLSF_FLP(nlsf, a, d);

  // NLSF quantisation with the codebook of the signal type.
  float w[SKP_SILK_MAX_LPC_ORDER];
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
  const float mu = voiced ? 0.002f - 0.001f * sa : 0.005f - 0.004f * sa;
  const float muFluc = voiced ? 0.1f - 0.05f * sa : 0.2f - 0.1f * (sa + ctrl->sparseness);
  if (psEnc->analysisTap && psEnc->analysisTap->nlsf)
    psEnc->analysisTap->nlsf(psEnc->analysisTap->ctx, fs, idx->sigtype, d, nlsf, w, mu);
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

  // Residual energies of the quantised filters, back at signal level.
  float resNrg[SKP_SILK_NB_SUBFR];
  for (int k = 0; k < SKP_SILK_NB_SUBFR; k++) {
    float aq[SKP_SILK_MAX_LPC_ORDER];
    for (int i = 0; i < d; i++) aq[i] = ctrl->PredCoef_Q12[k >> 1][i] / 4096.0f;
    resNrg[k] = static_cast<float>(SegmentResidualEnergy(pre + k * segLen, aq, segLen, 1, d) * ctrl->Gains[k] *
                                   ctrl->Gains[k]);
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
