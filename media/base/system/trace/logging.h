// Streamed log messages that end up as trace lines.
#pragma once

#include <sstream>

#include "media/base/system/trace/trace.h"

namespace KovraRTC {

// 0 and 1 map to DBGINFO, 2 to the blank word, 3 INFO, 4 WARN, 5 ERROR.
enum LoggingSeverity : int {
  LS_SENSITIVE = 0,
  LS_VERBOSE = 1,
  LS_TERSE = 2,
  LS_INFO = 3,
  LS_WARNING = 4,
  LS_ERROR = 5
};

// Starts with "(<file name>:<line>): "; its text becomes one trace line when
// it is destroyed.
class LogMessage {
 public:
  LogMessage(const char* file, int line, LoggingSeverity sev);
  ~LogMessage();

  // Whether lines of that severity pass the trace filter.
  static bool Loggable(LoggingSeverity sev);

  std::ostream& stream() { return print_stream_; }

  // The trace level of a severity (0: never written).
  static TraceLevel SeverityToLevel(LoggingSeverity sev);

 private:
  std::ostringstream print_stream_;
  LoggingSeverity severity_;
};

// Lets the LOG macro discard the stream expression's value.
class LogMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

// printf to standard error.
void PrintError(const char* format, ...) KOVRA_TRACE_FORMAT(1, 2);

}  // namespace KovraRTC

#define LOG(sev)                                                     \
  !::KovraRTC::LogMessage::Loggable(::KovraRTC::sev)                 \
      ? (void)0                                                      \
      : ::KovraRTC::LogMessageVoidify() &                            \
            ::KovraRTC::LogMessage(__FILE__, __LINE__, ::KovraRTC::sev).stream()
