#include "engine/rtc/core/log_file_budget.h"

#include <unistd.h>

#include <algorithm>

#include "engine/commons/log.h"

namespace kovra {
namespace rtc {

LogFileBudget& LogFileBudget::instance() {
  static LogFileBudget budget(kMaxFiles);
  return budget;
}

LogFileBudget::LogFileBudget(size_t maxFiles) : maxFiles_(maxFiles) {}

void LogFileBudget::onUse(const std::string& path, bool existed) {
  std::vector<std::string> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto known = std::find(made_.begin(), made_.end(), path);
    if (known != made_.end()) {
      // In use again: the newest, so it is not the one removed next.
      made_.erase(known);
      made_.push_back(path);
      return;
    }
    if (existed) return;
    made_.push_back(path);
    while (made_.size() > maxFiles_) {
      removed.push_back(made_.front());
      made_.pop_front();
    }
  }
  for (const std::string& old : removed) {
    if (::unlink(old.c_str()) == 0)
      commons::log(commons::LOG_INFO, "[rp] log file removed, %zu made this run: %.160s",
                   maxFiles_, old.c_str());
  }
}

std::vector<std::string> LogFileBudget::made() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<std::string>(made_.begin(), made_.end());
}

void LogFileBudget::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  made_.clear();
}

bool LogFileBudget::isLogName(const std::string& path) {
  const std::string suffix = kSuffix;
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace rtc
}  // namespace kovra
