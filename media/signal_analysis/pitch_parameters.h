// Turns the four pitch subframes of a 30 ms block into three 10 ms log
// gains and pitch frequencies.
#pragma once

namespace KovraRTC {

// gains (overwritten by their natural logarithms) and lags of 4 input
// subframes; previous_log_gain / previous_lag carry over between blocks.
void GetSubframesPitchParameters(int sampling_rate_hz, double* gains, double* lags,
                                 int num_in_frames, int num_out_frames,
                                 double* previous_log_gain, double* previous_lag,
                                 double* log_pitch_gain, double* pitch_lag_hz);

}  // namespace KovraRTC
