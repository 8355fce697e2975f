// A private Xvfb for the native renderer's tests and benchmark, on the
// first free display of :81 to :89 (the renderer's own range, so it never
// meets another suite's server). No TCP; stopped by its pid.
#pragma once

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace kovra_test {

class XvfbDisplay {
 public:
  static constexpr int kFirstDisplay = 81;
  static constexpr int kLastDisplay = 89;

  // True when an Xvfb program is on PATH.
  static bool Available() {
    return std::system("command -v Xvfb >/dev/null 2>&1") == 0;
  }

  explicit XvfbDisplay(const std::string& screen = "1280x1024x24") {
    for (int n = kFirstDisplay; n <= kLastDisplay && display_.empty(); ++n) {
      const std::string name = ":" + std::to_string(n);
      // A lock file means another server holds the number.
      if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0) continue;
      if (Start(name, screen)) display_ = name;
    }
  }

  ~XvfbDisplay() { Kill(); }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // ":N", or empty when no server came up.
  const std::string& display() const { return display_; }

 private:
  bool Start(const std::string& name, const std::string& screen) {
    pid_ = fork();
    if (pid_ == 0) {
      // The server ends with the process that started it, even one killed.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int devnull = open("/dev/null", O_WRONLY);
      if (devnull >= 0) {
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             "-noreset", "+extension", "GLX", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) return false;
    // A loaded machine may take a while to accept clients; a server that
    // ended meanwhile lost the number to another one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (Display* d = XOpenDisplay(name.c_str())) {
        XCloseDisplay(d);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Kill();
    return false;
  }

  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace kovra_test
