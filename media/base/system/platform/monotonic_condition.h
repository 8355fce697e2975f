// Condition variables whose timed waits count on the monotonic clock, so
// that a change of the wall clock neither cuts them short nor stretches
// them. Linux sets the condition's clock; mingw's winpthreads has no such
// attribute, so there a wait runs for the time left until the deadline.
#pragma once

#include <pthread.h>
#include <time.h>

namespace KovraRTC {

// pthread_cond_init for a condition waited on with MonotonicTimedWait;
// 0 or the error number.
int MonotonicConditionInit(pthread_cond_t* cond);
// Waits until signalled or until the deadline on CLOCK_MONOTONIC; 0,
// ETIMEDOUT, or another error number.
int MonotonicTimedWait(pthread_cond_t* cond, pthread_mutex_t* mutex, const timespec* deadline);

}  // namespace KovraRTC
