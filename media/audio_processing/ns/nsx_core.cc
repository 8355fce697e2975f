/*
 * Suppresses noise in one channel, one 10 ms block at a time, in fixed point. KovraRtcNsx_InitCore
 * sizes the instance from the sample rate; KovraRtcNsx_ProcessCore then windows and transforms a
 * block, tracks the noise, judges speech per bin, derives a gain per bin and overlap-adds the
 * result. NsxCore carries the previous block's noise, magnitudes and gains, from which the next
 * SNR is built, so blocks must come in order. Spectra are block floating point: their Q moves with
 * norm_data, q_magn and prev_q_noise, and values must be shifted to one Q before they are
 * compared.
 */
#include "media/audio_processing/ns/nsx_core.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "media/base/signal_processing/signal_processing.h"

using kovra_nsx::NsxCore;

// These stay null until KovraRtcNsx_InitCore fills them, and all instances share them.
// KovraRtcNsx_ProcessCore tests init_flag before it calls through them.
kovra_nsx::NoiseEstimationFn KovraRtcNsx_NoiseEstimation = nullptr;
kovra_nsx::PrepareSpectrumFn KovraRtcNsx_PrepareSpectrum = nullptr;
kovra_nsx::SynthesisUpdateFn KovraRtcNsx_SynthesisUpdate = nullptr;
kovra_nsx::AnalysisUpdateFn KovraRtcNsx_AnalysisUpdate = nullptr;

namespace {

inline int16_t Sat16(int32_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return (int16_t)v;
}

inline int16_t Sat16(int64_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return (int16_t)v;
}

// v shifted left by s (right when s is negative), without the undefined
// behaviour of shifting negative values.
inline int32_t ShiftW32(int32_t v, int s) {
  if (s >= 0) return (int32_t)((uint32_t)v << s);
  return v >> -s;
}

// The same for unsigned words; a shift of 32 or more either way leaves 0.
inline uint32_t ShiftU32(uint32_t v, int s) {
  if (s >= 32 || s <= -32) return 0;
  return s >= 0 ? v << s : v >> -s;
}

// Leading zero bits of an unsigned word (0 for 0).
inline int Lz(uint32_t x) { return x == 0 ? 0 : __builtin_clz(x); }

// log2 of x in Q8 (x > 0).
inline int32_t Log2Q8(uint32_t x) {
  // The position of the top bit gives the whole part and the next 8 bits index the table. For x =
  // 96, z is 25, so the result is 6 * 256 plus table entry 128.
  const int z = Lz(x);
  const uint32_t frac = ((x << z) & 0x7FFFFFFFu) >> 23;
  return ((31 - z) << 8) + KovraRtcNsx_kLogTableFrac[frac];
}

void UpdateNoiseEstimate(NsxCore* inst, int offset) {
  const int16_t max_est = KovraRtcSpl_MaxValueW16(
      inst->noise_est_log_quantile + offset, inst->magn_len);
  // 11819 is log2(e) in Q13: natural log Q8 to log2 Q21.
  inst->q_noise = 14 - (int)((11819 * max_est + (1 << 20)) >> 21);
  for (int i = 0; i < inst->magn_len; ++i) {
    // 2^frac is approximated by 1 + frac, the 0x200000 being the 1. An entry of 2048 (8.0) that is
    // also the maximum gives q_noise = 2, whole part 11 and e = -8, hence 3233792 >> 8 = 12632,
    // which is 3158 in Q2; e^8 is 2981.
    const int32_t t = 11819 * inst->noise_est_log_quantile[offset + i];
    const int32_t v = 0x200000 | (t & 0x1FFFFF);
    const int e = (t >> 21) - 21 + inst->q_noise;
    inst->noise_est_quantile[i] =
        e < 0 ? Sat16((int32_t)(e <= -32 ? 0 : v >> -e))
              : Sat16((int64_t)v << (e > 40 ? 40 : e));
  }
}

// Tracks a low quantile of the log magnitude per bin with several estimators whose counters are
// staggered, then writes the linear noise and its Q.
void NoiseEstimationC(NsxCore* inst, uint16_t* magn, uint32_t* noise,
                      int16_t* q_noise) {
  // Brings blocks with different norm_data and FFT scaling onto one log scale. A zero magnitude is
  // entered as logval alone, as if it were 1.
  const int s_minus_n = inst->stages - inst->norm_data;
  const int16_t logval = s_minus_n >= 0 ? KovraRtcNsx_kLogTable[s_minus_n]
                                        : (int16_t)-KovraRtcNsx_kLogTable[-s_minus_n];
  int16_t lmagn[kovra_nsx::kNsxHalfAnaLenMax];
  for (int i = 0; i < inst->magn_len; ++i) {
    if (magn[i]) {
      // 22713 is ln(2) in Q15: log2 Q8 to natural log Q8.
      lmagn[i] = (int16_t)(((Log2Q8(magn[i]) * 22713) >> 15) + logval);
    } else {
      lmagn[i] = logval;
    }
  }
  for (int s = 0; s < kovra_nsx::kNsxSimult; ++s) {
    const int offset = s * inst->magn_len;
    const int16_t counter = inst->noise_est_counter[s];
    const int16_t count_div = KovraRtcNsx_kCounterDiv[counter];
    const int16_t count_prod = (int16_t)(counter * count_div);
    for (int i = 0; i < inst->magn_len; ++i) {
      int16_t& est = inst->noise_est_log_quantile[offset + i];
      int16_t& density = inst->noise_est_density[offset + i];
      int32_t delta;
      // The higher the density, the smaller the step: 600 gives 5120, 1024 gives 2560 and 8192
      // gives 320. Low densities take a fixed step, smaller in the first 200 blocks.
      if (density > 512) {
        delta = 0x280000 >> (14 - KovraRtcSpl_NormW16(density));
      } else {
        delta = inst->block_index < 200 ? 1024 : 5120;
      }
      const int16_t t = (int16_t)((delta * count_div) >> 14);
      // Upward steps are a quarter of t and downward ones three quarters: t = 100 moves est by +25
      // or -75. The two balance where three blocks in four lie above est, so it settles at the
      // lower quartile, which short bursts of speech hardly lift.
      if (lmagn[i] > est) {
        est = (int16_t)(est + ((t + 2) >> 2));
      } else {
        est = (int16_t)(est - ((((t + 1) >> 1) * 3) >> 1));
        if (est < logval) est = logval;
      }
      if (std::abs(lmagn[i] - est) < 3) {
        density = (int16_t)(((density * count_prod + 16384) >> 15) +
                            ((21845 * count_div + 16384) >> 15));
      }
    }
    if (counter >= 200) {
      inst->noise_est_counter[s] = 0;
      if (inst->block_index >= 200) UpdateNoiseEstimate(inst, offset);
    }
    ++inst->noise_est_counter[s];
  }
  // During start-up the estimate is refreshed on each block from the estimator at index 2. Its
  // counter starts at 200 and restarts on the first block, so its run covers the stream from the
  // beginning.
  if (inst->block_index < 200) UpdateNoiseEstimate(inst, 2 * inst->magn_len);

  const int cap_shift = inst->stages + inst->q_noise;
  for (int i = 0; i < inst->magn_len; ++i) {
    const uint32_t cap = ShiftU32(magn[i], cap_shift);
    const uint32_t q = (uint32_t)(uint16_t)inst->noise_est_quantile[i];
    noise[i] = q < cap ? q : cap;
  }
  *q_noise = (int16_t)inst->q_noise;
}

void PrepareSpectrumC(NsxCore* inst, int16_t* freq_buf) {
  for (int i = 0; i < inst->magn_len; ++i) {
    inst->real[i] = (int16_t)((inst->real[i] * (int32_t)inst->noise_sup_filter[i]) >> 14);
    inst->imag[i] = (int16_t)((inst->imag[i] * (int32_t)inst->noise_sup_filter[i]) >> 14);
  }
  for (int i = 0; i < inst->magn_len; ++i) {
    freq_buf[2 * i] = inst->real[i];
    // DataAnalysis stored the imaginary part negated, so it is negated again for the inverse
    // transform.
    freq_buf[2 * i + 1] = (int16_t)-inst->imag[i];
  }
}

// Windows the time signal, scales it by a Q13 factor (8192 is 1.0) and adds it to the overlap
// buffer. The first block_len10ms samples are then final, since later blocks start after them; the
// rest, 96 samples for a block of 160, waits for the next overlap.
void SynthesisUpdateC(NsxCore* inst, int16_t* out_frame, int16_t gain_factor) {
  for (int i = 0; i < inst->ana_len; ++i) {
    const int32_t t = (inst->window[i] * inst->real[i] + 8192) >> 14;
    const int16_t scaled = Sat16((int32_t)((t * gain_factor + 4096) >> 13));
    inst->synthesis_buffer[i] = Sat16((int32_t)inst->synthesis_buffer[i] + scaled);
  }
  const int l = inst->block_len10ms;
  std::memcpy(out_frame, inst->synthesis_buffer, sizeof(int16_t) * l);
  std::memmove(inst->synthesis_buffer, inst->synthesis_buffer + l,
               sizeof(int16_t) * (inst->ana_len - l));
  std::memset(inst->synthesis_buffer + inst->ana_len - l, 0, sizeof(int16_t) * l);
}

// Slides the new block in behind the samples kept from before (96 of 256, or 48 of 128) and
// windows the whole frame; the same window is applied again in the synthesis update.
void AnalysisUpdateC(NsxCore* inst, int16_t* out, const int16_t* new_speech) {
  const int l = inst->block_len10ms;
  std::memmove(inst->analysis_buffer, inst->analysis_buffer + l,
               sizeof(int16_t) * (inst->ana_len - l));
  std::memcpy(inst->analysis_buffer + inst->ana_len - l, new_speech, sizeof(int16_t) * l);
  for (int i = 0; i < inst->ana_len; ++i) {
    out[i] = (int16_t)((inst->window[i] * inst->analysis_buffer[i] + 8192) >> 14);
  }
}

// overdrive is Q8 and denoise_bound, the lowest gain, is Q14: the bounds are 0.5, 0.25, 0.0625 and
// about 0.049 for modes 0 to 3. factor2_table may be null in mode 0 because gain_map = 0 keeps the
// synthesis step from reading it.
void ApplyPolicy(NsxCore* inst, int mode) {
  inst->aggr_mode = mode;
  if (mode == 0) {
    inst->overdrive = 256;
    inst->denoise_bound = 8192;
    inst->factor2_table = nullptr;
    inst->gain_map = 0;
  } else if (mode == 1) {
    inst->overdrive = 256;
    inst->denoise_bound = 4096;
    inst->factor2_table = kFactor2Aggressiveness1;
    inst->gain_map = 1;
  } else if (mode == 2) {
    inst->overdrive = 282;
    inst->denoise_bound = 1024;
    inst->factor2_table = kFactor2Aggressiveness2;
    inst->gain_map = 1;
  } else {
    inst->overdrive = 282;
    inst->denoise_bound = 800;
    inst->factor2_table = kFactor2Aggressiveness2;
    inst->gain_map = 1;
  }
}

// ------------------------------------------------------------- analysis

// Windowing, FFT, magnitudes and the start-up statistics. Returns false for
// an all-zero frame (the zero-input flag is then set).
bool DataAnalysis(NsxCore* inst, const int16_t* speech, uint16_t* magn) {
  int16_t winData[kovra_nsx::kNsxAnaLenMax * 2 + 16];
  int16_t realImag[kovra_nsx::kNsxAnaLenMax * 2 + 16];
  const int n_len = inst->ana_len;
  const int h = inst->ana_len2;
  const int S = inst->stages;

  KovraRtcNsx_AnalysisUpdate(inst, winData, speech);
  inst->energy_in = KovraRtcSpl_Energy(winData, n_len, &inst->scale_energy_in);
  inst->zero_input_signal = 0;
  const int16_t max_abs = KovraRtcSpl_MaxAbsValueW16(winData, n_len);
  if (max_abs == 0) {
    inst->norm_data = 0;
    inst->zero_input_signal = 1;
    return false;
  }
  const int n = KovraRtcSpl_NormW16(max_abs);
  inst->norm_data = n;
  // min_norm is the smallest norm_data so far, and the start-up sums are kept at its Q. From 15, a
  // block with n = 5 sets it to 5 and shifts old sums down by 10; a following n = 7 shifts its own
  // magnitudes down by 2 instead.
  const int d = n - inst->min_norm;
  const int init_shift = d < 0 ? -d : 0;
  inst->min_norm -= init_shift;
  const int magn_shift = d > 0 ? d : 0;

  // Scaled by multiplication: the samples may be negative.
  for (int i = 0; i < n_len; ++i) winData[i] = (int16_t)(winData[i] * (1 << n));
  KovraRtcSpl_RealForwardFFT(inst->real_fft, winData, realImag);

  inst->imag[0] = 0;
  inst->imag[h] = 0;
  inst->real[0] = realImag[0];
  inst->real[h] = realImag[n_len];
  inst->magn_energy = (uint32_t)(inst->real[0] * inst->real[0]) +
                      (uint32_t)(inst->real[h] * inst->real[h]);
  magn[0] = (uint16_t)std::abs(inst->real[0]);
  magn[h] = (uint16_t)std::abs(inst->real[h]);
  inst->sum_magn = (uint32_t)magn[0] + magn[h];

  const bool startup = inst->block_index < 50;
  int32_t sum_log = 0;
  int32_t sum_log_i_log = 0;
  for (int i = 1; i < h; ++i) {
    inst->real[i] = realImag[2 * i];
    inst->imag[i] = (int16_t)-realImag[2 * i + 1];
    const uint32_t e = (uint32_t)(realImag[2 * i] * realImag[2 * i]) +
                       (uint32_t)(realImag[2 * i + 1] * realImag[2 * i + 1]);
    inst->magn_energy += e;
    // Two components of -32768 give exactly 0x80000000, one too many for the signed argument,
    // hence the cap.
    magn[i] = (uint16_t)KovraRtcSpl_SqrtFloor((int32_t)(e > 0x7FFFFFFFu ? 0x7FFFFFFFu : e));
    inst->sum_magn += magn[i];
  }
  if (!startup) return true;

  for (int i = 0; i <= h; ++i) {
    inst->init_magn_est[i] = (inst->init_magn_est[i] >> init_shift) + (magn[i] >> magn_shift);
  }
  // Bins from 5 upwards feed a least-squares line of log magnitude against log bin number, the
  // model for pink noise. The constants below are the matching sums over the bin indices.
  for (int i = 5; i <= h; ++i) {
    if (magn[i] == 0) continue;
    const int32_t l = Log2Q8(magn[i]);
    sum_log += l;
    sum_log_i_log += (kLogIndex[i] * l) >> 3;
  }
  inst->white_noise_level =
      (inst->white_noise_level >> init_shift) +
      ((uint32_t)(((uint64_t)inst->sum_magn * inst->overdrive) >> (S + 8)) >> magn_shift);

  int16_t det, sum_i, sum_ii;
  if (inst->fs == 8000) {
    det = (int16_t)(169008 - (((inst->magn_len - 5) * 11054) >> 2));
    sum_i = 9325;
    sum_ii = 5875;
  } else {
    det = 18469;
    sum_i = 22770;
    sum_ii = 16929;
  }
  // zs makes the sum fit 16 bits and is applied to the determinant as well, so the quotients keep
  // their scale. A sum_log of 200000 gives zs = 3 and u = 50000.
  int zs = 16 - KovraRtcSpl_NormW32(sum_log);
  if (zs < 0) zs = 0;
  const uint16_t u = (uint16_t)(((uint32_t)sum_log << 1) >> zs);
  const int16_t det_s = (int16_t)(det >> zs);
  // Numerator of the pink-noise level.
  int32_t t = (int32_t)sum_ii * u;
  uint32_t a = (uint32_t)sum_log_i_log >> 12;
  uint16_t v = (uint16_t)(sum_i << 1);
  if ((uint32_t)sum_i > a) {
    v = (uint16_t)(v >> zs);
  } else {
    a >>= zs;
  }
  t = (int32_t)((uint32_t)t - a * v);
  t = (det_s != 0 ? KovraRtcSpl_DivW32W16(t, det_s) : 0) + (S - n) * 2048;
  if (t < 0) t = 0;
  inst->pink_noise_numerator += t;
  // Exponent of the pink-noise slope.
  t = (int32_t)sum_i * u - (sum_log_i_log >> (3 + zs)) * (inst->magn_len - 5);
  if (t > 0 && det_s != 0) {
    int32_t e = KovraRtcSpl_DivW32W16(t, det_s);
    if (e < 0) e = 0;
    if (e > 16384) e = 16384;
    inst->pink_noise_exp += e;
  }
  return true;
}

// Compares the geometric with the arithmetic mean of the magnitudes, both as logarithms; spectra
// with strong peaks come out low. The result is smoothed with a weight of about 0.3.
void ComputeSpectralFlatness(NsxCore* inst, const uint16_t* magn) {
  const int S = inst->stages;
  int32_t num = 0;
  for (int i = 1; i < inst->magn_len; ++i) {
    if (magn[i] == 0) {
      // One empty bin makes the geometric mean zero, so the feature decays: 20480 becomes 14337.
      inst->feature_spec_flat -= (inst->feature_spec_flat * 4915) >> 14;
      return;
    }
    num += Log2Q8(magn[i]);
  }
  const uint32_t den = inst->sum_magn - magn[0];
  const int32_t l = den ? Log2Q8(den) : 0;
  const int32_t f =
      (int32_t)((uint32_t)(num + (S - 1) * (1 << (S + 7)) - l * (1 << (S - 1))) << (10 - S));
  // Converts the Q17 logarithm to a linear Q10 value. Equal magnitudes in all bins give f = 0, k =
  // 7 and 131072 >> 7 = 1024, which is 1.0.
  const int32_t t = 0x20000 | (std::abs(f) & 0x1FFFF);
  const int k = 7 - (f >> 17);
  const int32_t current = k > 0 ? (k >= 31 ? 0 : t >> k) : ShiftW32(t, -k);
  inst->feature_spec_flat =
      (uint32_t)((int32_t)inst->feature_spec_flat +
                 (int32_t)(((int64_t)(current - (int32_t)inst->feature_spec_flat) * 4915) >> 14));
}

// Evaluates the fitted line for one bin. noise_avg is the level per block and noise_est that level
// times the block count, matching the sums in init_magn_est. A non-positive logarithm leaves both
// outputs untouched, so callers preset them.
void CalcParametricNoiseEstimate(NsxCore* inst, int16_t pink_exp_avg,
                                 int32_t pink_num_avg, int bin,
                                 uint32_t* noise_est, uint32_t* noise_avg) {
  const int32_t t = pink_num_avg - ((pink_exp_avg * kLogIndex[bin]) >> 15) +
                    (inst->min_norm - inst->stages) * 2048;
  if (t <= 0) return;
  const int ip = t >> 11;
  const int32_t f = t & 0x7FF;
  // Two straight pieces approximate 2^f - 1 and meet at 804. For t = 11.5 in Q11, ip is 11 and b
  // is 804, so avg is 2852, where the exact value is 2896.
  int32_t b = f >= 1024 ? 2048 - (((2048 - f) * 1244) >> 10) : (f * 804) >> 10;
  b = ShiftW32(b, ip - 11);
  const uint32_t avg = ShiftU32(1u, ip) + (uint32_t)b;
  *noise_avg = avg;
  *noise_est = avg * (uint32_t)(inst->block_index + 1);
}

// Measures how much of the magnitude spectrum the average pause spectrum fails to explain:
// var(magn) - cov^2 / var(pause). Speech, whose shape differs from the noise, leaves a large
// remainder.
void ComputeSpectralDifference(NsxCore* inst, const uint16_t* magn) {
  const int S = inst->stages;
  const int len = inst->magn_len;
  int64_t sum_p = 0;
  int32_t max_p = 0;
  int32_t min_p = 0x7FFFFFFF;
  for (int i = 0; i < len; ++i) {
    sum_p += inst->avg_magn_pause[i];
    if (inst->avg_magn_pause[i] > max_p) max_p = inst->avg_magn_pause[i];
    if (inst->avg_magn_pause[i] < min_p) min_p = inst->avg_magn_pause[i];
  }
  const int32_t ap = (int32_t)(sum_p >> (S - 1));
  const int32_t am = (int32_t)(inst->sum_magn >> (S - 1));
  const int32_t spread = (max_p - ap) > (ap - min_p) ? (max_p - ap) : (ap - min_p);
  int sh = 10 + S - KovraRtcSpl_NormW32(spread);
  if (sh < 0) sh = 0;
  uint32_t var_m = 0;
  int64_t cov = 0;
  uint32_t var_p = 0;
  for (int i = 0; i < len; ++i) {
    const int16_t dm = (int16_t)(magn[i] - am);
    const int32_t dp = inst->avg_magn_pause[i] - ap;
    var_m += (uint32_t)(dm * dm);
    cov += (int64_t)dp * dm;
    const int32_t dps = dp >> sh;
    var_p += (uint32_t)(dps * dps);
  }
  inst->cur_avg_magn_energy += ShiftU32(inst->magn_energy, -(2 * inst->norm_data + S - 1));

  uint32_t diff = var_m;
  if (var_p != 0 && cov != 0) {
    uint32_t cv = (uint32_t)((cov < 0 ? -cov : cov) > 0xFFFFFFFFll ? 0xFFFFFFFFll
                                                                   : (cov < 0 ? -cov : cov));
    // k brings the covariance to 16 bits so that its square fits in 32: 2^20 gives k = -5 and a
    // square of 2^30. The shift below takes k and sh out again.
    const int k = Lz(cv) - 16;
    cv = k > 0 ? cv << k : cv >> -k;
    const uint32_t c2 = cv * cv;
    int shift = 2 * (sh + k);
    if (shift < 0) {
      var_p = ShiftU32(var_p, shift);
      shift = 0;
    }
    if (var_p > 0) {
      const uint32_t r = ShiftU32(c2 / var_p, -shift);
      diff -= r < diff ? r : diff;
    } else {
      diff = 0;
    }
  }
  const uint32_t dval = ShiftU32(diff, -(2 * inst->norm_data));
  if (inst->feature_spec_diff > dval) {
    inst->feature_spec_diff -= (uint32_t)(((uint64_t)(inst->feature_spec_diff - dval) * 77) >> 8);
  } else {
    inst->feature_spec_diff += (uint32_t)(((uint64_t)(dval - inst->feature_spec_diff) * 77) >> 8);
  }
}

// With flag 0 the current features are counted into histograms. With flag 1, at the end of a model
// window, the histograms yield new thresholds and weights for SpeechNoiseProb and are then
// cleared.
void FeatureParameterExtraction(NsxCore* inst, int flag) {
  const int S = inst->stages;
  if (flag == 0) {
    if (inst->feature_log_lrt >= 0 && inst->feature_log_lrt < kovra_nsx::kNsxHistSize) {
      ++inst->hist_lrt[inst->feature_log_lrt];
    }
    const uint32_t flat_bin = (inst->feature_spec_flat * 5) >> 8;
    if (flat_bin < (uint32_t)kovra_nsx::kNsxHistSize) ++inst->hist_spec_flat[flat_bin];
    if (inst->time_avg_magn_energy > 0) {
      const uint32_t diff_bin =
          (uint32_t)(((uint64_t)inst->feature_spec_diff * 5) >> S) / inst->time_avg_magn_energy;
      if (diff_bin < (uint32_t)kovra_nsx::kNsxHistSize) ++inst->hist_spec_diff[diff_bin];
    }
    return;
  }

  // LRT: a low-fluctuation histogram keeps the threshold at its maximum.
  int32_t num = 0;
  int64_t avg = 0;
  int64_t avg_all = 0;
  int64_t sq = 0;
  for (int i = 0; i < kovra_nsx::kNsxHistSize; ++i) {
    const int64_t j = 2 * i + 1;
    if (i < 10) {
      num += inst->hist_lrt[i];
      avg += inst->hist_lrt[i] * j;
    }
    avg_all += inst->hist_lrt[i] * j;
    sq += inst->hist_lrt[i] * j * j;
  }
  const int64_t fluct = sq * num - avg * avg_all;
  const bool low_fluct = fluct < 10240ll * num;
  // Little fluctuation, empty low bins or a high mean choose the maximum, which makes speech
  // harder to declare. Otherwise num = 100 and avg = 1000 give 6000 * 2^17 / 100 / 25 = 314572 for
  // 256-point frames, inside the limits.
  if (low_fluct || num == 0 || 6 * avg > 100ll * num) {
    inst->threshold_log_lrt = inst->max_lrt;
  } else {
    int64_t t = ((6 * avg) << (S + 9)) / num / 25;
    if (t < inst->min_lrt) t = inst->min_lrt;
    if (t > inst->max_lrt) t = inst->max_lrt;
    inst->threshold_log_lrt = (int32_t)t;
  }

  auto peaks = [](const int16_t* hist, int* pos1, int* w1, int* pos2, int* w2) {
    *pos1 = *w1 = *pos2 = *w2 = 0;
    for (int i = 0; i < kovra_nsx::kNsxHistSize; ++i) {
      const int p = 2 * i + 1;
      if (hist[i] > *w1) {
        *w2 = *w1;
        *pos2 = *pos1;
        *w1 = hist[i];
        *pos1 = p;
      } else if (hist[i] > *w2) {
        *w2 = hist[i];
        *pos2 = p;
      }
    }
    // A runner-up just below the main peak is merged when it has more than half its count:
    // positions 41 and 39 with counts 100 and 60 become position 40 with 160.
    if ((unsigned)(*pos1 - *pos2) <= 3u && 2 * *w2 > *w1) {
      *w1 += *w2;
      *pos1 = (*pos1 + *pos2) >> 1;
    }
  };

  int pos1, w1, pos2, w2;
  int use_flat = 0;
  peaks(inst->hist_spec_flat, &pos1, &w1, &pos2, &w2);
  // A feature gets a weight when its peak holds at least 154 of the blocks counted in the window;
  // flatness must also peak at position 24 or above.
  if (pos1 >= 24 && w1 >= 154) {
    use_flat = 1;
    int32_t t = 922 * pos1;
    if (t < 4096) t = 4096;
    if (t > 38912) t = 38912;
    inst->threshold_spec_flat = (uint32_t)t;
  }
  int use_diff = 0;
  if (!low_fluct) {
    peaks(inst->hist_spec_diff, &pos1, &w1, &pos2, &w2);
    int32_t t = 6 * pos1;
    if (t < 16) t = 16;
    if (t > 100) t = 100;
    inst->threshold_spec_diff = (uint32_t)t;
    if (w1 >= 154) use_diff = 1;
  }
  // The features in use share a total weight of 6, as 6, 3 + 3 or 2 + 2 + 2, which is why
  // SpeechNoiseProb divides by 6.
  const int16_t w = (int16_t)(6 / (1 + use_flat + use_diff));
  inst->weight_log_lrt = w;
  inst->weight_spec_flat = (int16_t)(use_flat * w);
  inst->weight_spec_diff = (int16_t)(use_diff * w);
  std::memset(inst->hist_lrt, 0, sizeof(inst->hist_lrt));
  std::memset(inst->hist_spec_flat, 0, sizeof(inst->hist_spec_flat));
  std::memset(inst->hist_spec_diff, 0, sizeof(inst->hist_spec_diff));
}

// Sigmoid through kIndicatorTable; a is the non-negative argument in Q14.
int32_t Indicator(uint32_t a, bool positive, bool rounded) {
  const uint32_t k = a >> 14;
  // Past 15 the curve is flat; stopping here also keeps the table index k + 1 at 16 or below.
  if (k > 15) return positive ? 16384 : 0;
  const int32_t frac = (int32_t)(a & 0x3FFF);
  const int32_t step = kIndicatorTable[k + 1] - kIndicatorTable[k];
  const int32_t v = kIndicatorTable[k] + ((frac * step + (rounded ? 8192 : 0)) >> 14);
  return positive ? 8192 + v : 8192 - v;
}

// Estimates per bin, in Q8, the probability that it holds no speech. Smoothed log likelihood
// ratios and the enabled features first move one prior for the whole block, and Bayes' rule then
// combines that prior with the bin's own ratio.
void SpeechNoiseProb(NsxCore* inst, uint16_t* non_speech_prob_final,
                     const uint32_t* prior_loc_snr, const uint32_t* post_loc_snr) {
  const int S = inst->stages;
  int32_t sum_lr = 0;
  for (int i = 0; i < inst->magn_len; ++i) {
    const uint32_t post = post_loc_snr[i];
    const uint32_t prior = prior_loc_snr[i];
    const int z = Lz(post);
    const uint32_t num = post << z;
    const uint32_t den = z > 10 ? prior << (z - 11) : prior >> (11 - z);
    // bessel is post * (1 - 1 / prior) in Q11: post and prior both at 4096 give 4096 - 2048 =
    // 2048.
    const int32_t bessel = (int32_t)(post - (den != 0 ? num / den : num));
    const int z2 = Lz(prior);
    const int32_t fr = (int32_t)(((prior << z2) >> 19) & 0xFFF);
    const int32_t lp = ((((31 - z2) << 12) + ((fr * fr * -43) >> 19) + ((fr * 5412) >> 12) +
                         37 - 45056) * 178) >> 8;
    // lp is ln(prior) in Q12. Adding Q11 terms to half the old value amounts to a Q12 average with
    // equal weights for old and new.
    inst->log_lrt_time_avg_w32[i] += bessel - ((lp + inst->log_lrt_time_avg_w32[i]) >> 1);
    sum_lr += inst->log_lrt_time_avg_w32[i];
  }
  inst->feature_log_lrt = (int32_t)(((int64_t)sum_lr * 5) >> (S + 10));

  // LRT indicator.
  int32_t a = sum_lr - inst->threshold_log_lrt;
  int shift = 7 - S;
  bool positive = a >= 0;
  // Distances below the threshold are doubled, so the indicator falls faster on the noise side
  // than it rises on the speech side.
  if (!positive) ++shift;
  uint32_t mag = (uint32_t)(a < 0 ? -(int64_t)a : a);
  mag = ShiftU32(mag, shift);
  const int32_t ind_lrt = Indicator(mag, positive, false);

  int32_t ind_flat = 0;
  if (inst->weight_spec_flat) {
    const uint32_t ff = inst->feature_spec_flat * 400;
    // Low flatness points to speech, so this comparison is the reverse of the other two.
    positive = inst->threshold_spec_flat >= ff;
    const uint32_t dist = positive ? inst->threshold_spec_flat - ff : ff - inst->threshold_spec_flat;
    const uint32_t arg = KovraRtcSpl_DivU32U16(dist << (positive ? 4 : 5), 25);
    ind_flat = Indicator(arg, positive, false);
  }

  int32_t ind_diff = 0;
  if (inst->weight_spec_diff) {
    uint32_t r = 0;
    if (inst->feature_spec_diff) {
      int k = 20 - S;
      const int lz = Lz(inst->feature_spec_diff);
      if (lz < k) k = lz;
      const uint32_t den = inst->time_avg_magn_energy >> (20 - S - k);
      r = den > 0 ? (inst->feature_spec_diff << k) / den : 0x7FFFFFFFu;
    }
    const uint32_t td = (inst->threshold_spec_diff << 17) / 25;
    positive = r >= td;
    const uint32_t dist = positive ? r - td : td - r;
    ind_diff = Indicator(positive ? dist >> 1 : dist, positive, true);
  }

  const int32_t ind = inst->weight_log_lrt * ind_lrt + inst->weight_spec_flat * ind_flat +
                      inst->weight_spec_diff * ind_diff;
  // 98307 is 6 * 16384 plus 3 for rounding: full speech evidence (98304) gives a target of 0, none
  // gives 16384. The prior moves a tenth of the way, so 8192 with target 0 becomes 7373.
  const int16_t target = KovraRtcSpl_DivW32W16ResW16(98307 - ind, 6);
  inst->prior_non_speech_prob =
      (int16_t)(inst->prior_non_speech_prob + (((target - inst->prior_non_speech_prob) * 1638) >> 14));

  std::memset(non_speech_prob_final, 0, sizeof(uint16_t) * inst->magn_len);
  const int32_t p = inst->prior_non_speech_prob;
  if (p <= 0) return;
  for (int i = 0; i < inst->magn_len; ++i) {
    const int32_t lr = inst->log_lrt_time_avg_w32[i];
    if (lr >= 65300) continue;
    const int64_t t = (int64_t)lr * 23637;  // Q26 of log2
    int ip = (int)(t >> 26);
    if (ip < -8) ip = -8;
    const int32_t fr = (int32_t)((t >> 14) & 0xFFF);
    const int32_t q = ((fr * fr * 44) >> 19) + ((fr * 84) >> 7);
    // exp(lr) in Q8, from a shifted whole part and a quadratic for the fraction. lr = 0 gives 256;
    // with p = 8192, inv2 is 8192 and the result 8192 * 256 / 16384 = 128, a probability of one
    // half.
    const int64_t inv64 = ((int64_t)1 << (ip + 8)) + (ip < 4 ? q >> (4 - ip) : (int64_t)q << (ip - 4));
    const int32_t inv = inv64 > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)inv64;
    const int na = KovraRtcSpl_NormW32(inv);
    const int nb = p == 16384 ? 0 : KovraRtcSpl_NormW16((int16_t)(16384 - p));
    if (na + nb < 7) continue;
    int32_t inv2;
    if (na + nb >= 15) {
      inv2 = (int32_t)(((int64_t)inv * (16384 - p)) >> 8);
    } else {
      inv2 = ShiftW32((inv >> (15 - na - nb)) * (16384 - p), 7 - na - nb);
    }
    const int32_t den = p + inv2;
    non_speech_prob_final[i] = (uint16_t)(den > 0 ? ((p << 8) / den) : 127);
  }
}

// Moves the noise towards the magnitude by diff * nsp * rate, the last two in Q8. The shift by 5
// leaves the 11 fractional bits of prev: diff 100, nsp 128 and rate 26 give 10400, which is 5.08.
uint32_t UpdateToward(uint32_t prev, uint32_t m, uint32_t pn, uint32_t diff,
                      uint16_t nsp, int rate) {
  if (diff == 0 || nsp == 0) return prev;
  const uint32_t p = diff * nsp;
  const uint32_t step = (p & 0x7C000000u) ? (p >> 5) * (uint32_t)rate : (p * (uint32_t)rate) >> 5;
  return m >= pn ? prev + step : prev - step;
}

}  // namespace

// --------------------------------------------------------------- lifecycle

int KovraRtcNsx_InitCore(NsxCore* inst, uint32_t fs) {
  if (inst == nullptr) return -1;
  if (fs != 8000 && fs != 16000 && fs != 32000 && fs != 48000) return -1;
  KovraRtcSpl_Init();
  // Saved because the memset below wipes the pointer, which would leak the old FFT.
  struct RealFFT* old_fft = inst->real_fft;
  std::memset(inst, 0, sizeof(*inst));
  if (old_fft) KovraRtcSpl_FreeRealFFT(old_fft);
  inst->fs = fs;
  if (fs == 8000) {
    inst->block_len10ms = 80;
    inst->ana_len = 128;
    inst->stages = 7;
    inst->window = kBlocks80w128x;
    inst->threshold_log_lrt = 131072;
    inst->max_lrt = 262144;
    inst->min_lrt = 52429;
  } else {
    inst->block_len10ms = 160;
    inst->ana_len = 256;
    inst->stages = 8;
    inst->window = kBlocks160w256x;
    inst->threshold_log_lrt = 212644;
    inst->max_lrt = 524288;
    inst->min_lrt = 104858;
  }
  inst->ana_len2 = inst->ana_len / 2;
  inst->magn_len = inst->ana_len2 + 1;
  inst->real_fft = KovraRtcSpl_CreateRealFFT(inst->stages);
  // init_flag is still 0 here, so a failed allocation leaves an instance that
  // KovraRtcNsx_ProcessCore refuses.
  if (inst->real_fft == nullptr) return -1;

  for (int i = 0; i < kovra_nsx::kNsxSimult * kovra_nsx::kNsxHalfAnaLenMax; ++i) {
    inst->noise_est_log_quantile[i] = 2048;
    inst->noise_est_density[i] = 153;
  }
  for (int s = 0; s < kovra_nsx::kNsxSimult; ++s) {
    inst->noise_est_counter[s] = (int16_t)(200 * (s + 1) / 3);
  }
  for (int i = 0; i < kovra_nsx::kNsxHalfAnaLenMax; ++i) inst->noise_sup_filter[i] = 16384;
  ApplyPolicy(inst, 0);
  inst->prior_non_speech_prob = 8192;
  inst->threshold_spec_diff = 50;
  inst->feature_spec_diff = 50;
  inst->threshold_spec_flat = 20480;
  inst->feature_spec_flat = 20480;
  inst->feature_log_lrt = inst->threshold_log_lrt;
  inst->weight_log_lrt = 6;
  inst->min_norm = 15;
  inst->block_index = -1;
  inst->model_update = 512;
  inst->upper_band_mode = kovra_nsx::kNsxUpperBandDelayed;

  KovraRtcNsx_NoiseEstimation = NoiseEstimationC;
  KovraRtcNsx_PrepareSpectrum = PrepareSpectrumC;
  KovraRtcNsx_SynthesisUpdate = SynthesisUpdateC;
  KovraRtcNsx_AnalysisUpdate = AnalysisUpdateC;
  inst->init_flag = 1;
  return 0;
}

int KovraRtcNsx_set_policy_core(NsxCore* inst, int mode) {
  if ((unsigned)mode > 3u) return -1;
  ApplyPolicy(inst, mode);
  return 0;
}

// --------------------------------------------------------------- process

namespace {

// Upper band at 32 kHz: through the delay line (or in place) and scaled by
// the mean low-band gain. apply_gain is false for an all-zero low band.
void UpperBand(NsxCore* inst, const int16_t* speech_upper, int16_t* out_upper,
               bool apply_gain) {
  const int l = inst->block_len10ms;
  if (inst->upper_band_mode == kovra_nsx::kNsxUpperBandOff) return;
  int16_t band[kovra_nsx::kNsxAnaLenMax];
  // The delay line holds the band back by 96 samples, the same lag that the low band gets from
  // overlap-add.
  if (inst->upper_band_mode == kovra_nsx::kNsxUpperBandDelayed) {
    std::memmove(inst->data_buf_hb, inst->data_buf_hb + l, sizeof(int16_t) * (inst->ana_len - l));
    std::memcpy(inst->data_buf_hb + inst->ana_len - l, speech_upper, sizeof(int16_t) * l);
    std::memcpy(band, inst->data_buf_hb, sizeof(int16_t) * l);
  } else {
    std::memcpy(band, speech_upper, sizeof(int16_t) * l);
  }
  // A silent low band leaves no fresh gains, so the band passes unscaled, but the delay line above
  // has still moved.
  if (!apply_gain) {
    std::memcpy(out_upper, band, sizeof(int16_t) * l);
    return;
  }
  // Mean of the gains in wrap-around 16-bit arithmetic.
  const int32_t q = KovraRtcSpl_DivResultInQ31(inst->magn_len - 1, inst->magn_len) >> 16;
  int32_t sum = 0;
  int32_t sub = 0;
  for (int i = 0; i < inst->magn_len; ++i) {
    sum += inst->noise_sup_filter[i];
    sub += (int32_t)(((uint32_t)inst->noise_sup_filter[i] * (uint32_t)q + 32767) >> 15);
  }
  int32_t gain = (int16_t)(uint16_t)(uint32_t)(sum - sub);
  if (gain > 16384) gain = 16384;
  if (gain < inst->denoise_bound) gain = inst->denoise_bound;
  for (int i = 0; i < l; ++i) out_upper[i] = (int16_t)((gain * band[i]) >> 14);
}

}  // namespace

int KovraRtcNsx_ProcessCore(NsxCore* inst, const int16_t* speech,
                            const int16_t* speech_upper, int16_t* out,
                            int16_t* out_upper, int use_configured_policy) {
  if (inst == nullptr || !inst->init_flag) return -1;
  const bool upper = inst->fs == 32000;
  if (upper && (speech_upper == nullptr || out_upper == nullptr)) return -1;
  // This overwrites the stored policy, which stays at 1 until it is set again.
  if (!use_configured_policy) ApplyPolicy(inst, 1);

  const int S = inst->stages;
  const int len = inst->magn_len;
  uint16_t magn[kovra_nsx::kNsxHalfAnaLenMax];
  uint32_t noise[kovra_nsx::kNsxHalfAnaLenMax];
  uint32_t post[kovra_nsx::kNsxHalfAnaLenMax];
  uint32_t prior[kovra_nsx::kNsxHalfAnaLenMax];
  uint32_t prev_near[kovra_nsx::kNsxHalfAnaLenMax];
  uint16_t nsp[kovra_nsx::kNsxHalfAnaLenMax];
  uint16_t g_startup[kovra_nsx::kNsxHalfAnaLenMax];
  int16_t q_noise = 0;

  // The upper band is read before the low band's output is written, so
  // callers may pass one buffer for both (aliasing is then harmless).
  int16_t upper_in[kovra_nsx::kNsxAnaLenMax];
  if (upper) std::memcpy(upper_in, speech_upper, sizeof(int16_t) * inst->block_len10ms);

  if (!DataAnalysis(inst, speech, magn)) {
    // Silence: emit the synthesis tail; the model does not move.
    const int l = inst->block_len10ms;
    std::memcpy(out, inst->synthesis_buffer, sizeof(int16_t) * l);
    std::memmove(inst->synthesis_buffer, inst->synthesis_buffer + l,
                 sizeof(int16_t) * (inst->ana_len - l));
    std::memset(inst->synthesis_buffer + inst->ana_len - l, 0, sizeof(int16_t) * l);
    if (upper) UpperBand(inst, upper_in, out_upper, false);
    return 0;
  }

  // Silent blocks return above, so the start-up phases count blocks with signal, not elapsed time.
  ++inst->block_index;
  const int q_magn = inst->norm_data - S;

  ComputeSpectralFlatness(inst, magn);
  KovraRtcNsx_NoiseEstimation(inst, magn, noise, &q_noise);

  uint32_t pn16[kovra_nsx::kNsxHalfAnaLenMax];
  for (int i = 0; i < len; ++i) pn16[i] = inst->prev_noise_u32[i] >> 11;

  if (inst->block_index < 50) {
    int q_use = inst->min_norm - S;
    if (q_noise < q_use) q_use = q_noise;
    uint32_t est = 0;
    uint32_t avg = 0;
    int16_t ea = 0;
    int32_t na = 0;
    // Bins 0 to 4 lie outside the line fit and take its value at bin 5. A zero slope sum falls
    // back to the flat white-noise level.
    if (inst->pink_noise_exp) {
      ea = (int16_t)KovraRtcSpl_DivW32W16(inst->pink_noise_exp, (int16_t)(inst->block_index + 1));
      na = KovraRtcSpl_DivW32W16(inst->pink_noise_numerator, (int16_t)(inst->block_index + 1));
      CalcParametricNoiseEstimate(inst, ea, na, 5, &est, &avg);
    } else {
      est = inst->white_noise_level;
      avg = est / (uint32_t)(inst->block_index + 1);
    }
    for (int i = 0; i < len; ++i) {
      if (i >= 5 && inst->pink_noise_exp) {
        est = 0;
        avg = 0;
        CalcParametricNoiseEstimate(inst, ea, na, i, &est, &avg);
      }
      const uint16_t floor_i = (uint16_t)(i < 4 ? inst->denoise_bound >> 1 : inst->denoise_bound);
      g_startup[i] = floor_i;
      const uint64_t sum8 = (uint64_t)inst->init_magn_est[i] << 8;
      const uint64_t est_od = (uint64_t)est * inst->overdrive;
      // Start-up gain (magnitude - overdrive * noise) / magnitude in Q14. Sums of 1000 and 250 at
      // overdrive 256 give 192000 << 6 over 1000 = 12288, a gain of 0.75.
      if (inst->init_magn_est[i] && sum8 > est_od) {
        uint32_t num = (uint32_t)(sum8 - est_od > 0xFFFFFFFFull ? 0xFFFFFFFFull : sum8 - est_od);
        int s = Lz(num);
        if (s > 6) s = 6;
        num <<= s;
        uint32_t den = inst->init_magn_est[i] >> (6 - s);
        if (den == 0) den = 1;
        const uint32_t q = num / den;
        g_startup[i] = q > 16384 ? 16384 : (uint16_t)(q > floor_i ? q : floor_i);
      }
      const int sa = q_noise - q_use;
      const int sb = inst->min_norm - S - q_use;
      uint32_t a = ShiftU32(noise[i], -sa);
      uint32_t b = ShiftU32(avg, -sb);
      int back = 0;
      if (a >= (1u << 26)) {
        a >>= 6;
        b >>= 6;
        back = 6;
      }
      // The weight slides from the parametric to the tracked noise: block 0 uses the model alone,
      // block 25 takes half of each.
      const uint64_t mix = (uint64_t)a * inst->block_index + (uint64_t)b * (50 - inst->block_index);
      noise[i] = (uint32_t)((mix / 50) << back);
    }
    q_noise = (int16_t)q_use;
  }

  if (inst->block_index < 200) {
    inst->time_avg_magn_energy_tmp += ShiftU32(inst->magn_energy, -(2 * inst->norm_data + S - 1));
    inst->time_avg_magn_energy =
        KovraRtcSpl_DivU32U16(inst->time_avg_magn_energy_tmp, (uint16_t)(inst->block_index + 1));
  }

  // Posterior and prior SNR, Q11.
  {
    const int ps = 6 + q_magn - q_noise;
    const int ns = 5 - inst->prev_q_magn + inst->prev_q_noise;
    for (int i = 0; i < len; ++i) {
      // Posterior SNR is 1.0 unless the magnitude exceeds the noise. A magnitude of 100 against
      // noise 25 (b = 1600) gives 13107200 / 1600 = 8192, which is 4.0; the cap 1048575 lies just
      // below 512.
      post[i] = 2048;
      const uint32_t a = (uint32_t)magn[i] << 6;
      const uint32_t b = ShiftU32(noise[i], ps);
      if (a > b) {
        if (b > 0) {
          const uint64_t r = ((uint64_t)magn[i] << 17) / b;
          post[i] = r > 1048575 ? 1048575 : (uint32_t)r;
        } else {
          post[i] = 1048575;
        }
      }
      const uint32_t d = ShiftU32(inst->prev_noise_u32[i], -ns);
      if (d) {
        const uint64_t r = (((uint64_t)inst->prev_magn_u16[i] * inst->noise_sup_filter[i]) << 3) / d;
        prev_near[i] = r > 1048575 ? 1048575 : (uint32_t)r;
      } else {
        prev_near[i] = 1048575;
      }
      // This is 1 + 2 * (0.98 * prev_near + 0.02 * (post - 1)) in Q11; shifting by 10 instead of
      // 11 supplies the 2. prev_near = 2048 and post = 4096 give 6144, which is 3.0.
      prior[i] = 2048 + ((2007 * prev_near[i] + 41 * post[i] - 83456) >> 10);
    }
  }

  ComputeSpectralDifference(inst, magn);
  // Features are counted for 511 blocks, and the 512th turns the counts into thresholds before
  // SpeechNoiseProb reads them.
  if (++inst->cnt_thresh_update == inst->model_update) {
    FeatureParameterExtraction(inst, 1);
    inst->cnt_thresh_update = 0;
    // Renormalise the energies of the spectral difference.
    inst->cur_avg_magn_energy >>= 9;
    const uint32_t t = (inst->cur_avg_magn_energy + inst->time_avg_magn_energy + 1) >> 1;
    if (t != inst->time_avg_magn_energy && inst->time_avg_magn_energy && inst->feature_spec_diff) {
      uint32_t tt = t;
      uint32_t f = inst->feature_spec_diff;
      int k = 0;
      while (tt > 0xFFFF || f > 0xFFFF) {
        tt >>= 1;
        f >>= 1;
        ++k;
      }
      const uint32_t r = (uint32_t)(((uint64_t)tt * f) / inst->time_avg_magn_energy);
      if (Lz(r) < k) {
        inst->feature_spec_diff = 0x7FFFFF;
      } else {
        const uint32_t v = r << k;
        inst->feature_spec_diff = v > 0x7FFFFF ? 0x7FFFFF : v;
      }
    }
    inst->time_avg_magn_energy = t;
    inst->cur_avg_magn_energy = 0;
  } else {
    FeatureParameterExtraction(inst, 0);
  }

  SpeechNoiseProb(inst, nsp, prior, post);

  // Noise update, Q(prev noise Q + 11).
  uint32_t noise_upd[kovra_nsx::kNsxHalfAnaLenMax];
  uint32_t largest = 0;
  {
    int rate = 26;
    const int ps = inst->prev_q_noise - q_magn;
    const int km = inst->prev_q_magn - q_magn;
    for (int i = 0; i < len; ++i) {
      const uint32_t m = ShiftU32(magn[i], ps);
      const uint32_t diff = pn16[i] > m ? pn16[i] - m : m - pn16[i];
      const uint32_t prev = inst->prev_noise_u32[i];
      // rate still belongs to the previous bin here. When the bin's own rate differs, the smaller
      // result wins, which biases the noise low where speech and noise bins meet.
      uint32_t upd = UpdateToward(prev, m, pn16[i], diff, nsp[i], rate);
      const int own = nsp[i] < 205 ? 3 : 26;
      if (own != rate) {
        const uint32_t alt = UpdateToward(prev, m, pn16[i], diff, nsp[i], own);
        if (alt < upd) upd = alt;
      }
      rate = own;
      noise_upd[i] = upd;
      if (upd > largest) largest = upd;
      // The pause spectrum learns with weight 13/256 in bins that are clearly noise, here above a
      // probability of about 0.8. km converts the stored value from the previous block's Q to the
      // current one.
      if (nsp[i] > 205) {
        int32_t& P = inst->avg_magn_pause[i];
        if (km < 0) {
          int32_t pp = ShiftW32(P, -km);
          pp += ((((int32_t)magn[i] - pp) * 13) + 128) >> 8;
          P = pp;
        } else {
          int32_t pp = P >> km;
          pp += (int32_t)(((((int64_t)magn[i] << km) - P) * 13 + ((int64_t)128 << km)) >> (8 + km));
          P = pp;
        }
      }
    }
  }
  // Renormalises so that the largest noise value keeps 5 leading zero bits: 2^20 has 11, so the
  // values move up by 6 and the Q with them.
  const int norm_largest = Lz(largest) - 5;
  const int new_q_noise = inst->prev_q_noise + norm_largest;

  // Gain per bin: Wiener rule with the decision-directed prior SNR.
  {
    const int ns = inst->prev_q_noise + 11 - q_magn;
    for (int i = 0; i < len; ++i) {
      uint32_t M, Nn;
      if (ns < 0) {
        M = magn[i];
        Nn = ShiftU32(noise_upd[i], -ns);
      } else if (ns > 17) {
        M = (uint32_t)magn[i] << 17;
        Nn = noise_upd[i] >> (ns - 17 > 31 ? 31 : ns - 17);
      } else {
        M = (uint32_t)magn[i] << ns;
        Nn = noise_upd[i];
      }
      uint32_t cur = 0;
      if (M > Nn) {
        uint32_t d = M - Nn;
        int k = Lz(d);
        if (k > 11) k = 11;
        d <<= k;
        const uint32_t dn = Nn >> (11 - k);
        const uint32_t r = dn > 0 ? d / dn : d;
        cur = r > 1048575 ? 1048575 : r;
      }
      // Gain = snr / (overdrive + snr) in Q14, with snr as 0.98 of the old and 0.02 of the new
      // estimate. Both at 2048 give s = 4194304, od = 512 for overdrive 256, and g = 8192, one
      // half.
      const uint32_t s = 2007 * prev_near[i] + 41 * cur;
      const uint32_t od = inst->overdrive + ((s + 8192) >> 14);
      uint32_t g = (s + od / 2) / od;
      if (g < inst->denoise_bound) g = inst->denoise_bound;
      if (g > 16384) g = 16384;
      inst->noise_sup_filter[i] = (uint16_t)g;
      if (inst->block_index < 50) {
        inst->noise_sup_filter[i] = (uint16_t)KovraRtcSpl_DivU32U16(
            (uint32_t)inst->noise_sup_filter[i] * inst->block_index +
                (uint32_t)g_startup[i] * (50 - inst->block_index),
            50);
      }
    }
  }

  // Published trackers, floating point over bins 8..95.
  {
    const float sm = q_magn >= 0 ? kPowTableNeg[q_magn] : kPowTablePos[-q_magn];
    const int qn = inst->prev_q_noise + 11;
    const float sn = qn >= 0 ? (qn < 32 ? kPowTableNeg[qn] : 0.0f) : kPowTablePos[-qn];
    float a = 0.0f, b = 0.0f, c = 0.0f;
    for (int i = 8; i < 96 && i < len; ++i) {
      const float n = (float)noise_upd[i] * sn;
      const float g = (float)inst->noise_sup_filter[i] * (1.0f / 16384.0f);
      float r = (float)magn[i] * sm / (n + 0.0001f);
      if (r > 8.0f) r = 8.0f;
      a += n * n;
      b += g * g * n * n;
      c += g * g * n * n * r * r;
    }
    // snr averages the squared ratio of suppressed magnitude to noise, weighted by noise power.
    // background follows the suppressed noise power while snr is below 1.0 and freezes otherwise.
    inst->snr = 0.99f * inst->snr + 0.00999999f * c / (a + 0.0001f);
    if (inst->snr < 1.0f) inst->background = 0.99f * inst->background + 0.00999999f * b;
  }

  // The stored Q changes after the trackers, because they read noise_upd in the old one.
  inst->prev_q_noise = new_q_noise;
  inst->prev_q_magn = q_magn;
  for (int i = 0; i < len; ++i) {
    inst->prev_noise_u32[i] = ShiftU32(noise_upd[i], norm_largest);
    inst->prev_magn_u16[i] = magn[i];
  }

  // Synthesis.
  {
    int16_t freq_buf[kovra_nsx::kNsxAnaLenMax * 2 + 16];
    int16_t y[kovra_nsx::kNsxAnaLenMax * 2 + 16];
    KovraRtcNsx_PrepareSpectrum(inst, freq_buf);
    const int e = KovraRtcSpl_RealInverseFFT(inst->real_fft, freq_buf, y);
    // real is reused for the time signal. e - norm_data undoes the scaling of the inverse
    // transform and the analysis normalisation.
    for (int i = 0; i < inst->ana_len; ++i) {
      inst->real[i] = Sat16(ShiftW32(y[i], e - inst->norm_data));
    }
    int16_t factor = 8192;
    // Applies from block 201 on and for policies 1 to 3, where factor2_table is set; otherwise the
    // factor stays at 1.0.
    if (inst->gain_map && inst->block_index > 200 && inst->energy_in > 0) {
      int so = 0;
      int32_t eo = KovraRtcSpl_Energy(inst->real, inst->ana_len, &so);
      int32_t ein = inst->energy_in;
      const int sh = 8 + so - inst->scale_energy_in;
      // Both energies must share one scale, with 8 extra bits on the output side. Unscaled
      // energies of 1000 out and 4000 in give (256000 + 2000) / 4000 = 64, a ratio of 0.25 in Q8.
      if (so == 0 && !(eo & 0x7F800000)) {
        eo = ShiftW32(eo, sh);
      } else {
        ein = sh >= 0 ? (sh > 31 ? 0 : ein >> sh) : ShiftW32(ein, -sh);
        inst->energy_in = ein;
      }
      int32_t ratio = 256;
      if (ein > 0) ratio = (int32_t)(((int64_t)eo + ein / 2) / ein);
      if (ratio < 0) ratio = 0;
      if (ratio > 256) ratio = 256;
      const int32_t p = inst->prior_non_speech_prob;
      // The prior blends two curves: p = 16384 takes factor2_table alone, p = 4096 takes a quarter
      // of it and three quarters of kFactor1Table.
      factor = (int16_t)(((kFactor1Table[ratio] * (16384 - p)) >> 14) +
                         ((inst->factor2_table[ratio] * p) >> 14));
    }
    KovraRtcNsx_SynthesisUpdate(inst, out, factor);
  }

  // Comes last because it averages the gains just written to noise_sup_filter.
  if (upper) UpperBand(inst, upper_in, out_upper, true);
  return 0;
}
