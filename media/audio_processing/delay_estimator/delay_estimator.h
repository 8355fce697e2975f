// Binary core of the delay estimator: far-end history of 32-bit binary
// spectra and the near-end matcher that finds the history entry whose bits
// agree best with the near end, smoothed over time.
#pragma once

#include <cstdint>

struct BinaryFarHistory {
  uint32_t* binary_far_history;  // newest at index 0
  int* far_bit_counts;           // set bits of each stored spectrum
  int history_size;
};

struct BinaryDelayState {
  int32_t* mean_bit_counts;  // Q9, history_size + 1 entries
  int32_t* bit_counts;       // history_size entries
  uint32_t* binary_near_history;
  int near_history_size;  // lookahead + 1
  int lookahead;
  int32_t minimum_probability;     // Q9
  int32_t last_delay_probability;  // Q9
  int last_delay;
  int robust_validation_enabled;
  int allowed_offset;
  BinaryFarHistory* farend;  // not owned
  int history_size;
};

BinaryFarHistory* KovraRtc_CreateBinaryDelayEstimatorFarend(int history_size);
void KovraRtc_FreeBinaryDelayEstimatorFarend(BinaryFarHistory* self);
// Grows or shrinks the arrays, zeroing what is added; returns the new
// history size, 0 when memory is short.
int KovraRtc_AllocateFarendBufferMemory(BinaryFarHistory* self, int history_size);
void KovraRtc_InitBinaryDelayEstimatorFarend(BinaryFarHistory* self);
void KovraRtc_AddBinaryFarSpectrum(BinaryFarHistory* self, uint32_t binary_far_spectrum);

BinaryDelayState* KovraRtc_CreateBinaryDelayEstimator(BinaryFarHistory* farend, int max_lookahead);
void KovraRtc_FreeBinaryDelayEstimator(BinaryDelayState* self);
int KovraRtc_AllocateHistoryBufferMemory(BinaryDelayState* self, int history_size);
void KovraRtc_InitBinaryDelayEstimator(BinaryDelayState* self);
// The delay in blocks (near end delayed by the look-ahead), -2 until a
// first valid candidate, -1 when the far end's history size differs.
int KovraRtc_ProcessBinarySpectrum(BinaryDelayState* self, uint32_t binary_near_spectrum);
int KovraRtc_binary_last_delay(BinaryDelayState* self);
// 0..1: how far the smoothed distance of the last delay lies below 32 bits.
float KovraRtc_binary_last_delay_quality(BinaryDelayState* self);

// mean moves towards new_value by 2^-shift of the difference.
void KovraRtc_MeanEstimatorFix(int32_t new_value, int factor, int32_t* mean_value);
