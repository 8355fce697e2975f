// Detects trains of recurring delay peaks for the delay manager. Peak
// tracking is not running yet: it never reports a peak.
#pragma once

namespace KovraRTC {

class DelayPeakDetector {
 public:
  DelayPeakDetector() { Reset(); }
  virtual ~DelayPeakDetector() {}
  DelayPeakDetector(const DelayPeakDetector&) = delete;
  DelayPeakDetector& operator=(const DelayPeakDetector&) = delete;

  virtual void Reset() {
    peak_period_counter_ms_ = -1;
    peak_found_ = false;
  }
  virtual void SetPacketAudioLength(int length_ms) {
    if (length_ms > 0) peak_detection_threshold_ = kPeakHeightMs / length_ms;
  }
  virtual bool peak_found() { return peak_found_; }
  virtual int MaxPeakHeight() const { return -1; }
  virtual int MaxPeakPeriod() const { return -1; }
  virtual bool Update(int inter_arrival_time, int target_level) {
    (void)inter_arrival_time;
    (void)target_level;
    return peak_found_;
  }
  virtual void IncrementCounter(int inc_ms) {
    if (peak_period_counter_ms_ >= 0) peak_period_counter_ms_ += inc_ms;
  }

  int peak_detection_threshold() const { return peak_detection_threshold_; }

 private:
  static constexpr int kPeakHeightMs = 78;
  bool peak_found_ = false;
  int peak_detection_threshold_ = 0;
  int peak_period_counter_ms_ = -1;
};

}  // namespace KovraRTC
