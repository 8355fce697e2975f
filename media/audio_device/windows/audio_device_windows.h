// The platform device on Windows: one input and one output device of the
// system's sound interface (CoreAudioSystem: Core Audio, or a test's fake),
// each a shared-mode stream of 10 ms blocks at the engine's format (32000
// Hz, 16-bit, mono capture and stereo playout by default) that the stream's
// own worker hands to or takes from the AudioDeviceBuffer directly. Device
// lists put the default device first, as the Linux device does, and carry
// the device's id, which selects it again. With each captured block go the
// steadied delays, the microphone level and a key-press flag. A stream that
// ends by itself and a selected device that leaves the list are reported
// through the module's error relay, device changes through its change
// relay. The stream's device buffer is two blocks (20 ms) whatever
// SetPlayoutBuffer asks: the figure is only kept for PlayoutBuffer. Without
// a sound service to ask, the device answers as the do-nothing device.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/audio_device/audio_device_platform_base.h"
#include "media/audio_device/windows/core_audio_system.h"
#include "media/audio_device/windows/core_audio_timing.h"

namespace KovraRTC {

class AudioDeviceWindows : public AudioDevicePlatformBase {
 public:
  static const uint32_t kMaxVolume = 255;

  // Takes the system interface.
  AudioDeviceWindows(const int32_t id, std::unique_ptr<CoreAudioSystem> system);
  ~AudioDeviceWindows() override;

  int32_t ActiveAudioLayer(AudioDeviceModule::AudioLayer& audioLayer) const override;
  int32_t Init() override;
  int32_t Terminate() override;
  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                            char guid[kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override;
  int32_t PlayoutIsAvailable(bool& available) override;
  int32_t InitPlayout() override;
  int32_t RecordingIsAvailable(bool& available) override;
  int32_t InitRecording() override;
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  int32_t SpeakerIsAvailable(bool& available) override;
  int32_t InitSpeaker() override;
  bool SpeakerIsInitialized() const override;
  int32_t MicrophoneIsAvailable(bool& available) override;
  int32_t InitMicrophone() override;
  bool MicrophoneIsInitialized() const override;
  int32_t SpeakerVolumeIsAvailable(bool& available) override;
  int32_t SetSpeakerVolume(uint32_t volume) override;
  int32_t SpeakerVolume(uint32_t& volume) const override;
  int32_t MaxSpeakerVolume(uint32_t& maxVolume) const override;
  int32_t MinSpeakerVolume(uint32_t& minVolume) const override;
  int32_t SpeakerVolumeStepSize(uint16_t& stepSize) const override;
  int32_t MicrophoneVolumeIsAvailable(bool& available) override;
  int32_t SetMicrophoneVolume(uint32_t volume) override;
  int32_t MicrophoneVolume(uint32_t& volume) const override;
  int32_t MaxMicrophoneVolume(uint32_t& maxVolume) const override;
  int32_t MinMicrophoneVolume(uint32_t& minVolume) const override;
  int32_t MicrophoneVolumeStepSize(uint16_t& stepSize) const override;
  int32_t SpeakerMuteIsAvailable(bool& available) override;
  int32_t SetSpeakerMute(bool enable) override;
  int32_t SpeakerMute(bool& enabled) const override;
  int32_t MicrophoneMuteIsAvailable(bool& available) override;
  int32_t SetMicrophoneMute(bool enable) override;
  int32_t MicrophoneMute(bool& enabled) const override;
  int32_t MicrophoneBoostIsAvailable(bool& available) override;
  int32_t SetMicrophoneBoost(bool enable) override;
  int32_t MicrophoneBoost(bool& enabled) const override;
  int32_t StereoPlayoutIsAvailable(bool& available) override;
  int32_t StereoRecordingIsAvailable(bool& available) override;
  // Refused while the side is initialised: its stream worker reads the
  // count.
  int32_t SetStereoPlayout(bool enable) override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t PlayoutDelay(uint16_t& delayMS) const override;
  int32_t RecordingDelay(uint16_t& delayMS) const override;
  bool DeviceChange() const override;
  void ClearDeviceChange() override;
  void AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) override;

  // Whether a sound service answered at the last Init; while none does,
  // the device acts as the do-nothing device.
  bool ServiceReachable() const { return !offline_; }

 private:
  // One direction: its selection, the device it resolved to, its state.
  struct Side {
    CoreAudioFlow flow;
    uint16_t index = 0;
    bool specified = false;
    std::string device_id;
    bool open = false;
    bool volume_open = false;
  };

  // The default device first, then the others (at most kMaxDevices); -1
  // when the list cannot be read.
  int32_t Devices(CoreAudioFlow flow, std::vector<CoreAudioDevice>* devices, std::string* default_id = nullptr);
  int32_t DeviceName(CoreAudioFlow flow, uint16_t index, char* name, char* guid);
  // A new index closes the side's device, opened anew at its next use.
  int32_t SelectDevice(bool playout, uint16_t index) override;
  int32_t SelectDeviceByText(bool playout, const char* text) override;
  uint16_t SelectedDevice(bool playout) const override;
  // Resolves a side's selection to a device and opens its level control.
  int32_t OpenSide(Side* side);
  void CloseSide(Side* side);
  // Whether the side's device (opened for the question when it is not open
  // yet) has a level control.
  bool SideHasVolume(Side* side);
  uint32_t SideChannels(Side* side);

  // Stream workers.
  void OnCaptured(const int16_t* samples, uint32_t frames, int recording_delay_ms);
  void OnRender(int16_t* samples, uint32_t frames);

  // The watcher's notice, handled on the module's process thread: a
  // selected device that has left the list is the side's error.
  void OnDevicesChanged();
  void CheckSelectedDevices();
  // A stream that has ended by itself, once per start.
  void CheckStreams() const override;

  std::unique_ptr<CoreAudioSystem> system_;
  // Selection, initialisation, start and stop; the stream workers never
  // take it.
  mutable std::recursive_mutex lock_;

  Side input_;
  Side output_;

  bool watching_ = false;

  // Capture worker only (reset before each start, as is the microphone
  // level's step).
  CoreAudioDelays delays_;
  std::atomic<int> recording_delay_ms_{0};

  mutable std::atomic<bool> capture_failure_seen_{false};
  mutable std::atomic<bool> render_failure_seen_{false};
  mutable std::atomic<bool> devices_changed_{false};
  std::atomic<bool> device_change_{false};
};

}  // namespace KovraRTC
