// How many log files one run of the program may create through
// "rtc.log_file", and how much they may hold. The value comes from whoever
// reaches the parameters API (a web page included); without a bound,
// changing it again and again would fill the log directory. Every file
// the engine writes for such a name counts: the log and the older
// generation its roll-over leaves ("<name>_1.log"). Past the bound, in
// files or in bytes, the oldest name made this way is removed with its
// older generation. Files that existed before are never counted or removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kovra {
namespace rtc {

class LogFileBudget {
 public:
  static constexpr size_t kMaxFiles = 8;
  // What the files made this way may hold together.
  static constexpr uint64_t kMaxBytes = 2 * 1024 * 1024;
  static constexpr const char kSuffix[] = ".log";

  // The program's budget (kMaxFiles, kMaxBytes).
  static LogFileBudget& instance();
  LogFileBudget(size_t maxFiles, uint64_t maxBytes);

  // The log is about to move to path (resolved), a file this run made
  // (or is making). It counts, with its older generation, and becomes the
  // newest; past the bounds the oldest are removed.
  void onUse(const std::string& path);
  // Whether path is one of the files counted (a log made this run or its
  // older generation).
  bool isMade(const std::string& path) const;
  // Files counted, oldest first (each log followed by its older generation).
  std::vector<std::string> made() const;
  void clear();

  // Whether the last part of path is a name ending in ".log" (not only
  // ".log").
  static bool isLogName(const std::string& path);
  // "<stem>_1.log" for "<stem>.log": the roll-over's older generation.
  static std::string olderGeneration(const std::string& path);
  // The engine's and the agent's own log names ("kovrasdk.log",
  // "Kovrant.log") and their older generations: theirs in this folder
  // whichever run made them.
  static bool isOwnLogName(const std::string& path);

 private:
  uint64_t bytesLocked() const;

  mutable std::mutex mutex_;
  std::deque<std::string> made_;  // the logs; each brings its older generation
  const size_t maxFiles_;
  const uint64_t maxBytes_;
};

}  // namespace rtc
}  // namespace kovra
