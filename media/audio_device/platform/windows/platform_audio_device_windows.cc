// Windows: the application-driven device for now, which opens no hardware
// and keeps the voice engine's 10 ms clock (silence recorded, playout
// dropped) so that calls start.
#include "media/audio_device/audio_device_external.h"
#include "media/audio_device/audio_device_utility.h"
#include "media/audio_device/platform_audio_device.h"

namespace KovraRTC {

AudioDeviceGeneric* CreatePlatformAudioDevice(int32_t id) { return new AudioDeviceExternal(id); }

AudioDeviceUtility* CreatePlatformAudioDeviceUtility(int32_t id) {
  return new AudioDeviceUtilityDummy(id);
}

}  // namespace KovraRTC
