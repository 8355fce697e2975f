#include "engine/commons/queue_perf_profiler.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "engine/commons/clock.h"

namespace kovra {
namespace commons {
namespace {

using profiler = queue_perf_profiler<std::deque<uint64_t>, std::mutex>;

// Found by fuzzing the media edge link with the clock driven far ahead: two
// items that waited about 1.5e9 ms each made the 32-bit total overflow.
TEST(queue_perf_profiler, long_waits_add_up_without_overflow) {
  std::mutex lock;
  profiler p(&lock);
  const uint64_t waited = 1500000000;  // two of them pass 2^31
  // The engine's clock only moves forward; move it far enough that both
  // items can have waited that long.
  advance_steady_clock_for_testing(waited);
  const uint64_t now = steady_ms();
  {
    std::lock_guard<std::mutex> guard(lock);
    p.on_push_back(now - waited);
    p.on_push_back(now - waited);
    p.on_dequeue();
    p.on_dequeue();
  }
  perf_counter_data counters;
  p.get_counters(counters);
  EXPECT_EQ(counters.samples, 2u);
  EXPECT_GE(counters.mean_delay, waited);
  EXPECT_LT(counters.mean_delay, waited + 60000);
  EXPECT_GE(counters.max_delay, waited);
}

// An enqueue time ahead of the clock counts as no wait rather than as a
// wrapped-around huge one.
TEST(queue_perf_profiler, enqueue_time_ahead_of_the_clock_counts_as_no_wait) {
  std::mutex lock;
  profiler p(&lock);
  {
    std::lock_guard<std::mutex> guard(lock);
    p.on_push_back(steady_ms() + 100000);
    p.on_dequeue();
  }
  perf_counter_data counters;
  p.get_counters(counters);
  EXPECT_EQ(counters.samples, 1u);
  EXPECT_EQ(counters.mean_delay, 0u);
  EXPECT_EQ(counters.max_delay, 0u);
}

}  // namespace
}  // namespace commons
}  // namespace kovra
