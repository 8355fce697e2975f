// The system's default audio device (kPlatformDefaultAudio) and its
// utility; each platform folder defines them.
#pragma once

#include <cstdint>

namespace KovraRTC {

class AudioDeviceGeneric;
class AudioDeviceUtility;

AudioDeviceGeneric* CreatePlatformAudioDevice(int32_t id);
AudioDeviceUtility* CreatePlatformAudioDeviceUtility(int32_t id);

}  // namespace KovraRTC
