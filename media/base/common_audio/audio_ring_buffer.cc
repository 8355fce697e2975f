#include "media/base/common_audio/audio_ring_buffer.h"

#include <climits>

#include "media/base/system/checks.h"
#include "media/base/data/ring_buffer.h"

namespace KovraRTC {

AudioRingBuffer::AudioRingBuffer(size_t channels, size_t max_frames) {
  buffers_.reserve(channels);
  for (size_t i = 0; i < channels; ++i) {
    RingBuffer* buffer = KovraRtc_CreateBuffer(max_frames, sizeof(float));
    CHECK(buffer != nullptr);
    KovraRtc_InitBuffer(buffer);
    buffers_.push_back(buffer);
  }
}

AudioRingBuffer::~AudioRingBuffer() {
  for (RingBuffer* buffer : buffers_) KovraRtc_FreeBuffer(buffer);
}

void AudioRingBuffer::Write(const float* const* data, size_t channels,
                            size_t frames) {
  CHECK(channels == buffers_.size());
  for (size_t i = 0; i < channels; ++i) {
    const size_t written = KovraRtc_WriteBuffer(buffers_[i], data[i], frames);
    CHECK(written == frames);
  }
}

void AudioRingBuffer::Read(float* const* data, size_t channels, size_t frames) {
  CHECK(channels == buffers_.size());
  for (size_t i = 0; i < channels; ++i) {
    const size_t read =
        KovraRtc_ReadBuffer(buffers_[i], nullptr, data[i], frames);
    CHECK(read == frames);
  }
}

size_t AudioRingBuffer::ReadFramesAvailable() const {
  return buffers_.empty() ? 0 : KovraRtc_available_read(buffers_[0]);
}

size_t AudioRingBuffer::WriteFramesAvailable() const {
  return buffers_.empty() ? 0 : KovraRtc_available_write(buffers_[0]);
}

void AudioRingBuffer::MoveReadPositionForward(size_t frames) {
  CHECK(frames <= static_cast<size_t>(INT_MAX));
  for (RingBuffer* buffer : buffers_) {
    const int moved = KovraRtc_MoveReadPtr(buffer, static_cast<int>(frames));
    CHECK(static_cast<size_t>(moved) == frames);
  }
}

void AudioRingBuffer::MoveReadPositionBackward(size_t frames) {
  CHECK(frames <= static_cast<size_t>(INT_MAX));
  for (RingBuffer* buffer : buffers_) {
    const int moved = KovraRtc_MoveReadPtr(buffer, -static_cast<int>(frames));
    CHECK(static_cast<size_t>(-moved) == frames);
  }
}

}  // namespace KovraRTC
