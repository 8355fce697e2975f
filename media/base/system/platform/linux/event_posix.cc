#include "media/base/system/platform/linux/event_posix.h"

#include <errno.h>

#include "media/base/system/platform/linux/monotonic_deadline.h"
#include "media/base/system/platform/monotonic_condition.h"
#include "media/base/system/thread_wrapper.h"

namespace KovraRTC {

EventPosix* EventPosix::Create() {
  EventPosix* event = new EventPosix();
  if (event->Construct() != 0) {
    delete event;
    return nullptr;
  }
  return event;
}

EventPosix::EventPosix() = default;

int EventPosix::Construct() {
  pthread_mutexattr_t mutex_attr;
  if (pthread_mutexattr_init(&mutex_attr) != 0) return -1;
  pthread_mutexattr_settype(&mutex_attr, PTHREAD_MUTEX_RECURSIVE);
  const int mutex_result = pthread_mutex_init(&mutex_, &mutex_attr);
  pthread_mutexattr_destroy(&mutex_attr);
  if (mutex_result != 0) return -1;
  mutex_initialized_ = true;

  // Deadlines are taken on the monotonic clock so that a step of the wall
  // clock neither fires waits early nor holds them back.
  if (MonotonicConditionInit(&cond_) != 0) return -1;
  cond_initialized_ = true;
  return 0;
}

EventPosix::~EventPosix() {
  StopTimer();
  if (cond_initialized_) pthread_cond_destroy(&cond_);
  if (mutex_initialized_) pthread_mutex_destroy(&mutex_);
}

bool EventPosix::Set() {
  if (pthread_mutex_lock(&mutex_) != 0) return false;
  up_ = true;
  ++set_count_;
  pthread_cond_broadcast(&cond_);
  pthread_mutex_unlock(&mutex_);
  return true;
}

bool EventPosix::Reset() {
  if (pthread_mutex_lock(&mutex_) != 0) return false;
  up_ = false;
  pthread_mutex_unlock(&mutex_);
  return true;
}

EventTypeWrapper EventPosix::Wait(unsigned long max_time) {
  if (max_time == KOVRA_EVENT_INFINITE) return WaitUntil(nullptr);
  const timespec deadline = MonotonicDeadline(max_time);
  return WaitUntil(&deadline);
}

EventTypeWrapper EventPosix::WaitUntil(const timespec* deadline) {
  if (pthread_mutex_lock(&mutex_) != 0) return kEventError;
  EventTypeWrapper result = kEventSignaled;
  if (!up_) {
    const uint64_t seen = set_count_;
    while (set_count_ == seen) {
      const int rc = deadline == nullptr ? pthread_cond_wait(&cond_, &mutex_)
                                         : MonotonicTimedWait(&cond_, &mutex_, deadline);
      if (rc == 0) continue;  // Woken: signalled only if a Set happened.
      if (set_count_ != seen) break;
      result = rc == ETIMEDOUT ? kEventTimeout : kEventError;
      break;
    }
  }
  up_ = false;  // Auto-reset, whatever the outcome.
  pthread_mutex_unlock(&mutex_);
  return result;
}

bool EventPosix::StartTimer(bool periodic, unsigned long time) {
  std::lock_guard<std::mutex> control(timer_control_);
  if (pthread_mutex_lock(&mutex_) != 0) return false;
  if (timer_thread_ != nullptr) {
    bool result = false;
    if (!periodic_) {
      // Re-arm the one-shot timer from a fresh reference time.
      time_ = time;
      reference_taken_ = false;
      timer_event_->Set();
      result = true;
    }
    pthread_mutex_unlock(&mutex_);
    return result;
  }
  timer_event_ = EventPosix::Create();
  if (timer_event_ != nullptr) {
    timer_thread_ = ThreadWrapper::CreateThread(Run, this, kRealtimePriority,
                                                "KovraRtc_event_timer_thread");
  }
  if (timer_thread_ == nullptr) {
    delete timer_event_;
    timer_event_ = nullptr;
    pthread_mutex_unlock(&mutex_);
    return false;
  }
  periodic_ = periodic;
  time_ = time;
  reference_taken_ = false;
  count_ = 0;
  pthread_mutex_unlock(&mutex_);

  unsigned int id = 0;
  if (timer_thread_->Start(id)) return true;
  delete timer_thread_;
  timer_thread_ = nullptr;
  delete timer_event_;
  timer_event_ = nullptr;
  return false;
}

bool EventPosix::Run(void* obj) { return static_cast<EventPosix*>(obj)->Process(); }

bool EventPosix::Process() {
  pthread_mutex_lock(&mutex_);
  if (timer_stopping_) {
    pthread_mutex_unlock(&mutex_);
    return false;
  }
  if (!reference_taken_) {
    clock_gettime(CLOCK_MONOTONIC, &reference_);
    reference_taken_ = true;
    count_ = 0;
    // A re-arm clears the reference and sets the inner event together; its
    // signal is used up here, where the new reference is taken, so that it
    // cannot cut short the first tick of the new period.
    timer_event_->Reset();
  }
  ++count_;
  // Ticks are counted from the reference, so a late wake-up does not shift
  // the later ones.
  const timespec deadline =
      AddMilliseconds(reference_, static_cast<uint64_t>(time_) * count_);
  EventPosix* timer_event = timer_event_;
  pthread_mutex_unlock(&mutex_);

  switch (timer_event->WaitUntil(&deadline)) {
    case kEventSignaled:
      return true;
    case kEventError:
      return false;
    case kEventTimeout:
      break;
  }

  pthread_mutex_lock(&mutex_);
  if (periodic_ || count_ == 1) Set();
  pthread_mutex_unlock(&mutex_);
  return true;
}

bool EventPosix::StopTimer() {
  std::lock_guard<std::mutex> control(timer_control_);
  if (timer_thread_ == nullptr) return true;
  // The timer thread takes the event mutex, so it is not held while waiting
  // for the thread to end.
  pthread_mutex_lock(&mutex_);
  timer_stopping_ = true;
  pthread_mutex_unlock(&mutex_);
  timer_thread_->SetNotAlive();
  timer_event_->Set();
  if (!timer_thread_->Stop()) return false;
  delete timer_thread_;
  timer_thread_ = nullptr;
  delete timer_event_;
  timer_event_ = nullptr;

  pthread_mutex_lock(&mutex_);
  timer_stopping_ = false;
  reference_taken_ = false;
  count_ = 0;
  pthread_mutex_unlock(&mutex_);
  return true;
}

}  // namespace KovraRTC
