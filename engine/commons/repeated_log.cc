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
  ++total_;
  const uint64_t now = steady_ms();
  if (written_ && now - since_ms_ < kSummaryIntervalMs) {
    ++unreported_;
    return;
  }
  if (written_ && unreported_ > 0) {
    // A flood goes on: one summary for the interval, this one counted in it.
    ++unreported_;
    flush();
    return;
  }
  written_ = true;
  since_ms_ = now;
  va_list args;
  va_start(args, format);
  log_v(filter_, format, args);
  va_end(args);
}

void repeated_log::flush() {
  if (unreported_ == 0) return;
  const uint64_t now = steady_ms();
  log(filter_, "%s: %llu more times in %llu ms", name_.c_str(),
      static_cast<unsigned long long>(unreported_),
      static_cast<unsigned long long>(now - since_ms_));
  unreported_ = 0;
  since_ms_ = now;
}

}  // namespace commons
}  // namespace kovra
