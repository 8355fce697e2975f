/*
 * Checks that severities map to trace levels and obey the level filter, that a streamed LOG
 * statement comes out as a single trace line, and that PrintError formats to standard error. The
 * streaming test needs a live trace, and detaches its stack-allocated recorder before giving that
 * trace back.
 */
#include "media/base/system/trace/logging.h"

#include <string>

#include <gtest/gtest.h>

#include "media/base/system/trace/trace.h"
#include "tests/media/base/system/trace/trace_test_util.h"

namespace KovraRTC {
namespace {

using testing_util::RecordingCallback;
using testing_util::ScopedLevelFilter;

TEST(LogMessageTest, SeverityMapsToTraceLevel) {
  struct Case {
    LoggingSeverity sev;
    TraceLevel level;
  };
  const Case cases[] = {
      {LS_SENSITIVE, kTraceDebugInfo}, {LS_VERBOSE, kTraceDebugInfo}, {LS_TERSE, kTraceTerseInfo},
      {LS_INFO, kTraceInfo},           {LS_WARNING, kTraceWarning},   {LS_ERROR, kTraceError},
      {static_cast<LoggingSeverity>(9), kTraceNone},
  };
  ScopedLevelFilter filter(kTraceInfo | kTraceError);
  for (const Case& c : cases) {
    EXPECT_EQ(c.level, LogMessage::SeverityToLevel(c.sev)) << c.sev;
    // With info and error let through, LS_WARNING maps to kTraceWarning, which shares no bit with
    // the filter, so Loggable must be false.
    EXPECT_EQ((c.level & (kTraceInfo | kTraceError)) != 0, LogMessage::Loggable(c.sev)) << c.sev;
  }
}

TEST(LogMessageTest, StreamBecomesOneTraceLine) {
  ScopedLevelFilter filter(kTraceWarning);
  Trace::CreateTrace();
  RecordingCallback recorder;
  ASSERT_EQ(0, Trace::SetTraceCallback(&recorder));
  int evaluated = 0;
  LOG(LS_WARNING) << "value " << 7 << " %s";
  // Must stay directly below the LOG statement, since __LINE__ - 1 is the number the trace line
  // has to carry.
  const int line = __LINE__ - 1;
  LOG(LS_INFO) << "not loggable " << ++evaluated;
  Trace::Flush();
  EXPECT_EQ(0, evaluated);  // A severity that the filter drops is not even formatted.

  const auto lines = recorder.lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(kTraceWarning, lines[0].level);
  EXPECT_EQ(0u, lines[0].text.find("WARN    "));
  const std::string tail = "(logging_test.cc:" + std::to_string(line) + "): value 7 %s";
  // Guards the subtraction below, which is unsigned and would wrap for a line shorter than the
  // tail.
  ASSERT_GE(lines[0].text.size(), tail.size());
  EXPECT_EQ(tail, lines[0].text.substr(lines[0].text.size() - tail.size()));
  Trace::SetTraceCallback(nullptr);
  Trace::ReturnTrace();
}

TEST(PrintErrorTest, WritesToStandardError) {
  ::testing::internal::CaptureStderr();
  PrintError("code %d: %s\n", 42, "oops");
  EXPECT_EQ("code 42: oops\n", ::testing::internal::GetCapturedStderr());
}

}  // namespace
}  // namespace KovraRTC
