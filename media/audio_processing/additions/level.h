// Level of loud frames and detection of all-zero input.
#pragma once

#include <cstdint>

namespace KovraRTC {

class Level {
 public:
  // Blocks whose sum of squares is at most this are not measured (2^31 / 10
  // in single precision).
  static constexpr float kMeasureThreshold = 2.147484e8f;

  explicit Level(bool silence_flag);

  // Counts leading zero samples while the all-zero flag is set; adds a loud
  // enough block to the measurement when count is true.
  void Process(const int16_t* samples, int length, bool count);
  // 0 to 127 (127 full scale); clears the measurement.
  int RMS();
  // Zeroes the sums, the spare count and the counted samples.
  void Reset();
  // Samples that enter the measurement without energy (a muted frame).
  void AddSilentSamples(int samples) { counted_samples_ += samples; }

  // True when the flag is still set and at least one zero sample was seen,
  // i.e. every sample since the last call was zero; then rearms.
  bool TakeSilence();

  int saturation_count() const { return saturation_count_; }

 private:
  float sum_square_;
  int saturation_count_;
  int counted_samples_;
  int zero_samples_;
  bool all_zero_;
};

}  // namespace KovraRTC
