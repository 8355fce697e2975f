/*
 * Keeps a list of the log names made in this run, oldest first, and deletes the oldest files once
 * the list passes its limits in files or bytes. Names enter through onUse, which trims the list
 * under the mutex and unlinks files after releasing it. The list holds only the logs; the
 * roll-over name of each is worked out from the log's name whenever it is needed.
 */
#include "engine/rtc/core/log_file_budget.h"

#include <unistd.h>

#include <algorithm>

#include "engine/commons/log.h"
#include "media/base/system/platform/file_calls.h"

namespace kovra {
namespace rtc {

namespace {

std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A missing path or one that isn't a regular file counts as 0, so an older generation not yet
// written adds nothing.
uint64_t sizeOf(const std::string& path) {
  KovraRTC::PathStatus st;
  return KovraRTC::SystemPathStatus(path.c_str(), false, &st) == 0 &&
                 st.kind == KovraRTC::PathKind::kRegular
             ? st.size
             : 0;
}

}  // namespace

LogFileBudget& LogFileBudget::instance() {
  static LogFileBudget budget(kMaxFiles, kMaxBytes);
  return budget;
}

LogFileBudget::LogFileBudget(size_t maxFiles, uint64_t maxBytes)
    : maxFiles_(maxFiles), maxBytes_(maxBytes) {}

// The caller must hold mutex_; locking it here again would deadlock. Sizes are read from disk on
// each call because logs grow after they are listed.
uint64_t LogFileBudget::bytesLocked() const {
  uint64_t bytes = 0;
  for (const std::string& path : made_) bytes += sizeOf(path) + sizeOf(olderGeneration(path));
  return bytes;
}

void LogFileBudget::onUse(const std::string& path) {
  std::vector<std::string> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto known = std::find(made_.begin(), made_.end(), path);
    // In use again, or new: the newest, so it is not the one removed next.
    if (known != made_.end()) made_.erase(known);
    made_.push_back(path);
    // Each log stands for two files: with a limit of 8, four logs fit (2 * 4 = 8) and a fifth (10)
    // drops the oldest. The newest always stays, even if it alone is over the byte limit.
    while (made_.size() > 1 && (2 * made_.size() > maxFiles_ || bytesLocked() > maxBytes_)) {
      removed.push_back(made_.front());
      made_.pop_front();
    }
  }
  for (const std::string& old : removed) {
    for (const std::string& file : {old, olderGeneration(old)}) {
      if (::unlink(file.c_str()) == 0)
        commons::log(commons::LOG_INFO,
                     "[rp] log file removed, %zu files or %llu bytes made this run: %.160s",
                     maxFiles_, static_cast<unsigned long long>(maxBytes_), file.c_str());
    }
  }
}

// Compares whole strings, so path must be spelled as it was given to onUse.
bool LogFileBudget::isMade(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& log : made_)
    if (log == path || olderGeneration(log) == path) return true;
  return false;
}

std::vector<std::string> LogFileBudget::made() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> files;
  for (const std::string& log : made_) {
    files.push_back(log);
    files.push_back(olderGeneration(log));
  }
  return files;
}

// Forgets the names only; the files stay on disk and are no longer counted.
void LogFileBudget::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  made_.clear();
}

bool LogFileBudget::isLogName(const std::string& path) {
  const std::string suffix = kSuffix;
  const std::string name = baseName(path);
  // The size test comes first so the subtraction can't wrap; it also refuses a bare ".log".
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string LogFileBudget::olderGeneration(const std::string& path) {
  // The trace's roll-over name: "_1" before the extension.
  const size_t suffix = sizeof(kSuffix) - 1;
  if (!isLogName(path)) return path + "_1";
  // "logs/call.log" becomes "logs/call" and then "logs/call_1.log".
  return path.substr(0, path.size() - suffix) + "_1" + kSuffix;
}

// Looks at the last path part only, so the folder has to be checked by the caller.
bool LogFileBudget::isOwnLogName(const std::string& path) {
  const std::string name = baseName(path);
  for (const char* own : {"kovrasdk", "Kovrant"}) {
    const std::string stem = own;
    if (name == stem + kSuffix || name == stem + "_1" + kSuffix) return true;
  }
  return false;
}

}  // namespace rtc
}  // namespace kovra
