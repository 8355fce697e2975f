// Multichannel float ring buffer: one ring of float samples per channel, all
// of the same capacity, moved in step.
#pragma once

#include <cstddef>
#include <vector>

struct RingBuffer;

namespace KovraRTC {

class AudioRingBuffer {
 public:
  AudioRingBuffer(size_t channels, size_t max_frames);
  ~AudioRingBuffer();
  AudioRingBuffer(const AudioRingBuffer&) = delete;
  AudioRingBuffer& operator=(const AudioRingBuffer&) = delete;

  // Every channel must take or give exactly `frames` frames; anything else is
  // a programming error that stops the process.
  void Write(const float* const* data, size_t channels, size_t frames);
  void Read(float* const* data, size_t channels, size_t frames);
  size_t ReadFramesAvailable() const;
  size_t WriteFramesAvailable() const;

  // Move every channel's read position; each must move by exactly `frames`.
  void MoveReadPositionForward(size_t frames);
  void MoveReadPositionBackward(size_t frames);

 private:
  std::vector<RingBuffer*> buffers_;
};

}  // namespace KovraRTC
