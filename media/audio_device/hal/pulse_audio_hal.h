// The sound-server interface over PulseAudio's client library (libpulse),
// also what PipeWire's pulse server speaks. Sinks are outputs, every source
// (monitors too) an input; a device's id text is the server's index and its
// name the server's description. Streams are 32-bit float at the device's
// own format and never follow a device elsewhere, so a removed device ends
// its stream.
#pragma once

#include <memory>

#include "media/audio_device/hal/audio_hal.h"

namespace KovraRTC {
namespace hal {

// A back-end for the server named by PULSE_SERVER (or the user's default);
// it never starts a server of its own.
AudioHal* CreatePulseAudioHal();

}  // namespace hal
}  // namespace KovraRTC
