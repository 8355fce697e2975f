// Volume, mute and boost of the Linux device's input and output devices,
// on the server's master control or, without one, on each channel. The
// engine's scale is 0..255; the server's volume scalar is 0.0..1.0.
#pragma once

#include <cstdint>
#include <memory>

#include "media/audio_device/hal/audio_hal.h"

namespace KovraRTC {

// The forward declaration is enough for the std::unique_ptr member as long as the constructor and
// destructor are defined where the full type is known.
class CriticalSectionWrapper;

// Both directions sit in one object with one crit_sect_ and one hal_; the private helpers are told
// the side by device id, scope and channel count. The std::unique_ptr member means an instance
// cannot be copied.
class AudioMixerManagerLinux {
 public:
  AudioMixerManagerLinux(const int32_t id, hal::AudioHal* hal);
  ~AudioMixerManagerLinux();

  int32_t SetSpeakerVolume(uint32_t volume);
  // The value comes back through the reference, which leaves the return value free for the status.
  int32_t SpeakerVolume(uint32_t& volume) const;
  int32_t MaxSpeakerVolume(uint32_t& maxVolume) const;
  int32_t MinSpeakerVolume(uint32_t& minVolume) const;
  int32_t SpeakerVolumeStepSize(uint16_t& stepSize) const;
  int32_t SpeakerVolumeIsAvailable(bool& available);
  int32_t SpeakerMuteIsAvailable(bool& available);
  int32_t SetSpeakerMute(bool enable);
  int32_t SpeakerMute(bool& enabled) const;
  int32_t StereoPlayoutIsAvailable(bool& available);
  int32_t StereoRecordingIsAvailable(bool& available);
  int32_t MicrophoneMuteIsAvailable(bool& available);
  int32_t SetMicrophoneMute(bool enable);
  int32_t MicrophoneMute(bool& enabled) const;
  int32_t MicrophoneBoostIsAvailable(bool& available);
  int32_t SetMicrophoneBoost(bool enable);
  int32_t MicrophoneBoost(bool& enabled) const;
  int32_t MicrophoneVolumeIsAvailable(bool& available);
  int32_t SetMicrophoneVolume(uint32_t volume);
  int32_t MicrophoneVolume(uint32_t& volume) const;
  int32_t MaxMicrophoneVolume(uint32_t& maxVolume) const;
  int32_t MinMicrophoneVolume(uint32_t& minVolume) const;
  int32_t MicrophoneVolumeStepSize(uint16_t& stepSize) const;
  int32_t Close();
  int32_t CloseSpeaker();
  int32_t CloseMicrophone();
  bool SpeakerIsInitialized() const;
  bool MicrophoneIsInitialized() const;
  int32_t OpenSpeaker(hal::DeviceId deviceID);
  int32_t OpenMicrophone(hal::DeviceId deviceID);

 private:
  int32_t IsAvailable(hal::DeviceId id, hal::Property property, hal::Scope scope,
                      uint32_t channels, const char* what, bool& available);
  // Master element when settable, else every settable channel.
  int32_t SetValue(hal::DeviceId id, hal::Property property, hal::Scope scope, uint32_t channels,
                   float value, const char* noChannelWarning);
  // Const like its public callers must be, so it can serve SpeakerVolume() and MicrophoneVolume()
  // alike; the side comes in through the parameters.
  int32_t GetVolume(hal::DeviceId id, hal::Scope scope, uint32_t channels, uint32_t& volume) const;
  int32_t GetMute(hal::DeviceId id, hal::Scope scope, uint32_t channels, bool& muted) const;

  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  int32_t id_;
  // A plain pointer: destroying this object's members does not free it, so the object behind it
  // must live as long as it is used here.
  hal::AudioHal* hal_;
  hal::DeviceId input_device_id_;
  hal::DeviceId output_device_id_;
  // The counts are 16 bits wide while the helpers take uint32_t; the widening loses nothing.
  uint16_t no_input_channels_;
  uint16_t no_output_channels_;
};

}  // namespace KovraRTC
