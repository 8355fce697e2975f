/*
 * Lets a thread sleep on a pthread condition while it gives up the caller's critical section. The
 * caller holds that section when it calls either SleepCS; the wait releases it while asleep and
 * takes it again before returning. A sleep can end without any Wake, so callers test their own
 * state again in a loop.
 */
#include "media/base/system/platform/linux/condition_variable_posix.h"

#include <errno.h>
#include <time.h>

#include "media/base/system/platform/linux/critical_section_posix.h"
#include "media/base/system/platform/linux/monotonic_deadline.h"
#include "media/base/system/platform/monotonic_condition.h"

namespace KovraRTC {

ConditionVariableWrapper* ConditionVariableWrapper::CreateConditionVariable() {
  return ConditionVariablePosix::Create();
}

ConditionVariableWrapper* ConditionVariablePosix::Create() {
  ConditionVariablePosix* cv = new ConditionVariablePosix();
  if (cv->Construct() != 0) {
    delete cv;
    return nullptr;
  }
  return cv;
}

int ConditionVariablePosix::Construct() {
  // Timed sleeps count on the monotonic clock so that a change of the wall
  // clock neither cuts them short nor stretches them.
  return MonotonicConditionInit(&cond_) == 0 ? 0 : -1;
}

ConditionVariablePosix::~ConditionVariablePosix() { pthread_cond_destroy(&cond_); }

void ConditionVariablePosix::SleepCS(CriticalSectionWrapper& crit_sect) {
  // Enter the section just once before sleeping: its mutex is recursive, and the wait may release
  // only one level, which would keep the waking thread out.
  CriticalSectionPosix* cs = static_cast<CriticalSectionPosix*>(&crit_sect);
  pthread_cond_wait(&cond_, &cs->mutex_);
}

bool ConditionVariablePosix::SleepCS(CriticalSectionWrapper& crit_sect,
                                     unsigned long max_time_in_ms) {
  CriticalSectionPosix* cs = static_cast<CriticalSectionPosix*>(&crit_sect);
  // Tested before any deadline is computed, since as a plain number 0xFFFFFFFF ms would end after
  // about 49.7 days.
  if (max_time_in_ms == kMonotonicInfinite) {
    pthread_cond_wait(&cond_, &cs->mutex_);
    return true;
  }
  const timespec deadline = MonotonicDeadline(max_time_in_ms);
  // False means the time ran out; true does not prove that a Wake happened.
  return MonotonicTimedWait(&cond_, &cs->mutex_, &deadline) != ETIMEDOUT;
}

void ConditionVariablePosix::Wake() { pthread_cond_signal(&cond_); }

void ConditionVariablePosix::WakeAll() { pthread_cond_broadcast(&cond_); }

}  // namespace KovraRTC
