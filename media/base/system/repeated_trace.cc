/*
 * Thins out the trace lines of an event that keeps recurring. Occur returns true for an occurrence
 * to be traced by itself; the others are counted and reported as one summary, by a later Occur, by
 * Flush or by the destructor.
 */
#include "media/base/system/repeated_trace.h"

#include <utility>

#include "media/base/system/tick_util.h"

namespace KovraRTC {

RepeatedTrace::RepeatedTrace(TraceLevel level, TraceModule module, int32_t id, std::string name)
    : level_(level), module_(module), id_(id), name_(std::move(name)) {}

RepeatedTrace::~RepeatedTrace() { Flush(); }

bool RepeatedTrace::Occur() {
  std::lock_guard<std::mutex> lock(lock_);
  ++total_;
  const int64_t now = TickTime::MillisecondTimestamp();
  if (written_ && now - since_ms_ < kSummaryIntervalMs) {
    ++unreported_;
    return false;
  }
  if (written_ && unreported_ > 0) {
    // The flood goes on: one summary for the interval, this one counted in it.
    ++unreported_;
    FlushLocked(now);
    return false;
  }
  // Reached by the first event, or by one after an interval that held nothing back.
  written_ = true;
  since_ms_ = now;
  return true;
}

void RepeatedTrace::Flush() {
  std::lock_guard<std::mutex> lock(lock_);
  FlushLocked(TickTime::MillisecondTimestamp());
}

uint64_t RepeatedTrace::Total() const {
  std::lock_guard<std::mutex> lock(lock_);
  return total_;
}

// The caller holds lock_. With nothing counted, the interval's start stays as it is.
void RepeatedTrace::FlushLocked(int64_t now_ms) {
  if (unreported_ == 0) return;
  Trace::Add(level_, module_, id_, "%s: %llu more times in %lld ms", name_.c_str(),
             static_cast<unsigned long long>(unreported_), static_cast<long long>(now_ms - since_ms_));
  unreported_ = 0;
  since_ms_ = now_ms;
}

}  // namespace KovraRTC
