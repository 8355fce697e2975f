#include "media/video_engine/render/video_render_module.h"

#include "media/base/system/trace/trace.h"
#include "media/video_engine/receive/external_render_factory.h"
#include "media/video_engine/render/incoming_video_stream.h"
#include "media/video_engine/render/native_video_render.h"
#include "media/video_engine/render/video_render_external_impl.h"

namespace KovraRTC {

namespace {
void NoRenderer(int32_t id, const char* operation) {
  Trace::Add(kTraceError, kTraceVideoRenderer, id, "%s: No renderer", operation);
}
}  // namespace

VideoRender* VideoRender::CreateVideoRender(int32_t id, void* window, bool fullScreen,
                                            VideoRenderType type, const RenderPacing& pacing) {
  if (kovra::media::getExternalVideoRenderFactory() != nullptr) type = kRenderExternal;
  else if (type == kRenderDefault) type = kRenderCocoa;
  VideoRenderPlatform* platform = nullptr;
  if (type == kRenderExternal) {
    platform = new VideoRenderExternalImpl(id, type, window, fullScreen);
    platform->Init();
  } else if (type == kRenderCocoa) {
    // The native renderer draws into the window (on Linux an X window id).
    // Without one (Windows has none, pages render), an X server or a usable
    // window it cannot draw at all, so the module is left without renderer
    // and refuses streams rather than taking frames that nobody sees.
    platform = CreateNativeVideoRender(id, type, window, fullScreen);
    if (platform == nullptr) {
      Trace::Add(kTraceError, kTraceVideoRenderer, id,
                 "%s: this system has no native renderer; no renderer", "CreateVideoRender");
    } else if (platform->Init() != 0) {
      Trace::Add(kTraceError, kTraceVideoRenderer, id,
                 "%s: the native renderer could not start; no renderer", "CreateVideoRender");
      delete platform;
      platform = nullptr;
    }
  }
  return new ModuleVideoRenderImpl(id, window, fullScreen, platform, pacing);
}

void VideoRender::DestroyVideoRender(VideoRender* module) { delete module; }

ModuleVideoRenderImpl::ModuleVideoRenderImpl(int32_t id, void* window, bool fullScreen,
                                             VideoRenderPlatform* platform,
                                             const RenderPacing& pacing)
    : id_(id), window_(window), platform_(platform), pacing_(pacing) {
  (void)fullScreen;
}

ModuleVideoRenderImpl::~ModuleVideoRenderImpl() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Each stream's platform side goes with it, so its renderer is released
  // even when the module ends with streams left.
  for (auto& entry : streams_) {
    delete entry.second;
    if (platform_ != nullptr) platform_->DeleteIncomingRenderStream(entry.first.id);
  }
  streams_.clear();
  if (platform_ != nullptr) {
    const VideoRenderType type = platform_->RenderType();
    if (type == kRenderExternal || type == kRenderCocoa) delete platform_;
    platform_ = nullptr;
  }
}

void ModuleVideoRenderImpl::SetListener(VideoRenderListener* listener) { listener_ = listener; }

int32_t ModuleVideoRenderImpl::SetRenderOverflowMode(const RenderStreamKey& key, int mode) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (platform_ == nullptr) {
    NoRenderer(id_, "SetRenderOverflowMode");
    return -2;
  }
  if (streams_.find(key) == streams_.end()) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: stream does NOT exist",
               "SetRenderOverflowMode");
    return -3;
  }
  return platform_->SetRenderOverflowMode(key.id, mode);
}

int32_t ModuleVideoRenderImpl::SetViewOrientation(const RenderStreamKey& key, int orientation) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (platform_ == nullptr) {
    NoRenderer(id_, "SetViewOrientation");
    return -2;
  }
  if (streams_.find(key) == streams_.end()) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: stream does NOT exist",
               "SetViewOrientation");
    return -3;
  }
  return platform_->SetViewOrientation(key.id, orientation);
}

int32_t ModuleVideoRenderImpl::SetRotateInfo(int frameRotation, int renderRotation) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (platform_ == nullptr) {
    NoRenderer(id_, "SetRotateInfo");
    return -1;
  }
  return platform_->SetRotateInfo(frameRotation, renderRotation);
}

int32_t ModuleVideoRenderImpl::SetCameraOrientation(int a, int b) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (platform_ == nullptr) {
    NoRenderer(id_, "SetCameraOrientation");
    return -1;
  }
  return platform_->SetCameraOrientation(a, b);
}

VideoRenderCallback* ModuleVideoRenderImpl::AddIncomingRenderStream(
    const RenderStreamKey& key, uint32_t zOrder, float left, float top, float right, float bottom,
    int renderMode) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (platform_ == nullptr) {
    NoRenderer(id_, "AddIncomingRenderStream");
    return nullptr;
  }
  if (streams_.find(key) != streams_.end()) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: stream already exists",
               "AddIncomingRenderStream");
    return nullptr;
  }
  VideoRenderCallback* platform_callback =
      platform_->AddIncomingRenderStream(key.id, zOrder, left, top, right, bottom, renderMode);
  if (platform_callback == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: Can't create incoming stream in renderer",
               "AddIncomingRenderStream");
    return nullptr;
  }
  auto* stream = new IncomingVideoStream(id_, key, pacing_);
  stream->SetStreamListener(listener_);
  if (stream->SetRenderCallback(platform_callback) != 0) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: Can't set render callback",
               "AddIncomingRenderStream");
    delete stream;
    platform_->DeleteIncomingRenderStream(key.id);
    return nullptr;
  }
  streams_[key] = stream;
  return stream;
}

int32_t ModuleVideoRenderImpl::DeleteIncomingRenderStream(const RenderStreamKey& key) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (platform_ == nullptr) {
    NoRenderer(id_, "DeleteIncomingRenderStream");
    return -1;
  }
  auto it = streams_.find(key);
  if (it == streams_.end()) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: stream doesn't exist",
               "DeleteIncomingRenderStream");
    return -1;
  }
  // The stream's thread ends first, so the platform side never gets a frame
  // after its deletion.
  delete it->second;
  streams_.erase(it);
  platform_->DeleteIncomingRenderStream(key.id);
  return 0;
}

uint32_t ModuleVideoRenderImpl::GetNumIncomingRenderStreams() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return static_cast<uint32_t>(streams_.size());
}

int32_t ModuleVideoRenderImpl::GetLastRenderedFrame(const RenderStreamKey& key,
                                                    I420VideoFrame& frame) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (platform_ == nullptr) {
    NoRenderer(id_, "GetLastRenderedFrame");
    return -1;
  }
  auto it = streams_.find(key);
  if (it == streams_.end()) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: stream doesn't exist",
               "GetLastRenderedFrame");
    return 0;
  }
  return it->second->GetLastRenderedFrame(frame);
}

int32_t ModuleVideoRenderImpl::StartRender(const RenderStreamKey& key) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (platform_ == nullptr) {
    NoRenderer(id_, "StartRender");
    return -1;
  }
  auto it = streams_.find(key);
  if (it == streams_.end()) return -1;
  if (it->second->Start() != 0) return -1;
  if (platform_->StartRender() == -1) return -1;
  return 0;
}

int32_t ModuleVideoRenderImpl::StopRender(const RenderStreamKey& key) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (platform_ == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s(%d): No renderer", "StopRender",
               static_cast<int>(key.id));
    return -1;
  }
  auto it = streams_.find(key);
  if (it == streams_.end()) return -1;
  return it->second->Stop();
}

int32_t ModuleVideoRenderImpl::SetExpectedRenderDelay(const RenderStreamKey& key, int delayMs) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (platform_ == nullptr) {
    NoRenderer(id_, "SetExpectedRenderDelay");
    return 0;
  }
  auto it = streams_.find(key);
  if (it == streams_.end()) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s(%u, %d): stream doesn't exist",
               "SetExpectedRenderDelay", key.id, delayMs);
    return -1;
  }
  return it->second->SetExpectedRenderDelay(delayMs);
}

int32_t ModuleVideoRenderImpl::GetExpectedRenderDelay(const RenderStreamKey& key) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (platform_ == nullptr) {
    NoRenderer(id_, "GetExpectedRenderDelay");
    return 0;
  }
  auto it = streams_.find(key);
  if (it == streams_.end()) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s(%u): stream doesn't exist",
               "GetExpectedRenderDelay", key.id);
    return -1;
  }
  return it->second->GetExpectedRenderDelay();
}

int32_t ModuleVideoRenderImpl::SetStartImage(const RenderStreamKey& key,
                                             const I420VideoFrame& frame) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (platform_ == nullptr) {
    NoRenderer(id_, "SetStartImage");
    return -1;
  }
  auto it = streams_.find(key);
  if (it == streams_.end()) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: stream doesn't exist", "SetStartImage");
    return -1;
  }
  return it->second->SetStartImage(frame);
}

IncomingVideoStream* ModuleVideoRenderImpl::Stream(const RenderStreamKey& key) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = streams_.find(key);
  return it == streams_.end() ? nullptr : it->second;
}

}  // namespace KovraRTC
