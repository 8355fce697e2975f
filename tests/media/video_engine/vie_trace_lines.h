// Collects the trace lines written while it lives.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "media/base/system/trace/trace.h"

namespace kovra {
namespace test {

class VieTraceLines : public KovraRTC::TraceCallback {
 public:
  VieTraceLines() {
    KovraRTC::Trace::CreateTrace();
    KovraRTC::Trace::set_level_filter(KovraRTC::kTraceAll);
    KovraRTC::Trace::SetTraceCallback(this);
  }
  ~VieTraceLines() override {
    KovraRTC::Trace::SetTraceCallback(nullptr);
    KovraRTC::Trace::set_level_filter(KovraRTC::kTraceDefault);
    KovraRTC::Trace::ReturnTrace();
  }
  void Print(KovraRTC::TraceLevel level, const char* message, int) override {
    std::lock_guard<std::mutex> lock(lock_);
    lines_.emplace_back(level, message);
  }
  // Lines of that level holding the text.
  int Count(KovraRTC::TraceLevel level, const std::string& text) {
    KovraRTC::Trace::Flush();
    std::lock_guard<std::mutex> lock(lock_);
    int n = 0;
    for (const auto& line : lines_)
      if (line.first == level && line.second.find(text) != std::string::npos) ++n;
    return n;
  }
  // Every line of those levels, one per line (for failure messages).
  std::string Text(uint32_t levels) {
    KovraRTC::Trace::Flush();
    std::lock_guard<std::mutex> lock(lock_);
    std::string out;
    for (const auto& line : lines_)
      if (line.first & levels) out += line.second + "\n";
    return out;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<KovraRTC::TraceLevel, std::string>> lines_;
};

}  // namespace test
}  // namespace kovra
