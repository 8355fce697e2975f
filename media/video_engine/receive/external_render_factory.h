// The process's external render factory: when one is registered every render
// module draws through the external renderer bridge.
#pragma once

#include "media/video_common/external_video_render.h"

namespace kovra {
namespace media {

// The registered factory or null. Any thread.
IExternalVideoRenderFactory* getExternalVideoRenderFactory();
// Null removes it. Any thread.
void setExternalVideoRenderFactory(IExternalVideoRenderFactory* factory);

}  // namespace media
}  // namespace kovra
