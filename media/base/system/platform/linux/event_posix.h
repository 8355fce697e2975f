// Auto-reset event over a pthread mutex and condition variable. All waits
// and timer deadlines are on the monotonic clock.
#pragma once

#include <pthread.h>
#include <time.h>

#include <cstdint>
#include <mutex>

#include "media/base/system/event_wrapper.h"

namespace KovraRTC {

class ThreadWrapper;

class EventPosix : public EventWrapper {
 public:
  static EventPosix* Create();
  ~EventPosix() override;

  bool Set() override;
  bool Reset() override;
  EventTypeWrapper Wait(unsigned long max_time) override;

  bool StartTimer(bool periodic, unsigned long time) override;
  bool StopTimer() override;

 private:
  EventPosix();
  int Construct();

  // Waits until set or until the absolute monotonic deadline (none: forever).
  EventTypeWrapper WaitUntil(const timespec* deadline);

  static bool Run(void* obj);
  bool Process();

  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  bool mutex_initialized_ = false;
  bool cond_initialized_ = false;

  bool up_ = false;
  // Counts Set calls; a waiter returns signalled only when it changed (or the
  // event was already up), so a spurious wake-up is never taken for a Set.
  uint64_t set_count_ = 0;

  // Serialises StartTimer and StopTimer; the timer thread never takes it.
  std::mutex timer_control_;
  ThreadWrapper* timer_thread_ = nullptr;
  EventPosix* timer_event_ = nullptr;
  bool periodic_ = false;
  unsigned long time_ = 0;
  bool reference_taken_ = false;
  timespec reference_ = {0, 0};
  unsigned long count_ = 0;
  // Set by StopTimer so that a step starting late ends the timer thread.
  bool timer_stopping_ = false;
};

}  // namespace KovraRTC
