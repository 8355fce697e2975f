// Delay figures of a cross-thread queue: how long items wait between their
// push and the moment the consumer takes them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "engine/commons/clock.h"

namespace kovra {
namespace commons {

struct perf_counter_data {
  uint32_t queue_length = 0;  // items queued now
  uint32_t samples = 0;       // items dequeued since the last reset
  uint32_t mean_delay = 0;    // ms; 0 without samples
  uint32_t max_delay = 0;     // ms
};

// Keeps the enqueue time of every queued item in the same order as the items
// of its owner. The owner's lock guards both; the on_* operations expect the
// caller to hold it already.
template <typename Container, typename Lock>
class queue_perf_profiler {
 public:
  explicit queue_perf_profiler(Lock* owner_lock) : lock_(owner_lock) {}

  // Caller holds the owner's lock.
  void on_push_back(uint64_t enqueue_ms) { times_.push_back(enqueue_ms); }
  void on_push_front(uint64_t enqueue_ms) { times_.push_front(enqueue_ms); }
  // An item was dropped unhandled: forget its time without a sample.
  void on_drop_front() {
    if (!times_.empty()) times_.pop_front();
  }
  // The front item was taken by the consumer: record its delay.
  void on_dequeue() {
    if (times_.empty()) return;
    uint64_t now = steady_ms();
    // A delay is at most what 32 bits hold; the total over a long window is
    // kept in 64 bits so that it cannot overflow.
    const uint64_t waited = now > times_.front() ? now - times_.front() : 0;
    const int64_t sample = static_cast<int64_t>(std::min<uint64_t>(waited, UINT32_MAX));
    times_.pop_front();
    total_delay_ += sample;
    ++samples_;
    if (sample > max_delay_) max_delay_ = sample;
    last_dequeue_ms_ = now;
  }
  // Forgets every time and every figure.
  void reset() {
    times_.clear();
    total_delay_ = 0;
    samples_ = 0;
    max_delay_ = 0;
  }

  // Takes the owner's lock.
  void get_counters(perf_counter_data& out) const {
    std::lock_guard<Lock> guard(*lock_);
    out.queue_length = static_cast<uint32_t>(times_.size());
    out.samples = static_cast<uint32_t>(std::min<int64_t>(samples_, UINT32_MAX));
    out.mean_delay = samples_ > 0 ? static_cast<uint32_t>(total_delay_ / samples_) : 0;
    out.max_delay = static_cast<uint32_t>(max_delay_);
  }
  // Starts a new measuring window (total, samples and maximum to 0); the
  // queued times stay. Takes the owner's lock.
  void reset_window() {
    std::lock_guard<Lock> guard(*lock_);
    total_delay_ = 0;
    samples_ = 0;
    max_delay_ = 0;
  }
  uint64_t last_dequeue_ms() const {
    std::lock_guard<Lock> guard(*lock_);
    return last_dequeue_ms_;
  }

 private:
  Lock* lock_;
  Container times_;
  int64_t total_delay_ = 0;
  int64_t samples_ = 0;
  int64_t max_delay_ = 0;
  uint64_t last_dequeue_ms_ = 0;
};

}  // namespace commons
}  // namespace kovra
