#include "media/audio_device/linux/audio_device_linux_factory.h"

#include "media/audio_device/hal/pulse_audio_hal.h"
#include "media/audio_device/linux/audio_device_linux.h"

namespace KovraRTC {

AudioDeviceGeneric* CreateLinuxAudioDevice(int32_t id) {
  return new AudioDeviceLinux(id, hal::CreatePulseAudioHal());
}

}  // namespace KovraRTC
