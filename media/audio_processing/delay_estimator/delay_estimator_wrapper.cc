/*
 * Reduces each magnitude spectrum to a 32-bit word, one bit per bin that lies above its own
 * running mean, and passes the words to the binary core. Far and near sides keep separate means,
 * so a level difference between them largely cancels out. Create and initialise the far end, then
 * an estimator on it, and for each block add the far spectrum before processing the near one. The
 * fixed and float paths of a handle share one initialised flag and one word stream but have
 * separate means, so a handle should stay with one path between Init calls.
 */
#include "media/audio_processing/delay_estimator/delay_estimator_wrapper.h"

#include <cstdlib>
#include <cstring>

namespace {

// Bit i of a binary spectrum is bin kBandFirst + i.
const int kBandFirst = 12;
// Bins 12 to 43 are exactly 32, one for each bit of the word.
const int kBandLast = 43;

// A spectrum of 43 bins ends at bin 42: the last band then has no bin and
// its bit stays clear instead of being read past the end.
int BandEnd(int spectrum_size) {
  return spectrum_size - 1 < kBandLast ? spectrum_size - 1 : kBandLast;
}

// Values are aligned to Q15 so that the means stay comparable when q changes between calls. q must
// lie in 0..15, which the callers check: at q 0 the largest input, 65535 << 15, still fits an
// int32_t.
uint32_t BinarySpectrumFix(const uint16_t* spectrum, int spectrum_size, int32_t* mean, int q,
                           int* initialized) {
  const int shift = 15 - q;
  const int end = BandEnd(spectrum_size);
  // Seeding waits for the first spectrum with a nonzero bin in the band; all-zero spectra leave
  // the flag clear. Bins that are zero at that moment keep a mean of zero.
  if (!*initialized) {
    for (int i = kBandFirst; i <= end; ++i) {
      if (spectrum[i] > 0) {
        // Starting at half the value spares the mean a long climb from zero, and sets the bit of
        // every nonzero bin in that first word.
        mean[i] = (static_cast<int32_t>(spectrum[i]) << shift) >> 1;
        *initialized = 1;
      }
    }
  }
  uint32_t out = 0;
  for (int i = kBandFirst; i <= end; ++i) {
    const int32_t v = static_cast<int32_t>(spectrum[i]) << shift;
    // The mean moves 1/64 of the way towards v, so updating before the comparison never changes
    // which side of it v is on.
    KovraRtc_MeanEstimatorFix(v, 6, &mean[i]);
    if (v > mean[i]) out |= 1u << (i - kBandFirst);
  }
  return out;
}

// Same scheme as the fixed version without the scaling. Small differences still move the mean
// here, whereas the integer shift drops those below 64.
uint32_t BinarySpectrumFloat(const float* spectrum, int spectrum_size, float* mean,
                             int* initialized) {
  const int end = BandEnd(spectrum_size);
  if (!*initialized) {
    for (int i = kBandFirst; i <= end; ++i) {
      if (spectrum[i] > 0.0f) {
        mean[i] = spectrum[i] / 2;
        *initialized = 1;
      }
    }
  }
  uint32_t out = 0;
  for (int i = kBandFirst; i <= end; ++i) {
    mean[i] += (spectrum[i] - mean[i]) * (1.0f / 64);
    if (spectrum[i] > mean[i]) out |= 1u << (i - kBandFirst);
  }
  return out;
}

}  // namespace

// Also cleans up a half-built far end: the struct starts zeroed, and each release below accepts
// null.
void KovraRtc_FreeDelayEstimatorFarend(void* handle) {
  DelayFarEnd* self = static_cast<DelayFarEnd*>(handle);
  if (self == nullptr) return;
  free(self->mean_far_spectrum_fix);
  free(self->mean_far_spectrum_float);
  KovraRtc_FreeBinaryDelayEstimatorFarend(self->binary_farend);
  free(self);
}

void* KovraRtc_CreateDelayEstimatorFarend(int spectrum_size, int history_size) {
  // The minimum size guarantees that bins 12 to 42 exist.
  if (spectrum_size < kDelayEstimatorMinSpectrumSize || history_size < 2) return nullptr;
  DelayFarEnd* self = static_cast<DelayFarEnd*>(calloc(1, sizeof(DelayFarEnd)));
  if (self == nullptr) return nullptr;
  self->binary_farend = KovraRtc_CreateBinaryDelayEstimatorFarend(history_size);
  self->mean_far_spectrum_fix = static_cast<int32_t*>(calloc(spectrum_size, sizeof(int32_t)));
  self->mean_far_spectrum_float = static_cast<float*>(calloc(spectrum_size, sizeof(float)));
  self->spectrum_size = spectrum_size;
  // All three allocations are checked together so that a single cleanup path covers every partial
  // failure.
  if (self->binary_farend == nullptr || self->mean_far_spectrum_fix == nullptr ||
      self->mean_far_spectrum_float == nullptr) {
    KovraRtc_FreeDelayEstimatorFarend(self);
    return nullptr;
  }
  return self;
}

// Clears the history and the means, and lets the next nonzero spectrum seed them again. Estimators
// bound to this far end keep their state and need their own Init.
int KovraRtc_InitDelayEstimatorFarend(void* handle) {
  DelayFarEnd* self = static_cast<DelayFarEnd*>(handle);
  if (self == nullptr) return -1;
  KovraRtc_InitBinaryDelayEstimatorFarend(self->binary_farend);
  memset(self->mean_far_spectrum_fix, 0, sizeof(int32_t) * self->spectrum_size);
  memset(self->mean_far_spectrum_float, 0, sizeof(float) * self->spectrum_size);
  self->far_spectrum_initialized = 0;
  return 0;
}

int KovraRtc_AddFarSpectrumFix(void* handle, const uint16_t* far_spectrum, int spectrum_size,
                               int far_q) {
  DelayFarEnd* self = static_cast<DelayFarEnd*>(handle);
  // The size must match because the mean array was allocated for it; a negative far_q would shift
  // by more than 15 and overflow.
  if (self == nullptr || far_spectrum == nullptr || spectrum_size != self->spectrum_size ||
      far_q > 15 || far_q < 0) {
    return -1;
  }
  const uint32_t binary = BinarySpectrumFix(far_spectrum, spectrum_size, self->mean_far_spectrum_fix,
                                            far_q, &self->far_spectrum_initialized);
  // Each accepted call adds exactly one history entry, so delays are counted in calls. A refused
  // call adds none and shifts the alignment with the near end by one block.
  KovraRtc_AddBinaryFarSpectrum(self->binary_farend, binary);
  return 0;
}

int KovraRtc_AddFarSpectrumFloat(void* handle, const float* far_spectrum, int spectrum_size) {
  DelayFarEnd* self = static_cast<DelayFarEnd*>(handle);
  if (self == nullptr || far_spectrum == nullptr || spectrum_size != self->spectrum_size) {
    return -1;
  }
  const uint32_t binary = BinarySpectrumFloat(far_spectrum, spectrum_size,
                                              self->mean_far_spectrum_float,
                                              &self->far_spectrum_initialized);
  KovraRtc_AddBinaryFarSpectrum(self->binary_farend, binary);
  return 0;
}

// The far end is left alone, as other estimators may still use it.
void KovraRtc_FreeDelayEstimator(void* handle) {
  DelayEstimatorState* self = static_cast<DelayEstimatorState*>(handle);
  if (self == nullptr) return;
  free(self->mean_near_spectrum_fix);
  free(self->mean_near_spectrum_float);
  KovraRtc_FreeBinaryDelayEstimator(self->binary_handle);
  free(self);
}

void* KovraRtc_CreateDelayEstimator(void* farend_handle, int max_lookahead) {
  DelayFarEnd* farend = static_cast<DelayFarEnd*>(farend_handle);
  if (farend == nullptr || max_lookahead < 0) return nullptr;
  DelayEstimatorState* self =
      static_cast<DelayEstimatorState*>(calloc(1, sizeof(DelayEstimatorState)));
  if (self == nullptr) return nullptr;
  // Only the inner binary far end is kept, and its history size at this moment fixes the range of
  // delays searched.
  self->binary_handle = KovraRtc_CreateBinaryDelayEstimator(farend->binary_farend, max_lookahead);
  // Copied so that near spectra are held to the same size as far ones.
  self->spectrum_size = farend->spectrum_size;
  self->mean_near_spectrum_fix =
      static_cast<int32_t*>(calloc(farend->spectrum_size, sizeof(int32_t)));
  self->mean_near_spectrum_float =
      static_cast<float*>(calloc(farend->spectrum_size, sizeof(float)));
  if (self->binary_handle == nullptr || self->mean_near_spectrum_fix == nullptr ||
      self->mean_near_spectrum_float == nullptr) {
    KovraRtc_FreeDelayEstimator(self);
    return nullptr;
  }
  return self;
}

// Needed before the first processing call, as creation leaves the thresholds at zero and no match
// could fall below them. Allowed offset and robust validation survive it.
int KovraRtc_InitDelayEstimator(void* handle) {
  DelayEstimatorState* self = static_cast<DelayEstimatorState*>(handle);
  if (self == nullptr) return -1;
  KovraRtc_InitBinaryDelayEstimator(self->binary_handle);
  memset(self->mean_near_spectrum_fix, 0, sizeof(int32_t) * self->spectrum_size);
  memset(self->mean_near_spectrum_float, 0, sizeof(float) * self->spectrum_size);
  self->near_spectrum_initialized = 0;
  return 0;
}

int KovraRtc_set_allowed_offset(void* handle, int allowed_offset) {
  DelayEstimatorState* self = static_cast<DelayEstimatorState*>(handle);
  if (self == nullptr || allowed_offset < 0) return -1;
  self->binary_handle->allowed_offset = allowed_offset;
  return 0;
}

int KovraRtc_enable_robust_validation(void* handle, int enable) {
  DelayEstimatorState* self = static_cast<DelayEstimatorState*>(handle);
  if (self == nullptr || (enable != 0 && enable != 1)) return -1;
  self->binary_handle->robust_validation_enabled = enable;
  return 0;
}

int KovraRtc_DelayEstimatorProcessFix(void* handle, const uint16_t* near_spectrum,
                                      int spectrum_size, int near_q) {
  DelayEstimatorState* self = static_cast<DelayEstimatorState*>(handle);
  // Arguments are checked before the means are touched, so a refused call leaves the estimator
  // unchanged.
  if (self == nullptr || near_spectrum == nullptr || spectrum_size != self->spectrum_size ||
      near_q > 15 || near_q < 0) {
    return -1;
  }
  const uint32_t binary = BinarySpectrumFix(near_spectrum, spectrum_size,
                                            self->mean_near_spectrum_fix, near_q,
                                            &self->near_spectrum_initialized);
  // Can also return -1 when the far-end history was resized without this estimator.
  return KovraRtc_ProcessBinarySpectrum(self->binary_handle, binary);
}

int KovraRtc_DelayEstimatorProcessFloat(void* handle, const float* near_spectrum,
                                        int spectrum_size) {
  DelayEstimatorState* self = static_cast<DelayEstimatorState*>(handle);
  if (self == nullptr || near_spectrum == nullptr || spectrum_size != self->spectrum_size) {
    return -1;
  }
  const uint32_t binary = BinarySpectrumFloat(near_spectrum, spectrum_size,
                                              self->mean_near_spectrum_float,
                                              &self->near_spectrum_initialized);
  return KovraRtc_ProcessBinarySpectrum(self->binary_handle, binary);
}

// Reads the stored result without processing; -2 means no delay has been found yet, -1 a null
// handle.
int KovraRtc_last_delay(void* handle) {
  DelayEstimatorState* self = static_cast<DelayEstimatorState*>(handle);
  if (self == nullptr) return -1;
  return KovraRtc_binary_last_delay(self->binary_handle);
}

// Scales 0..1 to 0..16384 and truncates, so 0.75 becomes 12288. A null handle reads as no
// confidence, not as an error.
int KovraRtc_last_delay_quality(void* handle) {
  DelayEstimatorState* self = static_cast<DelayEstimatorState*>(handle);
  if (self == nullptr) return 0;
  return static_cast<int>(KovraRtc_binary_last_delay_quality(self->binary_handle) * 16384);
}
