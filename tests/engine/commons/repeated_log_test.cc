// A repeated line: written once, then counted and summarised at most once a
// second on the driven clock; a new burst after a quiet second is written
// again; the count left at destruction is not lost.
#include "engine/commons/repeated_log.h"

#include <gtest/gtest.h>

#include "engine/commons/clock.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace commons {
namespace {

TEST(RepeatedLogTest, AFloodGivesOneLineAndOneSummaryASecond) {
  ScopedFrozenSteadyClock frozen;
  fakes::scoped_log_recorder log;
  {
    repeated_log line(LOG_ERROR, "bad packet");
    // 10 seconds of 1,600 lines a second.
    for (int ms = 0; ms < 10000; ++ms) {
      line.write("bad packet from %d", ms);
      if (ms % 5 == 4) advance_steady_clock_for_testing(5);
    }
    EXPECT_EQ(line.total(), 10000u);
    EXPECT_EQ(log->count("bad packet from 0", LOG_ERROR), 1u);
    EXPECT_EQ(log->count_containing("bad packet from"), 1u);
    const size_t summaries = log->count_containing("bad packet: ");
    EXPECT_GE(summaries, 9u);
    EXPECT_LE(summaries, 10u);
    EXPECT_EQ(log->size(), 1 + summaries);
  }
  // The last interval's count is written when the line goes away, and all
  // the counts add up to every occurrence but the first.
  uint64_t counted = 0;
  for (const auto& l : log->lines()) {
    unsigned long long n = 0;
    if (std::sscanf(l.text.c_str(), "bad packet: %llu more times", &n) == 1) counted += n;
  }
  EXPECT_EQ(counted, 9999u);
}

TEST(RepeatedLogTest, ABurstAfterAQuietSecondIsWrittenAgain) {
  ScopedFrozenSteadyClock frozen;
  fakes::scoped_log_recorder log;
  repeated_log line(LOG_WARN, "short tag");
  line.write("short tag %d", 1);
  advance_steady_clock_for_testing(1500);
  line.write("short tag %d", 2);
  line.write("short tag %d", 3);
  EXPECT_EQ(log->count("short tag 1", LOG_WARN), 1u);
  EXPECT_EQ(log->count("short tag 2", LOG_WARN), 1u);
  EXPECT_EQ(log->count("short tag 3"), 0u);
  line.flush();
  EXPECT_EQ(log->count_containing("short tag: 1 more times"), 1u);
  line.flush();
  EXPECT_EQ(log->size(), 3u);
}

}  // namespace
}  // namespace commons
}  // namespace kovra
