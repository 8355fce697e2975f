// The audio device module: checks every operation and forwards it to the
// current device; relays device errors, warnings and routing changes to the
// registered observer once a second on the module process thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "media/audio_device/audio_device.h"
#include "media/audio_device/audio_device_buffer.h"

namespace KovraRTC {

class AudioDeviceGeneric;
class AudioDeviceUtility;
class CriticalSectionWrapper;

class AudioDeviceModuleImpl : public AudioDeviceModule {
 public:
  // Platform type recorded at creation (this build: Linux).
  enum PlatformType { kPlatformNotSupported = 0, kPlatformLinux = 3 };

  static AudioDeviceModule* Create(const int32_t id, const AudioLayer audioLayer);
  // A module over devices the caller built (tests: a device on a fake sound
  // server, an application-driven device on a driven timer). Takes both.
  static AudioDeviceModule* CreateWithDevices(const int32_t id, const AudioLayer audioLayer,
                                              AudioDeviceGeneric* platformDevice,
                                              AudioDeviceGeneric* externalDevice,
                                              AudioDeviceUtility* utility);

  AudioDeviceModuleImpl(const int32_t id, const AudioLayer audioLayer);
  ~AudioDeviceModuleImpl() override;

  int32_t Platform() const { return platform_type_; }

  // Raw audio files may only be written inside this directory (default: the
  // engine's data directory). Empty: raw file recording is refused.
  void SetRawFileDirectory(const std::string& directory);

  // Module
  int32_t ChangeUniqueId(const int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;
  int32_t AddRef() override;
  int32_t Release() override;

  int32_t ActiveAudioLayer(AudioLayer* audioLayer) const override;
  int32_t SetExternalDevice(bool use) override;
  ErrorCode LastError() const override;
  int32_t RegisterEventObserver(AudioDeviceObserver* eventCallback) override;
  int32_t RegisterAudioCallback(AudioTransport* audioCallback) override;
  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override;
  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                            char guid[kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override;
  int32_t CurrentPlayoutDevice(char* device) override;
  int32_t CurrentRecordingDevice(char* device) override;
  int32_t CurrentPlayoutDeviceName(char* name) override;
  int32_t CurrentRecordingDeviceName(char* name) override;
  int32_t CurrentPlayoutDeviceType(char* type) override;
  int32_t CurrentRecordingDeviceType(char* type) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetPlayoutDevice(WindowsDeviceType device) override;
  int32_t SetPlayoutDevice(const char* deviceNameOrId) override;
  int32_t SetRecordingDevice(uint16_t index) override;
  int32_t SetRecordingDevice(WindowsDeviceType device) override;
  int32_t SetRecordingDevice(const char* deviceNameOrId) override;
  int32_t PlayoutIsAvailable(bool* available) override;
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override;
  int32_t RecordingIsAvailable(bool* available) override;
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override;
  int32_t SetAudioDeviceVPIOState(bool enable) override;
  int32_t SetAudioEarsBack(bool enable) override;
  int32_t EnableLoopbackRecording(bool enable) override;
  int32_t InitLoopbackRecording() override;
  int32_t StartLoopbackRecording() override;
  int32_t StopLoopbackRecording() override;
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override;
  int32_t SetAGC(bool enable) override;
  bool AGC() const override;
  int32_t SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) override;
  int32_t WaveOutVolume(uint16_t* volumeLeft, uint16_t* volumeRight) const override;
  int32_t SpeakerIsAvailable(bool* available) override;
  int32_t InitSpeaker() override;
  bool SpeakerIsInitialized() const override;
  int32_t MicrophoneIsAvailable(bool* available) override;
  int32_t InitMicrophone() override;
  bool MicrophoneIsInitialized() const override;
  int32_t SpeakerVolumeIsAvailable(bool* available) override;
  int32_t SetSpeakerVolume(uint32_t volume) override;
  int32_t SpeakerVolume(uint32_t* volume) const override;
  int32_t MaxSpeakerVolume(uint32_t* maxVolume) const override;
  int32_t MinSpeakerVolume(uint32_t* minVolume) const override;
  int32_t SpeakerVolumeStepSize(uint16_t* stepSize) const override;
  int32_t MicrophoneVolumeIsAvailable(bool* available) override;
  int32_t SetMicrophoneVolume(uint32_t volume) override;
  int32_t MicrophoneVolume(uint32_t* volume) const override;
  int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const override;
  int32_t MinMicrophoneVolume(uint32_t* minVolume) const override;
  int32_t MicrophoneVolumeStepSize(uint16_t* stepSize) const override;
  int32_t SpeakerMuteIsAvailable(bool* available) override;
  int32_t SetSpeakerMute(bool enable) override;
  int32_t SpeakerMute(bool* enabled) const override;
  int32_t MicrophoneMuteIsAvailable(bool* available) override;
  int32_t SetMicrophoneMute(bool enable) override;
  int32_t MicrophoneMute(bool* enabled) const override;
  int32_t MicrophoneBoostIsAvailable(bool* available) override;
  int32_t SetMicrophoneBoost(bool enable) override;
  int32_t MicrophoneBoost(bool* enabled) const override;
  int32_t StereoPlayoutIsAvailable(bool* available) const override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool* enabled) const override;
  int32_t StereoRecordingIsAvailable(bool* available) const override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool* enabled) const override;
  int32_t SetRecordingChannel(const ChannelType channel) override;
  int32_t RecordingChannel(ChannelType* channel) const override;
  int32_t SetPlayoutBuffer(const BufferType type, uint16_t sizeMS = 0) override;
  int32_t PlayoutBuffer(BufferType* type, uint16_t* sizeMS) const override;
  int32_t PlayoutDelay(uint16_t* delayMS) const override;
  int32_t RecordingDelay(uint16_t* delayMS) const override;
  int32_t GetPlayoutAudioParameters(AudioParameters* params) const override;
  int32_t GetRecordAudioParameters(AudioParameters* params) const override;
  int32_t CPULoad(uint16_t* load) const override;
  int32_t StartRawOutputFileRecording(const char pcmFileNameUTF8[kAdmMaxFileNameSize]) override;
  int32_t StopRawOutputFileRecording() override;
  int32_t StartRawInputFileRecording(const char pcmFileNameUTF8[kAdmMaxFileNameSize]) override;
  int32_t StopRawInputFileRecording() override;
  int32_t SetRecordingSampleRate(const uint32_t samplesPerSec) override;
  int32_t RecordingSampleRate(uint32_t* samplesPerSec) const override;
  int32_t SetPlayoutSampleRate(const uint32_t samplesPerSec) override;
  int32_t PlayoutSampleRate(uint32_t* samplesPerSec) const override;
  int32_t ResetAudioDevice() override;
  int32_t NotifyLoudspeakerStatus(bool enable) override;
  int32_t SetLoudspeakerStatus(bool enable) override;
  int32_t GetLoudspeakerStatus(bool* enabled) const override;
  int32_t QueryLoudspeakerStatus(int* status) override;
  int32_t BackupAudioSessionCategory(const char* category) override;
  int32_t BackupAudioSessionMode(const char* mode) override;
  int32_t SoundDeviceControl(uint32_t command, const void* input, uint32_t inputLength,
                             void* output, uint32_t* outputLength) override;
  bool BuiltInAECIsAvailable() const override;
  int32_t EnableBuiltInAEC(bool enable) override;
  bool BuiltInAECIsEnabled() const override;
  int32_t SetAudioMode(int mode) override;
  int32_t GetAudioMode() override;
  uint32_t GetRecordCount() const override;
  uint32_t GetPlayoutCount() const override;

 private:
  int32_t CheckPlatform();
  int32_t CreatePlatformSpecificObjects();
  int32_t AttachAudioBuffer();
  // The path resolved inside the raw file directory, or empty.
  std::string ConfinedRawFilePath(const char* path) const;
  // A side's initialised state as the device answered it, traced.
  bool TracedAnswer(bool answer) const;
  // Whether a query's answer is traced: its first one and each change. The
  // capture and playout paths ask some queries (the volume ranges) every
  // 10 ms, which would otherwise fill the log within a minute of a call.
  bool QueryAnswerChanged(const char* query, unsigned answer) const;
  // A device's warning reaches the observer at most once per report
  // interval (each side keeps its own time), an error every time.
  void RelayWarning(AudioDeviceObserver::WarningCode warning, const char* traceText, uint32_t* lastReportTime);
  void RelayError(AudioDeviceObserver::ErrorCode error, const char* traceText);

  std::unique_ptr<CriticalSectionWrapper> crit_sect_event_cb_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_audio_cb_;
  AudioDeviceObserver* event_cb_;
  std::unique_ptr<AudioDeviceUtility> audio_device_utility_;
  AudioDeviceGeneric* audio_device_;
  AudioDeviceBuffer audio_device_buffer_;
  std::unique_ptr<AudioDeviceGeneric> platform_device_;
  std::unique_ptr<AudioDeviceGeneric> external_device_;
  bool use_external_device_;
  int32_t id_;
  AudioLayer platform_audio_layer_;
  uint32_t last_process_time_;
  int32_t platform_type_;
  bool initialized_;
  mutable ErrorCode last_error_;
  uint32_t last_play_warning_report_time_;
  uint32_t last_rec_warning_report_time_;
  std::string raw_file_directory_;
  mutable std::mutex traced_answers_mutex_;
  mutable std::map<const char*, unsigned> traced_answers_;  // by query name
  std::atomic<int32_t> ref_count_;
};

}  // namespace KovraRTC
