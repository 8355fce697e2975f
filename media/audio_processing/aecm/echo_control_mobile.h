// Fixed-point echo suppression for the mobile echo path.
#pragma once

namespace KovraRTC {

class EchoControlMobile {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;

 protected:
  virtual ~EchoControlMobile() {}
};

}  // namespace KovraRTC
