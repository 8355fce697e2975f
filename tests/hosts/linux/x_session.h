// A private X session for one test: a private Xvfb and the clients the test starts on it (a window manager,
// xterms, xeyes), all stopped by pid when the session ends (SIGTERM, then
// SIGKILL for one that has not ended in a few seconds). Shell commands
// (xdotool, xprop, wmctrl) run with the session's DISPLAY.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/media/video_engine/capture/xvfb_server.h"

namespace kovra {
namespace test {

class x_session {
 public:
  explicit x_session(const std::string& screen = "1280x800x24") : xvfb_(screen) {}
  ~x_session() {
    for (auto it = clients_.rbegin(); it != clients_.rend(); ++it) stop(*it);
  }
  x_session(const x_session&) = delete;
  x_session& operator=(const x_session&) = delete;

  // ":N", or empty when no server came up.
  const std::string& display() const { return xvfb_.display(); }

  // Starts a client on the display (UTF-8 locale); its pid, or -1.
  pid_t spawn(const std::vector<std::string>& args) {
    // Everything the child needs is made before the fork: the test process
    // has threads, and the child may only exec.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("LC_ALL=", 0) == 0) continue;
      env_text.push_back(entry);
    }
    env_text.push_back("DISPLAY=" + display());
    env_text.push_back("LC_ALL=C.UTF-8");
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> arg_text(args);
    std::vector<char*> argv;
    for (std::string& a : arg_text) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int devnull = open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      execvpe(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    if (pid > 0) clients_.push_back(pid);
    return pid;
  }

  // A shell command's stdout; status its exit status.
  std::string sh(const std::string& command, int* status = nullptr) const {
    const std::string full = "DISPLAY=" + display() + " LC_ALL=C.UTF-8 " + command;
    std::string out;
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == nullptr) {
      if (status) *status = -1;
      return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    const int rc = pclose(pipe);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
  }

  // Polls cond every 100 ms for up to 20 s (a loaded machine is slow to map
  // windows); true once it holds.
  template <typename F>
  static bool wait_for(F cond) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return cond();
  }

  // The XID of the mapped window with that WM_CLASS instance, or 0.
  unsigned long window_of(const std::string& instance) const {
    const std::string out = sh("xdotool search --onlyvisible --classname '^" + instance + "$' 2>/dev/null");
    return out.empty() ? 0 : strtoul(out.c_str(), nullptr, 10);
  }
  unsigned long wait_window(const std::string& instance) const {
    unsigned long id = 0;
    wait_for([&] { return (id = window_of(instance)) != 0; });
    return id;
  }

 private:
  static void stop(pid_t pid) { KovraRTC::test::StopChild(pid); }

  KovraRTC::test::XvfbServer xvfb_;  // stopped after the clients
  std::vector<pid_t> clients_;
};

}  // namespace test
}  // namespace kovra
