// Events for single-threaded tests on a simulated clock: a wait on an event
// that is not set moves the clock on by the whole wait and times out, so
// code that waits or sleeps runs through its time-outs at once.
#pragma once

#include <mutex>
#include <vector>

#include "media/base/system/clock.h"
#include "media/base/system/event_wrapper.h"

namespace KovraRTC {

class ClockAdvancingEvent : public EventWrapper {
 public:
  explicit ClockAdvancingEvent(SimulatedClock* clock, int* waits) : clock_(clock), waits_(waits) {}

  bool Set() override {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    return true;
  }
  bool Reset() override {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
    return true;
  }
  EventTypeWrapper Wait(unsigned long max_time) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (waits_ != nullptr) ++*waits_;
    if (set_) {
      set_ = false;
      return kEventSignaled;
    }
    if (max_time != KOVRA_EVENT_INFINITE) clock_->AdvanceTimeMilliseconds(static_cast<int64_t>(max_time));
    return kEventTimeout;
  }
  bool StartTimer(bool, unsigned long) override { return false; }
  bool StopTimer() override { return true; }

 private:
  std::mutex mutex_;
  SimulatedClock* clock_;
  int* waits_;
  bool set_ = false;
};

class ClockAdvancingEventFactory : public EventFactory {
 public:
  explicit ClockAdvancingEventFactory(SimulatedClock* clock) : clock_(clock) {}
  EventWrapper* CreateEvent() override { return new ClockAdvancingEvent(clock_, &waits_); }
  // How many waits the events of this factory have seen.
  int waits() const { return waits_; }

 private:
  SimulatedClock* clock_;
  int waits_ = 0;
};

}  // namespace KovraRTC
