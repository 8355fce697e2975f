// The render module's native platform renderer on X11 (render types 2 and
// 7 when no external render factory is registered): it puts a GLX child
// window into the application's window and draws every stream of the
// module into it. Stands for the platform renderer of the original design
// (VideoRenderMacCocoaImpl): the container is the application's X window,
// handed over as its XID in the window pointer; the child view is an
// X11RenderView; the OpenGL renderer is a VideoRenderGLX.
//
// The renderer opens its own connection to the X server named by DISPLAY;
// without one Init fails and says why.
#pragma once

#include <cstdint>
#include <memory>

#include "media/video_engine/render/video_render_defines.h"

typedef struct _XDisplay Display;

namespace KovraRTC {

class CriticalSectionWrapper;
class VideoRenderGLX;

class VideoRenderX11Impl : public VideoRenderPlatform {
 public:
  // window: the container's XID cast to a pointer.
  VideoRenderX11Impl(int32_t id, VideoRenderType type, void* window, bool fullScreen);
  ~VideoRenderX11Impl() override;
  VideoRenderX11Impl(const VideoRenderX11Impl&) = delete;
  VideoRenderX11Impl& operator=(const VideoRenderX11Impl&) = delete;

  // 0, or -1 without a display, without a usable container, or when the
  // OpenGL renderer cannot start.
  int32_t Init() override;
  int32_t ChangeUniqueId(int32_t id);
  int32_t ChangeWindow(void* window) override;
  VideoRenderCallback* AddIncomingRenderStream(uint32_t streamId, uint32_t zOrder, float left,
                                               float top, float right, float bottom,
                                               int renderMode) override;
  int32_t DeleteIncomingRenderStream(uint32_t streamId) override;
  int32_t GetIncomingRenderStreamProperties(uint32_t streamId, uint32_t& zOrder, float& left,
                                            float& top, float& right, float& bottom);
  int32_t StartRender() override;
  int32_t StopRender();
  VideoRenderType RenderType() override { return kRenderCocoa; }
  int PerferedVideoType() { return 0; }  // I420
  bool FullScreen() { return false; }
  int32_t GetGraphicsMemory(uint64_t& total, uint64_t& available);
  // The root window's size; 0, 0 without a display.
  int32_t GetScreenResolution(uint32_t& width, uint32_t& height);
  uint32_t RenderFrameRate(uint32_t streamId);
  int32_t SetStreamCropping(uint32_t, float, float, float, float) { return 0; }
  int32_t ConfigureRenderer(uint32_t, uint32_t, float, float, float, float) { return 0; }
  int32_t SetTransparentBackground(bool) { return 0; }
  int32_t SetText(uint8_t, const uint8_t*, int, uint32_t, uint32_t, float, float, float, float) {
    return 0;
  }
  int32_t SetBitmap(const void*, uint8_t, const void*, float, float, float, float) { return 0; }
  int32_t SetRenderOverflowMode(uint32_t streamId, int mode) override;
  int32_t SetViewOrientation(uint32_t, int) override { return 0; }
  int32_t SetRotateInfo(int rotation, int ignored) override;
  int32_t SetCameraOrientation(int, int) override { return 0; }
  int32_t SetIgnoreUIOrientation(bool) { return 0; }
  int32_t FullScreenRender(void*, bool) { return -1; }

  // The child window drawn into (0 before Init); tests take its picture.
  unsigned long childView();
  VideoRenderGLX* openGLRenderer() { return open_gl_renderer_.get(); }

 private:
  int32_t render_id_;
  CriticalSectionWrapper* lock_;
  const bool full_screen_;
  unsigned long container_;
  Display* display_ = nullptr;  // owned connection
  unsigned long child_view_ = 0;
  std::unique_ptr<VideoRenderGLX> open_gl_renderer_;
};

}  // namespace KovraRTC
