// A private PulseAudio daemon for one test: its own runtime directory and
// home, the committed tests/media/audio_device/test.pa, and PULSE_SERVER pointing at its
// socket for this process (never the desktop's server). Stopped by pid.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/test_paths.h"

namespace kovra_test {

// Forks a sound daemon into a temporary directory and aims this process's PULSE_SERVER at its
// socket, so client code run afterwards reaches it. Start writes the config, forks and polls until
// the child answers; Run sends it shell commands; Kill drops it abruptly; Stop ends it and removes
// the directory. pid_ and dir_ record what is still to be cleared, which lets Stop follow a
// half-finished Start, a Kill or another Stop.
class PulseTestDaemon {
 public:
  ~PulseTestDaemon() { Stop(); }

  // False with the reason when no daemon could be started here.
  bool Start(std::string* why) {
    if (access("/usr/bin/pulseaudio", X_OK) != 0 || access("/usr/bin/pactl", X_OK) != 0) {
      *why = "pulseaudio/pactl are not installed (scripts/install-deps installs them)";
      return false;
    }
    char dir_template[] = "/tmp/kovra-pa-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) {
      *why = "cannot make a runtime directory";
      return false;
    }
    dir_ = dir_template;
    std::ifstream in(std::string(KOVRA_SOURCE_DIR) + "/tests/media/audio_device/test.pa");
    std::stringstream text;
    text << in.rdbuf();
    std::string config = text.str();
    const std::string pipe = dir_ + "/pipe.fifo";
    // Ends because the inserted path does not contain the marker; 6 is the length of @PIPE@.
    for (size_t pos; (pos = config.find("@PIPE@")) != std::string::npos;) config.replace(pos, 6, pipe);
    const std::string config_path = dir_ + "/test.pa";
    // The unnamed stream closes at the end of this statement, so the config is written out before
    // the child is forked to read it.
    std::ofstream(config_path) << config;

    pid_ = fork();
    if (pid_ < 0) {
      *why = "fork failed";
      return false;
    }
    if (pid_ == 0) {
      setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
      setenv("HOME", dir_.c_str(), 1);
      unsetenv("PULSE_SERVER");
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
      const int log = open((dir_ + "/daemon.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      execl("/usr/bin/pulseaudio", "pulseaudio", "-n", "-F", config_path.c_str(), "--daemonize=no",
            "--exit-idle-time=-1", "--use-pid-file=no", static_cast<char*>(nullptr));
      // Reached only if execl fails; _exit skips the exit handlers and stdio buffers copied from
      // the parent, and the parent's poll sees an early exit.
      _exit(127);
    }
    server_ = "unix:" + dir_ + "/pulse/native";
    setenv("PULSE_SERVER", server_.c_str(), 1);
    // Ready once the server answers (at most 10 s).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped here: forgetting its pid keeps Stop from signalling a number the
        // system may have reused.
        pid_ = -1;
        *why = "the daemon exited at start-up: " + Log();
        return false;
      }
      // Run returns output but no exit status, so the shell turns a successful pactl into the text
      // ok.
      if (Run("pactl info >/dev/null 2>&1 && echo ok") == "ok\n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *why = "the daemon did not answer within 10 s: " + Log();
    // Comes after Log(), since Stop deletes the directory that holds the log.
    Stop();
    return false;
  }

  // Gives the daemon no chance to shut down in order; dir_ and PULSE_SERVER stay as they are until
  // Stop.
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (waitpid(pid_, &status, WNOHANG) == 0) {
        // A daemon still alive 5 s after SIGTERM is killed, and the blocking waitpid then reaps
        // it.
        if (std::chrono::steady_clock::now() > deadline) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      pid_ = -1;
    }
    if (!dir_.empty()) {
      Run("rm -rf '" + dir_ + "'");
      dir_.clear();
    }
    unsetenv("PULSE_SERVER");
  }

  // Runs a shell command against this daemon; its standard output.
  std::string Run(const std::string& command) const {
    const std::string full = "PULSE_SERVER='" + server_ + "' " + command;
    FILE* p = popen(full.c_str(), "r");
    if (p == nullptr) return std::string();
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
  }

  const std::string& dir() const { return dir_; }
  const std::string& server() const { return server_; }

 private:
  std::string Log() const {
    std::ifstream in(dir_ + "/daemon.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str().substr(0, 2000);
  }

  pid_t pid_ = -1;
  std::string dir_;
  std::string server_;
};

}  // namespace kovra_test
