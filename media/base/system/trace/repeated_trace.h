// A trace line that a remote party (a peer's packets, a stream) can make the
// media stack write once per packet. The first occurrence is written; later
// ones are counted and reported in one summary line, "<name>: N more times in
// M ms", at most once a second of the tick clock (which tests drive), so a
// flood neither fills the trace nor rolls its history away. What is still
// counted is written when the object goes away. One object per line and per
// receiver; calls may come from several threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "media/base/system/trace/repeat_window.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

class RepeatedTrace {
 public:
  static constexpr int64_t kSummaryIntervalMs = RepeatWindow::kSummaryIntervalMs;

  // The summary goes out at that level, module and id; name says what was
  // counted (no values from outside).
  RepeatedTrace(TraceLevel level, TraceModule module, int32_t id, std::string name);
  ~RepeatedTrace();
  RepeatedTrace(const RepeatedTrace&) = delete;
  RepeatedTrace& operator=(const RepeatedTrace&) = delete;

  // One occurrence. True: the caller writes the line itself now (none went
  // out in the last interval). False: counted, and the summary written if
  // the interval is over.
  bool Occur();
  // Writes the summary now if anything is counted.
  void Flush();

  // Occurrences since construction, written or not.
  uint64_t Total() const;

 private:
  void FlushLocked(int64_t now_ms);

  const TraceLevel level_;
  const TraceModule module_;
  const int32_t id_;
  const std::string name_;
  mutable std::mutex lock_;
  RepeatWindow window_;
};

}  // namespace KovraRTC
