// A fixed number of equally long sample channels, with conversion to and from
// the interleaved layout of decoders and the audio output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/audio_coding/jitter_buffer/buffers/audio_vector.h"

namespace KovraRTC {

class AudioMultiVector {
 public:
  explicit AudioMultiVector(size_t N);
  AudioMultiVector(size_t N, size_t initial_size);
  virtual ~AudioMultiVector();
  AudioMultiVector(const AudioMultiVector&) = delete;
  AudioMultiVector& operator=(const AudioMultiVector&) = delete;

  virtual void Clear();
  virtual void Zeros(size_t length);
  virtual void CopyFrom(AudioMultiVector* copy_to) const;
  virtual void PushBackInterleaved(const int16_t* append_this, size_t length);
  virtual void PushBack(const AudioMultiVector& append_this);
  virtual void PushBackFromIndex(const AudioMultiVector& append_this, size_t index);
  virtual void PopFront(size_t length);
  virtual void PopBack(size_t length);
  virtual size_t ReadInterleaved(size_t length, int16_t* destination) const;
  virtual size_t ReadInterleavedFromIndex(size_t start_index, size_t length,
                                          int16_t* destination) const;
  virtual size_t ReadInterleavedFromEnd(size_t length, int16_t* destination) const;
  virtual void OverwriteAt(const AudioMultiVector& insert_this, size_t length,
                           size_t position);
  virtual void CrossFade(const AudioMultiVector& append_this, size_t fade_length);
  virtual size_t Channels() const { return num_channels_; }
  virtual size_t Size() const;
  virtual void AssertSize(size_t required_size);
  virtual bool Empty() const;

  const AudioVector& operator[](size_t index) const { return *channels_[index]; }
  AudioVector& operator[](size_t index) { return *channels_[index]; }

 protected:
  std::vector<AudioVector*> channels_;
  size_t num_channels_;
};

}  // namespace KovraRTC
