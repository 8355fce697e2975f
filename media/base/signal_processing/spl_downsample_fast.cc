// Decimation by an FIR filter with Q12 coefficients.
#include "media/base/signal_processing/signal_processing.h"

int KovraRtcSpl_DownsampleFastC(const int16_t* data_in, int data_in_length,
                                int16_t* data_out, int data_out_length,
                                const int16_t* coefficients,
                                int coefficients_length, int factor,
                                int delay) {
  // A factor below 1 or a negative delay would walk outside the input.
  if (data_out_length <= 0 || coefficients_length <= 0 || factor < 1 ||
      delay < 0) {
    return -1;
  }
  const int64_t last = (int64_t)(data_out_length - 1) * factor + delay;
  if (last >= data_in_length) return -1;

  for (int i = 0; i < data_out_length; ++i) {
    const int16_t* x = data_in + delay + (int64_t)i * factor;
    int64_t sum = 2048;
    // The caller provides coefficients_length - 1 samples before data_in.
    for (int k = 0; k < coefficients_length; ++k) {
      sum += (int32_t)coefficients[k] * x[-k];
    }
    data_out[i] = KovraRtcSpl_SatW32ToW16(KovraRtcSpl_WrapW32(sum) >> 12);
  }
  return 0;
}
