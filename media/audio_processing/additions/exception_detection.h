// Detects howling and large echo on the capture path.
#pragma once

namespace KovraRTC {

class ExceptionDetection {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // 8000..96000 Hz; -6 otherwise.
  virtual int set_device_sample_rate_hz(int rate) = 0;
  virtual int device_sample_rate_hz() const = 0;
  virtual int enable_delay_logging(bool enable) = 0;
  virtual bool is_delay_logging_enabled() const = 0;
  virtual int enable_auto_delay(bool enable) = 0;
  virtual bool auto_delay_enabled() const = 0;
  virtual int SetEDSpecialConfig(int magic_id, int routing_mode) = 0;
  // Percent; measured only in routing mode 3.
  virtual int large_echo_probability() const = 0;
  // -12 with delay logging off, else -4: no delay statistics are kept.
  virtual int GetDelayMetrics(int* median, int* deviation, int* quality) = 0;
  virtual int set_howling_control(bool enable) = 0;
  // State x 1024 + suppressed speech frames since the previous call.
  // May be called without the module lock.
  virtual int howling_state() const = 0;
  // True once per new howling frequency.
  virtual bool howling_frequency(float* frequency_hz) = 0;
  // The peer's instant flag from a received payload; no module lock needed.
  virtual int set_farend_howling_state(bool state) = 0;
  // 0 or 1 for the last analysed block; no module lock needed.
  virtual int instant_howling_state() const = 0;
  virtual void* ed_core() const = 0;

 protected:
  virtual ~ExceptionDetection() {}
};

}  // namespace KovraRTC
