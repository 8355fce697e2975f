// Windows forms of the foundation's system calls. The threads, events,
// locks and clocks themselves are the POSIX ones over mingw's winpthreads,
// which maps them onto Win32 threads, events and critical sections.
#include <windows.h>

#include "media/base/system/platform/system_calls.h"

namespace KovraRTC {

uint32_t SystemThreadId() { return GetCurrentThreadId(); }

long SystemProcessorCount() {
  // Every processor group, not only the calling thread's.
  return static_cast<long>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
}

bool SystemLocalTime(time_t seconds, struct tm* local) {
  return localtime_s(local, &seconds) == 0;
}

bool SystemDateText(time_t seconds, char* buffer, size_t size) {
  return size >= 26 && ctime_s(buffer, size, &seconds) == 0;
}

}  // namespace KovraRTC
