// Reports the probability that the captured signal is music.
#pragma once

namespace KovraRTC {

class MusicDetection {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // Always 0: no captured audio is analysed.
  virtual float musicProbability() const = 0;

 protected:
  virtual ~MusicDetection() {}
};

}  // namespace KovraRTC
