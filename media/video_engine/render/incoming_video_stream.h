// One render stream's queue and thread: frames from the decoding (or
// capture) thread wait in a VideoRenderFrames until due, and the stream's
// own thread hands them to the platform renderer's callback.
//
// Locks, outermost first: stream lock -> thread lock -> buffer lock. A
// render pass holds the thread lock and calls the listener and the renderer
// under it, so Stop waits for a hand-over in progress.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "media/video_engine/render/video_render_defines.h"
#include "media/video_engine/render/video_render_frames.h"
#include "media/video_processing/i420_video_frame.h"

namespace KovraRTC {

class Clock;
class ThreadWrapper;

class IncomingVideoStream : public VideoRenderCallback {
 public:
  // While frames wait in the queue the thread looks again every
  // kIdlePollMs; with the queue empty it sleeps until a frame comes, the
  // stream stops or kIdleWaitMs pass.
  static constexpr int kIdlePollMs = 5;
  static constexpr int kIdleWaitMs = 5000;

  IncomingVideoStream(int32_t moduleId, RenderStreamKey key,
                      const RenderPacing& pacing = RenderPacing());
  ~IncomingVideoStream() override;
  IncomingVideoStream(const IncomingVideoStream&) = delete;
  IncomingVideoStream& operator=(const IncomingVideoStream&) = delete;

  // Producer side (decoding or capture thread). -1 while stopped; 0
  // otherwise, also when the queue refused the frame.
  int32_t RenderFrame(uint32_t streamId, I420VideoFrame& frame) override;
  bool CheckViewSizeChanged(int& width, int& height) override;

  int32_t SetRenderCallback(VideoRenderCallback* renderCallback);
  void SetStreamListener(VideoRenderListener* listener);
  int32_t SetStartImage(const I420VideoFrame& frame);
  int32_t Start();
  int32_t Stop();
  bool running() const;

  int32_t SetExpectedRenderDelay(int delayMs);
  int32_t GetExpectedRenderDelay();
  int32_t GetLastRenderedFrame(I420VideoFrame& out);

  // One render pass without the thread, for callers that drive the clock.
  // True when a frame was taken from the queue.
  bool RenderOnePass();

  // Frames the queue refused so far.
  int refused() const { return refused_.load(); }
  // Frames queued, and empty frames kept for reuse (at most
  // VideoRenderFrames::kMaxFreeFrames).
  size_t queuedFrames();
  size_t spareFrames();
  uint32_t streamId() const { return key_.id; }
  const RenderStreamKey& key() const { return key_; }

 private:
  static bool IncomingVideoStreamThreadFun(void* obj);
  bool IncomingVideoStreamProcess();
  // Under the thread lock.
  bool Pass();

  const int32_t module_id_;
  const RenderStreamKey key_;
  Clock* clock_;
  const bool external_passes_;

  mutable std::mutex stream_lock_;
  std::mutex thread_lock_;
  std::mutex buffer_lock_;

  ThreadWrapper* thread_ = nullptr;  // thread lock
  bool running_ = false;             // stream lock
  std::atomic<VideoRenderCallback*> render_callback_{nullptr};
  std::atomic<VideoRenderListener*> listener_{nullptr};

  VideoRenderFrames frames_;            // buffer lock
  I420VideoFrame last_rendered_frame_;  // buffer lock
  int64_t last_render_time_ms_ = 0;     // buffer lock
  I420VideoFrame delivery_frame_;       // thread lock
  I420VideoFrame start_image_;          // thread lock
  int frame_delay_ms_ = 0;              // thread lock
  bool first_frame_drawn_ = false;      // thread lock
  bool skip_next_statistics_ = true;    // thread lock
  std::condition_variable frame_added_;  // with the buffer lock
  bool stopping_ = false;                // buffer lock
  std::atomic<int> refused_{0};
};

}  // namespace KovraRTC
