// What the join benchmarks share (bench/join_latency_bench.cc and
// bench/windows/engine_speed.cc, the latter built for Windows too): a log
// bridge that drops the engine log, a handler that notes the moments of
// joins and leaves, and the engine's media entries with the recording media
// engine in place of the media library.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "engine/commons/log.h"
#include "engine/rtc/api/i_rtc_engine_event_handler.h"
#include "engine/rtc/media/chat_engine_lib.h"
#include "tests/fakes/recording_chat_engine.h"

namespace kovra {
namespace bench {

using clock_type = std::chrono::steady_clock;
using kovra::fakes::RecordingChatEngine;

constexpr auto kEventWait = std::chrono::seconds(20);

// Discards the engine log: its file writes are not what is measured.
class QuietLog : public kovra::commons::log_bridge {
 public:
  bool LogToExternal(int, int, int, const char*) override { return true; }
  int StartLogService(const char*, int) override { return 0; }
  void StopLogService() override {}
  void SetLogFileToExternal(const char*, int) override {}
  void SetLogFilterToExternal(unsigned) override {}
  void FlushLogFile() override {}
};

// The moments the engine reports a join and a leave.
class JoinWaiter : public kovra::rtc::IRtcEngineEventHandler {
 public:
  void onJoinChannelSuccess(const char*, uint32_t, int) override {
    const auto now = clock_type::now();
    std::lock_guard<std::mutex> lock(mutex_);
    ++joins_;
    joinedAt_ = now;
    cv_.notify_all();
  }
  void onLeaveChannel(const kovra::rtc::RtcStats&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++leaves_;
    cv_.notify_all();
  }
  void onError(int error, const char*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lastError_ = error;
    cv_.notify_all();
  }

  // The time of join number n (from 1), or false on an error or time-out.
  bool waitJoin(int n, clock_type::time_point& at) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, kEventWait, [&] { return joins_ >= n || lastError_ != 0; }))
      return false;
    at = joinedAt_;
    return joins_ >= n;
  }
  bool waitLeave(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kEventWait, [&] { return leaves_ >= n; });
  }
  int lastError() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastError_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int joins_ = 0;
  int leaves_ = 0;
  int lastError_ = 0;
  clock_type::time_point joinedAt_;
};

inline kovra::rtc::ChatEngineEntries recordingEntries() {
  kovra::rtc::ChatEngineEntries entries = kovra::rtc::ChatEngineEntries::product();
  entries.createChatEngine = &RecordingChatEngine::create;
  entries.findChatEngineProfile = &RecordingChatEngine::findProfile;
  entries.userManagerPendingView = &RecordingChatEngine::pendingView;
  entries.userManagerClearUserViews = &RecordingChatEngine::clearViews;
  entries.userManagerBindUserView = &RecordingChatEngine::bindView;
  entries.registerVideoRenderFactory = &RecordingChatEngine::registerRenderFactory;
  entries.registerAudioFrameObserver = &RecordingChatEngine::registerAudioObserver;
  entries.registerVideoFrameObserver = &RecordingChatEngine::registerVideoObserver;
  return entries;
}

}  // namespace bench
}  // namespace kovra
