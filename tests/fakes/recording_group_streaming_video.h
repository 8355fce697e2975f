// A video engine as large-group streaming sees it: getUserParams answers
// with the report a test sets, every other call is written as one line of
// text ("SetUserStream(11,0)", "setCodecResolution(240,240)",
// "setMaxVideoBitrate(80000)", "setCodecRates(0,12)",
// "EnableManyParties(true)"). A test may hold getUserParams until it lets
// it go, as an engine stuck in a call would. Safe from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "media/video_engine/i_group_streaming_video.h"

namespace kovra {
namespace fakes {

class RecordingGroupStreamingVideo : public media::IGroupStreamingVideo {
 public:
  void setReport(const std::string& report) {
    std::lock_guard<std::mutex> lock(mutex_);
    report_ = report;
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  int reports() const { return reports_.load(); }

  // Holds every getUserParams call from now until releaseReports.
  void holdReports() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void releaseReports() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Calls waiting in getUserParams now.
  int waiting() const { return waiting_.load(); }

  std::string getUserParams() override {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_.fetch_add(1);
    changed_.wait(lock, [this] { return !held_; });
    waiting_.fetch_sub(1);
    reports_.fetch_add(1);
    return report_;
  }
  void SetUserStream(unsigned int uid, int type) override {
    add("SetUserStream(" + std::to_string(uid) + "," + std::to_string(type) + ")");
  }
  int EnableManyParties(bool enable) override {
    add(std::string("EnableManyParties(") + (enable ? "true" : "false") + ")");
    return 0;
  }
  int setCodecResolution(uint16_t width, uint16_t height) override {
    add("setCodecResolution(" + std::to_string(width) + "," + std::to_string(height) + ")");
    return 0;
  }
  int setMaxVideoBitrate(unsigned int bitrate) override {
    add("setMaxVideoBitrate(" + std::to_string(bitrate) + ")");
    return 0;
  }
  int setCodecRates(unsigned int bitrate, unsigned int frameRate) override {
    add("setCodecRates(" + std::to_string(bitrate) + "," + std::to_string(frameRate) + ")");
    return 0;
  }

 private:
  void add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::string report_;
  bool held_ = false;
  std::atomic<int> waiting_{0};
  std::atomic<int> reports_{0};
};

}  // namespace fakes
}  // namespace kovra
