/*
 * Turns text streamed into a LogMessage into one trace line: the constructor puts the source
 * position first and the destructor hands the whole text to Trace::Add.
 */
#include "media/base/system/trace/logging.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace KovraRTC {

namespace {

const char* FileBaseName(const char* file) {
  const char* base = file;
  for (const char* p = file; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

}  // namespace

TraceLevel LogMessage::SeverityToLevel(LoggingSeverity sev) {
  switch (sev) {
    case LS_SENSITIVE:
    case LS_VERBOSE:
      return kTraceDebugInfo;
    case LS_TERSE:
      return kTraceTerseInfo;
    case LS_INFO:
      return kTraceInfo;
    case LS_WARNING:
      return kTraceWarning;
    case LS_ERROR:
      return kTraceError;
  }
  return kTraceNone;
}

LogMessage::LogMessage(const char* file, int line, LoggingSeverity sev) : severity_(sev) {
  print_stream_ << "(" << FileBaseName(file != nullptr ? file : "") << ":" << line << "): ";
}

LogMessage::~LogMessage() {
  const std::string text = print_stream_.str();
  // The text goes through "%s" because it may itself contain percent signs, which Trace::Add would
  // otherwise read as conversions.
  Trace::Add(SeverityToLevel(severity_), kTraceUndefined, 0, "%s", text.c_str());
}

// With the filter at 0x00FF, LS_INFO (0x0001) passes and LS_VERBOSE (0x1000) does not.
bool LogMessage::Loggable(LoggingSeverity sev) {
  return (SeverityToLevel(sev) & Trace::level_filter_.load()) != 0;
}

void PrintError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

}  // namespace KovraRTC
