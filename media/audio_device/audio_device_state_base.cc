#include "media/audio_device/audio_device_state_base.h"

namespace KovraRTC {

bool AudioDeviceStateBase::Initialized() const { return initialized_; }
bool AudioDeviceStateBase::PlayoutIsInitialized() const { return play_is_initialized_; }
bool AudioDeviceStateBase::RecordingIsInitialized() const { return rec_is_initialized_; }
bool AudioDeviceStateBase::Playing() const { return playing_; }
bool AudioDeviceStateBase::Recording() const { return recording_; }

bool AudioDeviceStateBase::PlayoutWarning() const { return play_warning_ > 0; }
bool AudioDeviceStateBase::PlayoutError() const {
  CheckStreams();
  return play_error_ > 0;
}
bool AudioDeviceStateBase::RecordingWarning() const { return rec_warning_ > 0; }
bool AudioDeviceStateBase::RecordingError() const {
  CheckStreams();
  return rec_error_ > 0;
}
void AudioDeviceStateBase::ClearPlayoutWarning() { play_warning_ = 0; }
void AudioDeviceStateBase::ClearPlayoutError() { play_error_ = 0; }
void AudioDeviceStateBase::ClearRecordingWarning() { rec_warning_ = 0; }
void AudioDeviceStateBase::ClearRecordingError() { rec_error_ = 0; }

void AudioDeviceStateBase::ClearReports() { play_warning_ = play_error_ = rec_warning_ = rec_error_ = 0; }

}  // namespace KovraRTC
