// The application's view of the engine's audio: captured blocks, blocks
// about to be played and each remote user's decoded frame, in a format the
// application chose.
#pragma once

#include <cstdint>

namespace kovra {
namespace media {

class IAudioFrameObserver {
 public:
  struct AudioFrame {
    int frameType = 0;
    int samplesPerChannel = 0;
    int sampleBytes = 2;
    int channelCount = 0;
    int sampleRate = 0;
    // Interleaved 16-bit samples; the observer may change them.
    void* data = nullptr;
    // Only in the per-user offer: ms at the start of the playout pull.
    int64_t renderTime = 0;
  };

  // false asks the engine to drop the frame it is working on.
  virtual bool onCaptureFrame(AudioFrame& audioFrame) = 0;
  virtual bool onPlaybackFrame(AudioFrame& audioFrame) = 0;
  // The answer is not used.
  virtual bool onUserPlaybackFrame(unsigned int uid, AudioFrame& audioFrame) = 0;

 protected:
  virtual ~IAudioFrameObserver() {}
};

}  // namespace media
}  // namespace kovra
