// Told when a capture device comes, goes or changes state.
#pragma once

namespace KovraRTC {

class ViEDeviceStateObserver {
 public:
  virtual void OnDeviceStateChanged(const char* deviceId, int state) = 0;

 protected:
  virtual ~ViEDeviceStateObserver() {}
};

}  // namespace KovraRTC
