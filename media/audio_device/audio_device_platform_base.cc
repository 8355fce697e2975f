#include "media/audio_device/audio_device_platform_base.h"

#include "media/audio_device/audio_device_buffer.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

AudioDevicePlatformBase::AudioDevicePlatformBase(int32_t id) : id_(id), offline_device_(id) {}

int32_t AudioDevicePlatformBase::CurrentPlayoutDevice(char* device) {
  OFFLINE_AS_DUMMY(CurrentPlayoutDevice(device));
  return CurrentDeviceText(true, device, true);
}
int32_t AudioDevicePlatformBase::CurrentRecordingDevice(char* device) {
  OFFLINE_AS_DUMMY(CurrentRecordingDevice(device));
  return CurrentDeviceText(false, device, true);
}
// Offline these answer as the do-nothing device's id forms.
int32_t AudioDevicePlatformBase::CurrentPlayoutDeviceName(char* name) {
  OFFLINE_AS_DUMMY(CurrentPlayoutDevice(name));
  return CurrentDeviceText(true, name, false);
}
int32_t AudioDevicePlatformBase::CurrentRecordingDeviceName(char* name) {
  OFFLINE_AS_DUMMY(CurrentRecordingDevice(name));
  return CurrentDeviceText(false, name, false);
}

int32_t AudioDevicePlatformBase::CurrentDeviceText(bool playout, char* text, bool id) {
  if (text == nullptr) return -1;
  char name[kAdmMaxDeviceNameSize];
  char* nameOut = id ? name : text;
  char* idOut = id ? text : nullptr;
  const uint16_t index = SelectedDevice(playout);
  const int32_t res = playout ? PlayoutDeviceName(index, nameOut, idOut) : RecordingDeviceName(index, nameOut, idOut);
  return res == 0 ? 0 : -1;
}

int32_t AudioDevicePlatformBase::SetPlayoutDevice(uint16_t index) {
  OFFLINE_AS_DUMMY(SetPlayoutDevice(index));
  return SelectDevice(true, index);
}
int32_t AudioDevicePlatformBase::SetRecordingDevice(uint16_t index) {
  OFFLINE_AS_DUMMY(SetRecordingDevice(index));
  return SelectDevice(false, index);
}
int32_t AudioDevicePlatformBase::SetPlayoutDevice(const char* deviceNameOrId) {
  OFFLINE_AS_DUMMY(SetPlayoutDevice(deviceNameOrId));
  if (play_is_initialized_) return -1;
  return SelectDeviceByText(true, deviceNameOrId);
}
int32_t AudioDevicePlatformBase::SetRecordingDevice(const char* deviceNameOrId) {
  OFFLINE_AS_DUMMY(SetRecordingDevice(deviceNameOrId));
  if (rec_is_initialized_) return -1;
  return SelectDeviceByText(false, deviceNameOrId);
}

int32_t AudioDevicePlatformBase::QueryLoudspeakerStatus(int&) { return offline_ ? -1 : 0; }

int32_t AudioDevicePlatformBase::SetAGC(bool enable) {
  OFFLINE_AS_DUMMY(SetAGC(enable));
  agc_ = enable;
  return 0;
}
bool AudioDevicePlatformBase::AGC() const { return !offline_ && agc_; }

// The channel counts take effect at the side's next initialisation.
int32_t AudioDevicePlatformBase::SetStereoPlayout(bool enable) {
  OFFLINE_AS_DUMMY(SetStereoPlayout(enable));
  play_channels_ = enable ? 2 : 1;
  return 0;
}
int32_t AudioDevicePlatformBase::StereoPlayout(bool& enabled) const {
  OFFLINE_AS_DUMMY(StereoPlayout(enabled));
  enabled = play_channels_ == 2;
  return 0;
}
int32_t AudioDevicePlatformBase::SetStereoRecording(bool enable) {
  OFFLINE_AS_DUMMY(SetStereoRecording(enable));
  rec_channels_ = enable ? 2 : 1;
  return 0;
}
int32_t AudioDevicePlatformBase::StereoRecording(bool& enabled) const {
  OFFLINE_AS_DUMMY(StereoRecording(enabled));
  enabled = rec_channels_ == 2;
  return 0;
}

int32_t AudioDevicePlatformBase::SetPlayoutBuffer(const AudioDeviceModule::BufferType type, uint16_t sizeMS) {
  OFFLINE_AS_DUMMY(SetPlayoutBuffer(type, sizeMS));
  if (type != AudioDeviceModule::kFixedBufferSize) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, " Adaptive buffer size not supported on this platform");
    return -1;
  }
  play_buf_type_ = type;
  play_buffer_duration_ms_ = sizeMS;
  return 0;
}

int32_t AudioDevicePlatformBase::PlayoutBuffer(AudioDeviceModule::BufferType& type, uint16_t& sizeMS) const {
  OFFLINE_AS_DUMMY(PlayoutBuffer(type, sizeMS));
  type = play_buf_type_;
  sizeMS = play_buffer_duration_ms_;
  return 0;
}

int32_t AudioDevicePlatformBase::GetPlayoutAudioParameters(AudioParameters*) const {
  Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  API call not supported on this platform");
  return -1;
}
int32_t AudioDevicePlatformBase::GetRecordAudioParameters(AudioParameters*) const {
  Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  API call not supported on this platform");
  return -1;
}
int32_t AudioDevicePlatformBase::CPULoad(uint16_t&) const {
  Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  API call not supported on this platform");
  return -1;
}

void AudioDevicePlatformBase::UseAudioBuffer(AudioDeviceBuffer* audioBuffer) {
  audio_buffer_ = audioBuffer;
  audio_buffer_->SetRecordingSampleRate(kEngineSampleRate);
  audio_buffer_->SetPlayoutSampleRate(kEngineSampleRate);
  audio_buffer_->SetRecordingChannels(rec_channels_);
  audio_buffer_->SetPlayoutChannels(play_channels_);
}

void AudioDevicePlatformBase::FitChannels(bool playout, uint32_t deviceChannels) {
  uint8_t& channels = playout ? play_channels_ : rec_channels_;
  if (deviceChannels < 2 && channels == 2) {
    channels = 1;
    Trace::Add(kTraceInfo, kTraceAudioDevice, id_,
               playout ? "Stereo playout unavailable on this device" : "Stereo recording unavailable on this device");
  }
  if (audio_buffer_ == nullptr) return;
  if (playout) {
    audio_buffer_->SetPlayoutSampleRate(kEngineSampleRate);
    audio_buffer_->SetPlayoutChannels(channels);
  } else {
    audio_buffer_->SetRecordingSampleRate(kEngineSampleRate);
    audio_buffer_->SetRecordingChannels(channels);
  }
}

bool AudioDevicePlatformBase::StreamRunning() const {
  if (recording_) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, " Recording must be stopped");
    return true;
  }
  if (playing_) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, " Playback must be stopped");
    return true;
  }
  return false;
}

void AudioDevicePlatformBase::StartSession() {
  mic_level_steps_.Reset();
  ClearReports();
  initialized_ = true;
}

}  // namespace KovraRTC
