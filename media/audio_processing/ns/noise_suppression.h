// Suppresses stationary noise in the captured signal.
#pragma once

namespace KovraRTC {

class NoiseSuppression {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;

 protected:
  virtual ~NoiseSuppression() {}
};

}  // namespace KovraRTC
