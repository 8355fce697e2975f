#include "media/video_engine/capture/camera/video_capture_linux.h"

#include <cstring>

#include "media/video_engine/capture/camera/camera_capture_controller.h"

namespace KovraRTC {
namespace videocapturemodule {

VideoCaptureModule* VideoCaptureLinux::Create(const int32_t id, const char* deviceUniqueIdUTF8) {
  if (deviceUniqueIdUTF8 == nullptr) return nullptr;
  const size_t length = strnlen(deviceUniqueIdUTF8, 1025);
  if (length == 0 || length > 1024) return nullptr;
  VideoCaptureLinux* module = new VideoCaptureLinux(id);
  module->device_unique_id_.assign(deviceUniqueIdUTF8, length);
  module->controller_ = std::make_shared<CameraCaptureController>(module, id);
  module->controller_->SetCaptureDeviceByUniqueId(module->device_unique_id_);
  return module;
}

VideoCaptureLinux::VideoCaptureLinux(const int32_t id) : VideoCaptureImpl(id) {
  current_capability_.width = 640;
  current_capability_.height = 480;
  current_capability_.maxFPS = 30;
  current_capability_.rawType = kVideoUnknown;
  current_capability_.codecType = kVideoCodecUnknown;
}

VideoCaptureLinux::~VideoCaptureLinux() {
  controller_->StopCapture();
  // From here on no frame reaches this module.
  controller_->InvalidOwner();
  controller_.reset();
}

int32_t VideoCaptureLinux::StartCapture(const VideoCaptureCapability& capability) {
  {
    std::lock_guard<std::recursive_mutex> api(api_lock_);
    current_capability_ = capability;
    std::lock_guard<std::recursive_mutex> callback(callback_lock_);
    requested_capability_ = capability;
  }
  // Not under the API lock: the controller's lock is held on the camera
  // thread while frames go out, and delivery reaches locks that are held
  // around calls into this module.
  if (!controller_->StartCaptureWithCapability(capability)) return -1;
  std::lock_guard<std::recursive_mutex> api(api_lock_);
  capturing_ = true;
  started_ = true;
  return 0;
}

int32_t VideoCaptureLinux::StopCapture() {
  if (!controller_->StopCapture()) return -1;
  std::lock_guard<std::recursive_mutex> api(api_lock_);
  capturing_ = false;
  started_ = false;
  return 0;
}

int32_t VideoCaptureLinux::CaptureSettings(VideoCaptureCapability& settings) {
  std::lock_guard<std::recursive_mutex> api(api_lock_);
  settings = current_capability_;
  settings.rawType = kVideoNV12;
  return 0;
}

}  // namespace videocapturemodule
}  // namespace KovraRTC
