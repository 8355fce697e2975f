// The voice engine's view of the sound devices: listing, naming and
// choosing them, their volumes, availability, CPU load, built-in echo
// cancellation, audio mode and sample rates.
#pragma once

#include <cstdint>

namespace KovraRTC {

class AudioEngine;

// Which input channel to record.
enum StereoChannel { kStereoLeft = 0, kStereoRight = 1, kStereoBoth = 2 };

// The device module's layers as the voice engine names them.
enum AudioLayers {
  kAudioPlatformDefault = 0,
  kAudioWindowsWave = 1,
  kAudioWindowsCore = 2,
  kAudioLinuxAlsa = 3,
  kAudioLinuxPulse = 4,
};

class ChEHardware {
 public:
  // Null for no engine; otherwise one more reference on the engine.
  static ChEHardware* GetInterface(AudioEngine* engine);

  virtual int Release() = 0;
  virtual int GetNumOfRecordingDevices(int& devices) = 0;
  virtual int GetNumOfPlayoutDevices(int& devices) = 0;
  // name and guid hold 128 bytes each; guid may be null.
  virtual int GetRecordingDeviceName(int index, char name[128], char guid[128]) = 0;
  virtual int GetPlayoutDeviceName(int index, char name[128], char guid[128]) = 0;
  virtual int GetRecordingDeviceStatus(bool& is_available) = 0;
  virtual int GetPlayoutDeviceStatus(bool& is_available) = 0;
  virtual int SetRecordingDevice(int index, StereoChannel channel = kStereoBoth, bool unused = false) = 0;
  virtual int SetRecordingDevice(const char* device_id, StereoChannel channel = kStereoBoth,
                                 bool unused = false) = 0;
  virtual int SetPlayoutDevice(int index) = 0;
  virtual int SetPlayoutDevice(const char* device_id) = 0;
  virtual int GetCurrentRecordingDevice(char* device) = 0;
  virtual int GetCurrentPlayoutDevice(char* device) = 0;
  virtual int GetCurrentRecordingDeviceType(char* type) = 0;
  virtual int GetCurrentPlayoutDeviceType(char* type) = 0;
  virtual int SetAudioDeviceLayer(AudioLayers layer) = 0;
  virtual int GetAudioDeviceLayer(AudioLayers& layer) = 0;
  virtual int SetAudioDeviceVPIOState(bool enable) = 0;
  virtual int SetAudioEarsBack(bool enable) = 0;
  virtual int SetAudioExternalDevice(bool enable) = 0;
  virtual int GetSpeakerVolume(uint32_t& volume) = 0;
  virtual int GetMicrophoneVolume(uint32_t& volume) = 0;
  virtual int SetSpeakerVolume(uint32_t volume) = 0;
  virtual int SetMicrophoneVolume(uint32_t volume) = 0;
  virtual int GetCPULoad(int& load_percent) = 0;
  virtual int ResetAudioDevice() = 0;
  virtual int AudioDeviceControl(unsigned int par1, unsigned int par2, unsigned int par3) = 0;
  virtual int NotifyLoudspeakerStatus(bool enable) = 0;
  virtual int SetLoudspeakerStatus(bool enable) = 0;
  virtual int BackupAudioSessionCategory(const char* category) = 0;
  virtual int BackupAudioSessionMode(const char* mode) = 0;
  virtual int GetLoudspeakerStatus(bool& enabled) = 0;
  virtual int SetRecordingSampleRate(unsigned int samples_per_sec) = 0;
  virtual int RecordingSampleRate(unsigned int* samples_per_sec) const = 0;
  virtual int SetPlayoutSampleRate(unsigned int samples_per_sec) = 0;
  virtual int PlayoutSampleRate(unsigned int* samples_per_sec) const = 0;
  virtual bool BuiltInAECIsAvailable() const = 0;
  virtual int EnableBuiltInAEC(bool enable) = 0;
  virtual bool BuiltInAECIsEnabled() const = 0;
  virtual int SetAudioMode(int mode) = 0;
  virtual int GetAudioMode() = 0;

 protected:
  ChEHardware() {}
  virtual ~ChEHardware() {}
};

}  // namespace KovraRTC
