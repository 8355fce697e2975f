// All-zero and all-pole filters of the signal processing library (Q12
// coefficients).
#include <string.h>

#include "media/base/signal_processing/signal_processing.h"

void KovraRtcSpl_FilterMAFastQ12(const int16_t* in_ptr, int16_t* out_ptr,
                                 const int16_t* B, int16_t B_length,
                                 int16_t length) {
  for (int i = 0; i < length; ++i) {
    int64_t sum = 0;
    // in_ptr[i - j] for j > i reaches into the caller's history.
    for (int j = 0; j < B_length; ++j) sum += (int32_t)B[j] * in_ptr[i - j];
    // Saturating (sum + 2048) >> 12: sums from 134215680 up give 32767 and
    // sums below -134217728 give -32768.
    const int32_t s = KovraRtcSpl_WrapW32(sum);
    out_ptr[i] = KovraRtcSpl_SatW32ToW16((int32_t)(((int64_t)s + 2048) >> 12));
  }
}

void KovraRtcSpl_FilterARFastQ12(const int16_t* data_in, int16_t* data_out,
                                 const int16_t* coefficients,
                                 int coefficients_length, int data_length) {
  for (int i = 0; i < data_length; ++i) {
    int64_t sum = (int64_t)coefficients[0] * data_in[i];
    // data_out[i - j] for j > i are the previous outputs the caller keeps in
    // front of data_out.
    for (int j = coefficients_length - 1; j > 0; --j) {
      sum -= (int32_t)coefficients[j] * data_out[i - j];
    }
    const int32_t s = KovraRtcSpl_WrapW32(sum);
    data_out[i] = KovraRtcSpl_SatW32ToW16((int32_t)(((int64_t)s + 2048) >> 12));
  }
}

int KovraRtcSpl_FilterAR(const int16_t* a, int a_length, const int16_t* x,
                         int x_length, int16_t* state, int state_length,
                         int16_t* state_low, int state_low_length,
                         int16_t* filtered, int16_t* filtered_low,
                         int filtered_low_length) {
  // The feedback reaches a_length - 1 values back into the states, and the
  // low part of every output is stored.
  if (a == nullptr || a_length < 1 || x_length < 0 ||
      state_length < a_length - 1 || state_low_length < a_length - 1 ||
      filtered_low_length < x_length) {
    return -1;
  }

  for (int i = 0; i < x_length; ++i) {
    // Q12 accumulators for the high (Q0 outputs) and low (Q12 remainders)
    // parts of the feedback.
    int64_t o = (int64_t)a[0] * x[i];
    int64_t o_low = 0;
    for (int j = 1; j < a_length; ++j) {
      const int k = i - j;
      const int16_t hi = k >= 0 ? filtered[k] : state[state_length + k];
      const int16_t lo =
          k >= 0 ? filtered_low[k] : state_low[state_low_length + k];
      o -= (int32_t)a[j] * hi;
      o_low -= (int32_t)a[j] * lo;
    }
    int32_t acc = KovraRtcSpl_WrapW32(o + (KovraRtcSpl_WrapW32(o_low) >> 12));
    filtered[i] =
        KovraRtcSpl_SatW32ToW16((int32_t)(((int64_t)acc + 2048) >> 12));
    filtered_low[i] = (int16_t)KovraRtcSpl_SubWrapW32(
        acc, KovraRtcSpl_ShiftLeftW32(filtered[i], 12));
  }

  // Each state keeps the newest values of its own part (copied from the
  // end of the outputs, or shifted along by a short input).
  if (x_length >= state_length) {
    memcpy(state, filtered + (x_length - state_length),
           (size_t)state_length * sizeof(int16_t));
  } else {
    memmove(state, state + x_length,
            (size_t)(state_length - x_length) * sizeof(int16_t));
    memcpy(state + state_length - x_length, filtered,
           (size_t)x_length * sizeof(int16_t));
  }
  if (x_length >= state_low_length) {
    memcpy(state_low, filtered_low + (x_length - state_low_length),
           (size_t)state_low_length * sizeof(int16_t));
  } else {
    memmove(state_low, state_low + x_length,
            (size_t)(state_low_length - x_length) * sizeof(int16_t));
    memcpy(state_low + state_low_length - x_length, filtered_low,
           (size_t)x_length * sizeof(int16_t));
  }
  return x_length;
}
