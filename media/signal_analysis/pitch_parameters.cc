/*
 * Blends neighbouring 7.5 ms subframe values into 10 ms ones, with the previous block's last gain
 * and lag standing before the first subframe.
 */
#include "media/signal_analysis/pitch_parameters.h"

#include <cmath>

namespace KovraRTC {

void GetSubframesPitchParameters(int sampling_rate_hz, double* gains, double* lags,
                                 int num_in_frames, int num_out_frames,
                                 double* previous_log_gain, double* previous_lag,
                                 double* log_pitch_gain, double* pitch_lag_hz) {
  // The 1e-12 keeps the logarithm finite when a gain is zero.
  for (int n = 0; n < num_in_frames; n++) gains[n] = std::log(gains[n] + 1e-12);

  log_pitch_gain[0] = 5.0 / 6.0 * gains[0] + 1.0 / 6.0 * *previous_log_gain;
  log_pitch_gain[1] = 5.0 / 6.0 * gains[1] + 1.0 / 6.0 * gains[2];
  log_pitch_gain[2] = 0.5 * gains[2] + 0.5 * gains[3];
  *previous_log_gain = gains[num_in_frames - 1];

  pitch_lag_hz[0] = 5.0 / 6.0 * lags[0] + 1.0 / 6.0 * *previous_lag;
  pitch_lag_hz[1] = 5.0 / 6.0 * lags[1] + 1.0 / 6.0 * lags[2];
  pitch_lag_hz[2] = 0.5 * lags[2] + 0.5 * lags[3];
  *previous_lag = lags[num_in_frames - 1];

  // Lags are blended first and inverted last: a lag of 160 samples at 16000 Hz gives 100 Hz.
  for (int n = 0; n < num_out_frames; n++) pitch_lag_hz[n] = sampling_rate_hz / pitch_lag_hz[n];
}

}  // namespace KovraRTC
