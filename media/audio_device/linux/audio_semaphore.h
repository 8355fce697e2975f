// Counting semaphore between the real-time callbacks and the audio workers:
// a counter and a condition variable, with waits on the monotonic clock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace KovraRTC {

class AudioSemaphore {
 public:
  enum WaitResult { kSignaled = 0, kTimedOut = 1 };

  // Wakes every waiter (the count goes to the number of waiters, at least 1).
  void SignalAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    count_ = waiters_ > 0 ? waiters_ : 1;
    cv_.notify_all();
  }

  WaitResult TimedWait(uint32_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiters_;
    const bool got = cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return count_ > 0; });
    --waiters_;
    if (!got) return kTimedOut;
    --count_;
    return kSignaled;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint32_t count_ = 0;
  uint32_t waiters_ = 0;
};

}  // namespace KovraRTC
