// The platform renderer used whenever an external render factory is
// registered: every stream is drawn by an IExternalVideoRender that the
// application creates (the web agent's video stream channels).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "media/video_common/external_video_render.h"
#include "media/video_engine/render/video_render_defines.h"

namespace KovraRTC {

class VideoRenderExternalImpl;

// One stream of the bridge: the incoming render stream's callback towards
// the application's renderer, and the renderer's view callback.
class ExternalVideoRenderHelper : public VideoRenderCallback,
                                  public kovra::media::IExternalVideoViewCallback {
 public:
  static constexpr int kInitialViewWidth = 640;
  static constexpr int kInitialViewHeight = 480;

  explicit ExternalVideoRenderHelper(VideoRenderExternalImpl* owner);
  // Releases the renderer when there is one.
  ~ExternalVideoRenderHelper() override;
  ExternalVideoRenderHelper(const ExternalVideoRenderHelper&) = delete;
  ExternalVideoRenderHelper& operator=(const ExternalVideoRenderHelper&) = delete;

  // Render thread of the stream.
  int32_t RenderFrame(uint32_t streamId, I420VideoFrame& frame) override;
  bool CheckViewSizeChanged(int& width, int& height) override;

  // Any thread.
  void onViewSizeChanged(int width, int height) override;
  void onViewDestroyed() override;

  void setRenderer(kovra::media::IExternalVideoRender* renderer, bool mirrored) {
    renderer_ = renderer;
    mirrored_ = mirrored;
  }
  void setRotationOffset(int offset) { rotation_offset_.store(offset); }
  int lastFrameRotation() const { return last_frame_rotation_; }
  bool mirrored() const { return mirrored_; }

 private:
  // Width, height and the changed flag in one word, so the render thread
  // never reads a size half written by another thread.
  static uint64_t Pack(int width, int height, bool changed);

  VideoRenderExternalImpl* const owner_;
  kovra::media::IExternalVideoRender* renderer_ = nullptr;  // owned (released)
  int last_frame_rotation_ = 0;                              // render thread
  std::atomic<int> rotation_offset_{0};
  bool mirrored_ = false;
  std::atomic<uint64_t> view_;
};

class VideoRenderExternalImpl : public VideoRenderPlatform {
 public:
  VideoRenderExternalImpl(int32_t id, VideoRenderType type, void* window, bool fullScreen);
  // Helpers still held are not deleted: the render module deletes every
  // stream first.
  ~VideoRenderExternalImpl() override;

  int32_t Init() override;
  int32_t ChangeWindow(void* window) override;
  VideoRenderCallback* AddIncomingRenderStream(uint32_t streamId, uint32_t zOrder, float left,
                                               float top, float right, float bottom,
                                               int renderMode) override;
  int32_t DeleteIncomingRenderStream(uint32_t streamId) override;
  int32_t StartRender() override { return 0; }
  VideoRenderType RenderType() override { return kRenderExternal; }
  int32_t SetRenderOverflowMode(uint32_t, int) override { return 0; }
  int32_t SetViewOrientation(uint32_t, int) override { return 0; }
  int32_t SetRotateInfo(int frameRotation, int renderRotation) override;
  int32_t SetCameraOrientation(int, int) override { return 0; }

  void* window();
  size_t streams();

 private:
  const int32_t id_;
  std::mutex lock_;
  const bool full_screen_;
  void* window_;                                             // lock
  std::map<uint32_t, ExternalVideoRenderHelper*> streams_;   // lock, owned
};

}  // namespace KovraRTC
