/*
 * Asks the window for a verdict on each occurrence and accordingly writes the line, stays silent
 * or writes a summary; the destructor flushes, so occurrences still counted are reported at the
 * end.
 */
#include "engine/commons/repeated_log.h"

#include <cstdarg>
#include <utility>

#include "engine/commons/clock.h"

namespace kovra {
namespace commons {

repeated_log::repeated_log(log_filters filter, std::string name)
    : filter_(filter), name_(std::move(name)) {}

repeated_log::~repeated_log() { flush(); }

void repeated_log::write(const char* format, ...) {
  switch (window_.Occur(static_cast<int64_t>(steady_ms()))) {
    case KovraRTC::RepeatWindow::Verdict::kCount:
      return;
    // The summary stands in for this occurrence, whose own text is not written.
    case KovraRTC::RepeatWindow::Verdict::kSummarise:
      flush();
      return;
    case KovraRTC::RepeatWindow::Verdict::kWrite:
      break;
  }
  va_list args;
  va_start(args, format);
  log_v(filter_, format, args);
  va_end(args);
}

void repeated_log::flush() {
  int64_t span_ms = 0;
  const uint64_t unreported = window_.TakeUnreported(static_cast<int64_t>(steady_ms()), &span_ms);
  if (unreported == 0) return;
  log(filter_, "%s: %llu more times in %llu ms", name_.c_str(), static_cast<unsigned long long>(unreported),
      static_cast<unsigned long long>(span_ms));
}

}  // namespace commons
}  // namespace kovra
