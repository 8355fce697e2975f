#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "media/base/system/platform/system_calls.h"

namespace KovraRTC {

namespace {

// A thread's id does not change, so it is asked of the kernel once per
// thread: every trace line carries it, and a system call per line adds up
// on the audio threads. A forked child's thread is a new thread with a new
// id, so the copy made by fork is forgotten there.
thread_local uint32_t cached_thread_id = 0;

extern "C" void ForgetThreadIdInChild() { cached_thread_id = 0; }

}  // namespace

uint32_t SystemThreadId() {
  static const bool fork_handler = pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild) == 0;
  (void)fork_handler;
  if (cached_thread_id == 0) cached_thread_id = static_cast<uint32_t>(syscall(SYS_gettid));
  return cached_thread_id;
}

long SystemProcessorCount() { return sysconf(_SC_NPROCESSORS_ONLN); }

bool SystemLocalTime(time_t seconds, struct tm* local) {
  return localtime_r(&seconds, local) != nullptr;
}

bool SystemDateText(time_t seconds, char* buffer, size_t size) {
  return size >= 26 && ctime_r(&seconds, buffer) != nullptr;
}

}  // namespace KovraRTC
