// What the two platform devices (the Linux sound-server device and the
// Windows Core Audio device) have in common beyond the state every device
// keeps: the engine's fixed format, the settings that stay plain values
// until the next initialisation (stereo sides, AGC, playout buffer), the
// device in use and the selections over each platform's select hooks, and
// the do-nothing device they answer as while no sound service is
// reachable. Everything that talks to the service is the platform's own.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/audio_device/audio_device_dummy.h"
#include "media/audio_device/audio_device_state_base.h"
#include "media/audio_device/mic_level_steps.h"

namespace KovraRTC {

// While no sound service is reachable every operation answers as the
// do-nothing device does.
#define OFFLINE_AS_DUMMY(call) \
  do {                         \
    if (offline_) return offline_device_.call; \
  } while (0)

class AudioDevicePlatformBase : public AudioDeviceStateBase {
 public:
  static constexpr uint32_t kEngineSampleRate = 32000;
  static constexpr uint32_t kEngineBlockFrames = 320;
  static constexpr uint32_t kMaxDevices = 64;

  ~AudioDevicePlatformBase() override {}

  // The device in use is answered by the id its list entry carries, the
  // text the engine's "get device" keys hand to applications and that the
  // text forms of SetPlayoutDevice and SetRecordingDevice take back; the
  // name has calls of its own.
  int32_t CurrentPlayoutDevice(char* device) override;
  int32_t CurrentRecordingDevice(char* device) override;
  int32_t CurrentPlayoutDeviceName(char* name) override;
  int32_t CurrentRecordingDeviceName(char* name) override;
  // Refused while the side is initialised (the text forms; the index forms
  // as the platform decides).
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetPlayoutDevice(const char* deviceNameOrId) override;
  int32_t SetRecordingDevice(uint16_t index) override;
  int32_t SetRecordingDevice(const char* deviceNameOrId) override;
  using AudioDeviceGeneric::SetPlayoutDevice;
  using AudioDeviceGeneric::SetRecordingDevice;
  int32_t QueryLoudspeakerStatus(int& status) override;
  int32_t SetAGC(bool enable) override;
  bool AGC() const override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool& enabled) const override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool& enabled) const override;
  int32_t SetPlayoutBuffer(const AudioDeviceModule::BufferType type, uint16_t sizeMS) override;
  int32_t PlayoutBuffer(AudioDeviceModule::BufferType& type, uint16_t& sizeMS) const override;
  int32_t GetPlayoutAudioParameters(AudioParameters* params) const override;
  int32_t GetRecordAudioParameters(AudioParameters* params) const override;
  int32_t CPULoad(uint16_t& load) const override;

 protected:
  explicit AudioDevicePlatformBase(int32_t id);

  // A side's selection (playout: the output side): by index in the side's
  // list, 0 being the default device; by the id or the name a list entry
  // carries (no match fails as an index out of range does); the index
  // selected. The service is reachable when they are called.
  virtual int32_t SelectDevice(bool playout, uint16_t index) = 0;
  virtual int32_t SelectDeviceByText(bool playout, const char* text) = 0;
  virtual uint16_t SelectedDevice(bool playout) const = 0;

  // Keeps the buffer and tells it the engine's format (the caller holds its
  // device lock).
  void UseAudioBuffer(AudioDeviceBuffer* audioBuffer);
  // A stereo side (playout or recording) on a device with fewer than two
  // channels is mono; the buffer is told the side's format.
  void FitChannels(bool playout, uint32_t deviceChannels);
  // Whether a stream still runs (said in the trace): the device terminates
  // only once both have stopped.
  bool StreamRunning() const;
  // An Init that reached the service: no warning or error of an earlier
  // session, and the first captured block reads the microphone level.
  void StartSession();

 private:
  // The selected device's id (id true) or name, through the side's list.
  int32_t CurrentDeviceText(bool playout, char* text, bool id);

 protected:

  int32_t id_;
  AudioDeviceDummy offline_device_;
  AudioDeviceBuffer* audio_buffer_ = nullptr;
  uint8_t rec_channels_ = 1;
  uint8_t play_channels_ = 2;

  bool offline_ = false;
  std::atomic<bool> agc_{false};

  AudioDeviceModule::BufferType play_buf_type_ = AudioDeviceModule::kFixedBufferSize;
  uint16_t play_buffer_duration_ms_ = 20;

  // Capture worker only.
  MicLevelSteps mic_level_steps_;
};

}  // namespace KovraRTC
