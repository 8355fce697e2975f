// The voice engine's view of speaker and microphone volume and mute.
// Volumes cross it on a 0 to 255 scale whatever the device's own range.
#pragma once

#include <cstdint>

namespace KovraRTC {

class AudioEngine;

class ChEVolumeControl {
 public:
  // Null for no engine; otherwise one more reference on the engine.
  static ChEVolumeControl* GetInterface(AudioEngine* engine);

  virtual int Release() = 0;
  virtual int SetSpeakerVolume(unsigned int volume) = 0;
  virtual int GetSpeakerVolume(unsigned int& volume) = 0;
  virtual int SetSystemOutputMute(bool enable) = 0;
  virtual int GetSystemOutputMute(bool& enabled) = 0;
  virtual int SetMicVolume(unsigned int volume) = 0;
  virtual int GetMicVolume(unsigned int& volume) = 0;
  virtual int SetInputMute(bool enable) = 0;
  virtual int GetInputMute(bool& enabled) = 0;
  virtual int SetSystemInputMute(bool enable) = 0;
  virtual int GetSystemInputMute(bool& enabled) = 0;
  virtual int GetSpeechInputLevel(unsigned int& level) = 0;
  virtual int GetSpeechOutputLevel(unsigned int& level) = 0;
  virtual int GetSpeechInputLevelFullRange(unsigned int& level) = 0;
  virtual int GetSpeechOutputLevelFullRange(unsigned int& level) = 0;
  virtual int SetChannelOutputVolumeScaling(float scaling) = 0;
  virtual int GetChannelOutputVolumeScaling(float& scaling) = 0;
  virtual int SetOutputVolumePan(float left, float right) = 0;
  virtual int GetOutputVolumePan(float& left, float& right) = 0;

 protected:
  ChEVolumeControl() {}
  virtual ~ChEVolumeControl() {}
};

}  // namespace KovraRTC
