/*
 * Puts a lock, a clock and trace output around RepeatWindow, which decides whether an occurrence
 * is written, counted or summarised.
 */
#include "media/base/system/trace/repeated_trace.h"

#include <utility>

#include "media/base/system/tick_util.h"

namespace KovraRTC {

RepeatedTrace::RepeatedTrace(TraceLevel level, TraceModule module, int32_t id, std::string name)
    : level_(level), module_(module), id_(id), name_(std::move(name)) {}

RepeatedTrace::~RepeatedTrace() { Flush(); }

// A first occurrence at 0 ms returns true; 40 more by 900 ms are counted, and one at 1200 ms
// writes "41 more times in 1200 ms" and returns false.
bool RepeatedTrace::Occur() {
  std::lock_guard<std::mutex> lock(lock_);
  const int64_t now = TickTime::MillisecondTimestamp();
  switch (window_.Occur(now)) {
    case RepeatWindow::Verdict::kWrite:
      return true;
    case RepeatWindow::Verdict::kSummarise:
      FlushLocked(now);
      return false;
    case RepeatWindow::Verdict::kCount:
      break;
  }
  return false;
}

void RepeatedTrace::Flush() {
  std::lock_guard<std::mutex> lock(lock_);
  FlushLocked(TickTime::MillisecondTimestamp());
}

uint64_t RepeatedTrace::Total() const {
  std::lock_guard<std::mutex> lock(lock_);
  return window_.total();
}

// The caller must hold lock_; it is not recursive, so Occur calls this rather than Flush.
void RepeatedTrace::FlushLocked(int64_t now_ms) {
  int64_t span_ms = 0;
  const uint64_t unreported = window_.TakeUnreported(now_ms, &span_ms);
  if (unreported == 0) return;
  Trace::Add(level_, module_, id_, "%s: %llu more times in %lld ms", name_.c_str(),
             static_cast<unsigned long long>(unreported), static_cast<long long>(span_ms));
}

}  // namespace KovraRTC
