// Held by at most one party at a time: a capture in progress or a display
// reconfiguration in progress. Only the holder releases it.
#pragma once

#include <condition_variable>
#include <mutex>

namespace KovraRTC {

class ConfigurationGate {
 public:
  // Open at creation.
  ConfigurationGate() : held_(false) {}

  // True when taken within timeout_ms.
  bool Acquire(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !held_; })) {
      return false;
    }
    held_ = true;
    return true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    cond_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool held_;
};

}  // namespace KovraRTC
