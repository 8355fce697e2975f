// Suppresses stationary noise in the captured signal.
#pragma once

#include <cstdint>
#include <vector>

namespace KovraRTC {

class NoiseSuppression {
 public:
  enum Level { kLow = 0, kModerate = 1, kHigh = 2, kVeryHigh = 3 };

  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // -6 (level kept) outside 0..3.
  virtual int set_level(Level level) = 0;
  virtual Level level() const = 0;
  // Not published by this suppressor: always -4.0.
  virtual float speech_probability() const = 0;
  // Noise magnitude per bin of the last processed frame, averaged over
  // channels (noise_freq_num() values).
  virtual std::vector<float> noise_estimate() = 0;
  virtual int noise_freq_num() const = 0;
  // Smoothed signal-to-noise measure on a 0..255 log scale.
  virtual uint8_t signal2noise_ratio() const = 0;
  // Background-noise level for the payload header; the receiver inverts it
  // as exp((value - 1) / 93.8).
  virtual uint8_t background_noise() const = 0;

 protected:
  virtual ~NoiseSuppression() {}
};

}  // namespace KovraRTC
