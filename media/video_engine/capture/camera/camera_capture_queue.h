// The process's one serial camera thread: start and stop work runs there in
// order, and between tasks it pumps the frames of every running camera. It
// is made on first use and kept for the life of the process.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace KovraRTC {

class CameraCaptureQueue {
 public:
  // Something with frames to pump on the queue's thread.
  class Pump {
   public:
    // Waits at most timeout_ms; false to be removed.
    virtual bool PumpOnce(int timeout_ms) = 0;
    // Ms until PumpOnce has a frame to deliver (0: now), or -1 when only
    // PumpOnce's own wait can tell.
    virtual int MsUntilNextFrame() { return -1; }

   protected:
    virtual ~Pump() {}
  };

  static CameraCaptureQueue* Get();

  void Post(std::function<void()> task);
  // Queue thread only.
  void AddPump(std::shared_ptr<Pump> pump);
  void RemovePump(const Pump* pump);
  // Blocks until every task posted before it has run (not from the queue
  // thread).
  void Drain();
  bool IsQueueThread() const;

 private:
  CameraCaptureQueue();
  void Run();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::shared_ptr<Pump>> pumps_;  // queue thread only
  std::thread thread_;
};

}  // namespace KovraRTC
