// A log bridge that keeps every line it receives, for tests that check what
// was logged. Installing it (through scoped_log_recorder) also sets the
// enabled filters; both are restored when the recorder goes away.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/commons/log.h"

namespace kovra {
namespace fakes {

struct recorded_log_line {
  int level;
  int module;
  std::string text;
};

class recording_log_bridge : public commons::log_bridge {
 public:
  bool LogToExternal(int level, int module, int, const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({level, module, text ? text : ""});
    return true;
  }
  int StartLogService(const char*, int) override { return 0; }
  void StopLogService() override {}
  void SetLogFileToExternal(const char*, int) override {}
  void SetLogFilterToExternal(unsigned filter) override {
    std::lock_guard<std::mutex> lock(mutex_);
    filter_ = filter;
  }
  void FlushLogFile() override {}

  std::vector<recorded_log_line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  // Number of lines with exactly this text (and this level when level >= 0).
  size_t count(const std::string& text, int level = -1) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_)
      if (l.text == text && (level < 0 || l.level == level)) ++n;
    return n;
  }
  // Number of lines containing the fragment (and at this level when level >= 0).
  size_t count_containing(const std::string& fragment, int level = -1) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_)
      if (l.text.find(fragment) != std::string::npos && (level < 0 || l.level == level))
        ++n;
    return n;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
  }
  unsigned filter() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return filter_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<recorded_log_line> lines_;
  unsigned filter_ = 0;
};

// Installs a recording bridge with the given filters for the lifetime of the
// object, then puts the previous bridge and filters back.
class scoped_log_recorder {
 public:
  explicit scoped_log_recorder(uint32_t filters = commons::LOG_INFO | commons::LOG_WARN |
                                                  commons::LOG_ERROR | commons::LOG_FATAL)
      : saved_filters_(commons::log_config::enabled_filters.load()),
        saved_bridge_(commons::set_log_bridge(&bridge_)) {
    commons::log_config::set_log_filters(filters);
  }
  ~scoped_log_recorder() {
    commons::set_log_bridge(saved_bridge_);
    commons::log_config::set_log_filters(saved_filters_);
  }
  scoped_log_recorder(const scoped_log_recorder&) = delete;
  scoped_log_recorder& operator=(const scoped_log_recorder&) = delete;

  recording_log_bridge& bridge() { return bridge_; }
  const recording_log_bridge* operator->() const { return &bridge_; }
  recording_log_bridge* operator->() { return &bridge_; }

 private:
  recording_log_bridge bridge_;
  uint32_t saved_filters_;
  commons::log_bridge* saved_bridge_;
};

}  // namespace fakes
}  // namespace kovra
