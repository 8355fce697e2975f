#include "engine/commons/cpu_usage.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace commons {
namespace {

double thread_cpu_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Spends the given CPU time on this thread, however loaded the machine is.
void burn_cpu(double seconds) {
  const double start = thread_cpu_seconds();
  volatile uint64_t sink = 0;
  while (thread_cpu_seconds() - start < seconds) {
    for (int i = 0; i < 10000; ++i) sink = sink + static_cast<uint64_t>(i);
  }
}

TEST(CpuUsageTest, ProcessorCounts) {
  cpu_usage cpu;
  EXPECT_EQ(sysconf(_SC_NPROCESSORS_CONF), cpu.get_cores());
  EXPECT_GE(cpu.get_online_cores(), 1);
  EXPECT_LE(cpu.get_online_cores(), cpu.get_cores());
}

TEST(CpuUsageTest, UsageIsInRangeAndSeesOurWork) {
  fakes::scoped_log_recorder rec(LOG_INFO | LOG_WARN | LOG_ERROR | LOG_DEBUG);
  cpu_usage cpu;
  uint32_t system = 99999, process = 99999;
  ASSERT_TRUE(cpu.get_usage(system, process));
  EXPECT_LE(system, 10000u);
  EXPECT_LE(process, 10000u);
  // One debug line per online processor.
  EXPECT_GE(rec->count_containing("Core: ", LOG_DEBUG), 1u);
  EXPECT_EQ(0u, rec->count_containing("get system cpu usage Error!"));

  // 0.3 s of CPU time is 30 ticks at the usual 100 Hz: both figures move.
  burn_cpu(0.3);
  system = process = 99999;
  ASSERT_TRUE(cpu.get_usage(system, process));
  EXPECT_GT(process, 0u);
  EXPECT_LE(process, 10000u);
  EXPECT_GT(system, 0u);
  EXPECT_LE(system, 10000u);
}

TEST(CpuUsageTest, InstancesShareOneSampleSafely) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      cpu_usage cpu;
      for (int i = 0; i < 50; ++i) {
        uint32_t system = 0, process = 0;
        if (!cpu.get_usage(system, process) || system > 10000 || process > 10000) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
}

}  // namespace
}  // namespace commons
}  // namespace kovra
