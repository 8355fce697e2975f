// Camera enumeration over the process's camera back-ends. No capability
// list is kept: the capture size is settled by the preset choice.
#pragma once

#include <cstdint>

#include "media/video_engine/capture/camera/camera_backend.h"
#include "media/video_engine/capture/video_capture_defines.h"

namespace KovraRTC {
namespace videocapturemodule {

class DeviceInfoLinux : public DeviceInfo {
 public:
  explicit DeviceInfoLinux(const int32_t id) : id_(id) {}
  ~DeviceInfoLinux() override {}

  int32_t Init() { return 0; }
  uint32_t NumberOfDevices() override;
  int32_t GetDeviceName(uint32_t deviceNumber, char* deviceNameUTF8, uint32_t deviceNameLength,
                        char* deviceUniqueIdUTF8, uint32_t deviceUniqueIdUTF8Length,
                        char* productUniqueIdUTF8 = nullptr,
                        uint32_t productUniqueIdUTF8Length = 0) override;
  int32_t NumberOfCapabilities(const char* deviceUniqueIdUTF8) override;
  int32_t GetCapability(const char* deviceUniqueIdUTF8, const uint32_t deviceCapabilityNumber,
                        VideoCaptureCapability& capability) override;
  int32_t GetOrientation(const char* deviceUniqueIdUTF8, VideoCaptureRotation& orientation) override;
  int32_t GetBestMatchedCapability(const char* deviceUniqueIdUTF8,
                                   const VideoCaptureCapability& requested,
                                   VideoCaptureCapability& resulting) override;
  int32_t DisplayCaptureSettingsDialogBox(const char* deviceUniqueIdUTF8,
                                          const char* dialogTitleUTF8, void* parentWindow,
                                          uint32_t positionX, uint32_t positionY) override;
  int32_t CaptureDeviceAccessible() override;
  int32_t CreateCapabilityMap(const char* deviceUniqueIdUTF8);

  // The camera at that index: none without cameras, the only one whatever
  // the index when there is exactly one, none past the end.
  static bool CaptureDeviceForIndex(uint32_t index, CameraDescriptor* camera);

 private:
  int32_t NotSupported(const char* operation);
  const int32_t id_;
};

}  // namespace videocapturemodule

class VideoCaptureFactory {
 public:
  static VideoCaptureModule* Create(const int32_t id, const char* deviceUniqueIdUTF8);
  static VideoCaptureModule* Create(const int32_t id, VideoCaptureExternal*& externalCapture);
  static DeviceInfo* CreateDeviceInfo(const int32_t id);
};

}  // namespace KovraRTC
