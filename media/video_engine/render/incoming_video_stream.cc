/*
 * Queues frames from a producer and hands them, when due, to a render callback, reporting timing
 * and size to a listener on the way. RenderFrame puts a frame in the queue and wakes the thread;
 * the thread, or an outside caller through RenderOnePass, runs Pass, which takes one frame,
 * delivers it and returns its buffer for reuse. Start and Stop bracket this and may be repeated on
 * one object. The callback and listener pointers are atomic because the producer and the passes
 * read them under different locks.
 */
#include "media/video_engine/render/incoming_video_stream.h"

#include <chrono>

#include "media/base/system/clock.h"
#include "media/base/system/sleep.h"
#include "media/base/system/thread_wrapper.h"
#include "media/base/system/trace/trace.h"
#include "media/video_engine/vie_jtag.h"

namespace KovraRTC {

namespace {
// Delays above this are only logged; the measured value is still kept, up to kMaxFrameDelay.
constexpr int64_t kLongDelayMs = 5000;
constexpr int kMaxFrameDelay = 65535;
}  // namespace

// frames_ is built from key_ and clock_, so both must stay declared before it in the class.
IncomingVideoStream::IncomingVideoStream(int32_t moduleId, RenderStreamKey key,
                                         const RenderPacing& pacing)
    : module_id_(moduleId),
      key_(key),
      clock_(pacing.clock == nullptr ? Clock::GetRealTimeClock() : pacing.clock),
      external_passes_(pacing.externalPasses),
      frames_(key.id, key.preview(), clock_) {
  Trace::Add(kTraceMemory, kTraceVideoRenderer, module_id_, "%s created for stream %d",
             "IncomingVideoStream", static_cast<int>(key_.id));
}

// Stop comes first so that the stream's thread has ended before the queued frames are released.
IncomingVideoStream::~IncomingVideoStream() {
  Trace::Add(kTraceMemory, kTraceVideoRenderer, module_id_, "%s deleted for stream %d",
             "~IncomingVideoStream", static_cast<int>(key_.id));
  Stop();
  std::lock_guard<std::mutex> buffer(buffer_lock_);
  frames_.ReleaseAllFrames();
}

// The listener is told of a remote frame before the running check, so frames arriving while
// stopped are counted as received too. Stop holds the stream lock until it is done, so a producer
// calling meanwhile waits and then gets -1.
int32_t IncomingVideoStream::RenderFrame(uint32_t streamId, I420VideoFrame& frame) {
  std::lock_guard<std::mutex> stream(stream_lock_);
  Trace::Add(kTraceStream, kTraceVideoRenderer, module_id_, "%s for stream %d, render time: %u",
             "RenderFrame", static_cast<int>(streamId),
             static_cast<unsigned>(frame.render_time_ms()));
  VideoRenderListener* listener = listener_.load();
  if (!key_.preview() && listener != nullptr) listener->onRemoteVideoRenderRecvStat(key_.id);
  if (!running_) {
    Trace::Add(kTraceStream, kTraceVideoRenderer, module_id_, "%s: Not running", "RenderFrame");
    return -1;
  }
  {
    std::lock_guard<std::mutex> buffer(buffer_lock_);
    if (frames_.AddFrame(&frame) < 0) refused_.fetch_add(1);
  }
  // Notified after the buffer lock is released, so the woken thread doesn't run straight into it.
  frame_added_.notify_one();
  return 0;
}

bool IncomingVideoStream::CheckViewSizeChanged(int& width, int& height) {
  (void)width;
  (void)height;
  return false;
}

// Takes no thread lock, so a pass that has already loaded the old callback finishes with it; the
// old callback must outlive that pass.
int32_t IncomingVideoStream::SetRenderCallback(VideoRenderCallback* renderCallback) {
  std::lock_guard<std::mutex> stream(stream_lock_);
  Trace::Add(kTraceInfo, kTraceVideoRenderer, module_id_, "%s(%x) for stream %d",
             "SetRenderCallback",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(renderCallback)),
             static_cast<int>(key_.id));
  render_callback_.store(renderCallback);
  return 0;
}

// The thread lock waits for a pass in progress, so no pass uses the old listener once this
// returns. A listener must not call this from a callback made by a pass, which already holds that
// lock.
void IncomingVideoStream::SetStreamListener(VideoRenderListener* listener) {
  std::lock_guard<std::mutex> thread(thread_lock_);
  listener_.store(listener);
}

int32_t IncomingVideoStream::SetStartImage(const I420VideoFrame& frame) {
  std::lock_guard<std::mutex> thread(thread_lock_);
  return start_image_.CopyFrame(frame);
}

bool IncomingVideoStream::running() const {
  std::lock_guard<std::mutex> stream(stream_lock_);
  return running_;
}

int32_t IncomingVideoStream::Start() {
  std::lock_guard<std::mutex> stream(stream_lock_);
  Trace::Add(kTraceInfo, kTraceVideoRenderer, module_id_, "%s for stream %d", "Start",
             static_cast<int>(key_.id));
  if (running_) {
    Trace::Add(kTraceWarning, kTraceVideoRenderer, module_id_, "%s: Already running", "Start");
    return 0;
  }
  std::lock_guard<std::mutex> thread(thread_lock_);
  if (external_passes_) {
    // Passes come from the caller that drives the clock.
    running_ = true;
    return 0;
  }
  // Real-time priority where the system grants it; the thread falls back
  // to normal scheduling without complaint.
  {
    std::lock_guard<std::mutex> buffer(buffer_lock_);
    // Stop leaves this flag set. If it weren't cleared before the thread starts, the idle wait
    // would return at once and the loop would spin.
    stopping_ = false;
  }
  thread_ = ThreadWrapper::CreateThread(&IncomingVideoStream::IncomingVideoStreamThreadFun, this,
                                        kRealtimePriority, "IncomingVideoStreamThread");
  if (thread_ == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, module_id_, "%s: No thread", "Start");
    return -1;
  }
  unsigned int id = 0;
  if (!thread_->Start(id)) {
    Trace::Add(kTraceError, kTraceVideoRenderer, module_id_, "%s: Could not start send thread",
               "Start");
    delete thread_;
    thread_ = nullptr;
    return -1;
  }
  Trace::Add(kTraceInfo, kTraceVideoRenderer, module_id_, "%s: thread started: %u", "Start", id);
  running_ = true;
  return 0;
}

// The thread is joined without the thread lock, because the loop needs that lock to see that
// thread_ is null and end. The stream lock is held throughout, so a callback made by a pass must
// not call Start, Stop, running or RenderFrame on this stream, or the join would never finish.
int32_t IncomingVideoStream::Stop() {
  std::lock_guard<std::mutex> stream(stream_lock_);
  Trace::Add(kTraceInfo, kTraceVideoRenderer, module_id_, "%s for stream %d", "Stop",
             static_cast<int>(key_.id));
  if (!running_) {
    Trace::Add(kTraceWarning, kTraceVideoRenderer, module_id_, "%s: Not running", "Stop");
    return 0;
  }
  ThreadWrapper* thread = nullptr;
  {
    std::lock_guard<std::mutex> lock(thread_lock_);
    thread = thread_;
    thread_ = nullptr;  // the loop ends at its next pass
    if (thread != nullptr) thread->SetNotAlive();
  }
  {
    // An idle thread waits for frames: wake it to see it is to end.
    std::lock_guard<std::mutex> buffer(buffer_lock_);
    // Set under the buffer lock so that the change can't fall between the waiting thread's check
    // and its sleep, where the notification would be lost.
    stopping_ = true;
  }
  frame_added_.notify_all();
  if (thread != nullptr) {
    if (thread->Stop()) {
      delete thread;
    } else {
      // The wrapper isn't deleted here because its thread may still be using it.
      Trace::Add(kTraceWarning, kTraceVideoRenderer, module_id_,
                 "%s: Not able to stop thread, leaking", "Stop");
    }
  }
  running_ = false;
  return 0;
}

int32_t IncomingVideoStream::SetExpectedRenderDelay(int delayMs) {
  std::lock_guard<std::mutex> buffer(buffer_lock_);
  return frames_.SetVideoDelayInMs(delayMs);
}

int32_t IncomingVideoStream::GetExpectedRenderDelay() {
  std::lock_guard<std::mutex> buffer(buffer_lock_);
  return frames_.GetVideoDelayInMs();
}

// Gives -1 until a frame has been through a pass. Frames taken while no callback is set count as
// well.
int32_t IncomingVideoStream::GetLastRenderedFrame(I420VideoFrame& out) {
  std::lock_guard<std::mutex> buffer(buffer_lock_);
  if (last_rendered_frame_.IsZeroSize()) return -1;
  return out.CopyFrame(last_rendered_frame_);
}

size_t IncomingVideoStream::queuedFrames() {
  std::lock_guard<std::mutex> buffer(buffer_lock_);
  return frames_.queued();
}

size_t IncomingVideoStream::spareFrames() {
  std::lock_guard<std::mutex> buffer(buffer_lock_);
  return frames_.spare();
}

bool IncomingVideoStream::IncomingVideoStreamThreadFun(void* obj) {
  return static_cast<IncomingVideoStream*>(obj)->IncomingVideoStreamProcess();
}

// Returns false, which ends the loop, only once Stop has cleared thread_. After a rendered frame
// it returns at once, as the next one may be due already; otherwise it waits for a frame, or polls
// while queued frames aren't due yet.
bool IncomingVideoStream::IncomingVideoStreamProcess() {
  bool rendered = false;
  bool start_image = false;
  {
    std::lock_guard<std::mutex> thread(thread_lock_);
    if (thread_ == nullptr) return false;
    rendered = Pass();
    start_image = !start_image_.IsZeroSize();
  }
  if (rendered) return true;
  {
    // Nothing queued: no pacing to keep, so no reason to wake every few
    // ms (60 idle streams polling cost several times a plain sleep loop
    // once their threads run real-time). The start image is repainted
    // on every pass until the first frame, as before.
    std::unique_lock<std::mutex> buffer(buffer_lock_);
    if (frames_.queued() == 0 && (!start_image || last_render_time_ms_ != 0)) {
      frame_added_.wait_for(buffer, std::chrono::milliseconds(kIdleWaitMs),
                            [this] { return stopping_ || frames_.queued() > 0; });
      return true;
    }
  }
  SleepMs(kIdlePollMs);
  return true;
}

bool IncomingVideoStream::RenderOnePass() {
  std::lock_guard<std::mutex> thread(thread_lock_);
  return Pass();
}

bool IncomingVideoStream::Pass() {
  I420VideoFrame* frame = nullptr;
  int64_t last_render_time = 0;
  {
    // The buffer lock is dropped before the callbacks run, so the producer can go on queueing
    // during a slow render. The frame belongs to this pass until ReturnFrame.
    std::lock_guard<std::mutex> buffer(buffer_lock_);
    frame = frames_.FrameToRender();
    last_render_time = last_render_time_ms_;
  }
  VideoRenderCallback* callback = render_callback_.load();
  VideoRenderListener* listener = listener_.load();
  if (frame == nullptr) {
    if (callback != nullptr && last_render_time == 0 && !start_image_.IsZeroSize()) {
      // The callback takes a non-const frame and may change it, so it gets a copy and start_image_
      // stays fit for the next repaint.
      delivery_frame_.CopyFrame(start_image_);
      callback->RenderFrame(key_.id, delivery_frame_);
    }
    return false;
  }
  if (callback != nullptr) {
    Trace::Add(kTraceStream, kTraceVideoRenderer, module_id_, "%s: Render frame %d * %d, time: %d",
               "IncomingVideoStreamProcess", frame->width(), frame->height(),
               static_cast<int>(frame->render_time_ms()));
    {
      std::lock_guard<std::mutex> buffer(buffer_lock_);
      // Lets GetLastRenderedFrame succeed while the first frame is still being delivered; later
      // frames get there by the swap at the end.
      if (last_rendered_frame_.IsZeroSize()) last_rendered_frame_.CopyFrame(*frame);
    }
    const uint32_t uid = key_.listenerUid();
    int width = -2;
    int height = -2;
    const bool view_changed = callback->CheckViewSizeChanged(width, height);
    if (view_changed && listener != nullptr) {
      Trace::Add(kTraceInfo, kTraceVideoRenderer, module_id_,
                 "User %u's view size is changed to %d * %d", uid, width, height);
      listener->onViewSizeChanged(uid, width, height);
    }
    if (listener != nullptr) listener->onNewPicRendered(uid, frame->width(), frame->height());
    if (!key_.preview()) {
      // The delay reported below is that of an earlier frame, since this frame's is measured after
      // delivery. The first remote frame has none to report and is skipped.
      if (skip_next_statistics_) {
        skip_next_statistics_ = false;
      } else if (listener != nullptr) {
        listener->onRemoteVideoRenderStat(key_.id, frame->width(), frame->height(),
                                          frame_delay_ms_);
      }
    }
    // A frame that meets a new view size is not shown; the next one is, at
    // the new size.
    if (!view_changed) callback->RenderFrame(key_.id, *frame);
    const int64_t reference = frame->origin_time_ms();
    // An origin time of 0 gives nothing to measure from, so the previous delay is kept.
    if (reference != 0) {
      const int64_t now = clock_->TimeInMilliseconds();
      const int64_t delay = now - reference;
      if (delay < 0) {
        Trace::Add(kTraceError, kTraceVideoRenderer, module_id_,
                   "%s: Render stream %d frame delayed %d", "IncomingVideoStreamProcess",
                   static_cast<int>(key_.id), static_cast<int>(delay));
      } else if (delay > kLongDelayMs) {
        Trace::Add(kTraceError, kTraceVideoRenderer, module_id_,
                   "%s: Render stream %d frame delayed %d too long ts %lld now %lld",
                   "IncomingVideoStreamProcess", static_cast<int>(key_.id),
                   static_cast<int>(delay), static_cast<long long>(reference),
                   static_cast<long long>(now));
      }
      // With an origin time of 1000, a clock at 1300 gives 300, one at 980 gives 0 instead of -20,
      // and one at 71000 gives 65535 instead of 70000.
      frame_delay_ms_ = delay < 0 ? 0 : (delay < 65536 ? static_cast<int>(delay) : kMaxFrameDelay);
    }
    // Never reset, so the listener hears this once per object, even across Stop and Start.
    if (!first_frame_drawn_) {
      first_frame_drawn_ = true;
      if (listener != nullptr)
        listener->onFirstVideoFrameDrawed(key_.id, frame->width(), frame->height());
    }
    jtagRenderInputOneFrame(key_, frame->width(), frame->height());
  }
  std::lock_guard<std::mutex> buffer(buffer_lock_);
  // The callback may have taken the frame's contents, leaving it empty; the last rendered frame
  // then stays as it was. Otherwise the swap keeps this picture without copying and sends the
  // older buffer back to the queue for reuse.
  if (!frame->IsZeroSize()) {
    last_rendered_frame_.SwapFrame(frame);
    // Staying at 0 while there is no callback lets the start image still be shown once one is set.
    last_render_time_ms_ = callback != nullptr ? last_rendered_frame_.render_time_ms() : 0;
  }
  frames_.ReturnFrame(frame);
  return true;
}

}  // namespace KovraRTC
