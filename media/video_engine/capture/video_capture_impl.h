// The generic capture module: turns camera pictures into I420 frames with a
// render time and hands them one at a time to the registered data callback,
// thinning out frames that come faster than asked for. On its own it serves
// the external-input, screen and window devices, which only record their
// started state and capability.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "media/video_engine/capture/video_capture_defines.h"
#include "media/video_processing/video_decimator.h"

namespace KovraRTC {
namespace videocapturemodule {

class VideoCaptureImpl : public VideoCaptureModule, public VideoCaptureExternal {
 public:
  // A plain module with its external input.
  static VideoCaptureModule* Create(const int32_t id, VideoCaptureExternal*& externalCapture);

  explicit VideoCaptureImpl(const int32_t id);

  int32_t AddRef() override;
  int32_t Release() override;

  int32_t ChangeUniqueId(const int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  void RegisterCaptureDataCallback(VideoCaptureDataCallback& dataCallback) override;
  void DeRegisterCaptureDataCallback() override;
  void RegisterCaptureCallback(VideoCaptureFeedBack& callBack) override;
  void DeRegisterCaptureCallback() override;
  int32_t StartCapture(const VideoCaptureCapability& capability) override;
  int32_t StopCapture() override;
  const char* CurrentDeviceName() const override;
  bool CaptureStarted() override;
  int32_t CaptureSettings(VideoCaptureCapability& settings) override;
  void SetCaptureDelay(int32_t delayMS) override;
  int32_t CaptureDelay() override;
  int32_t SetCaptureRotation(int rotation) override;
  VideoCaptureEncodeInterface* GetEncodeInterface(const VideoCodec& codec) override;
  void EnableFrameRateCallback(const bool enable) override;
  void EnableNoPictureAlarm(const bool enable) override;
  int32_t EnableCapturePreDecimator(bool enable) override;

  // A picture in one buffer: luma rows of ystride (0: width) bytes,
  // ystrideH (0: height) of them, then the chroma of the type. 0, or -1 when
  // the buffer does not hold what would be read.
  int32_t IncomingFrame(uint8_t* videoFrame, int32_t videoFrameLength,
                        const VideoCaptureCapability& frameInfo, int64_t captureTime = 0) override;
  int32_t IncomingFrameI420(const VideoFrameI420& video_frame, int64_t captureTime = 0) override;
  // A picture in separate planes, each with its own stride (what cameras
  // give). 0, or -1 when a plane does not hold what would be read.
  int32_t IncomingFramePlanes(const CapturedPlanes& planes, const VideoCaptureCapability& frameInfo);

  // For tests: the frame rate the thinning aims at (0 before the first
  // frame), and the rotation kept.
  uint32_t decimator_target_fps();
  int capture_rotation();

 protected:
  ~VideoCaptureImpl() override;
  int32_t DeliverCapturedFrame(I420VideoFrame& captureFrame, int64_t capture_time);
  // The callback lock held. True when the frame is to be dropped.
  bool ThinOut(const VideoCaptureCapability& frameInfo);

  int32_t id_;
  std::recursive_mutex api_lock_;
  std::recursive_mutex callback_lock_;
  std::string device_unique_id_;  // empty for the plain module
  // Read without the API lock: the frame provider asks while holding its
  // own lock, which the camera thread takes after the module's.
  std::atomic<bool> started_{false};
  VideoCaptureCapability requested_capability_;

 private:
  int32_t ConvertAndDeliver(const CapturedPlanes& planes, const VideoCaptureCapability& frameInfo);

  VideoCaptureDataCallback* data_callback_ = nullptr;
  VideoCaptureFeedBack* feedback_ = nullptr;
  int rotate_frame_ = 0;
  I420VideoFrame capture_frame_;
  int64_t last_render_time_ms_;
  int64_t last_process_time_ms_;
  int32_t capture_delay_ = 0;
  VPMVideoDecimator decimator_;
  uint32_t decimator_target_ = 0;
  std::atomic<int32_t> ref_count_{0};
};

}  // namespace videocapturemodule
}  // namespace KovraRTC
