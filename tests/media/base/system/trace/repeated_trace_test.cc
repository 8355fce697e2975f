// A repeated line: written once, then counted and summarised at most once a
// second of the driven tick clock; a new burst after a quiet second is
// written again; what is counted at destruction is not lost.
#include "media/base/system/trace/repeated_trace.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/base/system/tick_util.h"
#include "media/base/system/trace/trace.h"
#include "tests/media/base/system/trace/trace_test_util.h"

namespace KovraRTC {
namespace {

using testing_util::RecordingCallback;
using testing_util::ScopedLevelFilter;

class RepeatedTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TickTime::UseFakeClock(50000);
    Trace::CreateTrace();
    ASSERT_EQ(0, Trace::SetTraceCallback(&recorder_));
  }
  void TearDown() override {
    Trace::SetTraceCallback(nullptr);
    Trace::ReturnTrace();
    TickTime::UseRealClock();
  }
  // The counts of the summaries written so far, in order.
  std::vector<unsigned long long> Summaries(const std::string& name) {
    Trace::Flush();
    std::vector<unsigned long long> counts;
    for (const std::string& text : recorder_.TextsWith(name + ": ")) {
      const size_t at = text.find(name + ": ");
      unsigned long long n = 0;
      if (std::sscanf(text.c_str() + at + name.size() + 2, "%llu more times in", &n) == 1) counts.push_back(n);
    }
    return counts;
  }

  ScopedLevelFilter filter_{kTraceAll};
  RecordingCallback recorder_;
};

// Each step: occurrences at a tick spacing, then the lines expected so far.
TEST_F(RepeatedTraceTest, TheRuleStepByStep) {
  struct Step {
    const char* what;
    int occurrences;
    int64_t step_ms;      // clock advance after each occurrence
    int written;          // Occur() calls that returned true, in this step
    std::vector<unsigned long long> summaries;  // all summaries so far
  };
  const Step steps[] = {
      {"the first occurrence is written", 1, 0, 1, {}},
      // t = 0 .. 990 ms: all within the second.
      {"repeats within the second are counted", 199, 5, 0, {}},
      // t = 995 is counted; t = 1000 closes the second with one summary.
      {"one summary once the second is over", 2, 5, 0, {201}},
      // t = 1005 .. 2005: the one at 2000 closes the next second (200 in
      // it); the one at 2005 is left counted.
      {"another driven second, one more summary", 201, 5, 0, {201, 200}},
  };
  RepeatedTrace line(kTraceError, kTraceVoice, 7, "bad thing");
  uint64_t total = 0;
  for (const Step& s : steps) {
    int written = 0;
    for (int i = 0; i < s.occurrences; ++i) {
      written += line.Occur();
      ++total;
      TickTime::AdvanceFakeClock(s.step_ms);
    }
    EXPECT_EQ(s.written, written) << s.what;
    EXPECT_EQ(s.summaries, Summaries("bad thing")) << s.what;
    EXPECT_EQ(total, line.Total()) << s.what;
  }
  // After a quiet second, the next occurrence closes the count left over
  // (counted in it); after another quiet second with nothing counted, the
  // line is written again rather than counted.
  TickTime::AdvanceFakeClock(3000);
  EXPECT_FALSE(line.Occur());
  EXPECT_EQ((std::vector<unsigned long long>{201, 200, 2}), Summaries("bad thing"));
  TickTime::AdvanceFakeClock(3000);
  EXPECT_TRUE(line.Occur());
  EXPECT_FALSE(line.Occur());
  line.Flush();
  EXPECT_EQ((std::vector<unsigned long long>{201, 200, 2, 1}), Summaries("bad thing"));
  line.Flush();  // nothing left: no line
  EXPECT_EQ(4, recorder_.Count("bad thing: ", kTraceError));
}

TEST_F(RepeatedTraceTest, AFloodGivesOneLinePlusOneSummaryASecondAndAllIsCounted) {
  uint64_t written = 0;
  {
    RepeatedTrace line(kTraceWarning, kTraceVideo, -1, "flood");
    // 10 driven seconds of 1,000 occurrences a second.
    for (int ms = 0; ms < 10000; ++ms) {
      written += line.Occur();
      TickTime::AdvanceFakeClock(1);
    }
    EXPECT_EQ(1u, written);
    EXPECT_EQ(10000u, line.Total());
    const size_t summaries = Summaries("flood").size();
    EXPECT_GE(summaries, 9u);
    EXPECT_LE(summaries, 10u);
  }
  // The destructor wrote what was left; the counts add up to every
  // occurrence but the first, at the level and module given.
  unsigned long long counted = 0;
  for (unsigned long long n : Summaries("flood")) counted += n;
  EXPECT_EQ(9999u, counted);
  EXPECT_EQ(static_cast<int>(Summaries("flood").size()), recorder_.Count("flood: ", kTraceWarning));
  EXPECT_NE(std::string::npos, recorder_.TextsWith("flood: ").back().find(" ms"));
}

TEST_F(RepeatedTraceTest, NothingCountedWritesNoSummary) {
  {
    RepeatedTrace line(kTraceError, kTraceVoice, 0, "once");
    EXPECT_TRUE(line.Occur());
    line.Flush();
  }
  EXPECT_EQ(0, recorder_.Count("once: "));
}

}  // namespace
}  // namespace KovraRTC
