// Two-microphone source separation towards a target direction.
#pragma once

namespace KovraRTC {

class BSS {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;

 protected:
  virtual ~BSS() {}
};

}  // namespace KovraRTC
