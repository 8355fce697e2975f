// Linux: the sound-server device.
#include "media/audio_device/audio_device_utility.h"
#include "media/audio_device/linux/audio_device_linux_factory.h"
#include "media/audio_device/platform_audio_device.h"

namespace KovraRTC {

AudioDeviceGeneric* CreatePlatformAudioDevice(int32_t id) { return CreateLinuxAudioDevice(id); }

// The object comes from a plain new and is returned as a raw pointer, so the caller has to delete
// it.
AudioDeviceUtility* CreatePlatformAudioDeviceUtility(int32_t id) {
  return new AudioDeviceUtilityLinux(id);
}

}  // namespace KovraRTC
