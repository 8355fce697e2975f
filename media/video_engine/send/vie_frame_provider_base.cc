/*
 * Keeps a list of registered callbacks and hands frames to them in two ways: a broadcast to the
 * encoding path and the previews, or a routed delivery to the callbacks registered for one uid.
 * The target stored at registration decides which frames a callback gets. One recursive lock
 * guards the list and stays held while callbacks run. The last frame delay is kept as well, so
 * that callbacks joining later can be told of it.
 */
#include "media/video_engine/send/vie_frame_provider_base.h"

#include <algorithm>

#include "media/base/system/trace/trace.h"
#include "media/video_processing/i420_video_frame.h"

namespace KovraRTC {

namespace {
// Puts the engine id above the low 16 bits, so engine 1 with id 2 traces as 65538.
int TraceId(int engineId, int id) { return (engineId << 16) + id; }
}  // namespace

ViEFrameProviderBase::ViEFrameProviderBase(int id, int engineId) : id_(id), engine_id_(engineId) {}

ViEFrameProviderBase::~ViEFrameProviderBase() {
  std::lock_guard<std::recursive_mutex> lock(provider_lock_);
  if (!callbacks_.empty()) {
    Trace::Add(kTraceError, kTraceVideo, TraceId(engine_id_, id_),
               "FrameCallbacks still exist when Provider deleted %d",
               static_cast<int>(callbacks_.size()));
  }
  // The list holds plain pointers it does not own, so clearing it deletes no callback.
  callbacks_.clear();
}

int ViEFrameProviderBase::RegisterFrameCallback(FrameCallbackTarget target,
                                                ViEFrameCallback* callback) {
  Trace::Add(kTraceInfo, kTraceVideo, TraceId(engine_id_, id_), "%s(0x%p)", "RegisterFrameCallback",
             static_cast<void*>(callback));
  if (callback == nullptr) return -1;
  {
    std::lock_guard<std::recursive_mutex> lock(provider_lock_);
    // A second entry would get each frame twice, and deregistering erases just one entry, leaving
    // a pointer behind.
    if (std::find(callbacks_.begin(), callbacks_.end(), callback) != callbacks_.end()) {
      Trace::Add(kTraceWarning, kTraceVideo, TraceId(engine_id_, id_), "%s 0x%p already registered",
                 "RegisterFrameCallback", static_cast<void*>(callback));
      return -1;
    }
    // The target is written before the callback can receive a frame.
    callback->registration = target;
    callbacks_.push_back(callback);
  }
  // SetFrameDelay reaches only callbacks already in the list, so a newcomer is given the stored
  // delay here.
  callback->DelayChanged(id_, frame_delay_);
  FrameCallbackChanged();
  return 0;
}

int ViEFrameProviderBase::DeregisterFrameCallback(const ViEFrameCallback* callback) {
  Trace::Add(kTraceInfo, kTraceVideo, TraceId(engine_id_, id_), "%s(0x%p, %u)",
             "DeregisterFrameCallback", static_cast<const void*>(callback),
             static_cast<unsigned>(id_));
  // Delivery holds this lock too: a call from another thread waits for a running delivery to end,
  // and once it returns the callback gets no further frames from this provider.
  std::lock_guard<std::recursive_mutex> lock(provider_lock_);
  auto it = std::find(callbacks_.begin(), callbacks_.end(), callback);
  if (it == callbacks_.end()) {
    Trace::Add(kTraceWarning, kTraceVideo, TraceId(engine_id_, id_), "%s 0x%p not found",
               "DeregisterFrameCallback", static_cast<const void*>(callback));
    return -1;
  }
  callbacks_.erase(it);
  Trace::Add(kTraceInfo, kTraceVideo, TraceId(engine_id_, id_), "%s 0x%p deregistered",
             "DeregisterFrameCallback", static_cast<const void*>(callback));
  // Called after the erase so that an override sees the new list. The lock is still held, and
  // being recursive it lets the override call back into this class on the same thread.
  FrameCallbackChanged();
  return 0;
}

bool ViEFrameProviderBase::IsFrameCallbackRegistered(const ViEFrameCallback* callback) {
  std::lock_guard<std::recursive_mutex> lock(provider_lock_);
  return std::find(callbacks_.begin(), callbacks_.end(), callback) != callbacks_.end();
}

int ViEFrameProviderBase::NumberOfRegisteredFrameCallbacks() {
  std::lock_guard<std::recursive_mutex> lock(provider_lock_);
  return static_cast<int>(callbacks_.size());
}

void ViEFrameProviderBase::DeliverFrame(I420VideoFrame* frame, int numCsrcs,
                                        const uint32_t* csrcs) {
  // Callbacks run inside this lock and inside a loop over the list, so they must not register or
  // deregister on this provider from within a delivery.
  std::lock_guard<std::recursive_mutex> lock(provider_lock_);
  if (callbacks_.empty() || frame == nullptr) return;
  if (callbacks_.size() == 1 && frame->native_handle() != nullptr) {
    // A texture goes to its one callback without a copy.
    ViEFrameCallback* only = callbacks_.front();
    if (only->ProcessVideoFrame(frame)) only->DeliverFrame(id_, frame, numCsrcs, csrcs);
    return;
  }
  ViEFrameCallback* encoder = nullptr;
  int receivers = 0;
  // Receivers are counted before anything is delivered, because the first delivery already depends
  // on whether the frame is shared. Callbacks for a single uid do not count: one encoder and one
  // such callback make one receiver and no copy. With several encoding callbacks, the first in the
  // list alone is asked for the veto.
  for (ViEFrameCallback* cb : callbacks_) {
    const FrameCallbackTarget::Kind kind = cb->registration.kind;
    if (kind == FrameCallbackTarget::kEncoder || kind == FrameCallbackTarget::kPreview) ++receivers;
    if (kind == FrameCallbackTarget::kEncoder && encoder == nullptr) encoder = cb;
  }
  // The encoding path may veto the frame for everyone.
  if (encoder != nullptr && !encoder->ProcessVideoFrame(frame)) return;
  // Whoever receives a frame may take its buffers (the encoder's queue and a
  // preview's render queue both do): a frame with one receiver is handed
  // over as it is, and only a frame that goes to more than one is copied
  // for the encoding path.
  const bool share = receivers > 1;
  bool copied = false;
  for (ViEFrameCallback* cb : callbacks_) {
    if (cb->registration.kind == FrameCallbackTarget::kEncoder) {
      if (!share) {
        cb->DeliverFrame(id_, frame, numCsrcs, csrcs);
        continue;
      }
      if (!copied) {
        // One copy whatever the number of encoding callbacks, made after the
        // veto so it carries what ProcessVideoFrame changed.
        if (!spare_frame_) spare_frame_.reset(new I420VideoFrame());
        // A failed copy ends the whole call, so callbacks further down the list do not get this
        // frame.
        if (spare_frame_->CopyFrame(*frame) != 0) return;
        spare_frame_->set_timestamp(frame->timestamp());
        spare_frame_->set_render_time_ms(frame->render_time_ms());
        spare_frame_->set_rotation(frame->get_rotation());
        spare_frame_->set_origin_time_ms(frame->origin_time_ms());
        // Counts copies, not deliveries: two encoding callbacks and a preview add 1 per frame.
        ++spare_copies_;
        copied = true;
      }
      cb->DeliverFrame(id_, spare_frame_.get(), numCsrcs, csrcs);
    } else if (cb->registration.kind == FrameCallbackTarget::kPreview) {
      cb->DeliverFrame(id_, frame, numCsrcs, csrcs);
    }
  }
}

void ViEFrameProviderBase::DeliverFrameTo(I420VideoFrame* frame, uint32_t uid, int numCsrcs,
                                          const uint32_t* csrcs) {
  std::lock_guard<std::recursive_mutex> lock(provider_lock_);
  if (callbacks_.empty() || frame == nullptr) return;
  // Uids above 2147483647 reach the callback as negative ids, 4294967295 as -1. Matching below
  // therefore uses the unsigned uid together with the kind, not this id.
  const int id = static_cast<int>(uid);
  if (callbacks_.size() == 1 && frame->native_handle() != nullptr) {
    callbacks_.front()->DeliverFrame(id, frame, numCsrcs, csrcs);
    return;
  }
  const FrameCallbackTarget target = FrameCallbackTarget::User(uid);
  for (ViEFrameCallback* cb : callbacks_) {
    // Several callbacks may share a uid, and each gets this same frame object. ProcessVideoFrame
    // is not asked on this path, so there is no veto.
    if (cb->registration == target) cb->DeliverFrame(id, frame, numCsrcs, csrcs);
  }
}

void ViEFrameProviderBase::SetFrameDelay(int frameDelay) {
  std::lock_guard<std::recursive_mutex> lock(provider_lock_);
  // Stored even when the list is empty, for callbacks that register later.
  frame_delay_ = frameDelay;
  for (ViEFrameCallback* cb : callbacks_) cb->DelayChanged(id_, frameDelay);
}

int ViEFrameProviderBase::FrameDelay() {
  std::lock_guard<std::recursive_mutex> lock(provider_lock_);
  return frame_delay_;
}

int ViEFrameProviderBase::GetBestFormat(int* bestWidth, int* bestHeight, int* bestFrameRate) {
  int width = 0;
  int height = 0;
  int rate = 0;
  std::lock_guard<std::recursive_mutex> lock(provider_lock_);
  for (ViEFrameCallback* cb : callbacks_) {
    int w = 0;
    int h = 0;
    int r = 0;
    // A callback without a wish is passed over and cannot affect the result.
    if (cb->GetPreferedFrameSettings(&w, &h, &r) != 0) continue;
    // Each maximum is taken on its own, so the result may be a format nobody asked for: 640 x 480
    // at 15 and 480 x 640 at 30 give 640 x 640 at 30.
    width = std::max(width, w);
    height = std::max(height, h);
    rate = std::max(rate, r);
  }
  // Any output may be null. With no wishes at all the values are 0 and the result is still 0, so a
  // caller has to look at the sizes.
  if (bestWidth != nullptr) *bestWidth = width;
  if (bestHeight != nullptr) *bestHeight = height;
  if (bestFrameRate != nullptr) *bestFrameRate = rate;
  return 0;
}

}  // namespace KovraRTC
