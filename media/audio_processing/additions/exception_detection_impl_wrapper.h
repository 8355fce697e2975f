// The module's exception detection: howling (acoustic feedback) detection
// and attenuation, and the large-echo probability. One instance per pair of
// capture and reverse channel; the accessors use the first.
#pragma once

#include "media/audio_processing/additions/exception_detection.h"
#include "media/audio_processing/processing_component.h"

namespace KovraRTC {

// A forward declaration is enough because this header uses AudioBuffer only through pointers; code
// that calls into the buffer has to include audio_buffer.h itself.
class AudioBuffer;

class ExceptionDetectionImplWrapper : public ExceptionDetection, public ProcessingComponent {
 public:
  explicit ExceptionDetectionImplWrapper(const AudioProcessingImpl* apm);
  ~ExceptionDetectionImplWrapper() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int set_device_sample_rate_hz(int rate) override;
  int device_sample_rate_hz() const override;
  int enable_delay_logging(bool enable) override;
  bool is_delay_logging_enabled() const override;
  int enable_auto_delay(bool enable) override;
  bool auto_delay_enabled() const override;
  int SetEDSpecialConfig(int magic_id, int routing_mode) override;
  int large_echo_probability() const override;
  int GetDelayMetrics(int* median, int* deviation, int* quality) override;
  int set_howling_control(bool enable) override;
  int howling_state() const override;
  bool howling_frequency(float* frequency_hz) override;
  int set_farend_howling_state(bool state) override;
  int instant_howling_state() const override;
  void* ed_core() const override;

  int Initialize() override;
  // Takes a writable buffer, while ProcessRenderAudio takes a const one: only the capture side can
  // be changed in place. Neither method overrides an interface method, so callers need the
  // concrete class.
  int ProcessCaptureAudio(AudioBuffer* audio, int debug, float voice_probability);
  int ProcessRenderAudio(const AudioBuffer* audio);

  // Diagnostics of the first instance (tests, tools).
  float gain() const;
  bool near_field() const;

 private:
  // The handle methods are private overrides, reached through ProcessingComponent. Handles travel
  // as void*, so each of these methods has to cast back to the very type that CreateHandle
  // returned.
  void* CreateHandle() const override;
  int InitializeHandle(void* handle) const override;
  int ConfigureHandle(void* handle) const override;
  int DestroyHandle(void* handle) const override;
  int num_handles_required() const override;
  int GetHandleError(void* handle) const override;

  // Also returns an untyped handle, so the same cast rule holds for its callers.
  void* first() const;

  // These plain values have no initialisers here, so the constructor has to set each of them
  // before a handle is configured.
  int device_sample_rate_hz_;
  bool delay_logging_;
  bool auto_delay_;
  int capture_calls_;
  int special_config_;
};

}  // namespace KovraRTC
