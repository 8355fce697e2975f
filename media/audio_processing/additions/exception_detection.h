// Detects howling and large echo on the capture path.
#pragma once

namespace KovraRTC {

class ExceptionDetection {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // 0 while nothing is detected.
  virtual int howling_state() const = 0;
  virtual int instant_howling_state() const = 0;

 protected:
  virtual ~ExceptionDetection() {}
};

}  // namespace KovraRTC
