// Removes DC and low-frequency rumble from the captured low band.
#pragma once

namespace KovraRTC {

class HighPassFilter {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;

 protected:
  virtual ~HighPassFilter() {}
};

}  // namespace KovraRTC
