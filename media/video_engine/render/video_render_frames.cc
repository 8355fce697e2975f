#include "media/video_engine/render/video_render_frames.h"

#include <algorithm>

#include "media/base/system/clock.h"
#include "media/base/system/trace/trace.h"
#include "media/video_processing/i420_video_frame.h"
#include "media/video_processing/texture_video_frame.h"

namespace KovraRTC {

namespace {
constexpr int64_t kMaxWaitMs = 100;
constexpr int64_t kDueSlackMs = 16;
constexpr size_t kNoWaitQueueLength = 32;
constexpr size_t kCatchUpQueueLength = 41;
constexpr int64_t kStarveMs = 200;
constexpr int64_t kExtraSpanTicks = 9000;  // 100 ms at 90 kHz
}  // namespace

VideoRenderFrames::VideoRenderFrames(uint32_t streamId, bool preview, Clock* clock)
    : stream_id_(streamId), preview_(preview), clock_(clock) {}

VideoRenderFrames::~VideoRenderFrames() { ReleaseAllFrames(); }

int32_t VideoRenderFrames::AddFrame(I420VideoFrame* frame) {
  const int64_t now = clock_->TimeInMilliseconds();
  if (!render_list_.empty() && frame->render_time_ms() + kOldFrameMs < now) {
    Trace::Add(kTraceWarning, kTraceVideoRenderer, static_cast<int32_t>(stream_id_),
               "%s: too old frame, timestamp=%u.", "AddFrame", frame->timestamp());
    return -1;
  }
  if (frame->render_time_ms() > now + kFutureFrameMs) {
    Trace::Add(kTraceWarning, kTraceVideoRenderer, static_cast<int32_t>(stream_id_),
               "%s: frame too long into the future, timestamp=%u.", "AddFrame",
               frame->timestamp());
    return -1;
  }
  const size_t held = render_list_.size() + free_list_.size();
  if (frame->native_handle() != nullptr) {
    // Texture frames count against the same bound as plain ones.
    if (held > static_cast<size_t>(kMaxHeldFrames)) {
      Trace::Add(kTraceWarning, kTraceVideoRenderer, static_cast<int32_t>(stream_id_),
                 "%s: too many frames, timestamp=%u, limit=%d", "AddFrame", frame->timestamp(),
                 kMaxHeldFrames);
      return -1;
    }
    auto* texture = new TextureVideoFrame(frame->native_handle(), frame->width(),
                                          frame->height(), frame->timestamp(),
                                          frame->render_time_ms());
    texture->set_origin_time_ms(frame->origin_time_ms());
    texture->set_rotation(frame->get_rotation());
    render_list_.push_back(texture);
    return static_cast<int32_t>(render_list_.size());
  }
  I420VideoFrame* slot = nullptr;
  if (!free_list_.empty()) {
    slot = free_list_.front();
    free_list_.pop_front();
  } else if (held > static_cast<size_t>(kMaxHeldFrames)) {
    Trace::Add(kTraceWarning, kTraceVideoRenderer, static_cast<int32_t>(stream_id_),
               "%s: too many frames, timestamp=%u, limit=%d", "AddFrame", frame->timestamp(),
               kMaxHeldFrames);
    return -1;
  } else {
    slot = new I420VideoFrame();
    Trace::Add(kTraceMemory, kTraceVideoRenderer, static_cast<int32_t>(stream_id_),
               "%s: allocating buffer %d", "AddFrame", static_cast<int>(held + 1));
  }
  // The queue keeps the producer's pixel buffers; the producer keeps empty
  // ones of the same size. No pixels are copied.
  slot->CreateEmptyFrame(frame->width(), frame->height(), frame->stride(I420VideoFrame::kYPlane),
                         frame->stride(I420VideoFrame::kUPlane),
                         frame->stride(I420VideoFrame::kVPlane));
  slot->SwapFrame(frame);
  render_list_.push_back(slot);
  return static_cast<int32_t>(render_list_.size());
}

int64_t VideoRenderFrames::SmoothRendering(const I420VideoFrame& item,
                                           const I420VideoFrame* candidate) {
  const int64_t now = clock_->TimeInMilliseconds();
  const size_t n = render_list_.size();
  const double factor = std::max(0.0, 1.0 - static_cast<double>(n) / kNoWaitQueueLength);
  // A timestamp behind the last released one wraps to a very large gap.
  const uint32_t gap = item.timestamp() - last_released_timestamp_;
  const int64_t wait = static_cast<int64_t>(static_cast<double>(gap) * factor / 90.0);
  if (!preview_) {
    const uint32_t span = render_list_.back()->timestamp() - last_taken_timestamp_;
    if (static_cast<int64_t>(span) < video_delay_ticks_) {
      // Hold the queue until it covers the expected delay, but never leave
      // the view without a frame for more than 200 ms.
      if (n < kCatchUpQueueLength) return now - last_take_time_ms_ > kStarveMs ? 0 : kMaxWaitMs;
    } else if (candidate != nullptr &&
               static_cast<int64_t>(span) < video_delay_ticks_ + kExtraSpanTicks &&
               n < kCatchUpQueueLength) {
      return kMaxWaitMs;
    }
  }
  const int64_t elapsed = now - last_release_time_ms_;
  if (wait > elapsed) return std::min(wait - elapsed, kMaxWaitMs);
  return 0;
}

I420VideoFrame* VideoRenderFrames::FrameToRender() {
  I420VideoFrame* frame = nullptr;
  while (!render_list_.empty()) {
    I420VideoFrame* item = render_list_.front();
    if (last_released_timestamp_ != 0 && SmoothRendering(*item, frame) > kDueSlackMs) break;
    if (frame != nullptr) ReturnFrame(frame);
    render_list_.pop_front();
    last_take_time_ms_ = clock_->TimeInMilliseconds();
    last_taken_timestamp_ = item->timestamp();
    frame = item;
  }
  if (frame != nullptr) {
    last_release_time_ms_ = clock_->TimeInMilliseconds();
    last_released_timestamp_ = frame->timestamp();
  }
  return frame;
}

int32_t VideoRenderFrames::ReturnFrame(I420VideoFrame* frame) {
  if (frame->native_handle() != nullptr || free_list_.size() >= kMaxFreeFrames) {
    delete frame;
    return 0;
  }
  frame->ResetSize();
  frame->set_timestamp(0);
  frame->set_render_time_ms(0);
  frame->set_origin_time_ms(0);
  free_list_.push_back(frame);
  return 0;
}

int32_t VideoRenderFrames::SetVideoDelayInMs(int delayMs) {
  if (delayMs < 0) return -1;
  video_delay_ticks_ = static_cast<int64_t>(delayMs) * 90;
  return 0;
}

void VideoRenderFrames::ReleaseAllFrames() {
  for (I420VideoFrame* f : render_list_) delete f;
  render_list_.clear();
  for (I420VideoFrame* f : free_list_) delete f;
  free_list_.clear();
}

}  // namespace KovraRTC
