// A log line that a remote party (a peer, a server, a stream) can make the
// engine write once per packet. The first occurrence is written; later ones
// are counted and reported in one summary line at most once a second, so a
// flood neither fills the log nor rolls its history away. Time is
// steady_ms, which tests drive. One object per line, used on one thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/commons/log.h"
#include "media/base/system/trace/repeat_window.h"

namespace kovra {
namespace commons {

class repeated_log {
 public:
  static constexpr uint64_t kSummaryIntervalMs = KovraRTC::RepeatWindow::kSummaryIntervalMs;

  // name: what the summary calls the line (no values, no outside text).
  repeated_log(log_filters filter, std::string name);
  // Writes the summary of what was counted and not yet reported.
  ~repeated_log();
  repeated_log(const repeated_log&) = delete;
  repeated_log& operator=(const repeated_log&) = delete;

  // One occurrence: the line itself when none was written in the last
  // interval, else counted (and summarised once the interval is over).
  void write(const char* format, ...) KOVRA_LOG_FORMAT(2, 3);
  // Writes the summary now if anything is counted.
  void flush();

  // Occurrences since construction, written or not.
  uint64_t total() const { return window_.total(); }

 private:
  const log_filters filter_;
  const std::string name_;
  KovraRTC::RepeatWindow window_;
};

}  // namespace commons
}  // namespace kovra
