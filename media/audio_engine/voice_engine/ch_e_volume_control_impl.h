// ChEVolumeControl over the voice engine's shared data: volumes on the
// 0 to 255 scale converted to and from the device's own range.
#pragma once

#include "media/audio_engine/voice_engine/api/ch_e_volume_control.h"

namespace KovraRTC {

class SharedData;

class ChEVolumeControlImpl : public ChEVolumeControl {
 public:
  int SetSpeakerVolume(unsigned int volume) override;
  int GetSpeakerVolume(unsigned int& volume) override;
  int SetSystemOutputMute(bool enable) override;
  int GetSystemOutputMute(bool& enabled) override;
  int SetMicVolume(unsigned int volume) override;
  int GetMicVolume(unsigned int& volume) override;
  int SetInputMute(bool enable) override;
  int GetInputMute(bool& enabled) override;
  int SetSystemInputMute(bool enable) override;
  int GetSystemInputMute(bool& enabled) override;
  int GetSpeechInputLevel(unsigned int& level) override;
  int GetSpeechOutputLevel(unsigned int& level) override;
  int GetSpeechInputLevelFullRange(unsigned int& level) override;
  int GetSpeechOutputLevelFullRange(unsigned int& level) override;
  int SetChannelOutputVolumeScaling(float scaling) override;
  int GetChannelOutputVolumeScaling(float& scaling) override;
  int SetOutputVolumePan(float left, float right) override;
  int GetOutputVolumePan(float& left, float& right) override;

 protected:
  explicit ChEVolumeControlImpl(SharedData* shared);
  ~ChEVolumeControlImpl() override;

 private:
  bool CheckInitialized(const char* operation);
  int Fail(int code, const char* text);
  int32_t TraceId() const;

  SharedData* const shared_;
};

}  // namespace KovraRTC
