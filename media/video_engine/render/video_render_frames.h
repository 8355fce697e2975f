// The frame queue of one incoming render stream: frames wait here, oldest
// first, until they are due, paced against the expected render delay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

namespace KovraRTC {

class Clock;
class I420VideoFrame;

class VideoRenderFrames {
 public:
  static constexpr int kMaxHeldFrames = 100;
  // Emptied frames kept for reuse; more are freed on return.
  static constexpr size_t kMaxFreeFrames = 8;
  static constexpr int64_t kOldFrameMs = 500;
  static constexpr int64_t kFutureFrameMs = 10000;

  // preview: the local preview is paced only by its timestamps.
  VideoRenderFrames(uint32_t streamId, bool preview, Clock* clock);
  ~VideoRenderFrames();
  VideoRenderFrames(const VideoRenderFrames&) = delete;
  VideoRenderFrames& operator=(const VideoRenderFrames&) = delete;

  // Takes the frame's pixel buffers (the caller's frame keeps empty buffers
  // of the same size). Frames in the render list after adding, or -1 when
  // the frame is refused (too old behind a queued frame, too far ahead, too
  // many held).
  int32_t AddFrame(I420VideoFrame* frame);
  // The frame to render now, owned by the caller until ReturnFrame; null
  // when none is due. Older due frames are dropped.
  I420VideoFrame* FrameToRender();
  int32_t ReturnFrame(I420VideoFrame* frame);
  // -1 for a negative delay (the previous one stays).
  int32_t SetVideoDelayInMs(int delayMs);
  int32_t GetVideoDelayInMs() const { return static_cast<int32_t>(video_delay_ticks_ / 90); }
  void ReleaseAllFrames();

  size_t queued() const { return render_list_.size(); }
  size_t spare() const { return free_list_.size(); }

 private:
  // ms to wait before item is due: 0 = due now, at most 100.
  int64_t SmoothRendering(const I420VideoFrame& item, const I420VideoFrame* candidate);

  const uint32_t stream_id_;
  const bool preview_;
  Clock* const clock_;
  std::list<I420VideoFrame*> render_list_;
  std::list<I420VideoFrame*> free_list_;
  int64_t last_release_time_ms_ = 0;
  uint32_t last_released_timestamp_ = 0;
  int64_t video_delay_ticks_ = 0;
  int64_t last_take_time_ms_ = 0;
  uint32_t last_taken_timestamp_ = 0;
};

}  // namespace KovraRTC
