// The platform device of layer 0 on this build.
#pragma once

#include <cstdint>

namespace KovraRTC {

class AudioDeviceGeneric;

// The sound-server device, talking to the user's PulseAudio (or a server
// speaking its protocol). The caller owns it.
AudioDeviceGeneric* CreateLinuxAudioDevice(int32_t id);

}  // namespace KovraRTC
