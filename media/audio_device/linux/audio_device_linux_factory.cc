#include "media/audio_device/linux/audio_device_linux_factory.h"

#include "media/audio_device/audio_device_dummy.h"

namespace KovraRTC {

// Until the sound-server device lands, layer 0 gets the do-nothing device.
AudioDeviceGeneric* CreateLinuxAudioDevice(int32_t id) { return new AudioDeviceDummy(id); }

}  // namespace KovraRTC
