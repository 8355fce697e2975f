// The system's cameras after the synthetic one; each platform folder
// defines the list.
#pragma once

#include <memory>
#include <vector>

#include "media/video_engine/capture/camera/camera_backend.h"

namespace KovraRTC {

std::vector<std::shared_ptr<CameraBackend>> PlatformCameraBackends();

}  // namespace KovraRTC
