// The render module: per stream one incoming render stream (queue and
// thread) in front of one platform renderer. The render manager makes one
// module per stream.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "media/video_engine/render/video_render_defines.h"

namespace KovraRTC {

class Clock;
class I420VideoFrame;
class IncomingVideoStream;

class VideoRender {
 public:
  // With an external render factory registered the module always draws
  // through the external bridge; otherwise the default type means the
  // native renderer (a GLX child window of the X window whose id is
  // window). A native renderer that cannot start (no X display, no such
  // window) leaves the module without renderer: it accepts no stream.
  static VideoRender* CreateVideoRender(int32_t id, void* window, bool fullScreen,
                                        VideoRenderType type,
                                        const RenderPacing& pacing = RenderPacing());
  static void DestroyVideoRender(VideoRender* module);

  virtual ~VideoRender() {}
  virtual void SetListener(VideoRenderListener* listener) = 0;
  virtual int32_t SetRenderOverflowMode(const RenderStreamKey& key, int mode) = 0;
  virtual int32_t SetViewOrientation(const RenderStreamKey& key, int orientation) = 0;
  virtual int32_t SetRotateInfo(int frameRotation, int renderRotation) = 0;
  virtual int32_t SetCameraOrientation(int a, int b) = 0;
  virtual VideoRenderCallback* AddIncomingRenderStream(const RenderStreamKey& key, uint32_t zOrder,
                                                       float left, float top, float right,
                                                       float bottom, int renderMode) = 0;
  virtual int32_t DeleteIncomingRenderStream(const RenderStreamKey& key) = 0;
  virtual uint32_t GetNumIncomingRenderStreams() = 0;
  virtual int32_t GetLastRenderedFrame(const RenderStreamKey& key, I420VideoFrame& frame) = 0;
  virtual int32_t StartRender(const RenderStreamKey& key) = 0;
  virtual int32_t StopRender(const RenderStreamKey& key) = 0;
  virtual int32_t SetExpectedRenderDelay(const RenderStreamKey& key, int delayMs) = 0;
  virtual int32_t GetExpectedRenderDelay(const RenderStreamKey& key) = 0;
  virtual int32_t SetStartImage(const RenderStreamKey& key, const I420VideoFrame& frame) = 0;
  // The stream's incoming render stream, or null (for callers that drive
  // render passes themselves).
  virtual IncomingVideoStream* Stream(const RenderStreamKey& key) = 0;
};

class ModuleVideoRenderImpl : public VideoRender {
 public:
  // platform: owned; null means a module without renderer.
  ModuleVideoRenderImpl(int32_t id, void* window, bool fullScreen, VideoRenderPlatform* platform,
                        const RenderPacing& pacing = RenderPacing());
  ~ModuleVideoRenderImpl() override;
  ModuleVideoRenderImpl(const ModuleVideoRenderImpl&) = delete;
  ModuleVideoRenderImpl& operator=(const ModuleVideoRenderImpl&) = delete;

  void SetListener(VideoRenderListener* listener) override;
  int32_t SetRenderOverflowMode(const RenderStreamKey& key, int mode) override;
  int32_t SetViewOrientation(const RenderStreamKey& key, int orientation) override;
  int32_t SetRotateInfo(int frameRotation, int renderRotation) override;
  int32_t SetCameraOrientation(int a, int b) override;
  VideoRenderCallback* AddIncomingRenderStream(const RenderStreamKey& key, uint32_t zOrder,
                                               float left, float top, float right, float bottom,
                                               int renderMode) override;
  int32_t DeleteIncomingRenderStream(const RenderStreamKey& key) override;
  uint32_t GetNumIncomingRenderStreams() override;
  int32_t GetLastRenderedFrame(const RenderStreamKey& key, I420VideoFrame& frame) override;
  int32_t StartRender(const RenderStreamKey& key) override;
  int32_t StopRender(const RenderStreamKey& key) override;
  int32_t SetExpectedRenderDelay(const RenderStreamKey& key, int delayMs) override;
  int32_t GetExpectedRenderDelay(const RenderStreamKey& key) override;
  int32_t SetStartImage(const RenderStreamKey& key, const I420VideoFrame& frame) override;
  IncomingVideoStream* Stream(const RenderStreamKey& key) override;

  VideoRenderPlatform* platform() { return platform_; }

 private:
  const int32_t id_;
  std::recursive_mutex lock_;
  void* const window_;
  VideoRenderPlatform* platform_;  // owned
  const RenderPacing pacing_;
  std::map<RenderStreamKey, IncomingVideoStream*> streams_;  // owned
  VideoRenderListener* listener_ = nullptr;
};

}  // namespace KovraRTC
