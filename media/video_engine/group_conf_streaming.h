// Large-group streaming: while large-group mode is on, a worker thread
// ("StreamingModuleThread") runs the stream choice of RenderingAlgorithm
// about every four seconds against the media engine's video engine.
//
// The media chat engine owns one. Its mode is fixed before the engines
// exist (enableLargeGroupCall); the facade calls videoEngineWillStart and
// engineStarted around the start of its video engine and willTerminate
// before it terminates it, all from the one thread that drives the facade.
// Time comes from a tick clock (not the time of day), which tests drive.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace KovraRTC {
class Clock;
class ThreadWrapper;
}  // namespace KovraRTC

namespace kovra {
namespace media {

class IChatEngine;
class IGroupStreamingVideo;
class IVideoEngine;
class RenderingAlgorithm;

// The streaming view of a video engine, or null when it has none.
IGroupStreamingVideo* GroupStreamingVideoOf(IVideoEngine* engine);

class GroupConfStreaming {
 public:
  // Rounds of the worker loop and the spacing of decision runs.
  static constexpr int kRoundMs = 200;
  static constexpr int64_t kRunIntervalMs = 4000;
  // The longest wait for the worker to end its current round when it is
  // stopped; a worker stuck past it is left running on its own state.
  static constexpr int kDefaultStopBudgetMs = 30000;

  // chatEngine: not owned. clock: null for the real-time clock; tests pass
  // a simulated one (not owned, outlives this object).
  explicit GroupConfStreaming(IChatEngine* chatEngine, KovraRTC::Clock* clock = nullptr);
  virtual ~GroupConfStreaming();
  GroupConfStreaming(const GroupConfStreaming&) = delete;
  GroupConfStreaming& operator=(const GroupConfStreaming&) = delete;

  // Takes effect only while the chat engine has neither an audio nor a
  // video engine.
  void enableLargeGroupCall(bool on);
  // Large-group mode: the video engine goes into many-parties mode.
  void videoEngineWillStart();
  // Large-group mode with a video engine: starts the worker once.
  void engineStarted();
  // Stops the worker and drops the algorithm.
  void willTerminate();

  IChatEngine* engine() const { return chatEngine_; }
  bool largeGroupCall() const { return largeGroup_; }
  // True while the worker exists.
  bool running() const { return worker_ != nullptr; }
  bool hasAlgorithm() const { return algorithm_ != nullptr; }
  // Decision runs of the current worker so far (0 without one).
  int decisionRuns() const;
  void setStopBudgetMsForTesting(int ms) { stopBudgetMs_ = ms; }

 private:
  struct Worker;
  static bool Run(void* worker);
  static void Exited(void* worker);
  void StopWorker();

  IChatEngine* const chatEngine_;  // not owned
  KovraRTC::Clock* const clock_;   // not owned
  std::atomic<bool> largeGroup_{false};
  Worker* worker_ = nullptr;  // owned
  std::shared_ptr<RenderingAlgorithm> algorithm_;
  int stopBudgetMs_ = kDefaultStopBudgetMs;
};

}  // namespace media
}  // namespace kovra
