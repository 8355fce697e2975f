/*
 * Answers the capture module's questions about cameras from CameraRegistry and builds the Linux
 * capture objects. Lookups by index go through CaptureDeviceForIndex, and names and ids leave
 * through CopyCut into the caller's buffers. Capability queries and the settings dialog end in
 * NotSupported, which traces the operation's name and returns -1.
 */
#include "media/video_engine/capture/camera/device_info_linux.h"

#include <cstring>

#include "media/base/system/trace/trace.h"
#include "media/base/data/utf8_text.h"
#include "media/video_engine/capture/camera/video_capture_linux.h"
#include "media/video_engine/capture/video_capture_impl.h"

namespace KovraRTC {
namespace videocapturemodule {
namespace {

// Cut to length - 1 and terminated; nothing for a zero length. The cut
// never splits a UTF-8 character: names reach pages as JSON text.
void CopyCut(const std::string& text, char* buffer, uint32_t length) {
  // A null buffer or a zero length is a field the caller does not want; without this test length -
  // 1 would wrap around to a huge count.
  if (buffer == nullptr || length == 0) return;
  // One byte is kept for the terminator: with length 8 at most 7 bytes of text are copied, fewer
  // if the seventh would cut a character in two.
  const size_t n = Utf8PrefixLength(text.data(), text.size(), length - 1);
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

bool DeviceInfoLinux::CaptureDeviceForIndex(uint32_t index, CameraDescriptor* camera) {
  // The cameras are enumerated again on each call, so an index holds only while the set of cameras
  // stays the same. The unique id is what names a camera beyond that.
  const std::vector<CameraDescriptor> devices = CameraRegistry::Devices();
  if (devices.empty()) return false;
  if (devices.size() == 1) {
    *camera = devices[0];
    return true;
  }
  if (index >= devices.size()) return false;
  *camera = devices[index];
  return true;
}

uint32_t DeviceInfoLinux::NumberOfDevices() {
  return static_cast<uint32_t>(CameraRegistry::Devices().size());
}

int32_t DeviceInfoLinux::GetDeviceName(uint32_t deviceNumber, char* deviceNameUTF8,
                                       uint32_t deviceNameLength, char* deviceUniqueIdUTF8,
                                       uint32_t deviceUniqueIdUTF8Length, char* productUniqueIdUTF8,
                                       uint32_t productUniqueIdUTF8Length) {
  CameraDescriptor camera;
  // The result is 0 here as well; the caller's buffers are then left untouched.
  if (!CaptureDeviceForIndex(deviceNumber, &camera)) return 0;
  CopyCut(camera.name, deviceNameUTF8, deviceNameLength);
  CopyCut(camera.unique_id, deviceUniqueIdUTF8, deviceUniqueIdUTF8Length);
  // No product id is known, so a caller that passes a buffer gets an empty string. With the
  // default arguments, null and 0, CopyCut does nothing.
  CopyCut(std::string(), productUniqueIdUTF8, productUniqueIdUTF8Length);
  return 0;
}

int32_t DeviceInfoLinux::NotSupported(const char* operation) {
  Trace::Add(kTraceError, kTraceVideoCapture, id_, "%s is not supported on the Linux platform.",
             operation);
  return -1;
}

int32_t DeviceInfoLinux::NumberOfCapabilities(const char*) {
  return NotSupported("NumberOfCapabilities");
}

int32_t DeviceInfoLinux::GetCapability(const char*, const uint32_t, VideoCaptureCapability&) {
  return NotSupported("GetCapability");
}

int32_t DeviceInfoLinux::GetOrientation(const char*, VideoCaptureRotation& orientation) {
  // The same fixed answer for any device; the id is not looked at.
  orientation = kCameraRotate90;
  return 0;
}

int32_t DeviceInfoLinux::GetBestMatchedCapability(const char*, const VideoCaptureCapability&,
                                                  VideoCaptureCapability&) {
  return NotSupported("GetBestMatchedCapability");
}

int32_t DeviceInfoLinux::DisplayCaptureSettingsDialogBox(const char*, const char*, void*, uint32_t,
                                                         uint32_t) {
  return NotSupported("DisplayCaptureSettingsDialogBox");
}

int32_t DeviceInfoLinux::CaptureDeviceAccessible() { return CameraRegistry::Accessible() ? 1 : 0; }

int32_t DeviceInfoLinux::CreateCapabilityMap(const char*) {
  return NotSupported("CreateCapabilityMap");
}

}  // namespace videocapturemodule

VideoCaptureModule* VideoCaptureFactory::Create(const int32_t id, const char* deviceUniqueIdUTF8) {
  return videocapturemodule::VideoCaptureLinux::Create(id, deviceUniqueIdUTF8);
}

VideoCaptureModule* VideoCaptureFactory::Create(const int32_t id,
                                                VideoCaptureExternal*& externalCapture) {
  return videocapturemodule::VideoCaptureImpl::Create(id, externalCapture);
}

DeviceInfo* VideoCaptureFactory::CreateDeviceInfo(const int32_t id) {
  return new videocapturemodule::DeviceInfoLinux(id);
}

}  // namespace KovraRTC
