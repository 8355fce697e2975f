// Picture enhancement operations behind VideoProcessingModule's statics.
#pragma once

#include <cstdint>

#include "media/video_processing/i420_video_frame.h"

namespace KovraRTC {
namespace VideoProcessing {

// Boosts the saturation of moderate colours through colorTable.
int32_t ColorEnhancement(I420VideoFrame* frame);
// Shifts every luma sample by delta, clamped to 0..255.
int32_t Brighten(I420VideoFrame* frame, int delta);

}  // namespace VideoProcessing
}  // namespace KovraRTC
