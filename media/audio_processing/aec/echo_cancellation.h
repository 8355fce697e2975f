// Removes far-end echo from the captured signal.
#pragma once

namespace KovraRTC {

class EchoCancellation {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // False until the canceller runs.
  virtual bool stream_has_echo() const = 0;

 protected:
  virtual ~EchoCancellation() {}
};

}  // namespace KovraRTC
