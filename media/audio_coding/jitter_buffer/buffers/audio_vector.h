// One channel of 16-bit samples for the jitter buffer's signal processing.
// The samples stay contiguous; taking samples off the front only moves the
// start (the sync buffer does so every 10 ms), and the array is compacted or
// grown, with room to spare, when an append finds the end full.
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
  virtual size_t Size() const { return end_ - begin_; }
  virtual bool Empty() const { return end_ == begin_; }

  // Room for n samples from the first one: the samples are moved to the
  // array's start, or to a new array of exactly n when the array is smaller.
  void Reserve(size_t n);
  // The array's length in samples.
  size_t Capacity() const { return capacity_; }
  const int16_t& operator[](size_t index) const { return array_[begin_ + index]; }
  int16_t& operator[](size_t index) { return array_[begin_ + index]; }

 private:
  // True when samples lies in this vector's own array.
  bool PointsInside(const int16_t* samples) const;
  // True when appending length samples would move the samples (the end of
  // the array is reached).
  bool AppendMoves(size_t length) const { return end_ + length > capacity_; }
  // Room for length more samples behind the last one. A vector that has had
  // samples taken off its front (a queue) gets twice what it needs, so that
  // the samples move once per that many appended, not on every append.
  void MakeRoomToAppend(size_t length);
  // Moves the samples to a new array of n (at least Size()) samples.
  void Reallocate(size_t n);
  int16_t* Data() { return array_ + begin_; }
  const int16_t* Data() const { return array_ + begin_; }

  int16_t* array_;
  size_t begin_;     // index of the first sample
  size_t end_;       // index behind the last sample
  size_t capacity_;
};

}  // namespace KovraRTC
