#include "media/video_engine/capture/camera/camera_capture_queue.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>

namespace KovraRTC {

CameraCaptureQueue* CameraCaptureQueue::Get() {
  // Kept for the life of the process, as cameras may stop during exit.
  static CameraCaptureQueue* queue = new CameraCaptureQueue();
  return queue;
}

CameraCaptureQueue::CameraCaptureQueue() {
  thread_ = std::thread([this] { Run(); });
  thread_.detach();
}

bool CameraCaptureQueue::IsQueueThread() const {
  return std::this_thread::get_id() == thread_.get_id();
}

void CameraCaptureQueue::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void CameraCaptureQueue::AddPump(std::shared_ptr<Pump> pump) { pumps_.push_back(std::move(pump)); }

void CameraCaptureQueue::RemovePump(const Pump* pump) {
  pumps_.erase(std::remove_if(pumps_.begin(), pumps_.end(),
                              [pump](const std::shared_ptr<Pump>& p) { return p.get() == pump; }),
               pumps_.end());
}

void CameraCaptureQueue::Drain() {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  Post([&done] { done.set_value(); });
  finished.wait();
}

void CameraCaptureQueue::Run() {
  pthread_setname_np(pthread_self(), "CameraCapture");
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(lock_);
      if (tasks_.empty() && pumps_.empty()) wake_.wait(lock, [this] { return !tasks_.empty(); });
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
    }
    if (task) {
      task();
      continue;
    }
    std::vector<std::shared_ptr<Pump>> pumps = pumps_;
    if (pumps.empty()) continue;
    // When every running camera can tell when its next frame is due, the
    // thread sleeps until the first of them, or until a task comes, and
    // then pumps without waiting: one wakeup a frame, not one each 10 ms.
    int sleep_ms = std::numeric_limits<int>::max();
    for (const auto& pump : pumps) {
      const int ms = pump->MsUntilNextFrame();
      if (ms < 0) {
        sleep_ms = -1;
        break;
      }
      sleep_ms = std::min(sleep_ms, ms);
    }
    if (sleep_ms > 0) {
      std::unique_lock<std::mutex> lock(lock_);
      wake_.wait_for(lock, std::chrono::milliseconds(sleep_ms), [this] { return !tasks_.empty(); });
      continue;
    }
    // Otherwise each camera waits a little for its next frame; tasks come
    // in between rounds.
    const int timeout = sleep_ms == 0 ? 0 : std::max<int>(1, 10 / static_cast<int>(pumps.size()));
    for (const auto& pump : pumps) {
      if (!pump->PumpOnce(timeout)) RemovePump(pump.get());
    }
  }
}

}  // namespace KovraRTC
