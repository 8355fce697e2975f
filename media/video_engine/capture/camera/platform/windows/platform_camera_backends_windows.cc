// Windows: no system cameras yet; the synthetic camera is the only one.
#include "media/video_engine/capture/camera/platform_camera_backends.h"

namespace KovraRTC {

std::vector<std::shared_ptr<CameraBackend>> PlatformCameraBackends() { return {}; }

}  // namespace KovraRTC
