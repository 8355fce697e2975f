// The audio device module: the voice engine's only door to sound devices.
// One reference-counted object forwards every operation to the current
// device (the platform device or the application-driven one), cuts audio
// into 10 ms blocks and relays device errors once a second.
#pragma once

#include <cstdint>

#include "media/audio_device/audio_device_defines.h"
#include "media/base/system/module.h"

namespace KovraRTC {

class AudioDeviceModule : public RefCountedModule {
 public:
  enum ErrorCode {
    kAdmErrNone = 0,
    kAdmErrArgument = 1,
  };

  enum AudioLayer {
    kPlatformDefaultAudio = 0,
    kWindowsWaveAudio = 1,
    kWindowsCoreAudio = 2,
    kLinuxAlsaAudio = 3,
    kUnusedAudioLayer = 4,
    kDummyAudio = 5
  };

  enum WindowsDeviceType { kDefaultCommunicationDevice = -1, kDefaultDevice = -2 };

  enum BufferType { kFixedBufferSize = 0, kAdaptiveBufferSize = 1 };

  enum ChannelType { kChannelLeft = 0, kChannelRight = 1, kChannelBoth = 2 };

  // Module result codes for device failures.
  enum ResultCode {
    kInitFailed = 1005,
    kInitPlayoutFailed = 1008,
    kStartPlayoutFailed = 1009,
    kStopPlayoutFailed = 1010,
    kInitRecordingFailed = 1011,
    kStartRecordingFailed = 1012,
    kStopRecordingFailed = 1013,
    kInitLoopbackFailed = 1022,
    kStartLoopbackFailed = 1023,
    kStopLoopbackFailed = 1024,
  };

  // Slots 0 to 2 come from Module, 3 and 4 are the destructors, 5 and 6
  // AddRef and Release from RefCountedModule.
  virtual int32_t ActiveAudioLayer(AudioLayer* audioLayer) const = 0;
  virtual int32_t SetExternalDevice(bool use) = 0;
  virtual ErrorCode LastError() const = 0;
  virtual int32_t RegisterEventObserver(AudioDeviceObserver* eventCallback) = 0;
  virtual int32_t RegisterAudioCallback(AudioTransport* audioCallback) = 0;
  virtual int32_t Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual bool Initialized() const = 0;
  virtual int16_t PlayoutDevices() = 0;
  virtual int16_t RecordingDevices() = 0;
  virtual int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                    char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                      char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t CurrentPlayoutDevice(char* device) = 0;
  virtual int32_t CurrentRecordingDevice(char* device) = 0;
  virtual int32_t CurrentPlayoutDeviceName(char* name) = 0;
  virtual int32_t CurrentRecordingDeviceName(char* name) = 0;
  virtual int32_t CurrentPlayoutDeviceType(char* type) = 0;
  virtual int32_t CurrentRecordingDeviceType(char* type) = 0;
  virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
  virtual int32_t SetPlayoutDevice(WindowsDeviceType device) = 0;
  virtual int32_t SetPlayoutDevice(const char* deviceNameOrId) = 0;
  virtual int32_t SetRecordingDevice(uint16_t index) = 0;
  virtual int32_t SetRecordingDevice(WindowsDeviceType device) = 0;
  virtual int32_t SetRecordingDevice(const char* deviceNameOrId) = 0;
  virtual int32_t PlayoutIsAvailable(bool* available) = 0;
  virtual int32_t InitPlayout() = 0;
  virtual bool PlayoutIsInitialized() const = 0;
  virtual int32_t RecordingIsAvailable(bool* available) = 0;
  virtual int32_t InitRecording() = 0;
  virtual bool RecordingIsInitialized() const = 0;
  virtual int32_t SetAudioDeviceVPIOState(bool enable) = 0;
  virtual int32_t SetAudioEarsBack(bool enable) = 0;
  virtual int32_t EnableLoopbackRecording(bool enable) = 0;
  virtual int32_t InitLoopbackRecording() = 0;
  virtual int32_t StartLoopbackRecording() = 0;
  virtual int32_t StopLoopbackRecording() = 0;
  virtual int32_t StartPlayout() = 0;
  virtual int32_t StopPlayout() = 0;
  virtual bool Playing() const = 0;
  virtual int32_t StartRecording() = 0;
  virtual int32_t StopRecording() = 0;
  virtual bool Recording() const = 0;
  virtual int32_t SetAGC(bool enable) = 0;
  virtual bool AGC() const = 0;
  virtual int32_t SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) = 0;
  virtual int32_t WaveOutVolume(uint16_t* volumeLeft, uint16_t* volumeRight) const = 0;
  virtual int32_t SpeakerIsAvailable(bool* available) = 0;
  virtual int32_t InitSpeaker() = 0;
  virtual bool SpeakerIsInitialized() const = 0;
  virtual int32_t MicrophoneIsAvailable(bool* available) = 0;
  virtual int32_t InitMicrophone() = 0;
  virtual bool MicrophoneIsInitialized() const = 0;
  virtual int32_t SpeakerVolumeIsAvailable(bool* available) = 0;
  virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
  virtual int32_t SpeakerVolume(uint32_t* volume) const = 0;
  virtual int32_t MaxSpeakerVolume(uint32_t* maxVolume) const = 0;
  virtual int32_t MinSpeakerVolume(uint32_t* minVolume) const = 0;
  virtual int32_t SpeakerVolumeStepSize(uint16_t* stepSize) const = 0;
  virtual int32_t MicrophoneVolumeIsAvailable(bool* available) = 0;
  virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
  virtual int32_t MicrophoneVolume(uint32_t* volume) const = 0;
  virtual int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const = 0;
  virtual int32_t MinMicrophoneVolume(uint32_t* minVolume) const = 0;
  virtual int32_t MicrophoneVolumeStepSize(uint16_t* stepSize) const = 0;
  virtual int32_t SpeakerMuteIsAvailable(bool* available) = 0;
  virtual int32_t SetSpeakerMute(bool enable) = 0;
  virtual int32_t SpeakerMute(bool* enabled) const = 0;
  virtual int32_t MicrophoneMuteIsAvailable(bool* available) = 0;
  virtual int32_t SetMicrophoneMute(bool enable) = 0;
  virtual int32_t MicrophoneMute(bool* enabled) const = 0;
  virtual int32_t MicrophoneBoostIsAvailable(bool* available) = 0;
  virtual int32_t SetMicrophoneBoost(bool enable) = 0;
  virtual int32_t MicrophoneBoost(bool* enabled) const = 0;
  virtual int32_t StereoPlayoutIsAvailable(bool* available) const = 0;
  virtual int32_t SetStereoPlayout(bool enable) = 0;
  virtual int32_t StereoPlayout(bool* enabled) const = 0;
  virtual int32_t StereoRecordingIsAvailable(bool* available) const = 0;
  virtual int32_t SetStereoRecording(bool enable) = 0;
  virtual int32_t StereoRecording(bool* enabled) const = 0;
  virtual int32_t SetRecordingChannel(const ChannelType channel) = 0;
  virtual int32_t RecordingChannel(ChannelType* channel) const = 0;
  virtual int32_t SetPlayoutBuffer(const BufferType type, uint16_t sizeMS = 0) = 0;
  virtual int32_t PlayoutBuffer(BufferType* type, uint16_t* sizeMS) const = 0;
  virtual int32_t PlayoutDelay(uint16_t* delayMS) const = 0;
  virtual int32_t RecordingDelay(uint16_t* delayMS) const = 0;
  virtual int32_t GetPlayoutAudioParameters(AudioParameters* params) const = 0;
  virtual int32_t GetRecordAudioParameters(AudioParameters* params) const = 0;
  virtual int32_t CPULoad(uint16_t* load) const = 0;
  virtual int32_t StartRawOutputFileRecording(const char pcmFileNameUTF8[kAdmMaxFileNameSize]) = 0;
  virtual int32_t StopRawOutputFileRecording() = 0;
  virtual int32_t StartRawInputFileRecording(const char pcmFileNameUTF8[kAdmMaxFileNameSize]) = 0;
  virtual int32_t StopRawInputFileRecording() = 0;
  virtual int32_t SetRecordingSampleRate(const uint32_t samplesPerSec) = 0;
  virtual int32_t RecordingSampleRate(uint32_t* samplesPerSec) const = 0;
  virtual int32_t SetPlayoutSampleRate(const uint32_t samplesPerSec) = 0;
  virtual int32_t PlayoutSampleRate(uint32_t* samplesPerSec) const = 0;
  virtual int32_t ResetAudioDevice() = 0;
  virtual int32_t NotifyLoudspeakerStatus(bool enable) = 0;
  virtual int32_t SetLoudspeakerStatus(bool enable) = 0;
  virtual int32_t GetLoudspeakerStatus(bool* enabled) const = 0;
  virtual int32_t QueryLoudspeakerStatus(int* status) = 0;
  virtual int32_t BackupAudioSessionCategory(const char* category) = 0;
  virtual int32_t BackupAudioSessionMode(const char* mode) = 0;
  virtual int32_t SoundDeviceControl(uint32_t command, const void* input, uint32_t inputLength,
                                     void* output, uint32_t* outputLength) = 0;
  virtual bool BuiltInAECIsAvailable() const = 0;
  virtual int32_t EnableBuiltInAEC(bool enable) = 0;
  virtual bool BuiltInAECIsEnabled() const = 0;
  virtual int32_t SetAudioMode(int mode) = 0;
  virtual int32_t GetAudioMode() = 0;
  virtual uint32_t GetRecordCount() const = 0;
  virtual uint32_t GetPlayoutCount() const = 0;

 protected:
  ~AudioDeviceModule() override {}
};

// The module for the layer (0: the platform's sound server, 5: the
// do-nothing device), or none for a layer this build has no device for.
// The caller holds it with AddRef and drops it with Release.
AudioDeviceModule* CreateAudioDeviceModule(int32_t id, AudioDeviceModule::AudioLayer audioLayer);

}  // namespace KovraRTC
