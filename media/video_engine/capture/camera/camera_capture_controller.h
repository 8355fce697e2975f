// Drives one camera for a camera module on the process's serial camera
// thread: builds and tears down the capture session in order, picks the
// preset size and frame rate, and passes frames to its owner while it is
// neither stopping nor cut off from the owner.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "media/video_engine/capture/camera/camera_backend.h"
#include "media/video_engine/capture/camera/camera_capture_queue.h"
#include "media/video_engine/capture/video_capture_defines.h"

namespace KovraRTC {
namespace videocapturemodule {

class VideoCaptureLinux;

class CameraCaptureController : public CameraCaptureQueue::Pump,
                                public CameraFrameSink,
                                public std::enable_shared_from_this<CameraCaptureController> {
 public:
  CameraCaptureController(VideoCaptureLinux* owner, int32_t capture_id);
  ~CameraCaptureController() override;

  bool SetCaptureDeviceByUniqueId(const std::string& unique_id);
  // Queues the start and answers at once.
  bool StartCaptureWithCapability(const VideoCaptureCapability& capability);
  // Frames stop at once; the session is torn down on the camera thread.
  bool StopCapture();
  // No frame reaches the owner once this returns.
  void InvalidOwner();

  // The capability last asked for, with the preset size written in.
  VideoCaptureCapability capability();

  // Preset choice: false (and the capability left as asked) for a frame rate
  // above 60 or below 0.
  bool CheckCapability(const VideoCaptureCapability& capability);
  // Picks the range whose top rate is the fastest not above the request;
  // the first range when none fits. -1 for no ranges.
  static int ChooseFrameRateRange(const std::vector<FrameRateRange>& ranges, int max_fps);

 private:
  struct Session {
    std::unique_ptr<CameraDevice> input;  // null: no camera with that id
  };

  void OnStart();
  void OnStop();
  // The preset size as "WxH".
  std::string GetQualityString();
  bool ChangeCaptureInputByUniqueId(const std::string& unique_id);
  void StartCaptureInBackground();

  bool PumpOnce(int timeout_ms) override;
  int MsUntilNextFrame() override;
  void OnCameraFrame(const CapturedPlanes& planes) override;
  void OnCameraRuntimeError(const std::string& text) override;

  // Guards owner_, is_stopping_, the session's release and capability_.
  std::mutex session_lock_;
  VideoCaptureLinux* owner_;
  std::unique_ptr<Session> session_;
  VideoCaptureCapability capability_;
  const int32_t capture_id_;
  std::string capture_uid_;
  bool is_stopping_ = true;
};

}  // namespace videocapturemodule
}  // namespace KovraRTC
