// What the video engine reads of the voice engine to keep video in step
// with audio. The voice engine implements it; the video engine does not own
// it.
#pragma once

#include <cstdint>

namespace KovraRTC {

class VoEVideoSync {
 public:
  // 0 with the user's jitter-buffer delay and the device's playout-buffer
  // delay in ms; -1 when the voice engine can't tell.
  virtual int GetDelayEstimate(uint32_t uid, int* jitterBufferDelayMs,
                               int* playoutBufferDelayMs) = 0;

 protected:
  virtual ~VoEVideoSync() {}
};

}  // namespace KovraRTC
