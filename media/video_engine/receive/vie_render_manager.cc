#include "media/video_engine/receive/vie_render_manager.h"

#include <vector>

#include "media/base/system/trace/trace.h"
#include "media/video_engine/render/video_render_module.h"

namespace KovraRTC {

ViERenderer::ViERenderer(const RenderStreamKey& key, VideoRender& module,
                         ViERenderManager& manager)
    : key_(key), render_module_(module), render_manager_(manager) {}

ViERenderer::~ViERenderer() {
  if (render_callback_ != nullptr) render_module_.DeleteIncomingRenderStream(key_);
}

bool ViERenderer::Init(uint32_t zOrder, float left, float top, float right, float bottom,
                       int renderMode) {
  render_callback_ =
      render_module_.AddIncomingRenderStream(key_, zOrder, left, top, right, bottom, renderMode);
  return render_callback_ != nullptr;
}

int32_t ViERenderer::StartRender() { return render_module_.StartRender(key_); }
int32_t ViERenderer::StopRender() { return render_module_.StopRender(key_); }
int32_t ViERenderer::SetRenderStartImage(const I420VideoFrame& frame) {
  return render_module_.SetStartImage(key_, frame);
}
int32_t ViERenderer::SetExpectedRenderDelay(int delayMs) {
  return render_module_.SetExpectedRenderDelay(key_, delayMs);
}
int32_t ViERenderer::GetExpectedRenderDelay() { return render_module_.GetExpectedRenderDelay(key_); }
int32_t ViERenderer::GetLastRenderedFrame(I420VideoFrame& frame) {
  return render_module_.GetLastRenderedFrame(key_, frame);
}

int32_t ViERenderer::SetRotateInfo(int frameRotation, int renderRotation) {
  if (frameRotation == last_frame_rotation_ && renderRotation == last_render_rotation_) return 0;
  last_frame_rotation_ = frameRotation;
  last_render_rotation_ = renderRotation;
  return render_module_.SetRotateInfo(frameRotation, renderRotation);
}

int32_t ViERenderer::SetViewOrientation(int orientation) {
  return render_module_.SetViewOrientation(key_, orientation);
}
int32_t ViERenderer::SetCameraOrientation(int a, int b) {
  return render_module_.SetCameraOrientation(a, b);
}
int32_t ViERenderer::SetRenderOverflowMode(int mode) {
  return render_module_.SetRenderOverflowMode(key_, mode);
}

void ViERenderer::DeliverFrame(int id, I420VideoFrame* frame, int numCsrcs,
                               const uint32_t* csrcs) {
  (void)numCsrcs;
  (void)csrcs;
  // Compared as unsigned: uids use all 32 bits.
  if (static_cast<uint32_t>(id) != key_.id || frame == nullptr || render_callback_ == nullptr)
    return;
  render_callback_->RenderFrame(key_.id, *frame);
}

bool ViERenderer::ProcessVideoFrame(I420VideoFrame* frame) {
  (void)frame;
  return true;
}

void ViERenderer::DelayChanged(int id, int frameDelay) {
  (void)id;
  (void)frameDelay;
}

int ViERenderer::GetPreferedFrameSettings(int* width, int* height, int* frameRate) {
  (void)width;
  (void)height;
  (void)frameRate;
  return -1;
}

void ViERenderer::ProviderDestroyed(int id) {
  (void)id;
  render_manager_.RemoveRenderStream(key_);
}

ViERenderManager::ViERenderManager(int32_t engineId, const RenderPacing& pacing)
    : engine_id_(engineId), pacing_(pacing) {
  Trace::Add(kTraceMemory, kTraceVideo, engineId,
             "ViERenderManager::ViERenderManager(engine_id: %d) - Constructor", engineId);
}

ViERenderManager::~ViERenderManager() {
  Trace::Add(kTraceInfo, kTraceVideo, engine_id_, "[DEBUGG] ViERenderManager Destructor, engine_id: %d",
             engine_id_);
  std::vector<RenderStreamKey> keys;
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (auto& entry : streams_) keys.push_back(entry.first);
  }
  for (const RenderStreamKey& key : keys) RemoveRenderStream(key);
  std::lock_guard<std::mutex> lock(lock_);
  for (VideoRender* module : modules_) VideoRender::DestroyVideoRender(module);
  modules_.clear();
}

ViERenderer* ViERenderManager::AddRenderStream(VideoRenderListener* listener,
                                               const RenderStreamKey& key, void* window,
                                               uint32_t zOrder, float left, float top,
                                               float right, float bottom, int renderMode) {
  std::lock_guard<std::mutex> lock(lock_);
  const int32_t module_id = (engine_id_ << 16) + 0xFFFF;
  if (streams_.find(key) != streams_.end()) {
    Trace::Add(kTraceError, kTraceVideo, module_id, "Render stream already exists");
    return nullptr;
  }
  VideoRender* module =
      VideoRender::CreateVideoRender(module_id, window, false, kRenderDefault, pacing_);
  if (module == nullptr) {
    Trace::Add(kTraceError, kTraceVideo, module_id, "Could not create new render module");
    return nullptr;
  }
  module->SetListener(listener);
  auto* renderer = new ViERenderer(key, *module, *this);
  if (!renderer->Init(zOrder, left, top, right, bottom, renderMode)) {
    delete renderer;
    // A refused stream leaves no empty module behind.
    VideoRender::DestroyVideoRender(module);
    Trace::Add(kTraceError, kTraceVideo,
               static_cast<int32_t>((engine_id_ << 16) + static_cast<int32_t>(key.id & 0xFFFF)),
               "Could not create new render stream");
    return nullptr;
  }
  modules_.push_back(module);
  streams_[key] = renderer;
  return renderer;
}

void ViERenderManager::RemoveRenderStream(const RenderStreamKey& key) {
  ViEManagerWriteScoped scope(this);
  std::lock_guard<std::mutex> lock(lock_);
  auto it = streams_.find(key);
  if (it == streams_.end()) {
    Trace::Add(kTraceWarning, kTraceVideo, engine_id_,
               "No renderer for this stream found, channel_id");
    return;
  }
  ViERenderer* renderer = it->second;
  VideoRender* module = &renderer->RenderModule();
  delete renderer;  // stops and deletes the stream in the module
  streams_.erase(it);
  if (module->GetNumIncomingRenderStreams() == 0) {
    modules_.remove(module);
    VideoRender::DestroyVideoRender(module);
  }
}

int32_t ViERenderManager::SetRenderOverflowMode(const RenderStreamKey& key, int mode) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = streams_.find(key);
  if (it == streams_.end()) {
    Trace::Add(kTraceError, kTraceVideo, engine_id_, "Render stream does NOT exist");
    return -1;
  }
  return it->second->SetRenderOverflowMode(mode);
}

int32_t ViERenderManager::SetViewOrientation(const RenderStreamKey& key, int orientation) {
  (void)key;
  std::lock_guard<std::mutex> lock(lock_);
  int32_t sum = 0;
  for (auto& entry : streams_) sum += entry.second->SetViewOrientation(orientation);
  return sum;
}

size_t ViERenderManager::NumberOfModules() {
  std::lock_guard<std::mutex> lock(lock_);
  return modules_.size();
}

size_t ViERenderManager::NumberOfStreams() {
  std::lock_guard<std::mutex> lock(lock_);
  return streams_.size();
}

ViERenderer* ViERenderManager::ViERenderPtr(const RenderStreamKey& key) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = streams_.find(key);
  return it == streams_.end() ? nullptr : it->second;
}

ViERenderer* ViERenderManagerScoped::Renderer(const RenderStreamKey& key) const {
  return const_cast<ViERenderManager*>(static_cast<const ViERenderManager*>(vie_manager_))
      ->ViERenderPtr(key);
}

}  // namespace KovraRTC
