// A recording log bridge that can hold the thread writing a line: while a
// gate is armed for a text fragment, whoever logs a line containing it waits
// until the gate opens. Lets a test keep the engine thread busy at a known
// point (inside a handler that logs) without sleeping. A line hook lets a
// benchmark see when a given line was written.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace fakes {

class gated_log_bridge : public recording_log_bridge {
 public:
  bool LogToExternal(int level, int module, int id, const char* text) override {
    recording_log_bridge::LogToExternal(level, module, id, text);
    if (text == nullptr) return true;
    if (line_hook_) line_hook_(text);
    std::unique_lock<std::mutex> lock(gate_mutex_);
    if (!fragment_.empty() && std::strstr(text, fragment_.c_str()) != nullptr) {
      ++held_;
      cv_.notify_all();
      cv_.wait(lock, [this] { return open_; });
    }
    return true;
  }

  // Closes the gate for lines containing the fragment.
  void arm(const std::string& fragment) {
    std::lock_guard<std::mutex> lock(gate_mutex_);
    fragment_ = fragment;
    open_ = false;
    held_ = 0;
  }
  // Waits until a writer is held at the gate; false after timeout_ms.
  bool wait_held(int timeout_ms) {
    std::unique_lock<std::mutex> lock(gate_mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [this] { return held_ > 0; });
  }
  // Lets every held writer go and disarms the gate.
  void open() {
    std::lock_guard<std::mutex> lock(gate_mutex_);
    open_ = true;
    fragment_.clear();
    cv_.notify_all();
  }
  // Called with every line, on the writing thread, before any gate. Set it
  // while nothing logs.
  void set_line_hook(std::function<void(const char*)> hook) { line_hook_ = std::move(hook); }

 private:
  std::mutex gate_mutex_;
  std::condition_variable cv_;
  std::string fragment_;
  bool open_ = true;
  int held_ = 0;
  std::function<void(const char*)> line_hook_;
};

}  // namespace fakes
}  // namespace kovra
