/*
 * Splits milliseconds for nanosleep: 1500 becomes 1 s and 500000000 ns; a negative value returns
 * at once.
 */
#include "media/base/system/sleep.h"

#include <time.h>

namespace KovraRTC {

void SleepMs(int msecs) {
  if (msecs < 0) return;
  timespec short_wait;
  short_wait.tv_sec = msecs / 1000;
  short_wait.tv_nsec = (msecs % 1000) * 1000L * 1000L;
  timespec remainder;
  nanosleep(&short_wait, &remainder);
}

}  // namespace KovraRTC
