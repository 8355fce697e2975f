// The once-then-counted rule for a line that a remote party (a peer's
// packets, a server, a stream) can make us write once per packet: the first
// occurrence is written; later ones are counted and reported in one summary,
// "<name>: N more times in M ms", at most once an interval, so a flood
// neither fills a log nor rolls its history away. The clock is the caller's
// (the trace's tick clock, the engine core's steady clock), and so is the
// locking: one object per line, driven by its writer.
#pragma once

#include <cstdint>

namespace KovraRTC {

class RepeatWindow {
 public:
  static constexpr int64_t kSummaryIntervalMs = 1000;

  enum class Verdict {
    kWrite,      // write the line itself now
    kCount,      // counted, nothing to write
    kSummarise,  // counted, and the interval is over: write the summary
  };

  // One occurrence at now_ms.
  Verdict Occur(int64_t now_ms);
  // What is counted and not yet reported (0: write nothing) and the span
  // since the last line in *span_ms; the next interval starts at now_ms.
  uint64_t TakeUnreported(int64_t now_ms, int64_t* span_ms);

  // Occurrences since construction, written or not.
  uint64_t total() const { return total_; }

 private:
  uint64_t total_ = 0;
  uint64_t unreported_ = 0;
  bool written_ = false;
  int64_t since_ms_ = 0;  // when the last line (itself or a summary) went out
};

}  // namespace KovraRTC
