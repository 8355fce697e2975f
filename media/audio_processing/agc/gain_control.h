// Automatic gain control of the captured signal.
#pragma once

namespace KovraRTC {

class GainControl {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;

 protected:
  virtual ~GainControl() {}
};

}  // namespace KovraRTC
