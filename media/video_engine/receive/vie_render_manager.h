// The render streams of the video engine: one ViERenderer per stream, each
// in a render module of its own.
//
// Whoever adds, starts, stops or removes a stream holds no lock a render
// pass takes (participant table, bridge, agent locks): removal joins the
// stream's render thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>

#include "media/video_engine/render/video_render_defines.h"
#include "media/video_engine/send/vie_frame_callback.h"
#include "media/video_engine/vie_manager_base.h"

namespace KovraRTC {

class Clock;
class I420VideoFrame;
class VideoRender;
class ViERenderManager;

class ViERenderer : public ViEFrameCallback {
 public:
  ViERenderer(const RenderStreamKey& key, VideoRender& module, ViERenderManager& manager);
  // Deletes the stream from the module when it was created there.
  ~ViERenderer() override;
  ViERenderer(const ViERenderer&) = delete;
  ViERenderer& operator=(const ViERenderer&) = delete;

  // Creates the stream in the module; false when the module refused it.
  bool Init(uint32_t zOrder, float left, float top, float right, float bottom, int renderMode);

  int32_t StartRender();
  int32_t StopRender();
  int32_t SetRenderStartImage(const I420VideoFrame& frame);
  int32_t SetExpectedRenderDelay(int delayMs);
  int32_t GetExpectedRenderDelay();
  int32_t GetLastRenderedFrame(I420VideoFrame& frame);
  int32_t SetRotateInfo(int frameRotation, int renderRotation);
  int32_t SetViewOrientation(int orientation);
  int32_t SetCameraOrientation(int a, int b);
  int32_t SetRenderOverflowMode(int mode);
  VideoRender& RenderModule() { return render_module_; }
  const RenderStreamKey& key() const { return key_; }

  // ViEFrameCallback: frames of this stream go into its incoming render
  // stream; others are ignored.
  void DeliverFrame(int id, I420VideoFrame* frame, int numCsrcs, const uint32_t* csrcs) override;
  bool ProcessVideoFrame(I420VideoFrame* frame) override;
  void DelayChanged(int id, int frameDelay) override;
  int GetPreferedFrameSettings(int* width, int* height, int* frameRate) override;
  void ProviderDestroyed(int id) override;

 private:
  const RenderStreamKey key_;
  VideoRender& render_module_;
  ViERenderManager& render_manager_;
  VideoRenderCallback* render_callback_ = nullptr;
  int last_frame_rotation_ = -1;
  int last_render_rotation_ = -1;
};

class ViERenderManager : public ViEManagerBase {
 public:
  // pacing: handed to every render module.
  explicit ViERenderManager(int32_t engineId, const RenderPacing& pacing = RenderPacing());
  ~ViERenderManager() override;

  ViERenderer* AddRenderStream(VideoRenderListener* listener, const RenderStreamKey& key,
                               void* window, uint32_t zOrder, float left, float top, float right,
                               float bottom, int renderMode);
  void RemoveRenderStream(const RenderStreamKey& key);
  int32_t SetRenderOverflowMode(const RenderStreamKey& key, int mode);
  // Every stream's orientation; the key does not select one.
  int32_t SetViewOrientation(const RenderStreamKey& key, int orientation);

  size_t NumberOfModules();
  size_t NumberOfStreams();

 private:
  friend class ViERenderManagerScoped;
  // Under a shared scope.
  ViERenderer* ViERenderPtr(const RenderStreamKey& key);

  std::mutex lock_;
  const int32_t engine_id_;
  const RenderPacing pacing_;
  std::map<RenderStreamKey, ViERenderer*> streams_;  // owned
  std::list<VideoRender*> modules_;                  // owned
};

class ViERenderManagerScoped : private ViEManagerScopedBase {
 public:
  explicit ViERenderManagerScoped(const ViERenderManager& manager)
      : ViEManagerScopedBase(manager) {}
  // Valid only while the scope lives.
  ViERenderer* Renderer(const RenderStreamKey& key) const;
};

}  // namespace KovraRTC
