// Fixed-point pitch analysis of the RUVA core encoder: the whitening filter
// over the analysis buffer, then the three-stage lag search (4 kHz, 8 kHz,
// internal rate) with the lag contour codebooks.
#include <cstring>

#include "media/codecs/ruva/ruva_analysis.h"
#include "media/codecs/silk/silk_resampler.h"
#include "media/codecs/silk/silk_resampler_private.h"
#include "media/codecs/silk/silk_sigproc_fix.h"
#include "media/codecs/silk/silk_tables.h"

namespace {

using i128 = __int128;

constexpr int kMaxFs = 24;
constexpr int kMaxBuf = 42 * kMaxFs;  // two frames and 2 ms of look-ahead
constexpr int kMaxWhitening = 16;
constexpr int kNbSubfr = 4;

// Contours of the last stage per pitch complexity: a centred run of the
// shared stage-3 codebook, whose flat contour is number 17 with the spread
// growing away from it (SKP_Silk_cbk_offsets_stage3, _sizes_stage3).

int64_t Dot(const int16_t* a, const int16_t* b, int n) {
  int64_t s = 0;
  for (int i = 0; i < n; i++) s += static_cast<int64_t>(a[i]) * b[i];
  return s;
}

}  // namespace

void RUVA_sine_window_Q28(int64_t* g_Q28, int win_type, int length) {
  // sin(n w) by its recurrence in Q28, w = pi / (2 (length + 1)); cos w and
  // sin w from their Taylor series (w <= pi / 10 for length >= 4).
  const int64_t w_Q28 = int64_t{843314857} / (2 * (length + 1));
  const int64_t w2 = (w_Q28 * w_Q28) >> 28;
  const int64_t w4 = (w2 * w2) >> 28;
  const int64_t c_Q28 = (int64_t{1} << 28) - (w2 >> 1) + w4 / 24;
  const int64_t s1 = w_Q28 - ((w2 * w_Q28) >> 28) / 6 + ((w4 * w_Q28) >> 28) / 120;
  int64_t prev = 0, cur = s1;  // sin(0), sin(w)
  int64_t table[kMaxBuf + 2];
  for (int n = 1; n <= length; n++) {
    table[n] = cur;
    const int64_t next = ((2 * c_Q28 * cur) >> 28) - prev;
    prev = cur;
    cur = next;
  }
  for (int n = 0; n < length; n++) g_Q28[n] = win_type == 1 ? table[n + 1] : table[length - n];
}

void RUVA_apply_sine_window_FIX(int16_t* out, const int16_t* in, int win_type, int length) {
  int64_t g_Q28[kMaxBuf];
  RUVA_sine_window_Q28(g_Q28, win_type, length);
  for (int n = 0; n < length; n++)
    out[n] = static_cast<int16_t>((static_cast<int64_t>(in[n]) * g_Q28[n] + (int64_t{1} << 27)) >> 28);
}

int RUVA_pitch_analysis_core(const int16_t* signal, int* pitch_out, int* lagIndex, int* contourIndex,
                             int* LTPCorr_Q15, int prevLag, int32_t search_thres1_Q16, int search_thres2_Q15,
                             int Fs_kHz, int complexity) {
  const int frame_length = 40 * Fs_kHz;  // 20 ms of history and the frame
  const int min_lag = 2 * Fs_kHz, max_lag = 18 * Fs_kHz;
  auto unvoiced = [&]() {
    for (int k = 0; k < kNbSubfr; k++) pitch_out[k] = 0;
    *lagIndex = *contourIndex = 0;
    *LTPCorr_Q15 = 0;
    return 1;
  };

  // To 8 kHz, then 4 kHz with a two-tap smoothing.
  int16_t frame8[320], frame4[160];
  if (Fs_kHz == 8) {
    std::memcpy(frame8, signal, sizeof(frame8));
  } else if (Fs_kHz == 16) {
    int32_t S[6] = {0};
    silk_resampler::Down2(S, frame8, signal, frame_length);
  } else if (Fs_kHz == 12) {
    int32_t S[6] = {0};
    SKP_Silk_resampler_down2_3(S, frame8, signal, frame_length);
  } else {
    int32_t S[8] = {0};
    SKP_Silk_resampler_down3(S, frame8, signal, frame_length);
  }
  {
    int32_t S[6] = {0};
    silk_resampler::Down2(S, frame4, frame8, 320);
  }
  for (int i = 159; i > 0; i--) frame4[i] = SKP_SAT16(static_cast<int32_t>(frame4[i]) + frame4[i - 1]);

  // Stage 1 at 4 kHz, lags 8 .. 72, two 10 ms halves: correlation over the
  // square root of the lagged energy (Q8), a short-lag bias, best candidates.
  constexpr int kMinLag4 = 8, kMaxLag4 = 72;
  int32_t C_Q8[kMaxLag4 + 1] = {0};
  for (int h = 0; h < 2; h++) {
    const int16_t* target = frame4 + 80 + h * 40;
    for (int d = kMinLag4; d <= kMaxLag4; d++) {
      const int16_t* basis = target - d;
      const int64_t cross = Dot(target, basis, 40);
      const int64_t norm = Isqrt64(Dot(basis, basis, 40) + 160000);
      C_Q8[d] += static_cast<int32_t>((cross * 256) / (norm > 0 ? norm : 1));
    }
  }
  for (int d = kMinLag4; d <= kMaxLag4; d++) C_Q8[d] -= static_cast<int32_t>((static_cast<int64_t>(C_Q8[d]) * d) >> 12);
  const int nCand = 4 + 2 * complexity;
  int cand[8], candN = 0;
  int32_t candC[8];
  for (int d = kMinLag4; d <= kMaxLag4; d++) {
    int pos = candN < nCand ? candN++ : nCand;
    if (pos == nCand && C_Q8[d] <= candC[nCand - 1]) continue;
    if (pos == nCand) pos = nCand - 1;
    while (pos > 0 && candC[pos - 1] < C_Q8[d]) {
      candC[pos] = candC[pos - 1];
      cand[pos] = cand[pos - 1];
      pos--;
    }
    candC[pos] = C_Q8[d];
    cand[pos] = d;
  }
  const int64_t energy4 = 1000 + Dot(frame4 + 80, frame4 + 80, 80);
  const int64_t cmax = candC[0] > 0 ? candC[0] : 0;
  if (energy4 / 16 > ((cmax * cmax) >> 16)) return unvoiced();
  const int32_t limit_Q8 = static_cast<int32_t>((static_cast<int64_t>(candC[0]) * search_thres1_Q16) >> 16);
  while (candN > 1 && candC[candN - 1] < limit_Q8) candN--;

  // Stage 2 at 8 kHz: the doubled candidates +-1, lag contours over four
  // 5 ms subframes, correlations 2 c / (energies + 1) in Q14.
  bool isCand[145] = {false};
  for (int i = 0; i < candN; i++)
    for (int dd = -1; dd <= 1; dd++) {
      const int d = 2 * cand[i] + dd;
      if (d >= 16 && d <= 144) isCand[d] = true;
    }
  const int nCbk2 = (Fs_kHz == 8 && complexity > 0) ? 11 : 3;
  int32_t Ck_Q14[kNbSubfr][145 + 12];
  std::memset(Ck_Q14, 0, sizeof(Ck_Q14));
  for (int k = 0; k < kNbSubfr; k++) {
    const int16_t* target = frame8 + 160 + k * 40;
    const int64_t et = Dot(target, target, 40) + 1;
    for (int d = 16 - 4; d <= 144 + 4 && d < 145 + 12; d++) {
      if (d < 1) continue;
      const int16_t* basis = target - d;
      const int64_t cross = Dot(target, basis, 40);
      if (cross > 0) Ck_Q14[k][d] = static_cast<int32_t>((2 * cross * 16384) / (et + Dot(basis, basis, 40)));
    }
  }
  const int32_t corrThres_Q14 = static_cast<int32_t>((int64_t{4} * search_thres2_Q15 * search_thres2_Q15) >> 16);
  int prevLag8 = prevLag > 0 ? prevLag * 8 / Fs_kHz : 0;
  const int32_t prevLog_Q7 = prevLag8 > 0 ? Log2Q7(prevLag8) : 0;
  int bestLag = -1, bestCbk = 0;
  int32_t bestScore_Q14 = INT32_MIN, bestCC_Q14 = 0;
  for (int d = 16; d <= 144; d++) {
    if (!isCand[d]) continue;
    int32_t cc = INT32_MIN;
    int cbk = 0;
    for (int j = 0; j < nCbk2; j++) {
      int32_t sum = 0;
      for (int k = 0; k < kNbSubfr; k++) {
        const int l = d + SKP_Silk_CB_lags_stage2[k][j];
        if (l >= 0 && l < 145 + 12) sum += Ck_Q14[k][l];
      }
      if (sum > cc) {
        cc = sum;
        cbk = j;
      }
    }
    // Short-lag bias 0.8 log2(lag); previous-lag bias 0.8 corr d^2 / (d^2 + 0.5).
    const int32_t lagLog_Q7 = Log2Q7(d);
    int64_t score = cc - ((int64_t{26216} * lagLog_Q7) >> 8);  // Q15 x Q7 -> Q14
    if (prevLag8 > 0) {
      const int64_t delta_Q7 = lagLog_Q7 - prevLog_Q7;
      const int64_t d2_Q14 = delta_Q7 * delta_Q7;
      const int64_t frac_Q14 = (d2_Q14 << 14) / (d2_Q14 + 8192);
      score -= (((int64_t{26216} * *LTPCorr_Q15) >> 15) * frac_Q14) >> 15;
    }
    if (score > bestScore_Q14 && cc > corrThres_Q14) {
      bestScore_Q14 = static_cast<int32_t>(score);
      bestCC_Q14 = cc;
      bestLag = d;
      bestCbk = cbk;
    }
  }
  if (bestLag < 0) return unvoiced();
  // sqrt(sum / 4) in Q15.
  *LTPCorr_Q15 = static_cast<int>(Isqrt64((static_cast<int64_t>(bestCC_Q14 > 0 ? bestCC_Q14 : 0) << 14)));
  if (*LTPCorr_Q15 > 32767) *LTPCorr_Q15 = 32767;

  if (Fs_kHz == 8) {
    for (int k = 0; k < kNbSubfr; k++) {
      int l = bestLag + SKP_Silk_CB_lags_stage2[k][bestCbk];
      pitch_out[k] = l < min_lag ? min_lag : (l > max_lag ? max_lag : l);
    }
    *lagIndex = bestLag - min_lag;
    *contourIndex = bestCbk;
    return 0;
  }

  // Stage 3 at the internal rate around the winner: lag +-2, the contours
  // of the complexity, score c^2 / energy x (1 - 0.05 / lag (j - 17)^2).
  int centre = Fs_kHz == 12 ? (bestLag * 3 + 1) / 2 : bestLag * Fs_kHz / 8;
  const int lo = centre - 2 < min_lag ? min_lag : centre - 2;
  const int hi = centre + 2 > max_lag ? max_lag : centre + 2;
  const int sf = 5 * Fs_kHz;
  const int16_t* frame = signal + 20 * Fs_kHz;
  const int cx = complexity < 0 ? 0 : (complexity > 2 ? 2 : complexity);
  int best3Lag = -1, best3Cbk = 0;
  i128 bestNum = -1, bestDen = 1;  // score = num / den
  for (int d = lo; d <= hi; d++) {
    for (int j = SKP_Silk_cbk_offsets_stage3[cx]; j < SKP_Silk_cbk_offsets_stage3[cx] + SKP_Silk_cbk_sizes_stage3[cx]; j++) {
      bool inRange = true;
      int64_t cross = 0, energy = 0;
      for (int k = 0; k < kNbSubfr; k++) {
        const int l = d + SKP_Silk_CB_lags_stage3[k][j];
        if (l < min_lag || l > max_lag) {
          inRange = false;
          break;
        }
        const int16_t* t = frame + k * sf;
        cross += Dot(t, t - l, sf);
        energy += Dot(t - l, t - l, sf);
      }
      if (!inRange || cross <= 0) continue;
      // Contour weight (1 - 0.05 / d x (j - 17)^2) in Q16, at least 0.
      int64_t wgt_Q16 = 65536 - (int64_t{3277} * (j - 17) * (j - 17)) / d;
      if (wgt_Q16 < 0) wgt_Q16 = 0;
      const i128 num = static_cast<i128>(cross) * cross * wgt_Q16;
      const i128 den = static_cast<i128>(energy > 0 ? energy : 1);
      if (bestNum < 0 || num * bestDen > bestNum * den) {
        bestNum = num;
        bestDen = den;
        best3Lag = d;
        best3Cbk = j;
      }
    }
  }
  if (best3Lag < 0) {
    best3Lag = centre < min_lag ? min_lag : (centre > max_lag ? max_lag : centre);
    best3Cbk = 0;
  }
  for (int k = 0; k < kNbSubfr; k++) {
    const int l = best3Lag + SKP_Silk_CB_lags_stage3[k][best3Cbk];
    pitch_out[k] = l < min_lag ? min_lag : (l > max_lag ? max_lag : l);
  }
  *lagIndex = best3Lag - min_lag;
  *contourIndex = best3Cbk;
  return 0;
}

int RUVA_find_pitch_lags_FIX(int16_t* res, int* predGain_Q16, int pitchL[4], int* lagIndex, int* contourIndex,
                             int* LTPCorr_Q15, const int16_t* x_buf, int Fs_kHz, int whiteningOrder,
                             int32_t thres1_Q16, int speech_activity_Q8, int prev_sigtype, int input_tilt_Q15,
                             int prevLag, int complexity) {
  const int L = 20 * Fs_kHz, la = 2 * Fs_kHz;
  const int buf_len = 2 * L + la;
  const int win_len = 24 * Fs_kHz;
  int order = whiteningOrder > kMaxWhitening ? kMaxWhitening : whiteningOrder;
  order &= ~1;

  // Window: sine slopes of la samples at both ends of the last win_len.
  int16_t w[kMaxBuf];
  const int16_t* xw = x_buf + buf_len - win_len;
  RUVA_apply_sine_window_FIX(w, xw, 1, la);
  std::memcpy(w + la, xw + la, sizeof(int16_t) * (win_len - 2 * la));
  RUVA_apply_sine_window_FIX(w + win_len - la, xw + win_len - la, 2, la);

  // Autocorrelation with 1/1000 of the energy as white noise, then the
  // Levinson recursion on correlations normalised to Q30.
  int64_t r[kMaxWhitening + 1];
  for (int k = 0; k <= order; k++) r[k] = Dot(w, w + k, win_len - k);
  r[0] += ((r[0] * 66) >> 16) + 1;
  int64_t rn[kMaxWhitening + 1];
  for (int k = 0; k <= order; k++) rn[k] = static_cast<int64_t>((static_cast<i128>(r[k]) * (int64_t{1} << 30)) / r[0]);
  int64_t A_Q30[kMaxWhitening] = {0}, err_Q30 = int64_t{1} << 30;
  for (int i = 0; i < order; i++) {
    i128 acc = rn[i + 1];
    for (int j = 0; j < i; j++) acc -= (static_cast<i128>(A_Q30[j]) * rn[i - j]) >> 30;
    int64_t k_Q30 = err_Q30 > 0 ? static_cast<int64_t>((acc * (int64_t{1} << 30)) / err_Q30) : 0;
    const int64_t lim = (int64_t{1} << 30) - 1024;  // keeps |k| below 1
    if (k_Q30 > lim) k_Q30 = lim;
    if (k_Q30 < -lim) k_Q30 = -lim;
    int64_t tmp[kMaxWhitening];
    for (int j = 0; j < i; j++) tmp[j] = A_Q30[j] - ((k_Q30 * A_Q30[i - 1 - j]) >> 30);
    for (int j = 0; j < i; j++) A_Q30[j] = tmp[j];
    A_Q30[i] = k_Q30;
    err_Q30 -= static_cast<int64_t>((static_cast<i128>(k_Q30) * k_Q30 >> 30) * err_Q30 >> 30);
    if (err_Q30 < 1) err_Q30 = 1;
  }
  // Prediction gain = energy / residual energy, Q16 (capped).
  const int64_t pg = (int64_t{1} << 46) / err_Q30;
  *predGain_Q16 = static_cast<int>(pg > INT32_MAX ? INT32_MAX : pg);
  // Coefficients in Q12 with bandwidth expansion 0.99.
  int16_t A_Q12[kMaxWhitening];
  int64_t chirp_Q16 = 64881, c = chirp_Q16;
  for (int j = 0; j < order; j++) {
    const int64_t a = (((A_Q30[j] * c) >> 16) + (1 << 17)) >> 18;
    A_Q12[j] = SKP_SAT16(a);
    c = (c * chirp_Q16) >> 16;
  }
  // Whitening of the whole buffer; the first order samples are 0.
  for (int n = 0; n < order && n < buf_len; n++) res[n] = 0;
  for (int n = order; n < buf_len; n++) {
    int64_t p = 0;
    for (int j = 0; j < order; j++) p += static_cast<int64_t>(A_Q12[j]) * x_buf[n - 1 - j];
    res[n] = SKP_SAT16(x_buf[n] - ((p + 2048) >> 12));
  }

  // Voicing threshold (Q15).
  int32_t thr2 = 14746 - 130 * order - 12 * speech_activity_Q8 + 4915 * (prev_sigtype != 0 ? 1 : 0) +
                 SKP_SMULWB(input_tilt_Q15, -6553);
  thr2 = SKP_SAT16(thr2);
  const int sig = RUVA_pitch_analysis_core(res, pitchL, lagIndex, contourIndex, LTPCorr_Q15, prevLag, thres1_Q16,
                                           thr2, Fs_kHz, complexity);
  return sig;
}
