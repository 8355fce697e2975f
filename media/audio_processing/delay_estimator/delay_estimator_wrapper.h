// Delay estimator between a far-end signal and its echo, from magnitude
// spectra. The far-end part owns the far-end history and may be shared; an
// estimator is bound to one far-end part. Each part has a float and a fixed
// point spectrum front end feeding the binary core.
#pragma once

#include <cstdint>

#include "media/audio_processing/delay_estimator/delay_estimator.h"

// Spectra shorter than this are refused.
const int kDelayEstimatorMinSpectrumSize = 43;

struct DelayFarEnd {
  int32_t* mean_far_spectrum_fix;  // Q15-aligned, fixed front end
  float* mean_far_spectrum_float;
  int far_spectrum_initialized;
  int spectrum_size;
  BinaryFarHistory* binary_farend;
};

struct DelayEstimatorState {
  int32_t* mean_near_spectrum_fix;
  float* mean_near_spectrum_float;
  int near_spectrum_initialized;
  int spectrum_size;
  BinaryDelayState* binary_handle;
};

// Null when spectrum_size < 43, history_size < 2 or memory is short.
void* KovraRtc_CreateDelayEstimatorFarend(int spectrum_size, int history_size);
void KovraRtc_FreeDelayEstimatorFarend(void* handle);
int KovraRtc_InitDelayEstimatorFarend(void* handle);
// -1 for a null handle or spectrum, far_q above 15 or a size other than the
// far end's.
int KovraRtc_AddFarSpectrumFix(void* handle, const uint16_t* far_spectrum, int spectrum_size,
                               int far_q);
int KovraRtc_AddFarSpectrumFloat(void* handle, const float* far_spectrum, int spectrum_size);

// Null for a null far end, a negative look-ahead or short memory.
void* KovraRtc_CreateDelayEstimator(void* farend_handle, int max_lookahead);
void KovraRtc_FreeDelayEstimator(void* handle);
int KovraRtc_InitDelayEstimator(void* handle);
// Stored only; they steer nothing in this estimator.
int KovraRtc_set_allowed_offset(void* handle, int allowed_offset);
int KovraRtc_enable_robust_validation(void* handle, int enable);

// The delay in blocks, -2 until found, -1 on bad arguments.
int KovraRtc_DelayEstimatorProcessFix(void* handle, const uint16_t* near_spectrum,
                                      int spectrum_size, int near_q);
int KovraRtc_DelayEstimatorProcessFloat(void* handle, const float* near_spectrum,
                                        int spectrum_size);
int KovraRtc_last_delay(void* handle);
// Q14.
int KovraRtc_last_delay_quality(void* handle);
