// Windows: no native renderer; the pages render the decoded frames the agent
// sends them.
#include "media/video_engine/render/native_video_render.h"

namespace KovraRTC {

VideoRenderPlatform* CreateNativeVideoRender(int32_t, VideoRenderType, void*, bool) {
  return nullptr;
}

}  // namespace KovraRTC
