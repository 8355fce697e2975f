// A private Xvfb for one test: it picks a free display number itself
// (-displayfd), listens on no TCP port, has GLX and is stopped by its pid
// (SIGTERM, then SIGKILL if it has not ended in a few seconds) or ends with
// the process that started it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/support/stop_child.h"

namespace KovraRTC {
namespace test {

class XvfbServer {
 public:
  // True when an Xvfb program is on PATH.
  static bool Available() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }

  explicit XvfbServer(const std::string& screen = "1920x1080x24") {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) {
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
             "-nolisten", "tcp", "-noreset", "+extension", "GLX", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    // The server writes its display number once it accepts clients; a busy
    // machine may take a while.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char c;
      const ssize_t n = read(fds[0], &c, 1);
      if (n <= 0) break;
      if (c == '\n') break;
      number.push_back(c);
    }
    close(fds[0]);
    if (!number.empty()) {
      display_ = ":" + number;
    } else if (pid_ > 0) {
      Stop();
    }
  }

  ~XvfbServer() { Stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N", or empty when the server did not come up.
  const std::string& display() const { return display_; }

 private:
  void Stop() {
    if (pid_ > 0) {
      StopChild(pid_);
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace test
}  // namespace KovraRTC
