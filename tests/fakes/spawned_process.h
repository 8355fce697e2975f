// A helper program a test starts beside itself (a small HTTP server, a DNS
// server on loopback): its standard output is readable line by line and the
// process is ended and reaped when the object goes away, so a failing test
// never leaves it running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kovra {
namespace fakes {

class spawned_process {
 public:
  spawned_process() = default;
  ~spawned_process() { stop(); }
  spawned_process(const spawned_process&) = delete;
  spawned_process& operator=(const spawned_process&) = delete;

  // Starts argv[0] with the arguments; stderr goes to /dev/null unless
  // keep_stderr. False when the program could not be started.
  bool start(const std::vector<std::string>& argv, bool keep_stderr = false) {
    stop();
    if (argv.empty()) return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return false;
    }
    if (pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      if (!keep_stderr) {
        int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
      }
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    ::close(fds[1]);
    pid_ = pid;
    out_fd_ = fds[0];
    return true;
  }

  // One line of the program's output without its newline; false when none
  // came within timeout_ms or the output ended.
  bool read_line(std::string& line, int timeout_ms) {
    line.clear();
    const int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
      size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return true;
      }
      int64_t left = deadline - now_ms();
      if (left <= 0 || out_fd_ < 0) return false;
      struct pollfd p = {out_fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buf[512];
      ssize_t n = ::read(out_fd_, buf, sizeof(buf));
      if (n <= 0) return false;
      pending_.append(buf, static_cast<size_t>(n));
    }
  }

  // True while the process has not exited.
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  // Ends the process (SIGTERM, then SIGKILL after a second) and reaps it.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      const int64_t deadline = now_ms() + 1000;
      int status = 0;
      while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (now_ms() > deadline) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        usleep(5000);
      }
      pid_ = -1;
    }
    if (out_fd_ >= 0) {
      ::close(out_fd_);
      out_fd_ = -1;
    }
    pending_.clear();
  }

  pid_t pid() const { return pid_; }

 private:
  static int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string pending_;
};

}  // namespace fakes
}  // namespace kovra
