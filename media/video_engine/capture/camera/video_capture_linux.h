// The camera module: a capture module that drives one camera through its
// controller.
#pragma once

#include <memory>

#include "media/video_engine/capture/video_capture_impl.h"

namespace KovraRTC {
namespace videocapturemodule {

class CameraCaptureController;

class VideoCaptureLinux : public VideoCaptureImpl {
 public:
  // Null for an empty unique id or one longer than 1024 characters.
  static VideoCaptureModule* Create(const int32_t id, const char* deviceUniqueIdUTF8);

  int32_t StartCapture(const VideoCaptureCapability& capability) override;
  int32_t StopCapture() override;
  int32_t CaptureSettings(VideoCaptureCapability& settings) override;

  // The controller's frames (camera thread).
  int32_t OnControllerFrame(const CapturedPlanes& planes, const VideoCaptureCapability& info) {
    return IncomingFramePlanes(planes, info);
  }

 protected:
  explicit VideoCaptureLinux(const int32_t id);
  ~VideoCaptureLinux() override;

 private:
  std::shared_ptr<CameraCaptureController> controller_;
  bool capturing_ = false;
  VideoCaptureCapability current_capability_;
};

}  // namespace videocapturemodule
}  // namespace KovraRTC
