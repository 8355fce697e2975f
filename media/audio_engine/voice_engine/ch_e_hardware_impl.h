// ChEHardware over the voice engine's shared data; nearly everything is
// forwarded to the audio device module.
#pragma once

#include "media/audio_engine/voice_engine/api/ch_e_hardware.h"

namespace KovraRTC {

// A forward declaration is enough because this header only holds and passes a pointer to it; code
// that calls its methods needs the full definition.
class SharedData;

// Implements the interface as one part of a larger object: the constructor and destructor are
// protected, so it is built and destroyed through a derived class. Its only data member is the
// pointer to the shared data.
class ChEHardwareImpl : public ChEHardware {
 public:
  int GetNumOfRecordingDevices(int& devices) override;
  int GetNumOfPlayoutDevices(int& devices) override;
  // The 128 is not enforced: to the compiler both parameters are plain char pointers, so the
  // caller has to supply arrays of that size itself.
  int GetRecordingDeviceName(int index, char name[128], char guid[128]) override;
  int GetPlayoutDeviceName(int index, char name[128], char guid[128]) override;
  int GetRecordingDeviceStatus(bool& is_available) override;
  int GetPlayoutDeviceStatus(bool& is_available) override;
  // Default arguments of a virtual method come from the static type used in the call, so these
  // have to match the interface's or one call could mean two things.
  int SetRecordingDevice(int index, StereoChannel channel = kStereoBoth, bool unused = false) override;
  // An integer, even a literal 0, picks the index overload by exact match, while nullptr picks
  // this one.
  int SetRecordingDevice(const char* device_id, StereoChannel channel = kStereoBoth, bool unused = false) override;
  int SetPlayoutDevice(int index) override;
  int SetPlayoutDevice(const char* device_id) override;
  int GetCurrentRecordingDevice(char* device) override;
  int GetCurrentPlayoutDevice(char* device) override;
  int GetCurrentRecordingDeviceType(char* type) override;
  int GetCurrentPlayoutDeviceType(char* type) override;
  int SetAudioDeviceLayer(AudioLayers layer) override;
  int GetAudioDeviceLayer(AudioLayers& layer) override;
  int SetAudioDeviceVPIOState(bool enable) override;
  int SetAudioEarsBack(bool enable) override;
  int SetAudioExternalDevice(bool enable) override;
  int GetSpeakerVolume(uint32_t& volume) override;
  int GetMicrophoneVolume(uint32_t& volume) override;
  int SetSpeakerVolume(uint32_t volume) override;
  int SetMicrophoneVolume(uint32_t volume) override;
  int GetCPULoad(int& load_percent) override;
  int ResetAudioDevice() override;
  int AudioDeviceControl(unsigned int par1, unsigned int par2, unsigned int par3) override;
  int NotifyLoudspeakerStatus(bool enable) override;
  int SetLoudspeakerStatus(bool enable) override;
  int BackupAudioSessionCategory(const char* category) override;
  int BackupAudioSessionMode(const char* mode) override;
  int GetLoudspeakerStatus(bool& enabled) override;
  int SetRecordingSampleRate(unsigned int samples_per_sec) override;
  int RecordingSampleRate(unsigned int* samples_per_sec) const override;
  int SetPlayoutSampleRate(unsigned int samples_per_sec) override;
  int PlayoutSampleRate(unsigned int* samples_per_sec) const override;
  bool BuiltInAECIsAvailable() const override;
  int EnableBuiltInAEC(bool enable) override;
  bool BuiltInAECIsEnabled() const override;
  int SetAudioMode(int mode) override;
  int GetAudioMode() override;

 protected:
  explicit ChEHardwareImpl(SharedData* shared);
  ~ChEHardwareImpl() override;

 private:
  bool CheckInitialized(const char* operation) const;
  int32_t TraceId() const;
  // The recording device by index (by_id null) or by id, restarting capture
  // around the change.
  int SelectRecordingDevice(int index, const char* by_id, StereoChannel channel);
  int SelectPlayoutDevice(int index, const char* by_id);
  int DeviceName(bool recording, int index, char* name, char* guid);

  // The pointer is fixed for the object's life, but its target is not const, so const methods can
  // still change the shared data.
  SharedData* const shared_;
};

}  // namespace KovraRTC
