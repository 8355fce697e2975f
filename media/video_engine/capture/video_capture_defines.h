// The camera capture module's contracts: the capability record, the data
// callback the video capturer implements, the module interface and the
// device information interface.
#pragma once

#include <cstdint>

#include "media/base/system/module.h"
#include "media/video_coding_types/video_codec_interface.h"
#include "media/video_processing/i420_video_frame.h"
#include "media/video_processing/video_types.h"

namespace KovraRTC {

struct VideoCaptureCapability {
  int32_t width = 0;
  // The frame is made with its absolute value.
  int32_t height = 0;
  int32_t maxFPS = 0;
  int32_t expectedCaptureDelay = 0;
  RawVideoType rawType = kVideoUnknown;
  VideoCodecType codecType = kVideoCodecUnknown;
  bool interlaced = false;
  // Bytes per luma row in the buffer; 0: width.
  int32_t ystride = 0;
  // Bytes per chroma row.
  int32_t uvstride = 0;
  // Luma rows in the buffer, padding rows included; 0: height.
  int32_t ystrideH = 0;

  bool operator==(const VideoCaptureCapability& o) const {
    return width == o.width && height == o.height && maxFPS == o.maxFPS &&
           rawType == o.rawType && codecType == o.codecType && interlaced == o.interlaced;
  }
};

// Device orientation: 0, 90, 180 and 270 degrees.
enum VideoCaptureRotation {
  kCameraRotate0 = 0,
  kCameraRotate90 = 5,
  kCameraRotate180 = 10,
  kCameraRotate270 = 15
};

// A camera picture in separate planes: Y, then either one interleaved UV
// plane (NV12) or U and V (I420), or one packed plane (YUY2). Rows are
// 'stride' bytes apart; 'rows' rows are readable in each plane.
struct CapturedPlanes {
  RawVideoType type = kVideoUnknown;
  int width = 0;
  int height = 0;
  const uint8_t* plane[3] = {nullptr, nullptr, nullptr};
  int stride[3] = {0, 0, 0};
  int rows[3] = {0, 0, 0};
};

// An I420 picture handed over as three planes.
struct VideoFrameI420 {
  uint8_t* y_plane = nullptr;
  uint8_t* u_plane = nullptr;
  uint8_t* v_plane = nullptr;
  int y_pitch = 0;
  int u_pitch = 0;
  int v_pitch = 0;
  uint16_t width = 0;
  uint16_t height = 0;
};

class VideoCaptureDataCallback {
 public:
  virtual void OnIncomingCapturedFrame(const int32_t id, I420VideoFrame& videoFrame) = 0;
  virtual void OnCaptureDelayChanged(const int32_t id, const int32_t delay) = 0;

 protected:
  virtual ~VideoCaptureDataCallback() {}
};

// Never called in this system: no frame-rate or no-picture reports.
class VideoCaptureFeedBack {
 public:
  virtual void OnCaptureFrameRate(const int32_t id, const uint32_t frameRate) = 0;
  virtual void OnNoPictureAlarm(const int32_t id, const int32_t alarm) = 0;

 protected:
  virtual ~VideoCaptureFeedBack() {}
};

class VideoCaptureEncodeInterface;

class VideoCaptureModule : public RefCountedModule {
 public:
  ~VideoCaptureModule() override {}

  virtual void RegisterCaptureDataCallback(VideoCaptureDataCallback& dataCallback) = 0;
  virtual void DeRegisterCaptureDataCallback() = 0;
  virtual void RegisterCaptureCallback(VideoCaptureFeedBack& callBack) = 0;
  virtual void DeRegisterCaptureCallback() = 0;
  virtual int32_t StartCapture(const VideoCaptureCapability& capability) = 0;
  virtual int32_t StopCapture() = 0;
  virtual const char* CurrentDeviceName() const = 0;
  virtual bool CaptureStarted() = 0;
  virtual int32_t CaptureSettings(VideoCaptureCapability& settings) = 0;
  virtual void SetCaptureDelay(int32_t delayMS) = 0;
  virtual int32_t CaptureDelay() = 0;
  // Degrees; 0, 90, 180 and 270 are kept, anything else ignored. 0.
  virtual int32_t SetCaptureRotation(int rotation) = 0;
  virtual VideoCaptureEncodeInterface* GetEncodeInterface(const VideoCodec& codec) = 0;
  virtual void EnableFrameRateCallback(const bool enable) = 0;
  virtual void EnableNoPictureAlarm(const bool enable) = 0;
  virtual int32_t EnableCapturePreDecimator(bool enable) = 0;
};

class VideoCaptureExternal {
 public:
  virtual int32_t IncomingFrame(uint8_t* videoFrame, int32_t videoFrameLength,
                                const VideoCaptureCapability& frameInfo,
                                int64_t captureTime = 0) = 0;
  virtual int32_t IncomingFrameI420(const VideoFrameI420& video_frame, int64_t captureTime = 0) = 0;

 protected:
  virtual ~VideoCaptureExternal() {}
};

class DeviceInfo {
 public:
  virtual uint32_t NumberOfDevices() = 0;
  // The name and unique id, each cut to its buffer length minus one and
  // terminated; nothing is written into a buffer of length 0.
  virtual int32_t GetDeviceName(uint32_t deviceNumber, char* deviceNameUTF8,
                                uint32_t deviceNameLength, char* deviceUniqueIdUTF8,
                                uint32_t deviceUniqueIdUTF8Length, char* productUniqueIdUTF8 = nullptr,
                                uint32_t productUniqueIdUTF8Length = 0) = 0;
  virtual int32_t NumberOfCapabilities(const char* deviceUniqueIdUTF8) = 0;
  virtual int32_t GetCapability(const char* deviceUniqueIdUTF8, const uint32_t deviceCapabilityNumber,
                                VideoCaptureCapability& capability) = 0;
  virtual int32_t GetOrientation(const char* deviceUniqueIdUTF8,
                                 VideoCaptureRotation& orientation) = 0;
  virtual int32_t GetBestMatchedCapability(const char* deviceUniqueIdUTF8,
                                           const VideoCaptureCapability& requested,
                                           VideoCaptureCapability& resulting) = 0;
  virtual int32_t DisplayCaptureSettingsDialogBox(const char* deviceUniqueIdUTF8,
                                                  const char* dialogTitleUTF8,
                                                  void* parentWindow, uint32_t positionX,
                                                  uint32_t positionY) = 0;
  // 1 when the cameras may be used.
  virtual int32_t CaptureDeviceAccessible() = 0;
  virtual ~DeviceInfo() {}
};

}  // namespace KovraRTC
