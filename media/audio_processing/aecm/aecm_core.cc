#include "media/audio_processing/aecm/aecm_core.h"

#include <cstdlib>
#include <cstring>

#include "media/audio_processing/delay_estimator/delay_estimator_wrapper.h"
#include "media/base/data/ring_buffer.h"
#include "media/base/system/aligned_malloc.h"
#include "media/base/signal_processing/signal_processing.h"

using kovra_aecm::AecmCore;
using kovra_aecm::ComplexInt16;
using kovra_aecm::kFarBufLen;
using kovra_aecm::kFrameLen;
using kovra_aecm::kFrameQueueLen;
using kovra_aecm::kMaxBufLen;
using kovra_aecm::kMaxDelayBlocks;
using kovra_aecm::kPartLen;
using kovra_aecm::kPartLen1;
using kovra_aecm::kPartLen2;
using kovra_aecm::LogEnergy;

namespace {

inline int Lz32(uint32_t x) { return x == 0 ? 32 : __builtin_clz(x); }

// v << s for s >= 0, v >> -s otherwise, on a 32-bit signed value.
inline int32_t AecmShiftW32(int32_t v, int s) {
  if (s >= 32) return 0;
  if (s <= -32) return v < 0 ? -1 : 0;
  if (s >= 0) return (int32_t)((uint32_t)v << s);
  return v >> -s;
}

void CalcLinearEnergiesC(AecmCore* aecm, const uint16_t* far_spectrum, int32_t* echo_est,
                         uint32_t* far_energy, uint32_t* echo_energy_adapt,
                         uint32_t* echo_energy_stored, uint32_t* far_energy_upper,
                         uint32_t* echo_energy_stored_upper) {
  for (int i = 0; i < kPartLen1; ++i) {
    echo_est[i] = aecm->channel_stored[i] * far_spectrum[i];
    *far_energy += far_spectrum[i];
    *echo_energy_adapt += (uint32_t)(aecm->channel_adapt16[i] * far_spectrum[i]);
    *echo_energy_stored += (uint32_t)echo_est[i];
    if (i >= 8) {
      *far_energy_upper += far_spectrum[i];
      *echo_energy_stored_upper += (uint32_t)echo_est[i];
    }
  }
}

void StoreAdaptiveChannelC(AecmCore* aecm, const uint16_t* far_spectrum, int32_t* echo_est) {
  std::memcpy(aecm->channel_stored, aecm->channel_adapt16, sizeof(aecm->channel_stored));
  for (int i = 0; i < kPartLen1; ++i) echo_est[i] = aecm->channel_stored[i] * far_spectrum[i];
}

void ResetAdaptiveChannelC(AecmCore* aecm) {
  std::memcpy(aecm->channel_adapt16, aecm->channel_stored, sizeof(aecm->channel_adapt16));
  for (int i = 0; i < kPartLen1; ++i) {
    aecm->channel_adapt32[i] = (int32_t)((uint32_t)(uint16_t)aecm->channel_stored[i] << 16);
    if (aecm->channel_stored[i] < 0) aecm->channel_adapt32[i] = aecm->channel_stored[i] * 65536;
  }
}

}  // namespace

kovra_aecm::CalcLinearEnergiesFn KovraRtcAecm_CalcLinearEnergies = nullptr;
kovra_aecm::StoreAdaptiveChannelFn KovraRtcAecm_StoreAdaptiveChannel = nullptr;
kovra_aecm::ResetAdaptiveChannelFn KovraRtcAecm_ResetAdaptiveChannel = nullptr;

namespace kovra_aecm {

int16_t LogEnergy(uint32_t energy, int q) {
  if (energy == 0) return 896;
  const int z = Lz32(energy);
  const int frac = (int)(((energy << z) >> 23) & 255);
  return (int16_t)(896 + ((31 - z) << 8) + frac - (q << 8));
}

}  // namespace kovra_aecm

// ---------------------------------------------------------------- lifecycle

int KovraRtcAecm_CreateCore(AecmCore** out) {
  if (out == nullptr) return -1;
  *out = nullptr;
  // The core's buffers are 32-byte aligned: so must the core be.
  AecmCore* aecm =
      static_cast<AecmCore*>(KovraRTC::AlignedMalloc(sizeof(AecmCore), alignof(AecmCore)));
  if (aecm == nullptr) return -1;
  std::memset(static_cast<void*>(aecm), 0, sizeof(AecmCore));
  KovraRtcSpl_Init();
  RingBuffer** queues[] = {&aecm->far_frame_buf, &aecm->far_frame_buf_h, &aecm->near_frame_buf,
                           &aecm->near_frame_buf_h, &aecm->out_frame_buf, &aecm->out_frame_buf_h};
  bool ok = true;
  for (RingBuffer** q : queues) {
    *q = KovraRtc_CreateBuffer(kFrameQueueLen, sizeof(int16_t));
    ok = ok && *q != nullptr;
  }
  if (ok) {
    aecm->delay_estimator_farend = KovraRtc_CreateDelayEstimatorFarend(kPartLen1, kMaxDelayBlocks);
    ok = aecm->delay_estimator_farend != nullptr;
  }
  if (ok) {
    aecm->delay_estimator = KovraRtc_CreateDelayEstimator(aecm->delay_estimator_farend, 0);
    ok = aecm->delay_estimator != nullptr;
  }
  if (ok) {
    // One transform object serves every analysis and synthesis.
    aecm->real_fft = KovraRtcSpl_CreateRealFFT(7);
    ok = aecm->real_fft != nullptr;
  }
  if (!ok) {
    KovraRtcAecm_FreeCore(aecm);
    return -1;
  }
  *out = aecm;
  return 0;
}

int KovraRtcAecm_FreeCore(AecmCore* aecm) {
  if (aecm == nullptr) return -1;
  KovraRtc_FreeBuffer(aecm->far_frame_buf);
  KovraRtc_FreeBuffer(aecm->far_frame_buf_h);
  KovraRtc_FreeBuffer(aecm->near_frame_buf);
  KovraRtc_FreeBuffer(aecm->near_frame_buf_h);
  KovraRtc_FreeBuffer(aecm->out_frame_buf);
  KovraRtc_FreeBuffer(aecm->out_frame_buf_h);
  if (aecm->delay_estimator) KovraRtc_FreeDelayEstimator(aecm->delay_estimator);
  if (aecm->delay_estimator_farend) KovraRtc_FreeDelayEstimatorFarend(aecm->delay_estimator_farend);
  if (aecm->real_fft) KovraRtcSpl_FreeRealFFT(aecm->real_fft);
  KovraRTC::AlignedFree(aecm);
  return 0;
}

void KovraRtcAecm_InitEchoPathCore(AecmCore* aecm, const int16_t* echo_path) {
  std::memcpy(aecm->channel_stored, echo_path, sizeof(aecm->channel_stored));
  std::memcpy(aecm->channel_adapt16, echo_path, sizeof(aecm->channel_adapt16));
  for (int i = 0; i < kPartLen1; ++i) aecm->channel_adapt32[i] = (int32_t)echo_path[i] * 65536;
  aecm->mse_adapt_old = 1000;
  aecm->mse_stored_old = 1000;
  aecm->mse_threshold = 2147483647;
  aecm->mse_count = 0;
}

int KovraRtcAecm_InitCore(AecmCore* aecm, int sample_freq) {
  if (aecm == nullptr) return -1;
  if (sample_freq != 8000 && sample_freq != 16000 && sample_freq != 32000) return -1;
  if (sample_freq == 32000) sample_freq = 16000;
  aecm->mult = (int16_t)(sample_freq / 8000);
  aecm->far_buf_write_pos = 0;
  aecm->far_buf_read_pos = 0;
  aecm->known_delay = 0;
  aecm->last_known_delay = 0;
  std::memset(aecm->far_buf, 0, sizeof(aecm->far_buf));
  std::memset(aecm->far_buf_h, 0, sizeof(aecm->far_buf_h));
  KovraRtc_InitBuffer(aecm->far_frame_buf);
  KovraRtc_InitBuffer(aecm->far_frame_buf_h);
  KovraRtc_InitBuffer(aecm->near_frame_buf);
  KovraRtc_InitBuffer(aecm->near_frame_buf_h);
  KovraRtc_InitBuffer(aecm->out_frame_buf);
  KovraRtc_InitBuffer(aecm->out_frame_buf_h);
  aecm->seed = 666;
  aecm->tot_count = 0;
  if (KovraRtc_InitDelayEstimatorFarend(aecm->delay_estimator_farend) != 0) return -1;
  if (KovraRtc_InitDelayEstimator(aecm->delay_estimator) != 0) return -1;
  std::memset(aecm->far_history, 0, sizeof(aecm->far_history));
  std::memset(aecm->far_history_q, 0, sizeof(aecm->far_history_q));
  aecm->far_history_pos = kMaxDelayBlocks;
  std::memset(aecm->far_complex_history, 0, sizeof(aecm->far_complex_history));
  aecm->far_complex_pos = kMaxDelayBlocks;
  aecm->current_delay = 0;
  aecm->last_delay_quality = 0;

  std::memset(aecm->x_buf, 0, sizeof(aecm->x_buf));
  std::memset(aecm->x_buf_h, 0, sizeof(aecm->x_buf_h));
  std::memset(aecm->d_buf, 0, sizeof(aecm->d_buf));
  std::memset(aecm->d_buf_h, 0, sizeof(aecm->d_buf_h));
  std::memset(aecm->out_buf, 0, sizeof(aecm->out_buf));
  std::memset(aecm->out_buf_h, 0, sizeof(aecm->out_buf_h));
  aecm->d_fa_q = aecm->d_fa_q_old = aecm->d_fa_q_h = aecm->d_fa_q_h_old = 0;

  std::memset(aecm->near_log_energy, 0, sizeof(aecm->near_log_energy));
  aecm->far_log_energy = 0;
  aecm->far_upper_log_energy = 0;
  std::memset(aecm->echo_adapt_log_energy, 0, sizeof(aecm->echo_adapt_log_energy));
  std::memset(aecm->echo_stored_log_energy, 0, sizeof(aecm->echo_stored_log_energy));
  aecm->near_low_log_energy = 0;
  aecm->first_block = 1;

  KovraRtcAecm_InitEchoPathCore(aecm, sample_freq == 8000 ? kChannelStored8kHz
                                                          : kChannelStored16kHz);

  // Comfort-noise estimate shaped like pink noise: m^2 over the low bins.
  int t = kPartLen1 * kPartLen1;
  int m = kPartLen1;
  for (int i = 0; i < kPartLen1; ++i) {
    if (i <= 30) {
      aecm->noise_est[i] = t << 8;
      --m;
      t -= 2 * m + 1;
    } else {
      aecm->noise_est[i] = 1156 << 8;
    }
    aecm->noise_est_too_low_ctr[i] = 0;
    aecm->noise_est_too_high_ctr[i] = 0;
  }
  aecm->noise_est_ctr = 0;
  aecm->cng_mode = 1;

  aecm->first_vad = 1;
  aecm->startup_state = 0;
  aecm->total_block_count = 0;

  kovra_aecm::ResetTalkState(aecm);
  aecm->detect_enable = 0;
  aecm->echo_mode = 3;
  aecm->prev_echo_mode = 3;
  aecm->magic_id = 0;

  KovraRtcAecm_CalcLinearEnergies = CalcLinearEnergiesC;
  KovraRtcAecm_StoreAdaptiveChannel = StoreAdaptiveChannelC;
  KovraRtcAecm_ResetAdaptiveChannel = ResetAdaptiveChannelC;
  return 0;
}

int16_t KovraRtcAecm_echo_state(const AecmCore* aecm) { return aecm ? aecm->echo_state : 0; }

// ------------------------------------------------------------- alignment

namespace {

void BufferFarFrame(AecmCore* aecm, const int16_t* far, int count, int16_t* ring) {
  int pos = aecm->far_buf_write_pos;
  for (int i = 0; i < count; ++i) {
    ring[pos] = far[i];
    pos = (pos + 1) % kFarBufLen;
  }
  aecm->far_buf_write_pos = pos;
}

void FetchFarFrame(AecmCore* aecm, int16_t* dst, int count, int16_t* ring) {
  aecm->far_buf_read_pos -= aecm->known_delay - aecm->last_known_delay;
  aecm->far_buf_read_pos = ((aecm->far_buf_read_pos % kFarBufLen) + kFarBufLen) % kFarBufLen;
  aecm->last_known_delay = aecm->known_delay;
  int pos = aecm->far_buf_read_pos;
  for (int i = 0; i < count; ++i) {
    dst[i] = ring[pos];
    pos = (pos + 1) % kFarBufLen;
  }
  aecm->far_buf_read_pos = pos;
}

// Windowed 128-point analysis; returns the block's Q (left shift).
int TimeToFrequencyDomain(AecmCore* aecm, const int16_t* time, ComplexInt16* freq,
                          uint16_t* magn, uint32_t* magn_sum) {
  int16_t fft_in[kPartLen2];
  int16_t fft_out[kPartLen2 + 16];
  const int16_t max_abs = KovraRtcSpl_MaxAbsValueW16(time, kPartLen2);
  const int q = max_abs == 0 ? 0 : KovraRtcSpl_NormW16(max_abs);
  for (int i = 0; i < kPartLen; ++i) {
    // Scaled by multiplication: the samples may be negative.
    const int16_t a = (int16_t)(time[i] * (1 << q));
    const int16_t b = (int16_t)(time[kPartLen + i] * (1 << q));
    fft_in[i] = (int16_t)((a * KovraRtcAecm_kSqrtHanning[i]) >> 14);
    fft_in[kPartLen + i] = (int16_t)((b * KovraRtcAecm_kSqrtHanning[kPartLen - i]) >> 14);
  }
  KovraRtcSpl_RealForwardFFT(aecm->real_fft, fft_in, fft_out);
  for (int i = 0; i < kPartLen1; ++i) {
    freq[i].real = fft_out[2 * i];
    freq[i].imag = (int16_t)-fft_out[2 * i + 1];
  }
  freq[0].imag = 0;
  freq[kPartLen].imag = 0;
  *magn_sum = 0;
  for (int i = 0; i < kPartLen1; ++i) {
    const int32_t re = freq[i].real, im = freq[i].imag;
    uint16_t m;
    if (i == 0 || i == kPartLen || im == 0) {
      m = (uint16_t)std::abs(re);
    } else if (re == 0) {
      m = (uint16_t)std::abs(im);
    } else {
      const uint32_t e = (uint32_t)(re * re) + (uint32_t)(im * im);
      m = (uint16_t)KovraRtcSpl_SqrtFloor((int32_t)(e > 0x7FFFFFFFu ? 0x7FFFFFFFu : e));
    }
    magn[i] = m;
    *magn_sum += m;
  }
  return q;
}

void Synthesis(AecmCore* aecm, const ComplexInt16* efw, int16_t* overlap, int q, int16_t* out) {
  int16_t ifft_in[kPartLen2 + 2];
  int16_t ifft_out[kPartLen2 + 16];
  for (int i = 0; i < kPartLen1; ++i) {
    ifft_in[2 * i] = efw[i].real;
    ifft_in[2 * i + 1] = (int16_t)-efw[i].imag;
  }
  const int out_cfft = KovraRtcSpl_RealInverseFFT(aecm->real_fft, ifft_in, ifft_out);
  const int s = out_cfft - q;
  for (int i = 0; i < kPartLen; ++i) {
    const int32_t y = (ifft_out[i] * KovraRtcAecm_kSqrtHanning[i] + 8192) >> 14;
    out[i] = KovraRtcSpl_SatW32ToW16(AecmShiftW32(y, s) + overlap[i]);
    const int32_t z = (ifft_out[kPartLen + i] * KovraRtcAecm_kSqrtHanning[kPartLen - i]) >> 14;
    overlap[i] = KovraRtcSpl_SatW32ToW16(AecmShiftW32(z, s));
  }
}

void ComfortNoise(AecmCore* aecm, const uint16_t* dfa, ComplexInt16* efw, const int16_t* hnl) {
  const int s = 15 - aecm->d_fa_q;
  int shift;
  if (aecm->noise_est_ctr < 100) {
    ++aecm->noise_est_ctr;
    shift = 6;
  } else {
    shift = 9;
  }
  int16_t n_q[kPartLen1];
  for (int i = 0; i < kPartLen1; ++i) {
    const int32_t x = AecmShiftW32(dfa[i], s);
    int32_t& noise = aecm->noise_est[i];
    if (x < noise) {
      aecm->noise_est_too_low_ctr[i] = 0;
      if (noise < (1 << shift)) {
        if (aecm->noise_est_too_high_ctr[i]++ >= 4) {
          noise -= 1;
          aecm->noise_est_too_high_ctr[i] = 0;
        }
      } else {
        noise -= (noise - x) >> shift;
      }
    } else {
      aecm->noise_est_too_high_ctr[i] = 0;
      if ((noise >> 19) > 0) {
        noise = (noise >> 11) * 2049;
      } else if ((noise >> 11) > 0) {
        noise = (noise * 2049) >> 11;
      } else if (aecm->noise_est_too_low_ctr[i]++ >= 4) {
        noise += (noise >> 9) + 1;
        aecm->noise_est_too_low_ctr[i] = 0;
      }
    }
  }
  for (int i = 0; i < kPartLen1; ++i) {
    int32_t n = AecmShiftW32(aecm->noise_est[i], -s);
    if (n > 32767) {
      n = 32767;
      aecm->noise_est[i] = AecmShiftW32(32767, s);
    }
    n_q[i] = (int16_t)(((16384 - hnl[i]) * n) >> 14);
  }
  int16_t r[kPartLen];
  KovraRtcSpl_RandUArray(r, kPartLen, &aecm->seed);
  const int16_t* cos_t = KovraRtcAecm_CosTable();
  const int16_t* sin_t = KovraRtcAecm_SinTable();
  for (int i = 1; i < kPartLen1; ++i) {
    const int k = (359 * r[i - 1]) >> 15;
    const int32_t re = (n_q[i] * cos_t[k]) >> 13;
    const int32_t im = i == kPartLen ? 0 : (-n_q[i] * sin_t[k]) >> 13;
    efw[i].real = KovraRtcSpl_SatW32ToW16(efw[i].real + re);
    efw[i].imag = KovraRtcSpl_SatW32ToW16(efw[i].imag + im);
  }
}

int16_t CalcStepSize(AecmCore* aecm) {
  if (!aecm->far_talk) return 0;
  int16_t mu = 1;
  if (aecm->startup_state > 0) {
    if (aecm->far_tr.min >= aecm->far_tr.max) {
      mu = 10;
    } else {
      mu = (int16_t)(9 - ((aecm->far_log_energy - aecm->far_tr.min) * 9) / aecm->far_tr.diff);
    }
    if (mu < 1) mu = 1;
  }
  return mu;
}

void UpdateChannel(AecmCore* aecm, const uint16_t* far_spectrum, int far_q,
                   const uint16_t* dfa, int16_t mu, int32_t* echo_est) {
  if (mu) {
    for (int i = 0; i < kPartLen1; ++i) {
      const int zeros_ch = Lz32((uint32_t)aecm->channel_adapt32[i]);
      const int zeros_far = Lz32(far_spectrum[i]);
      int shift_ch_far;
      uint32_t t1;
      if (zeros_ch + zeros_far > 31) {
        t1 = (uint32_t)aecm->channel_adapt32[i] * far_spectrum[i];
        shift_ch_far = 0;
      } else {
        shift_ch_far = 32 - zeros_ch - zeros_far;
        t1 = ((uint32_t)aecm->channel_adapt32[i] >> shift_ch_far) * far_spectrum[i];
      }
      const int zeros_num = Lz32(t1);
      const int zeros_dfa = Lz32(dfa[i]);
      const int tmp = zeros_dfa - 2 + aecm->d_fa_q - 28 - far_q + shift_ch_far;
      int xfa_q, dfa_q;
      if (zeros_num > tmp + 1) {
        xfa_q = tmp;
        dfa_q = zeros_dfa - 2;
      } else {
        xfa_q = zeros_num - 2;
        dfa_q = 28 + far_q - aecm->d_fa_q - shift_ch_far + xfa_q;
      }
      // Both terms are magnitudes: shift them as unsigned words.
      auto shift_u = [](uint32_t v, int sh) -> uint32_t {
        if (sh >= 32 || sh <= -32) return 0;
        return sh >= 0 ? v << sh : v >> -sh;
      };
      const int32_t e = (int32_t)(shift_u(dfa[i], dfa_q) - shift_u(t1, xfa_q));
      if (e == 0 || far_spectrum[i] <= (16 << far_q)) continue;
      const int zn = KovraRtcSpl_NormW32(e);
      int32_t t2;
      int shift_num;
      if (zn + zeros_far > 31) {
        t2 = e * far_spectrum[i];
        shift_num = 0;
      } else {
        shift_num = 32 - (zn + zeros_far);
        const int32_t mag = (int32_t)(((uint32_t)std::abs(e) >> shift_num) * far_spectrum[i]);
        t2 = e > 0 ? mag : -mag;
      }
      t2 = KovraRtcSpl_DivW32W16(t2, (int16_t)(i + 1));
      const int shift2 = shift_num + shift_ch_far - xfa_q - mu - 2 * (30 - zeros_far);
      if (KovraRtcSpl_NormW32(t2) < shift2) {
        t2 = 2147483647;
      } else {
        t2 = AecmShiftW32(t2, shift2);
      }
      int64_t sum = (int64_t)aecm->channel_adapt32[i] + t2;
      if (sum > 2147483647) sum = 2147483647;
      if (sum < 0) sum = 0;
      aecm->channel_adapt32[i] = (int32_t)sum;
      aecm->channel_adapt16[i] = (int16_t)(aecm->channel_adapt32[i] >> 16);
    }
  }

  if (aecm->startup_state == 0 && aecm->far_talk) {
    KovraRtcAecm_StoreAdaptiveChannel(aecm, far_spectrum, echo_est);
    return;
  }
  // The far-energy MSE threshold is 0: every such block counts.
  if (aecm->far_log_energy < 0) {
    aecm->mse_count = 0;
  } else {
    ++aecm->mse_count;
  }
  if (aecm->mse_count >= 30) {
    int32_t mse_stored = 0, mse_adapt = 0;
    for (int i = 0; i < 20; ++i) {
      mse_stored += std::abs(aecm->echo_stored_log_energy[i] - aecm->near_log_energy[i]);
      mse_adapt += std::abs(aecm->echo_adapt_log_energy[i] - aecm->near_log_energy[i]);
    }
    if (mse_stored * 32 < 29 * mse_adapt && aecm->mse_stored_old * 32 < 29 * aecm->mse_adapt_old) {
      KovraRtcAecm_ResetAdaptiveChannel(aecm);
    } else if (29 * mse_stored > mse_adapt * 32 && mse_adapt < aecm->mse_threshold &&
               aecm->mse_adapt_old < aecm->mse_threshold) {
      KovraRtcAecm_StoreAdaptiveChannel(aecm, far_spectrum, echo_est);
      if (aecm->mse_threshold == 2147483647) {
        aecm->mse_threshold = mse_adapt + aecm->mse_adapt_old;
      } else {
        aecm->mse_threshold += ((mse_adapt - ((aecm->mse_threshold * 5) >> 3)) * 205) >> 8;
      }
    }
    aecm->mse_count = 0;
    aecm->mse_stored_old = mse_stored;
    aecm->mse_adapt_old = mse_adapt;
  }
}

void CalcEnergies(AecmCore* aecm, const uint16_t* far_spectrum, int far_q, uint32_t near_sum,
                  uint32_t near_low, int32_t* echo_est) {
  std::memmove(aecm->near_log_energy + 1, aecm->near_log_energy,
               sizeof(int16_t) * (kMaxBufLen - 1));
  aecm->near_log_energy[0] = LogEnergy(near_sum, aecm->d_fa_q);
  aecm->near_low_log_energy = LogEnergy(near_low, aecm->d_fa_q);

  uint32_t far_energy = 0, adapt = 0, stored = 0, far_upper = 0, stored_upper = 0;
  KovraRtcAecm_CalcLinearEnergies(aecm, far_spectrum, echo_est, &far_energy, &adapt, &stored,
                                  &far_upper, &stored_upper);
  std::memmove(aecm->echo_adapt_log_energy + 1, aecm->echo_adapt_log_energy,
               sizeof(int16_t) * (kMaxBufLen - 1));
  std::memmove(aecm->echo_stored_log_energy + 1, aecm->echo_stored_log_energy,
               sizeof(int16_t) * (kMaxBufLen - 1));
  aecm->far_log_energy = LogEnergy(far_energy, far_q);
  aecm->far_upper_log_energy = LogEnergy(far_upper, far_q);
  aecm->echo_adapt_log_energy[0] = LogEnergy(adapt, 12 + far_q);
  aecm->echo_stored_log_energy[0] = LogEnergy(stored, 12 + far_q);

  UpdateTalkDetection(aecm);

  if (aecm->far_talk && aecm->first_vad) {
    aecm->first_vad = 0;
    if (aecm->near_log_energy[0] < aecm->echo_adapt_log_energy[0]) {
      for (int i = 0; i < kPartLen1; ++i) aecm->channel_adapt16[i] >>= 3;
      aecm->echo_adapt_log_energy[0] = (int16_t)(aecm->echo_adapt_log_energy[0] - 768);
      aecm->first_vad = 1;
    }
  }
}

int ProcessBlock(AecmCore* aecm, const int16_t* farend, const int16_t* farend_h,
                 const int16_t* nearend, int16_t* output, const int16_t* nearend_h,
                 int16_t* output_h) {
  // Device ids that behave alike.
  int16_t& id = aecm->magic_id;
  if (id <= 17) {
    if (id == 6 || id == 7 || id == 11 || id == 12) id = 9;
    if (id == 15 || id == 17) id = 14;
    if (id == 5) id = 2;
  }
  if (aecm->total_block_count < 1200000) ++aecm->total_block_count;
  if (aecm->startup_state <= 1) {
    aecm->startup_state = (int16_t)((aecm->tot_count > 511) + (aecm->tot_count > 1023));
  }
  if (aecm->total_block_count >= 100) aecm->startup_state = 2;

  const bool upper = nearend_h != nullptr;
  std::memcpy(aecm->x_buf + kPartLen, farend, sizeof(int16_t) * kPartLen);
  std::memcpy(aecm->d_buf + kPartLen, nearend, sizeof(int16_t) * kPartLen);
  if (upper) {
    if (farend_h) std::memcpy(aecm->x_buf_h + kPartLen, farend_h, sizeof(int16_t) * kPartLen);
    std::memcpy(aecm->d_buf_h + kPartLen, nearend_h, sizeof(int16_t) * kPartLen);
  }

  ComplexInt16 xfw[kPartLen1];
  ComplexInt16 dfw[kPartLen1];
  ComplexInt16 dfw_h[kPartLen1];
  uint16_t xfa[kPartLen1];
  uint16_t dfa[kPartLen1];
  uint16_t dfa_h[kPartLen1];
  uint32_t xfa_sum = 0, dfa_sum = 0, dfa_h_sum = 0;

  const int far_q = TimeToFrequencyDomain(aecm, aecm->x_buf, xfw, xfa, &xfa_sum);
  aecm->far_complex_pos = (aecm->far_complex_pos + 1) % kMaxDelayBlocks;
  {
    const float scale = 1.0f / (float)(1 << far_q);
    for (int i = 0; i < kPartLen1; ++i) {
      aecm->far_complex_history[aecm->far_complex_pos][i][0] = xfw[i].real * scale;
      aecm->far_complex_history[aecm->far_complex_pos][i][1] = xfw[i].imag * scale;
    }
  }
  aecm->d_fa_q_old = aecm->d_fa_q;
  aecm->d_fa_q = (int16_t)TimeToFrequencyDomain(aecm, aecm->d_buf, dfw, dfa, &dfa_sum);
  if (upper) {
    aecm->d_fa_q_h_old = aecm->d_fa_q_h;
    aecm->d_fa_q_h = (int16_t)TimeToFrequencyDomain(aecm, aecm->d_buf_h, dfw_h, dfa_h, &dfa_h_sum);
  }

  aecm->far_history_pos = (aecm->far_history_pos + 1) % kMaxDelayBlocks;
  aecm->far_history_q[aecm->far_history_pos] = far_q;
  std::memcpy(aecm->far_history[aecm->far_history_pos], xfa, sizeof(xfa));

  if (KovraRtc_AddFarSpectrumFix(aecm->delay_estimator_farend, xfa, kPartLen1, far_q) == -1) {
    return -1;
  }
  int delay = KovraRtc_DelayEstimatorProcessFix(aecm->delay_estimator, dfa, kPartLen1,
                                                aecm->d_fa_q);
  if (delay == -1) return -1;
  if (delay == -2) delay = 0;
  aecm->current_delay = delay;
  aecm->last_delay_quality = KovraRtc_last_delay_quality(aecm->delay_estimator);

  const int row = ((aecm->far_history_pos - delay) % kMaxDelayBlocks + kMaxDelayBlocks) %
                  kMaxDelayBlocks;
  const uint16_t* far_aligned = aecm->far_history[row];
  const int far_q_aligned = aecm->far_history_q[row];
  const int crow = ((aecm->far_complex_pos - delay) % kMaxDelayBlocks + kMaxDelayBlocks) %
                   kMaxDelayBlocks;

  UpdateCoherence(aecm, dfw, aecm->far_complex_history[crow]);

  int32_t echo_est[kPartLen1];
  CalcEnergies(aecm, far_aligned, far_q_aligned, dfa_sum, (uint32_t)dfa[0] + dfa[1], echo_est);
  if (aecm->detect_enable) DetectEchoPresence(aecm);

  const int16_t mu = CalcStepSize(aecm);
  ++aecm->tot_count;
  UpdateChannel(aecm, far_aligned, far_q_aligned, dfa, mu, echo_est);

  float g[kPartLen1];
  const float gh = ComputeGain(aecm, dfa, g);

  int16_t hnl[kPartLen1];
  for (int i = 0; i < kPartLen1; ++i) hnl[i] = (int16_t)(g[i] * 16384.0f);
  if (aecm->mult == 2) {
    for (int i = 0; i < kPartLen1; ++i) hnl[i] = (int16_t)((hnl[i] * hnl[i]) >> 14);
    int32_t sum = 0;
    for (int i = 4; i <= 24; ++i) sum += hnl[i];
    const int16_t avg = (int16_t)(sum / 21);
    for (int i = 24; i < kPartLen1; ++i) {
      if (hnl[i] > avg) hnl[i] = avg;
    }
  }
  if (aecm->detect_enable && aecm->echo_present == 0) {
    for (int i = 0; i < kPartLen1; ++i) hnl[i] = 16384;
  }

  ComplexInt16 efw[kPartLen1];
  for (int i = 0; i < kPartLen1; ++i) {
    efw[i].real = (int16_t)((dfw[i].real * hnl[i] + 8192) >> 14);
    efw[i].imag = (int16_t)((dfw[i].imag * hnl[i] + 8192) >> 14);
  }
  ComplexInt16 efw_h[kPartLen1];
  if (upper) {
    const int16_t gh_q14 = (int16_t)(gh * 16384.0f);
    for (int i = 0; i < kPartLen1; ++i) {
      efw_h[i].real = (int16_t)((dfw_h[i].real * gh_q14 + 8192) >> 14);
      efw_h[i].imag = (int16_t)((dfw_h[i].imag * gh_q14 + 8192) >> 14);
    }
  }
  ComfortNoise(aecm, dfa, efw, hnl);

  Synthesis(aecm, efw, aecm->out_buf, aecm->d_fa_q, output);
  if (upper && output_h) Synthesis(aecm, efw_h, aecm->out_buf_h, aecm->d_fa_q_h, output_h);

  std::memcpy(aecm->x_buf, aecm->x_buf + kPartLen, sizeof(int16_t) * kPartLen);
  std::memcpy(aecm->d_buf, aecm->d_buf + kPartLen, sizeof(int16_t) * kPartLen);
  if (upper) {
    std::memcpy(aecm->x_buf_h, aecm->x_buf_h + kPartLen, sizeof(int16_t) * kPartLen);
    std::memcpy(aecm->d_buf_h, aecm->d_buf_h + kPartLen, sizeof(int16_t) * kPartLen);
  }
  return 0;
}

}  // namespace

int KovraRtcAecm_ProcessFrame(AecmCore* aecm, const int16_t* farend, const int16_t* farend_h,
                              const int16_t* nearend_noisy, const int16_t* /*nearend_clean*/,
                              int16_t* out, const int16_t* nearend_h, int16_t* out_h) {
  const bool upper = nearend_h != nullptr && out_h != nullptr;
  int16_t far_frame[kFrameLen];
  int16_t far_frame_h[kFrameLen];
  BufferFarFrame(aecm, farend, kFrameLen, aecm->far_buf);
  FetchFarFrame(aecm, far_frame, kFrameLen, aecm->far_buf);
  KovraRtc_WriteBuffer(aecm->far_frame_buf, far_frame, kFrameLen);
  KovraRtc_WriteBuffer(aecm->near_frame_buf, nearend_noisy, kFrameLen);
  if (upper) {
    static const int16_t kZeros[kFrameLen] = {0};
    BufferFarFrame(aecm, farend_h ? farend_h : kZeros, kFrameLen, aecm->far_buf_h);
    FetchFarFrame(aecm, far_frame_h, kFrameLen, aecm->far_buf_h);
    KovraRtc_WriteBuffer(aecm->far_frame_buf_h, far_frame_h, kFrameLen);
    KovraRtc_WriteBuffer(aecm->near_frame_buf_h, nearend_h, kFrameLen);
  }
  while (KovraRtc_available_read(aecm->far_frame_buf) >= (size_t)kPartLen) {
    int16_t far_block[kPartLen], near_block[kPartLen], out_block[kPartLen];
    int16_t far_block_h[kPartLen], near_block_h[kPartLen], out_block_h[kPartLen];
    KovraRtc_ReadBuffer(aecm->far_frame_buf, nullptr, far_block, kPartLen);
    KovraRtc_ReadBuffer(aecm->near_frame_buf, nullptr, near_block, kPartLen);
    if (upper) {
      KovraRtc_ReadBuffer(aecm->far_frame_buf_h, nullptr, far_block_h, kPartLen);
      KovraRtc_ReadBuffer(aecm->near_frame_buf_h, nullptr, near_block_h, kPartLen);
    }
    if (ProcessBlock(aecm, far_block, upper ? far_block_h : nullptr, near_block, out_block,
                     upper ? near_block_h : nullptr, upper ? out_block_h : nullptr) != 0) {
      return -1;
    }
    KovraRtc_WriteBuffer(aecm->out_frame_buf, out_block, kPartLen);
    if (upper) KovraRtc_WriteBuffer(aecm->out_frame_buf_h, out_block_h, kPartLen);
  }

  const int avail = (int)KovraRtc_available_read(aecm->out_frame_buf);
  if (avail < kFrameLen) KovraRtc_MoveReadPtr(aecm->out_frame_buf, avail - kFrameLen);
  KovraRtc_ReadBuffer(aecm->out_frame_buf, nullptr, out, kFrameLen);
  if (upper) {
    const int avail_h = (int)KovraRtc_available_read(aecm->out_frame_buf_h);
    if (avail_h < kFrameLen) KovraRtc_MoveReadPtr(aecm->out_frame_buf_h, avail_h - kFrameLen);
    KovraRtc_ReadBuffer(aecm->out_frame_buf_h, nullptr, out_h, kFrameLen);
  }
  return 0;
}
