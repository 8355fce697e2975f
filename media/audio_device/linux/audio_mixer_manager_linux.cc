#include "media/audio_device/linux/audio_mixer_manager_linux.h"

#include <unistd.h>

#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

using hal::kScopeInput;
using hal::kScopeOutput;

namespace {
const uint32_t kMaxVolume = 255;
}

AudioMixerManagerLinux::AudioMixerManagerLinux(const int32_t id, hal::AudioHal* hal)
    : crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      id_(id),
      hal_(hal),
      input_device_id_(0),
      output_device_id_(0),
      no_input_channels_(0),
      no_output_channels_(0) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s constructed", __FUNCTION__);
}

AudioMixerManagerLinux::~AudioMixerManagerLinux() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s destructed", __FUNCTION__);
  Close();
}

int32_t AudioMixerManagerLinux::Close() {
  CriticalSectionScoped lock(crit_sect_.get());
  CloseSpeaker();
  CloseMicrophone();
  return 0;
}

int32_t AudioMixerManagerLinux::CloseSpeaker() {
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_, "%s", __FUNCTION__);
  CriticalSectionScoped lock(crit_sect_.get());
  // The id stays: volume and mute keep reaching the last opened device.
  return 0;
}

int32_t AudioMixerManagerLinux::CloseMicrophone() {
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_, "%s", __FUNCTION__);
  CriticalSectionScoped lock(crit_sect_.get());
  return 0;
}

int32_t AudioMixerManagerLinux::OpenSpeaker(hal::DeviceId deviceID) {
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_, "AudioMixerManagerLinux::OpenSpeaker(id=%d)",
             static_cast<int>(deviceID));
  CriticalSectionScoped lock(crit_sect_.get());
  output_device_id_ = deviceID;
  int32_t hogPid = -1;
  if (hal_->GetHogPid(output_device_id_, &hogPid) != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the output device's hog mode");
    return -1;
  }
  if (hogPid != -1 && hogPid != getpid()) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
               " Another process (pid = %d) has hogged the output device", hogPid);
    return -1;
  }
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_,
             hogPid == -1 ? " No process has hogged the output device"
                          : " Our process has hogged the output device");
  hal::StreamFormat format;
  if (hal_->GetStreamFormat(output_device_id_, kScopeOutput, &format) != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the output stream format");
    return -1;
  }
  no_output_channels_ = static_cast<uint16_t>(format.channels);
  return 0;
}

int32_t AudioMixerManagerLinux::OpenMicrophone(hal::DeviceId deviceID) {
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_,
             "AudioMixerManagerLinux::OpenMicrophone(id=%d)", static_cast<int>(deviceID));
  CriticalSectionScoped lock(crit_sect_.get());
  input_device_id_ = deviceID;
  int32_t hogPid = -1;
  if (hal_->GetHogPid(input_device_id_, &hogPid) != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the input device's hog mode");
    return -1;
  }
  if (hogPid != -1 && hogPid != getpid()) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
               " Another process (pid = %d) has hogged the input device", hogPid);
    return -1;
  }
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_,
             hogPid == -1 ? " No process has hogged the input device"
                          : " Our process has hogged the input device");
  hal::StreamFormat format;
  if (hal_->GetStreamFormat(input_device_id_, kScopeInput, &format) != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the input stream format");
    return -1;
  }
  no_input_channels_ = static_cast<uint16_t>(format.channels);
  return 0;
}

bool AudioMixerManagerLinux::SpeakerIsInitialized() const { return output_device_id_ != 0; }
bool AudioMixerManagerLinux::MicrophoneIsInitialized() const { return input_device_id_ != 0; }

int32_t AudioMixerManagerLinux::IsAvailable(hal::DeviceId id, hal::Property property,
                                            hal::Scope scope, uint32_t channels, const char* what,
                                            bool& available) {
  if (id == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  device ID has not been set");
    return -1;
  }
  bool settable = false;
  if (hal_->HasProperty(id, property, scope, 0) &&
      hal_->IsSettable(id, property, scope, 0, &settable) == 0 && settable) {
    available = true;
    return 0;
  }
  for (uint32_t i = 1; i <= channels; ++i) {
    settable = false;
    const int err = hal_->IsSettable(id, property, scope, i, &settable);
    if (err != 0 || !settable) {
      available = false;
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, " %s cannot be set for %s channel %d, err=%d",
                 property == hal::kPropertyVolume ? "Volume" : "Mute", what, static_cast<int>(i), err);
      return -1;
    }
  }
  available = true;
  return 0;
}

int32_t AudioMixerManagerLinux::SetValue(hal::DeviceId id, hal::Property property,
                                         hal::Scope scope, uint32_t channels, float value,
                                         const char* noChannelWarning) {
  CriticalSectionScoped lock(crit_sect_.get());
  bool settable = false;
  if (hal_->HasProperty(id, property, scope, 0) &&
      hal_->IsSettable(id, property, scope, 0, &settable) == 0 && settable) {
    const int err = property == hal::kPropertyVolume
                        ? hal_->SetVolume(id, scope, 0, value)
                        : hal_->SetMute(id, scope, 0, value != 0.0f ? 1 : 0);
    if (err != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error setting the master %s (err=%d)",
                 property == hal::kPropertyVolume ? "volume" : "mute", err);
      return -1;
    }
    return 0;
  }
  if (channels == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "%s", noChannelWarning);
    return -1;
  }
  for (uint32_t i = 1; i <= channels; ++i) {
    settable = false;
    if (hal_->IsSettable(id, property, scope, i, &settable) != 0 || !settable) continue;
    const int err = property == hal::kPropertyVolume
                        ? hal_->SetVolume(id, scope, i, value)
                        : hal_->SetMute(id, scope, i, value != 0.0f ? 1 : 0);
    if (err != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error setting channel %u (err=%d)", i, err);
      return -1;
    }
  }
  return 0;
}

int32_t AudioMixerManagerLinux::GetVolume(hal::DeviceId id, hal::Scope scope, uint32_t channels,
                                          uint32_t& volume) const {
  float value = 0;
  if (hal_->HasProperty(id, hal::kPropertyVolume, scope, 0)) {
    if (hal_->GetVolume(id, scope, 0, &value) != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the master volume");
      return -1;
    }
    volume = static_cast<uint32_t>(kMaxVolume * value + 0.5f);
    return 0;
  }
  float sum = 0;
  uint32_t read = 0;
  for (uint32_t i = 1; i <= channels; ++i) {
    if (!hal_->HasProperty(id, hal::kPropertyVolume, scope, i)) continue;
    float channelVol = 0;
    if (hal_->GetVolume(id, scope, i, &channelVol) != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the volume of channel %u", i);
      return -1;
    }
    sum += channelVol;
    ++read;
  }
  if (read == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
               scope == kScopeOutput ? " Unable to get a volume on any channel"
                                     : " Unable to get a level on any channel");
    return -1;
  }
  volume = static_cast<uint32_t>(kMaxVolume * (sum / read) + 0.5f);
  return 0;
}

int32_t AudioMixerManagerLinux::GetMute(hal::DeviceId id, hal::Scope scope, uint32_t channels,
                                        bool& muted) const {
  uint32_t value = 0;
  if (hal_->HasProperty(id, hal::kPropertyMute, scope, 0)) {
    if (hal_->GetMute(id, scope, 0, &value) != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the master mute");
      return -1;
    }
    muted = value != 0;
    return 0;
  }
  uint32_t read = 0;
  bool all = true;
  for (uint32_t i = 1; i <= channels; ++i) {
    if (!hal_->HasProperty(id, hal::kPropertyMute, scope, i)) continue;
    if (hal_->GetMute(id, scope, i, &value) != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "Error reading the mute of channel %u", i);
      return -1;
    }
    all = all && value != 0;
    ++read;
  }
  if (read == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, " Unable to get mute for any channel");
    return -1;
  }
  muted = all;
  return 0;
}

int32_t AudioMixerManagerLinux::SetSpeakerVolume(uint32_t volume) {
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_,
             "AudioMixerManagerLinux::SetSpeakerVolume(volume=%u)", volume);
  if (output_device_id_ == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  device ID has not been set");
    return -1;
  }
  // Above 255 the scalar would exceed 1.0, which the server takes as
  // amplification.
  if (volume > kMaxVolume) return -1;
  return SetValue(output_device_id_, hal::kPropertyVolume, kScopeOutput, no_output_channels_,
                  static_cast<float>(volume) / kMaxVolume,
                  " Unable to set a volume on any output channel");
}

int32_t AudioMixerManagerLinux::SpeakerVolume(uint32_t& volume) const {
  if (output_device_id_ == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  device ID has not been set");
    return -1;
  }
  if (GetVolume(output_device_id_, kScopeOutput, no_output_channels_, volume) != 0) return -1;
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_, "     AudioMixerManagerLinux::SpeakerVolume() => vol=%u", volume);
  return 0;
}

int32_t AudioMixerManagerLinux::SetMicrophoneVolume(uint32_t volume) {
  if (input_device_id_ == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  device ID has not been set");
    return -1;
  }
  if (volume > kMaxVolume) return -1;
  return SetValue(input_device_id_, hal::kPropertyVolume, kScopeInput, no_input_channels_,
                  static_cast<float>(volume) / kMaxVolume,
                  " Unable to set a level on any input channel");
}

int32_t AudioMixerManagerLinux::MicrophoneVolume(uint32_t& volume) const {
  if (input_device_id_ == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  device ID has not been set");
    return -1;
  }
  return GetVolume(input_device_id_, kScopeInput, no_input_channels_, volume);
}

int32_t AudioMixerManagerLinux::SetSpeakerMute(bool enable) {
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_,
             "AudioMixerManagerLinux::SetSpeakerMute(enable=%u)", enable);
  if (output_device_id_ == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  device ID has not been set");
    return -1;
  }
  return SetValue(output_device_id_, hal::kPropertyMute, kScopeOutput, no_output_channels_,
                  enable ? 1.0f : 0.0f, " Unable to set mute on any output channel");
}

int32_t AudioMixerManagerLinux::SpeakerMute(bool& enabled) const {
  if (output_device_id_ == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  device ID has not been set");
    return -1;
  }
  return GetMute(output_device_id_, kScopeOutput, no_output_channels_, enabled);
}

int32_t AudioMixerManagerLinux::SetMicrophoneMute(bool enable) {
  Trace::Add(kTraceDebugInfo, kTraceAudioDevice, id_,
             "AudioMixerManagerLinux::SetMicrophoneMute(enable=%u)", enable);
  if (input_device_id_ == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  device ID has not been set");
    return -1;
  }
  return SetValue(input_device_id_, hal::kPropertyMute, kScopeInput, no_input_channels_,
                  enable ? 1.0f : 0.0f, " Unable to set mute on any input channel");
}

int32_t AudioMixerManagerLinux::MicrophoneMute(bool& enabled) const {
  if (input_device_id_ == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  device ID has not been set");
    return -1;
  }
  return GetMute(input_device_id_, kScopeInput, no_input_channels_, enabled);
}

int32_t AudioMixerManagerLinux::SpeakerVolumeIsAvailable(bool& available) {
  return IsAvailable(output_device_id_, hal::kPropertyVolume, kScopeOutput, no_output_channels_,
                     "output", available);
}
int32_t AudioMixerManagerLinux::SpeakerMuteIsAvailable(bool& available) {
  return IsAvailable(output_device_id_, hal::kPropertyMute, kScopeOutput, no_output_channels_,
                     "output", available);
}
int32_t AudioMixerManagerLinux::MicrophoneVolumeIsAvailable(bool& available) {
  return IsAvailable(input_device_id_, hal::kPropertyVolume, kScopeInput, no_input_channels_,
                     "input", available);
}
int32_t AudioMixerManagerLinux::MicrophoneMuteIsAvailable(bool& available) {
  return IsAvailable(input_device_id_, hal::kPropertyMute, kScopeInput, no_input_channels_,
                     "input", available);
}

int32_t AudioMixerManagerLinux::StereoPlayoutIsAvailable(bool& available) {
  if (output_device_id_ == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  device ID has not been set");
    return -1;
  }
  available = no_output_channels_ == 2;
  return 0;
}

int32_t AudioMixerManagerLinux::StereoRecordingIsAvailable(bool& available) {
  if (input_device_id_ == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  device ID has not been set");
    return -1;
  }
  available = no_input_channels_ == 2;
  return 0;
}

int32_t AudioMixerManagerLinux::MicrophoneBoostIsAvailable(bool& available) {
  if (input_device_id_ == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  device ID has not been set");
    return -1;
  }
  available = false;
  return 0;
}

int32_t AudioMixerManagerLinux::SetMicrophoneBoost(bool) {
  CriticalSectionScoped lock(crit_sect_.get());
  if (input_device_id_ == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  device ID has not been set");
    return -1;
  }
  Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  it is not possible to enable microphone boost");
  return -1;
}

int32_t AudioMixerManagerLinux::MicrophoneBoost(bool& enabled) const {
  if (input_device_id_ == 0) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  device ID has not been set");
    return -1;
  }
  enabled = false;
  return 0;
}

int32_t AudioMixerManagerLinux::MaxSpeakerVolume(uint32_t& v) const { v = kMaxVolume; return 0; }
int32_t AudioMixerManagerLinux::MinSpeakerVolume(uint32_t& v) const { v = 0; return 0; }
int32_t AudioMixerManagerLinux::SpeakerVolumeStepSize(uint16_t& s) const { s = 1; return 0; }
int32_t AudioMixerManagerLinux::MaxMicrophoneVolume(uint32_t& v) const { v = kMaxVolume; return 0; }
int32_t AudioMixerManagerLinux::MinMicrophoneVolume(uint32_t& v) const { v = 0; return 0; }
int32_t AudioMixerManagerLinux::MicrophoneVolumeStepSize(uint16_t& s) const { s = 1; return 0; }

}  // namespace KovraRTC
