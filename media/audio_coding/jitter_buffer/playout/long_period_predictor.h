// Learns delay spikes that recur with a long period (12 to 35 s) and raises
// the minimum target delay from 4 s before the next expected spike for 5 s.
// Time comes from the clock it is given, so tests can drive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

namespace KovraRTC {

class Clock;

class LongPeriodPredictor {
 public:
  // clock: not owned; null means the process's real-time clock.
  explicit LongPeriodPredictor(Clock* clock = nullptr);
  LongPeriodPredictor(const LongPeriodPredictor&) = delete;
  LongPeriodPredictor& operator=(const LongPeriodPredictor&) = delete;

  // -1 for a length <= 0, else 0.
  int SetPacketAudioLength(int length_ms);
  // inter_arrival_time and target_level in packets; returns 0.
  int Update(int inter_arrival_time, int target_level);
  // The minimum target in packets that the current prediction asks for.
  int GetMinimumDelay();

  int packet_len_ms() const { return packet_len_ms_; }
  size_t num_spike_groups() const { return spike_groups_.size(); }
  size_t num_periods() const { return periods_.size(); }
  size_t num_predictions() const { return predictions_.size(); }

  struct SpikeGroup {
    int64_t time_ms;
    int height_ms;
  };
  struct Period {
    int period_ms;
    int height_ms;
    int count;
    int64_t last_time_ms;
  };
  struct Prediction {
    int64_t start_ms;
    int height_ms;
  };
  const std::vector<Period>& periods() const { return periods_; }
  const std::list<Prediction>& predictions() const { return predictions_; }

 private:
  static constexpr int kSpikeMinHeightMs = 100;
  static constexpr int kGroupGapMs = 1500;
  static constexpr size_t kMaxSpikeGroups = 3;
  static constexpr int kMinPeriodMs = 12001;
  static constexpr int kMaxPeriodMs = 34999;
  static constexpr int kMaxMatchDistanceMs = 10000;
  static constexpr float kMaxRelativeDistance = 0.15f;
  static constexpr int kExpiryMs = 99999;
  static constexpr int kPeriodMatchMs = 2499;
  static constexpr int kLeadTimeMs = 4000;
  static constexpr int kWindowMs = 5000;
  static constexpr int kMaxHeightMs = 700;
  static constexpr size_t kMaxPredictions = 10;

  int64_t NowMs();
  void CloseGroup(int64_t now_ms);
  void UpdatePeriods(int64_t now_ms);

  Clock* clock_;
  int packet_len_ms_ = 0;
  int64_t group_last_ms_ = -1;  // -1: no group open
  int64_t group_first_ms_ = 0;
  int group_height_ms_ = 0;
  std::list<SpikeGroup> spike_groups_;  // newest first
  std::vector<Period> periods_;
  std::list<Prediction> predictions_;  // oldest first
};

}  // namespace KovraRTC
