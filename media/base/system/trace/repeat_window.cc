#include "media/base/system/trace/repeat_window.h"

namespace KovraRTC {

RepeatWindow::Verdict RepeatWindow::Occur(int64_t now_ms) {
  ++total_;
  if (written_ && now_ms - since_ms_ < kSummaryIntervalMs) {
    ++unreported_;
    return Verdict::kCount;
  }
  if (written_ && unreported_ > 0) {
    // The flood goes on: one summary for the interval, this one counted in it.
    ++unreported_;
    return Verdict::kSummarise;
  }
  written_ = true;
  since_ms_ = now_ms;
  return Verdict::kWrite;
}

uint64_t RepeatWindow::TakeUnreported(int64_t now_ms, int64_t* span_ms) {
  const uint64_t unreported = unreported_;
  if (unreported == 0) return 0;
  *span_ms = now_ms - since_ms_;
  unreported_ = 0;
  since_ms_ = now_ms;
  return unreported;
}

}  // namespace KovraRTC
