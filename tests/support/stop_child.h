// Ends a child process that a test started, surely: SIGTERM, a bounded
// wait for it to end, then SIGKILL; it is reaped either way. A server busy
// with a client (an Xvfb, say) may let the first SIGTERM go unanswered, and
// a teardown that waits for it without bound hangs the whole suite.
#pragma once

#include <errno.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>

namespace KovraRTC {
namespace test {

// The child's wait status (WIFSIGNALED/WTERMSIG tell which signal ended
// it), or -1 when pid is not a child of this process.
inline int StopChild(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(5)) {
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) break;
    const timespec step{0, 10 * 1000 * 1000};
    nanosleep(&step, nullptr);
  }
  kill(pid, SIGKILL);
  for (;;) {
    const pid_t r = waitpid(pid, &status, 0);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
  }
}

}  // namespace test
}  // namespace KovraRTC
