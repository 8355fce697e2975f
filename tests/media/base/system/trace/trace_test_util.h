// Helpers for the media trace tests: a temporary directory, file reading and
// a recording trace callback.
#pragma once

#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "media/base/system/trace/trace.h"

namespace KovraRTC {
namespace testing_util {

// A fresh directory under /tmp, removed with everything in it. Its name holds
// both '_' and '.' so that file-name handling cannot lean on the directory.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/kovra_trace.d_XXXXXX";
    const char* made = mkdtemp(name);
    path_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

struct PrintedLine {
  TraceLevel level;
  std::string text;  // Up to the first NUL.
  int length;
};

class RecordingCallback : public TraceCallback {
 public:
  void Print(TraceLevel level, const char* message, int length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({level, message, length});
  }
  std::vector<PrintedLine> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // The lines of the given levels (a mask of TraceLevel values) that
  // contain marker, once the trace has printed what it had queued.
  int Count(const std::string& marker, int levels = kTraceAll) const {
    Trace::Flush();
    int n = 0;
    for (const PrintedLine& line : lines()) {
      n += (line.level & levels) != 0 && line.text.find(marker) != std::string::npos;
    }
    return n;
  }
  // Texts of the lines that contain marker.
  std::vector<std::string> TextsWith(const std::string& marker) const {
    std::vector<std::string> texts;
    for (const PrintedLine& line : lines()) {
      if (line.text.find(marker) != std::string::npos) texts.push_back(line.text);
    }
    return texts;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<PrintedLine> lines_;
};

// Restores the process-wide level filter when the test ends.
class ScopedLevelFilter {
 public:
  explicit ScopedLevelFilter(uint32_t filter) : saved_(Trace::level_filter()) {
    Trace::set_level_filter(filter);
  }
  ~ScopedLevelFilter() { Trace::set_level_filter(saved_); }

 private:
  uint32_t saved_;
};

}  // namespace testing_util
}  // namespace KovraRTC
