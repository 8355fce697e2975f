// Automatic gain control of the captured signal.
#pragma once

namespace KovraRTC {

enum AgcModes {
  kAgcAdaptiveAnalog = 1,
  kAgcAdaptiveDigital = 2,
  kAgcFixedDigital = 3,
};

class GainControl {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // The level the voice engine applied to the microphone (no lock: the
  // voice engine's thread).
  virtual int set_stream_analog_level(int level) = 0;
  // After processing in adaptive analog mode: the recommended level.
  virtual int stream_analog_level() = 0;
  virtual int set_mode(AgcModes mode) = 0;
  virtual AgcModes mode() const = 0;
  virtual int set_target_level_dbfs(int level) = 0;
  virtual int target_level_dbfs() const = 0;
  virtual int set_compression_gain_db(int gain) = 0;
  virtual int compression_gain_db() const = 0;
  virtual int enable_limiter(bool enable) = 0;
  virtual bool is_limiter_enabled() const = 0;
  virtual int set_analog_level_limits(int minimum, int maximum) = 0;
  virtual int analog_level_minimum() const = 0;
  virtual int analog_level_maximum() const = 0;
  virtual bool stream_is_saturated() const = 0;

 protected:
  virtual ~GainControl() {}
};

}  // namespace KovraRTC
