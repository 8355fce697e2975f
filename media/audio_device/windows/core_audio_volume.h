// Volume and mute of one Core Audio device on the engine's 0..255 scale: v
// is written as the scalar v / 255, a scalar f reads back as 255 f + 0.5
// truncated. The device's own level (its endpoint volume, what the system's
// mixer shows) where the system lets a program set it; else this program's
// level on that device (its audio session's volume), which scales every
// stream the program opens there. Wine 8 has the second only, and there
// the level reads back as set but does not change what is heard.
#pragma once

#include <audiopolicy.h>
#include <endpointvolume.h>

#include <cstdint>
#include <string>

#include "media/audio_device/windows/core_audio_devices.h"

namespace KovraRTC {

class CoreAudioVolume {
 public:
  static constexpr uint32_t kMaxVolume = 255;

  CoreAudioVolume() = default;
  ~CoreAudioVolume() { Close(); }
  CoreAudioVolume(const CoreAudioVolume&) = delete;
  CoreAudioVolume& operator=(const CoreAudioVolume&) = delete;

  // 0, or -1 when the device or a volume control of it cannot be had (the
  // previous device is kept then). COM must be initialised on the thread.
  int Open(CoreAudioFlow flow, const std::string& device_id);
  void Close();
  bool is_open() const { return endpoint_ != nullptr || session_ != nullptr; }
  // True when the level is the program's session level on the device.
  bool is_session_level() const { return session_ != nullptr; }

  // 0 or -1 (not open, a volume above 255, or the system refused).
  int SetVolume(uint32_t volume);
  int Volume(uint32_t* volume) const;
  int SetMute(bool mute);
  int Mute(bool* mute) const;

  static float ScalarOf(uint32_t volume) { return static_cast<float>(volume) / kMaxVolume; }
  static uint32_t VolumeOf(float scalar) {
    if (scalar <= 0) return 0;
    if (scalar >= 1) return kMaxVolume;
    return static_cast<uint32_t>(kMaxVolume * scalar + 0.5f);
  }

 private:
  // One of the two, never both.
  IAudioEndpointVolume* endpoint_ = nullptr;
  ISimpleAudioVolume* session_ = nullptr;
};

}  // namespace KovraRTC
