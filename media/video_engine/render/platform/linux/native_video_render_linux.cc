// Linux: GLX child windows of the application's X window.
#include "media/video_engine/render/native_video_render.h"
#include "media/video_engine/render/x11/video_render_x11_impl.h"

namespace KovraRTC {

VideoRenderPlatform* CreateNativeVideoRender(int32_t id, VideoRenderType type, void* window,
                                             bool fullScreen) {
  return new VideoRenderX11Impl(id, type, window, fullScreen);
}

}  // namespace KovraRTC
