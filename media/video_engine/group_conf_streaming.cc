#include "media/video_engine/group_conf_streaming.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>

#include "media/chat_engine_api/i_chat_engine.h"
#include "media/base/system/clock.h"
#include "media/base/system/event_wrapper.h"
#include "media/base/system/thread_wrapper.h"
#include "media/base/system/trace/trace.h"
#include "media/video_engine/i_group_streaming_video.h"
#include "media/video_engine/i_video_engine.h"
#include "media/video_engine/rendering_algorithm.h"

namespace kovra {
namespace media {

namespace {

void StreamingLog(KovraRTC::TraceLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void StreamingLog(KovraRTC::TraceLevel level, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  KovraRTC::Trace::Add(level, KovraRTC::kTraceChatEngine, -1, "%s", text);
}

}  // namespace

IGroupStreamingVideo* GroupStreamingVideoOf(IVideoEngine* engine) {
  return dynamic_cast<IGroupStreamingVideo*>(engine);
}

// What the worker thread works on. It is its own object so that a worker
// that does not end within the stop budget can be left with everything it
// still touches.
struct GroupConfStreaming::Worker {
  IChatEngine* chatEngine = nullptr;
  KovraRTC::Clock* clock = nullptr;
  std::shared_ptr<RenderingAlgorithm> algorithm;
  std::unique_ptr<KovraRTC::EventWrapper> wake;
  std::unique_ptr<KovraRTC::ThreadWrapper> thread;
  std::atomic<bool> stop{false};
  std::atomic<int> runs{0};
  // Worker thread only.
  bool haveLastRun = false;
  int64_t lastRunMs = 0;
  // Set by the thread's exit function.
  std::mutex mutex;
  std::condition_variable exitedChanged;
  bool exited = false;

  void Tick();
};

void GroupConfStreaming::Worker::Tick() {
  const int64_t now = clock->TimeInMilliseconds();
  if (!haveLastRun) {
    haveLastRun = true;
    lastRunMs = now;
    return;
  }
  if (now - lastRunMs <= kRunIntervalMs) return;
  const int durationMs = static_cast<int>(std::min<int64_t>(now - lastRunMs, INT_MAX));
  lastRunMs = now;
  runs.fetch_add(1);
  IGroupStreamingVideo* video = GroupStreamingVideoOf(chatEngine->getVideoEngine());
  if (algorithm->CollectVideoStatusData(video, durationMs) != 0) return;
  if (stop.load()) return;
  if (algorithm->MakeDecision() != 0) return;
  if (stop.load()) return;
  algorithm->Execution(video);
}

bool GroupConfStreaming::Run(void* object) {
  Worker* worker = static_cast<Worker*>(object);
  worker->wake->Wait(kRoundMs);
  if (worker->stop.load()) return false;
  worker->Tick();
  return !worker->stop.load();
}

void GroupConfStreaming::Exited(void* object) {
  Worker* worker = static_cast<Worker*>(object);
  {
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->exited = true;
  }
  worker->exitedChanged.notify_all();
}

GroupConfStreaming::GroupConfStreaming(IChatEngine* chatEngine, KovraRTC::Clock* clock)
    : chatEngine_(chatEngine),
      clock_(clock != nullptr ? clock : KovraRTC::Clock::GetRealTimeClock()),
      algorithm_(std::make_shared<RenderingAlgorithm>()) {}

GroupConfStreaming::~GroupConfStreaming() {
  StopWorker();
  algorithm_.reset();
}

void GroupConfStreaming::enableLargeGroupCall(bool on) {
  if (chatEngine_ != nullptr &&
      (chatEngine_->getAudioEngine() != nullptr || chatEngine_->getVideoEngine() != nullptr)) {
    // The mode is fixed for the life of the engines.
    StreamingLog(KovraRTC::kTraceWarning, "[MYDEBUG] large group call %s ignored: engines exist",
        on ? "true" : "false");
    return;
  }
  largeGroup_ = on;
  StreamingLog(KovraRTC::kTraceInfo, "[MYDEBUG] large group call %s", on ? "true" : "false");
}

void GroupConfStreaming::videoEngineWillStart() {
  if (!largeGroup_ || chatEngine_ == nullptr) return;
  IVideoEngine* engine = chatEngine_->getVideoEngine();
  if (engine == nullptr) return;
  IGroupStreamingVideo* video = GroupStreamingVideoOf(engine);
  if (video == nullptr) {
    StreamingLog(KovraRTC::kTraceWarning, "[MYDEBUG] the video engine has no large group mode");
    return;
  }
  video->EnableManyParties(true);
}

void GroupConfStreaming::engineStarted() {
  if (!largeGroup_ || chatEngine_ == nullptr || worker_ != nullptr) return;
  if (chatEngine_->getVideoEngine() == nullptr) return;
  // A video engine started again after willTerminate gets a fresh
  // algorithm: the kept original settings were the old engine's.
  if (algorithm_ == nullptr) algorithm_ = std::make_shared<RenderingAlgorithm>();
  std::unique_ptr<Worker> worker(new Worker);
  worker->chatEngine = chatEngine_;
  worker->clock = clock_;
  worker->algorithm = algorithm_;
  worker->wake.reset(KovraRTC::EventWrapper::Create());
  if (worker->wake == nullptr) {
    StreamingLog(KovraRTC::kTraceError, "[MYDEBUG] streaming module thread: no event");
    return;
  }
  worker->thread.reset(KovraRTC::ThreadWrapper::CreateThreadEx(
      &GroupConfStreaming::Run, &GroupConfStreaming::Exited, worker.get(), KovraRTC::kLowPriority,
      "StreamingModuleThread"));
  unsigned int id = 0;
  if (worker->thread == nullptr || !worker->thread->Start(id)) {
    StreamingLog(KovraRTC::kTraceError, "[MYDEBUG] streaming module thread could not start");
    if (worker->thread != nullptr) worker->thread->Stop();
    return;
  }
  worker_ = worker.release();
}

void GroupConfStreaming::willTerminate() {
  StopWorker();
  algorithm_.reset();
}

int GroupConfStreaming::decisionRuns() const {
  return worker_ != nullptr ? worker_->runs.load() : 0;
}

void GroupConfStreaming::StopWorker() {
  Worker* worker = worker_;
  worker_ = nullptr;
  if (worker == nullptr) return;
  StreamingLog(KovraRTC::kTraceInfo, "[MYDEBUG] Stop streaming module thread ...");
  worker->stop = true;
  worker->thread->SetNotAlive();
  worker->wake->Set();
  bool exited;
  {
    std::unique_lock<std::mutex> lock(worker->mutex);
    exited = worker->exitedChanged.wait_for(lock, std::chrono::milliseconds(stopBudgetMs_),
                                            [worker] { return worker->exited; });
  }
  // After the exit function the thread only ends, so Stop returns at once.
  if (exited && worker->thread->Stop()) {
    delete worker;
    StreamingLog(KovraRTC::kTraceInfo, "[MYDEBUG] Stop thread streaming module done");
    return;
  }
  // Stuck in a call of the video engine: leave the worker its state rather
  // than free what it is still using; it ends by itself at its next check,
  // and a detached helper then joins it and frees the state.
  StreamingLog(KovraRTC::kTraceError,
      "[MYDEBUG] Stop thread streaming module: still busy after %d ms, left to end by itself",
      stopBudgetMs_);
  std::thread([worker] {
    {
      std::unique_lock<std::mutex> lock(worker->mutex);
      worker->exitedChanged.wait(lock, [worker] { return worker->exited; });
    }
    if (worker->thread->Stop()) delete worker;
  }).detach();
}

}  // namespace media
}  // namespace kovra
