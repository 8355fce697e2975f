// The echo canceller component: one canceller handle per pair of capture
// and render channels, configured from the settings below.
#pragma once

#include "media/audio_processing/aec/echo_cancellation_impl_wrapper.h"

namespace KovraRTC {

class EchoCancellationImpl : public EchoCancellationImplWrapper {
 public:
  explicit EchoCancellationImpl(const AudioProcessingImpl* apm);
  ~EchoCancellationImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int enable_drift_compensation(bool enable) override;
  bool is_drift_compensation_enabled() const override;
  int set_device_sample_rate_hz(int rate) override;
  int device_sample_rate_hz() const override;
  int set_stream_drift_samples(int drift) override;
  int stream_drift_samples() const override;
  int enable_nlp(bool enable) override;
  bool is_nlp_enabled() const override;
  int set_suppression_level(SuppressionLevel level) override;
  SuppressionLevel suppression_level() const override;
  bool stream_has_echo() const override;
  bool has_farend_signal() const override;
  bool nearend_signal_on() const override;
  int enable_metrics(bool enable) override;
  bool are_metrics_enabled() const override;
  float db_suppressed() const override;
  int GetMetrics(Metrics* metrics) override;
  int enable_delay_logging(bool enable) override;
  bool is_delay_logging_enabled() const override;
  int enable_auto_delay(bool enable) override;
  bool auto_delay_enabled() const override;
  int aec_total_delay() const override;
  int SetAECSpecialConfig(int magic_id, int hardware_flag, int delay_offset) override;
  int GetDelayMetrics(int* median, int* std, float* fraction_poor_delays) override;
  int GetAECReportMetrics(int* erl, int* erle, int* poor, int* quality, int* suppressed,
                          int* suppressed_sum) override;
  ::AecCoreState* aec_core() const override;

  int ProcessRenderAudio(const AudioBuffer* audio) override;
  int ProcessCaptureAudio(AudioBuffer* audio, int debug, float voice_probability) override;

  int Initialize() override;

  // The module's code for a handle's error code: 12001 -4, 12004 -6,
  // 12050 -13, anything else -1.
  static int MapHandleError(int handle_error);

 private:
  void* CreateHandle() const override;
  int InitializeHandle(void* handle) const override;
  int ConfigureHandle(void* handle) const override;
  int DestroyHandle(void* handle) const override;
  int num_handles_required() const override;
  int GetHandleError(void* handle) const override;

  bool drift_compensation_enabled_;
  bool metrics_enabled_;
  bool nlp_enabled_;
  int suppression_level_;
  int device_sample_rate_hz_;
  int stream_drift_samples_;
  bool was_stream_drift_set_;
  int16_t stream_has_echo_;
  int16_t has_farend_signal_;
  int16_t nearend_signal_on_;
  bool delay_logging_enabled_;
  bool auto_delay_enabled_;
  int magic_id_;
  int hardware_flag_;
  int delay_offset_;
};

}  // namespace KovraRTC
