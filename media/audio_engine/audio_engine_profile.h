// Short forms of the device profile lookups the audio engine's mode and
// routing code make (internal to media/audio_engine).
#pragma once

#include "media/base/data/device_profile.h"

namespace kovra {
namespace media {

inline int ProfileInt(const char* name, int def) { return profile::GetAudioEngineIntValue(name, def); }
inline bool ProfileBool(const char* name, bool def) { return profile::GetAudioEngineBooleanValue(name, def); }

}  // namespace media
}  // namespace kovra
