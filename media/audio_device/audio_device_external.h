// The application-driven device: touches no hardware. Its worker wakes every
// 10 ms, pulls one playout block (dropped) and pushes one recorded block of
// silence, so the voice engine keeps its 10 ms clock while the application
// supplies and consumes the audio itself.
#pragma once

#include <atomic>
#include <memory>

#include "media/audio_device/audio_device_state_base.h"

namespace KovraRTC {

class CriticalSectionWrapper;
class EventWrapper;
class ThreadWrapper;

class AudioDeviceExternal : public AudioDeviceStateBase {
 public:
  // Rates outside this range give an empty or oversized 10 ms block.
  static const uint32_t kMinSampleRate = 100;
  static const uint32_t kMaxSampleRate = 192000;
  static const uint32_t kDefaultSampleRate = 48000;

  // timer_event: the 10 ms timer (owned); none for a real periodic event.
  // Tests pass one they set themselves.
  explicit AudioDeviceExternal(const int32_t id, EventWrapper* timer_event = nullptr);
  ~AudioDeviceExternal() override;

  // The rate from the device profile's "audioSampleRate" (Hz), checked.
  static uint32_t ConfiguredSampleRate(int32_t id);

  int32_t ActiveAudioLayer(AudioDeviceModule::AudioLayer& audioLayer) const override;
  int32_t Init() override;
  int32_t Terminate() override;
  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                            char guid[kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override;
  int32_t CurrentPlayoutDevice(char* device) override;
  int32_t CurrentRecordingDevice(char* device) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetPlayoutDevice(const char* deviceNameOrId) override;
  int32_t SetRecordingDevice(uint16_t index) override;
  int32_t SetRecordingDevice(const char* deviceNameOrId) override;
  using AudioDeviceGeneric::SetPlayoutDevice;
  using AudioDeviceGeneric::SetRecordingDevice;
  int32_t PlayoutIsAvailable(bool& available) override;
  int32_t InitPlayout() override;
  int32_t RecordingIsAvailable(bool& available) override;
  int32_t InitRecording() override;
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  int32_t QueryLoudspeakerStatus(int& status) override;
  int32_t SetAGC(bool enable) override;
  bool AGC() const override;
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
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool& enabled) const override;
  int32_t StereoRecordingIsAvailable(bool& available) override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool& enabled) const override;
  int32_t SetPlayoutBuffer(const AudioDeviceModule::BufferType type, uint16_t sizeMS) override;
  int32_t PlayoutBuffer(AudioDeviceModule::BufferType& type, uint16_t& sizeMS) const override;
  int32_t PlayoutDelay(uint16_t& delayMS) const override;
  int32_t RecordingDelay(uint16_t& delayMS) const override;
  int32_t GetPlayoutAudioParameters(AudioParameters* params) const override;
  int32_t GetRecordAudioParameters(AudioParameters* params) const override;
  int32_t CPULoad(uint16_t& load) const override;
  void AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) override;

 private:
  static bool ThreadFunc(void* obj);
  bool ThreadProcess();

  AudioDeviceBuffer* audio_buffer_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  std::unique_ptr<EventWrapper> time_event_;
  std::unique_ptr<EventWrapper> rec_start_event_;
  std::unique_ptr<EventWrapper> play_start_event_;
  ThreadWrapper* thread_;
  unsigned int thread_id_;
  int32_t id_;

  uint16_t rec_index_;
  uint16_t play_index_;
  bool input_specified_;
  bool output_specified_;

  int8_t rec_buffer_[3840];
  int8_t play_buffer_[3840];
  uint32_t rec_sample_rate_;
  uint32_t play_sample_rate_;

  // The side's start, asked of the worker; it sets playing_ and recording_
  // (which Stop* clears).
  std::atomic<bool> start_play_;
  std::atomic<bool> start_rec_;

  // The timer's start and the ticks handled since (worker thread).
  std::atomic<int64_t> timer_start_ms_;
  int64_t ticks_done_;
};

}  // namespace KovraRTC
