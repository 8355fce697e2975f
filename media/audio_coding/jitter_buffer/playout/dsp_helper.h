// Fixed-point helpers shared by the jitter buffer's playout operations.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KovraRTC {

class DspHelper {
 public:
  // value << left for left >= 0, else value >> -left; no shift of a negative
  // value is left undefined.
  static int32_t ShiftLeftOrRight(int32_t value, int left) {
    return left >= 0 ? static_cast<int32_t>(static_cast<uint32_t>(value) << left) : value >> -left;
  }
  // value limited to the 16-bit range.
  static int16_t Saturate(int32_t value) {
    return static_cast<int16_t>(value > 32767 ? 32767 : (value < -32768 ? -32768 : value));
  }

  static const int16_t kDownsample8kHzTbl[3];
  static const int16_t kDownsample16kHzTbl[5];
  static const int16_t kDownsample32kHzTbl[7];
  static const int16_t kDownsample48kHzTbl[7];
  static const int16_t kParabolaCoefficients[17][3];

  // Ramps factor (Q14) by increment (Q20) per sample; returns the final factor.
  static int RampSignal(const int16_t* input, size_t length, int factor, int increment,
                        int16_t* output);
  static int RampSignal(int16_t* signal, size_t length, int factor, int increment);
  static void PeakDetection(int16_t* data, int data_length, int num_peaks, int fs_mult,
                            int* peak_index, int16_t* peak_value);
  static void ParabolicFit(int16_t* signal_points, int fs_mult, int* peak_index,
                           int16_t* peak_value);
  static int MinDistortion(const int16_t* signal, int min_lag, int max_lag, int length,
                           int32_t* distortion_value);
  static void CrossFade(const int16_t* input1, const int16_t* input2, size_t length,
                        int16_t* mix_factor, int16_t factor_decrement, int16_t* output);
  static void UnmuteSignal(const int16_t* input, size_t length, int16_t* factor,
                           int16_t increment, int16_t* output);
  static void MuteSignal(int16_t* signal, int16_t mute_slope, size_t length);
  static int DownsampleTo4kHz(const int16_t* input, size_t input_length, int output_length,
                              int input_rate_hz, bool compensate_delay, int16_t* output);
};

}  // namespace KovraRTC
