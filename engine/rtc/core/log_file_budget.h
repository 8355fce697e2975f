// How many distinct log files one run of the program may create through
// "rtc.log_file". The value comes from whoever reaches the parameters API (a
// web page included); without a bound, changing it again and again would
// fill the log directory with files. Past the bound the oldest file made
// this way is removed; files that existed before are never counted or
// removed.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kovra {
namespace rtc {

class LogFileBudget {
 public:
  static constexpr size_t kMaxFiles = 8;
  static constexpr const char kSuffix[] = ".log";

  // The program's budget (kMaxFiles).
  static LogFileBudget& instance();
  explicit LogFileBudget(size_t maxFiles);

  // The log is about to move to path (resolved); existed tells whether the
  // file was there before. A file made this way counts once and becomes
  // the newest; past the bound the oldest are removed.
  void onUse(const std::string& path, bool existed);
  // Files made and still counted, oldest first.
  std::vector<std::string> made() const;
  void clear();

  // Whether the last part of path is a name ending in ".log" (not only
  // ".log").
  static bool isLogName(const std::string& path);

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> made_;
  const size_t maxFiles_;
};

}  // namespace rtc
}  // namespace kovra
