// One channel of 16-bit samples for the jitter buffer's signal processing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KovraRTC {

class AudioVector {
 public:
  AudioVector();
  explicit AudioVector(size_t initial_size);
  virtual ~AudioVector();
  AudioVector(const AudioVector&) = delete;
  AudioVector& operator=(const AudioVector&) = delete;

  virtual void Clear();
  virtual void CopyFrom(AudioVector* copy_to) const;
  virtual void PushFront(const AudioVector& prepend_this);
  virtual void PushFront(const int16_t* prepend_this, size_t length);
  virtual void PushBack(const AudioVector& append_this);
  virtual void PushBack(const int16_t* append_this, size_t length);
  virtual void PopFront(size_t length);
  virtual void PopBack(size_t length);
  virtual void Extend(size_t extra_length);
  virtual void InsertAt(const int16_t* insert_this, size_t length, size_t position);
  virtual void InsertZerosAt(size_t length, size_t position);
  virtual void OverwriteAt(const int16_t* insert_this, size_t length, size_t position);
  // Fades the tail of this vector into the head of append_this (Q14 ramp)
  // and appends the rest of append_this.
  virtual void CrossFade(const AudioVector& append_this, size_t fade_length);
  virtual size_t Size() const { return first_free_ix_; }
  virtual bool Empty() const { return first_free_ix_ == 0; }

  void Reserve(size_t n);
  size_t Capacity() const { return capacity_; }
  const int16_t& operator[](size_t index) const { return array_[index]; }
  int16_t& operator[](size_t index) { return array_[index]; }

 private:
  // True when samples lies in this vector's own array.
  bool PointsInside(const int16_t* samples) const;

  int16_t* array_;
  size_t first_free_ix_;
  size_t capacity_;
};

}  // namespace KovraRTC
