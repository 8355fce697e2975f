/*
 * Waits on a condition until a CLOCK_MONOTONIC deadline by turning it into the time left at the
 * call.
 */
#include <errno.h>

#include "media/base/system/platform/monotonic_condition.h"

namespace KovraRTC {

int MonotonicConditionInit(pthread_cond_t* cond) { return pthread_cond_init(cond, nullptr); }

int MonotonicTimedWait(pthread_cond_t* cond, pthread_mutex_t* mutex, const timespec* deadline) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec left = {deadline->tv_sec - now.tv_sec, deadline->tv_nsec - now.tv_nsec};
  // Borrows a second: 5.2 s minus 3.9 s is first 2 s and -700 ms, then 1 s and 300 ms.
  if (left.tv_nsec < 0) {
    left.tv_sec -= 1;
    left.tv_nsec += 1000000000;
  }
  // Past the deadline: no wait, as pthread_cond_timedwait would not wait.
  if (left.tv_sec < 0) return ETIMEDOUT;
  return pthread_cond_timedwait_relative_np(cond, mutex, &left);
}

}  // namespace KovraRTC
