// Windows: a device that opens no hardware for now; sound goes through the
// application-driven external device.
#include "media/audio_device/audio_device_dummy.h"
#include "media/audio_device/audio_device_utility.h"
#include "media/audio_device/platform_audio_device.h"

namespace KovraRTC {

AudioDeviceGeneric* CreatePlatformAudioDevice(int32_t id) { return new AudioDeviceDummy(id); }

AudioDeviceUtility* CreatePlatformAudioDeviceUtility(int32_t id) {
  return new AudioDeviceUtilityDummy(id);
}

}  // namespace KovraRTC
