// The video engine's side of audio/video synchronisation.
#pragma once

#include <cstdint>
#include <queue>

namespace KovraRTC {

class ViEDelaySyncCallback {
 public:
  // Delay of the user's jitter buffer and decoder, ms.
  virtual int GetVideoDelayInMs(uint32_t uid) = 0;
  virtual int SetVideoMinimumDelay(uint32_t uid, int delayMs) = 0;
  // The remote users whose video is in sync now.
  virtual void GetRemoteUserListForSync(std::queue<uint32_t>& uids) = 0;
  virtual ~ViEDelaySyncCallback() {}
};

}  // namespace KovraRTC
