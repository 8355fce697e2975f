/*
 * Ties a condition to CLOCK_MONOTONIC when it is made, so deadlines given to MonotonicTimedWait
 * must be absolute times on that clock.
 */
#include "media/base/system/platform/monotonic_condition.h"

namespace KovraRTC {

int MonotonicConditionInit(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  int result = pthread_condattr_init(&attr);
  if (result != 0) return result;
  result = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  // If the clock cannot be set, cond stays uninitialised.
  if (result == 0) result = pthread_cond_init(cond, &attr);
  pthread_condattr_destroy(&attr);
  return result;
}

int MonotonicTimedWait(pthread_cond_t* cond, pthread_mutex_t* mutex, const timespec* deadline) {
  return pthread_cond_timedwait(cond, mutex, deadline);
}

}  // namespace KovraRTC
