// The system's own renderer, drawing into a window of the application's;
// each platform folder defines it.
#pragma once

#include <cstdint>

#include "media/video_engine/render/video_render_defines.h"

namespace KovraRTC {

// A renderer not yet started (the caller runs Init), or null where the
// system has none (pages render the frames themselves).
VideoRenderPlatform* CreateNativeVideoRender(int32_t id, VideoRenderType type, void* window,
                                             bool fullScreen);

}  // namespace KovraRTC
