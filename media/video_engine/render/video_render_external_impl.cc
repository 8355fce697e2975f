#include "media/video_engine/render/video_render_external_impl.h"

#include "media/base/system/trace/trace.h"
#include "media/video_engine/receive/external_render_factory.h"
#include "media/video_engine/render/video_frame_helper.h"
#include "media/video_processing/i420_video_frame.h"

namespace KovraRTC {

namespace {
constexpr uint64_t kChangedBit = uint64_t{1} << 63;
constexpr uint64_t kHalfMask = 0x7FFFFFFFu;
}  // namespace

uint64_t ExternalVideoRenderHelper::Pack(int width, int height, bool changed) {
  return (changed ? kChangedBit : 0) | ((static_cast<uint64_t>(width) & kHalfMask) << 31) |
         (static_cast<uint64_t>(height) & kHalfMask);
}

ExternalVideoRenderHelper::ExternalVideoRenderHelper(VideoRenderExternalImpl* owner)
    : owner_(owner), view_(Pack(kInitialViewWidth, kInitialViewHeight, true)) {}

ExternalVideoRenderHelper::~ExternalVideoRenderHelper() {
  if (renderer_ != nullptr) renderer_->release();
}

int32_t ExternalVideoRenderHelper::RenderFrame(uint32_t streamId, I420VideoFrame& frame) {
  (void)streamId;
  if (renderer_ == nullptr) return -1;
  VideoFrameHelper helper(&frame, false);
  last_frame_rotation_ = frame.get_rotation();
  return renderer_->deliverFrame(helper, last_frame_rotation_ - rotation_offset_.load(),
                                 mirrored_);
}

bool ExternalVideoRenderHelper::CheckViewSizeChanged(int& width, int& height) {
  uint64_t current = view_.load();
  while (current & kChangedBit) {
    if (view_.compare_exchange_weak(current, current & ~kChangedBit)) {
      width = static_cast<int>((current >> 31) & kHalfMask);
      height = static_cast<int>(current & kHalfMask);
      return true;
    }
  }
  return false;
}

void ExternalVideoRenderHelper::onViewSizeChanged(int width, int height) {
  if (width < 0 || height < 0) {
    Trace::Add(kTraceWarning, kTraceVideoRenderer, -1, "%s: refused view size %d * %d",
               "onViewSizeChanged", width, height);
    return;
  }
  uint64_t current = view_.load();
  for (;;) {
    const int old_width = static_cast<int>((current >> 31) & kHalfMask);
    const int old_height = static_cast<int>(current & kHalfMask);
    if (old_width == width && old_height == height) return;
    if (view_.compare_exchange_weak(current, Pack(width, height, true))) return;
  }
}

void ExternalVideoRenderHelper::onViewDestroyed() { owner_->ChangeWindow(nullptr); }

VideoRenderExternalImpl::VideoRenderExternalImpl(int32_t id, VideoRenderType type, void* window,
                                                 bool fullScreen)
    : id_(id), full_screen_(fullScreen), window_(window) {
  (void)type;
  (void)full_screen_;
}

VideoRenderExternalImpl::~VideoRenderExternalImpl() = default;

int32_t VideoRenderExternalImpl::Init() {
  if (kovra::media::getExternalVideoRenderFactory() == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s",
               "External video renderer creator is not specified");
    return -1;
  }
  return 0;
}

int32_t VideoRenderExternalImpl::ChangeWindow(void* window) {
  std::lock_guard<std::mutex> lock(lock_);
  window_ = window;
  return 0;
}

void* VideoRenderExternalImpl::window() {
  std::lock_guard<std::mutex> lock(lock_);
  return window_;
}

size_t VideoRenderExternalImpl::streams() {
  std::lock_guard<std::mutex> lock(lock_);
  return streams_.size();
}

VideoRenderCallback* VideoRenderExternalImpl::AddIncomingRenderStream(
    uint32_t streamId, uint32_t zOrder, float left, float top, float right, float bottom,
    int renderMode) {
  kovra::media::IExternalVideoRenderFactory* factory =
      kovra::media::getExternalVideoRenderFactory();
  if (factory == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s",
               "External video renderer factory is not specified");
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(lock_);
  if (window_ == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s",
               "window of External video renderer is not specified");
    return nullptr;
  }
  auto it = streams_.find(streamId);
  if (it != streams_.end()) {
    Trace::Add(kTraceInfo, kTraceVideoRenderer, id_, "Render Channel already exists for streamId: %d",
               static_cast<int>(streamId));
    return it->second;
  }
  auto* helper = new ExternalVideoRenderHelper(this);
  kovra::media::ExternalVideoRenerContext context;
  context.viewCallback = helper;
  context.view = window_;
  context.renderMode = renderMode;
  context.zOrder = static_cast<int>(zOrder);
  context.left = left;
  context.top = top;
  context.right = right;
  context.bottom = bottom;
  kovra::media::IExternalVideoRender* renderer = factory->createRenderInstance(context);
  if (renderer == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_,
               "Render channel creation failed for stream id: %d", static_cast<int>(streamId));
    delete helper;
    return nullptr;
  }
  if (renderer->initialize() != 0) {
    renderer->release();
    Trace::Add(kTraceError, kTraceVideoRenderer, id_,
               "Render channel initialization failed for stream id: %d",
               static_cast<int>(streamId));
    delete helper;
    return nullptr;
  }
  helper->setRenderer(renderer, left > right);
  streams_[streamId] = helper;
  return helper;
}

int32_t VideoRenderExternalImpl::DeleteIncomingRenderStream(uint32_t streamId) {
  ExternalVideoRenderHelper* helper = nullptr;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = streams_.find(streamId);
    if (it == streams_.end()) return -1;
    helper = it->second;
    streams_.erase(it);
  }
  // Released outside the lock: the renderer's end may report its view gone,
  // which takes the lock.
  delete helper;
  return 0;
}

int32_t VideoRenderExternalImpl::SetRotateInfo(int frameRotation, int renderRotation) {
  (void)frameRotation;
  std::lock_guard<std::mutex> lock(lock_);
  if (streams_.empty()) return -1;
  streams_.begin()->second->setRotationOffset(renderRotation);
  return 0;
}

}  // namespace KovraRTC
