// Shared helpers of the capture tests: a trace line collector and a
// desktop capturer callback that keeps the frames it gets.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/base/system/trace/trace.h"
#include "media/video_engine/capture/desktop_capturer.h"

namespace KovraRTC {
namespace test {

// Collects trace lines while it lives.
class TraceCollector : public TraceCallback {
 public:
  TraceCollector() {
    Trace::CreateTrace();
    Trace::set_level_filter(kTraceAll);
    Trace::SetTraceCallback(this);
  }
  ~TraceCollector() override {
    Trace::SetTraceCallback(nullptr);
    Trace::set_level_filter(kTraceDefault);
    Trace::ReturnTrace();
  }
  void Print(TraceLevel level, const char* message, int /*length*/) override {
    std::lock_guard<std::mutex> lock(lock_);
    lines_.push_back({level, message});
  }
  // Lines of that level holding the text, after the writer caught up.
  int Count(TraceLevel level, const std::string& text) {
    Trace::Flush();
    std::lock_guard<std::mutex> lock(lock_);
    int n = 0;
    for (const auto& line : lines_) {
      if (line.first == level && line.second.find(text) != std::string::npos) ++n;
    }
    return n;
  }
  int CountLevel(TraceLevel level) {
    Trace::Flush();
    std::lock_guard<std::mutex> lock(lock_);
    int n = 0;
    for (const auto& line : lines_) n += line.first == level;
    return n;
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<TraceLevel, std::string>> lines_;
};

class FrameKeeper : public DesktopCapturer::Callback {
 public:
  SharedMemory* CreateSharedMemory(size_t /*size*/) override { return nullptr; }
  void OnCaptureCompleted(DesktopFrame* frame) override {
    ++calls;
    last.reset(frame);
  }
  int calls = 0;
  std::unique_ptr<DesktopFrame> last;
};

}  // namespace test
}  // namespace KovraRTC
