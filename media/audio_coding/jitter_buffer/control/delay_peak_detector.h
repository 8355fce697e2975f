// Detects trains of short, regularly recurring delay peaks so that the delay
// manager can keep its target high enough to ride them out.
#pragma once

#include <cstddef>
#include <list>

namespace KovraRTC {

class DelayPeakDetector {
 public:
  DelayPeakDetector();
  virtual ~DelayPeakDetector() {}
  DelayPeakDetector(const DelayPeakDetector&) = delete;
  DelayPeakDetector& operator=(const DelayPeakDetector&) = delete;

  virtual void Reset();
  // Packet duration in ms; sets the peak threshold to 78 ms in packets.
  virtual void SetPacketAudioLength(int length_ms);
  virtual bool peak_found() { return peak_found_; }
  // Largest height (packets) / period (ms) in the history; -1 when empty.
  virtual int MaxPeakHeight() const;
  virtual int MaxPeakPeriod() const;
  // Records a peak when inter_arrival_time (packets) stands out above
  // target_level (packets); returns whether a peak train is running.
  virtual bool Update(int inter_arrival_time, int target_level);
  // Advances the time since the last peak; the delay manager calls it with
  // the elapsed time.
  virtual void IncrementCounter(int inc_ms);

  int peak_detection_threshold() const { return peak_detection_threshold_; }
  int peak_period_counter_ms() const { return peak_period_counter_ms_; }
  int num_peaks() const { return static_cast<int>(peak_history_.size()); }

 private:
  static constexpr size_t kMaxNumPeaks = 8;
  static constexpr size_t kMinPeaksToTrigger = 2;
  static constexpr int kPeakHeightMs = 78;
  static constexpr int kMaxPeakPeriodMs = 10000;

  struct Peak {
    int period_ms;
    int peak_height_packets;
  };

  bool CheckPeakConditions();

  std::list<Peak> peak_history_;
  bool peak_found_;
  int peak_detection_threshold_;
  int peak_period_counter_ms_;
};

}  // namespace KovraRTC
