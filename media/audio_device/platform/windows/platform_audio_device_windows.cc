// Windows: the Core Audio device.
#include "media/audio_device/audio_device_utility.h"
#include "media/audio_device/platform_audio_device.h"
#include "media/audio_device/windows/audio_device_windows.h"
#include "media/audio_device/windows/core_audio_system.h"

namespace KovraRTC {

// The device takes over the system object through its std::unique_ptr parameter, so the two end
// together; the device itself is the caller's to delete.
AudioDeviceGeneric* CreatePlatformAudioDevice(int32_t id) {
  return new AudioDeviceWindows(id, CreateCoreAudioSystem());
}

AudioDeviceUtility* CreatePlatformAudioDeviceUtility(int32_t id) {
  return new AudioDeviceUtilityDummy(id);
}

}  // namespace KovraRTC
