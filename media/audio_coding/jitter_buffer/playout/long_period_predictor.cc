/*
 * Detects delay spikes that return at regular intervals and asks for extra delay shortly before
 * the next one is due. Update merges nearby spikes into groups, CloseGroup stores each finished
 * group, and UpdatePeriods compares it with earlier groups to maintain candidate periods and queue
 * predictions. GetMinimumDelay then reads the queue and discards what has expired. A positive
 * packet length must be set first, because it converts between packets and milliseconds; until
 * then both Update and GetMinimumDelay return 0.
 */
#include "media/audio_coding/jitter_buffer/playout/long_period_predictor.h"

#include <algorithm>
#include <cstdlib>

#include "media/base/system/clock.h"

namespace KovraRTC {

LongPeriodPredictor::LongPeriodPredictor(Clock* clock)
    : clock_(clock != nullptr ? clock : Clock::GetRealTimeClock()) {}

int64_t LongPeriodPredictor::NowMs() { return clock_->TimeInMilliseconds(); }

// A rejected length leaves the previous one in force, so the divisor in GetMinimumDelay stays
// positive.
int LongPeriodPredictor::SetPacketAudioLength(int length_ms) {
  if (length_ms <= 0) return -1;
  packet_len_ms_ = length_ms;
  return 0;
}

int LongPeriodPredictor::Update(int inter_arrival_time, int target_level) {
  if (packet_len_ms_ <= 0) return 0;
  const int64_t now = NowMs();
  // A spike needs at least twice the target level and also a minimum excess in milliseconds. With
  // 20 ms packets and a target of 4, an arrival time of 8 passes the first test and has an excess
  // of 80 ms for the second.
  const bool spike = !(2.0f * static_cast<float>(target_level) >
                       static_cast<float>(inter_arrival_time)) &&
                     (inter_arrival_time - target_level) * packet_len_ms_ >= kSpikeMinHeightMs;
  if (!spike) {
    // A quiet update also closes a group once the gap has passed, so its periods are evaluated
    // without waiting for another spike. The value -1 marks that no group is open.
    if (group_last_ms_ >= 0 && now - group_last_ms_ >= kGroupGapMs) {
      CloseGroup(now);
      group_last_ms_ = -1;
    }
    return 0;
  }
  const int height = inter_arrival_time * packet_len_ms_;
  if (group_last_ms_ >= 0 && now - group_last_ms_ < kGroupGapMs) {
    group_last_ms_ = now;
    group_height_ms_ = std::max(group_height_ms_, height);
    return 0;
  }
  if (group_last_ms_ >= 0) CloseGroup(now);
  group_first_ms_ = now;
  group_last_ms_ = now;
  group_height_ms_ = height;
  return 0;
}

// The group is dated at the midpoint between its first and last spike, and its height is the
// largest one seen.
void LongPeriodPredictor::CloseGroup(int64_t now_ms) {
  spike_groups_.push_front(
      SpikeGroup{(group_first_ms_ + group_last_ms_) / 2, group_height_ms_});
  UpdatePeriods(now_ms);
}

// With groups at 1000, 2000 and 3000 ms, and 1000 ms an allowed period, the second group stores
// that period with count 1. The third confirms it with count 2, which permits a prediction for
// 4000 ms less the lead time.
void LongPeriodPredictor::UpdatePeriods(int64_t now_ms) {
  if (spike_groups_.size() < 2) return;
  while (spike_groups_.size() > kMaxSpikeGroups) spike_groups_.pop_back();
  const SpikeGroup newest = spike_groups_.front();
  std::vector<int> matched;
  for (auto it = std::next(spike_groups_.begin()); it != spike_groups_.end(); ++it) {
    const int period = static_cast<int32_t>(static_cast<uint32_t>(newest.time_ms) -
                                            static_cast<uint32_t>(it->time_ms));
    if (period < kMinPeriodMs || period > kMaxPeriodMs) continue;
    if (periods_.empty()) {
      periods_.push_back(Period{period, (it->height_ms + newest.height_ms) / 2, 1, newest.time_ms});
      continue;
    }
    int best = -1;
    int best_distance = kMaxMatchDistanceMs;
    for (size_t i = 0; i < periods_.size(); ++i) {
      const int distance = std::abs(periods_[i].period_ms - period);
      if (distance < best_distance) {
        best_distance = distance;
        best = static_cast<int>(i);
      }
    }
    if (best >= 0 && static_cast<float>(best_distance) /
                             static_cast<float>(periods_[best].period_ms) <
                         kMaxRelativeDistance) {
      Period& p = periods_[best];
      // Smoothing limits the effect of jitter: a stored period of 1000 ms matched by 1010 ms
      // becomes 1003.
      p.period_ms = static_cast<int>(period * 0.3 + p.period_ms * 0.7);
      p.height_ms = static_cast<int>(newest.height_ms * 0.3 + p.height_ms * 0.7);
      p.count += 1;
      p.last_time_ms = newest.time_ms;
      matched.push_back(p.period_ms);
    } else {
      periods_.push_back(Period{period, newest.height_ms, 1, newest.time_ms});
    }
  }
  // Periods go once they are too old or three of their own lengths have passed without a match,
  // for example 3000 ms for a period of 1000 ms.
  periods_.erase(std::remove_if(periods_.begin(), periods_.end(),
                                [now_ms](const Period& p) {
                                  const int32_t age = static_cast<int32_t>(
                                      static_cast<uint32_t>(now_ms) -
                                      static_cast<uint32_t>(p.last_time_ms));
                                  return age > kExpiryMs ||
                                         now_ms - p.last_time_ms >= 3LL * p.period_ms;
                                }),
                 periods_.end());
  // Without a match the newest group has confirmed nothing, so no prediction is made.
  if (matched.empty() || periods_.empty()) return;
  size_t best = 0;
  for (size_t i = 1; i < periods_.size(); ++i) {
    if (periods_[i].count > periods_[best].count ||
        (periods_[i].count == periods_[best].count &&
         periods_[i].last_time_ms > periods_[best].last_time_ms)) {
      best = i;
    }
  }
  const Period& b = periods_[best];
  if (b.count < 2) return;
  // Predicts only if the newest group supports the strongest period, and at most once per group.
  // The capped height gets a margin of a quarter: 200 ms becomes 250.
  for (int period : matched) {
    if (std::abs(period - b.period_ms) <= kPeriodMatchMs) {
      predictions_.push_back(Prediction{b.last_time_ms + b.period_ms - kLeadTimeMs,
                                        std::min(b.height_ms, kMaxHeightMs) * 5 / 4});
      break;
    }
  }
}

// Among predictions whose window is open, the highest wins. The result is in whole packets,
// rounded down: 250 ms with 20 ms packets gives 12.
int LongPeriodPredictor::GetMinimumDelay() {
  if (predictions_.empty() || packet_len_ms_ <= 0) return 0;
  const int64_t now = NowMs();
  int height = 0;
  for (auto it = predictions_.begin(); it != predictions_.end();) {
    if (now >= it->start_ms + kWindowMs) {
      it = predictions_.erase(it);
      continue;
    }
    if (now >= it->start_ms) height = std::max(height, it->height_ms);
    ++it;
  }
  while (predictions_.size() > kMaxPredictions) predictions_.pop_front();
  return height / packet_len_ms_;
}

}  // namespace KovraRTC
