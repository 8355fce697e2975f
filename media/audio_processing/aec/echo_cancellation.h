// Removes far-end echo from the captured signal: the public interface of the
// module's echo canceller.
#pragma once

#include <cstdint>

struct AecCoreState;

namespace KovraRTC {

class EchoCancellation {
 public:
  enum SuppressionLevel { kLowSuppression = 0, kModerateSuppression = 1, kHighSuppression = 2 };

  // One level in dB.
  struct Statistic {
    int instant;
    int average;
    int maximum;
    int minimum;
  };
  struct Metrics {
    Statistic residual_echo_return_loss;  // RERL
    Statistic echo_return_loss;           // ERL
    Statistic echo_return_loss_enhancement;  // ERLE
    Statistic a_nlp;                      // attenuation of the suppressor
  };

  // -6 while the mobile echo control is on.
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  virtual int enable_drift_compensation(bool enable) = 0;
  virtual bool is_drift_compensation_enabled() const = 0;
  // 8000..96000 Hz; re-initialises the handles.
  virtual int set_device_sample_rate_hz(int rate) = 0;
  virtual int device_sample_rate_hz() const = 0;
  // The drift the sound card reports for the next captured frame.
  virtual int set_stream_drift_samples(int drift) = 0;
  virtual int stream_drift_samples() const = 0;
  virtual int enable_nlp(bool enable) = 0;
  virtual bool is_nlp_enabled() const = 0;
  virtual int set_suppression_level(SuppressionLevel level) = 0;
  virtual SuppressionLevel suppression_level() const = 0;
  // States of the last captured frame.
  virtual bool stream_has_echo() const = 0;
  virtual bool has_farend_signal() const = 0;
  virtual bool nearend_signal_on() const = 0;
  virtual int enable_metrics(bool enable) = 0;
  virtual bool are_metrics_enabled() const = 0;
  // Always 0: GetAECReportMetrics reports the suppression sums.
  virtual float db_suppressed() const = 0;
  virtual int GetMetrics(Metrics* metrics) = 0;
  virtual int enable_delay_logging(bool enable) = 0;
  virtual bool is_delay_logging_enabled() const = 0;
  virtual int enable_auto_delay(bool enable) = 0;
  virtual bool auto_delay_enabled() const = 0;
  // The module's delay offset plus the shifts auto delay applied, ms.
  virtual int aec_total_delay() const = 0;
  virtual int SetAECSpecialConfig(int magic_id, int hardware_flag, int delay_offset) = 0;
  virtual int GetDelayMetrics(int* median, int* std, float* fraction_poor_delays) = 0;
  virtual int GetAECReportMetrics(int* erl, int* erle, int* poor, int* quality, int* suppressed,
                                  int* suppressed_sum) = 0;
  // The core of the first handle, null when off.
  virtual ::AecCoreState* aec_core() const = 0;

 protected:
  virtual ~EchoCancellation() {}
};

}  // namespace KovraRTC
