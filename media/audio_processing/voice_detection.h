// Decides whether the captured frame carries voice.
#pragma once

namespace KovraRTC {

class VoiceDetection {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // False until the detector runs.
  virtual bool stream_has_voice() const = 0;

 protected:
  virtual ~VoiceDetection() {}
};

}  // namespace KovraRTC
