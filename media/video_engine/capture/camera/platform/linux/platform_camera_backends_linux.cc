// Linux: the V4L2 devices through libv4l2.
#include "media/video_engine/capture/camera/platform_camera_backends.h"
#include "media/video_engine/capture/camera/v4l2/v4l2_camera.h"

namespace KovraRTC {

std::vector<std::shared_ptr<CameraBackend>> PlatformCameraBackends() {
  return {std::make_shared<V4l2CameraBackend>(CreateLibV4l2Io())};
}

}  // namespace KovraRTC
