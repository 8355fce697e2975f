#include "media/audio_coding/jitter_buffer/buffers/audio_vector.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace KovraRTC {

AudioVector::AudioVector() : array_(new int16_t[10]), first_free_ix_(0), capacity_(10) {}

AudioVector::AudioVector(size_t initial_size)
    : array_(new int16_t[initial_size == 0 ? 1 : initial_size]),
      first_free_ix_(initial_size),
      capacity_(initial_size) {
  if (initial_size > 0) memset(array_, 0, initial_size * sizeof(int16_t));
}

AudioVector::~AudioVector() { delete[] array_; }

void AudioVector::Clear() { first_free_ix_ = 0; }

void AudioVector::CopyFrom(AudioVector* copy_to) const {
  if (copy_to == nullptr) return;
  copy_to->Reserve(Size());
  if (Size() > 0) memcpy(copy_to->array_, array_, Size() * sizeof(int16_t));
  copy_to->first_free_ix_ = first_free_ix_;
}

void AudioVector::PushFront(const AudioVector& prepend_this) {
  const size_t insert_length = prepend_this.Size();
  if (insert_length == 0) return;
  if (&prepend_this == this) {
    InsertAt(array_, insert_length, 0);
    return;
  }
  Reserve(Size() + insert_length);
  memmove(&array_[insert_length], array_, Size() * sizeof(int16_t));
  memcpy(array_, prepend_this.array_, insert_length * sizeof(int16_t));
  first_free_ix_ += insert_length;
}

void AudioVector::PushFront(const int16_t* prepend_this, size_t length) {
  InsertAt(prepend_this, length, 0);
}

void AudioVector::PushBack(const AudioVector& append_this) {
  // Copy through a temporary when appending to itself: Reserve may move it.
  if (&append_this == this) {
    const size_t n = Size();
    Reserve(2 * n);
    memcpy(&array_[n], array_, n * sizeof(int16_t));
    first_free_ix_ += n;
    return;
  }
  PushBack(append_this.array_, append_this.Size());
}

void AudioVector::PushBack(const int16_t* append_this, size_t length) {
  if (length == 0) return;
  if (PointsInside(append_this) && Size() + length > capacity_) {
    // Growing frees the samples being appended.
    const std::vector<int16_t> copy(append_this, append_this + length);
    PushBack(copy.data(), length);
    return;
  }
  Reserve(Size() + length);
  memcpy(&array_[first_free_ix_], append_this, length * sizeof(int16_t));
  first_free_ix_ += length;
}

void AudioVector::PopFront(size_t length) {
  if (length >= Size()) {
    Clear();
    return;
  }
  memmove(array_, &array_[length], (Size() - length) * sizeof(int16_t));
  first_free_ix_ -= length;
}

void AudioVector::PopBack(size_t length) {
  first_free_ix_ -= std::min(length, Size());
}

void AudioVector::Extend(size_t extra_length) {
  if (extra_length == 0) return;
  Reserve(Size() + extra_length);
  memset(&array_[first_free_ix_], 0, extra_length * sizeof(int16_t));
  first_free_ix_ += extra_length;
}

bool AudioVector::PointsInside(const int16_t* samples) const {
  const std::less<const int16_t*> before;
  return !before(samples, array_) && before(samples, array_ + capacity_);
}

void AudioVector::InsertAt(const int16_t* insert_this, size_t length, size_t position) {
  if (length == 0) return;
  if (PointsInside(insert_this)) {
    // Samples of this vector: growing frees them and the move below shifts
    // them, so they are copied out first.
    const std::vector<int16_t> copy(insert_this, insert_this + length);
    InsertAt(copy.data(), length, position);
    return;
  }
  Reserve(Size() + length);
  position = std::min(Size(), position);
  memmove(&array_[position + length], &array_[position],
          (Size() - position) * sizeof(int16_t));
  memcpy(&array_[position], insert_this, length * sizeof(int16_t));
  first_free_ix_ += length;
}

void AudioVector::InsertZerosAt(size_t length, size_t position) {
  if (length == 0) return;
  Reserve(Size() + length);
  position = std::min(Size(), position);
  memmove(&array_[position + length], &array_[position],
          (Size() - position) * sizeof(int16_t));
  memset(&array_[position], 0, length * sizeof(int16_t));
  first_free_ix_ += length;
}

void AudioVector::OverwriteAt(const int16_t* insert_this, size_t length, size_t position) {
  if (length > 0 && PointsInside(insert_this)) {
    const std::vector<int16_t> copy(insert_this, insert_this + length);
    OverwriteAt(copy.data(), length, position);
    return;
  }
  position = std::min(Size(), position);
  Reserve(position + length);
  if (length > 0) memcpy(&array_[position], insert_this, length * sizeof(int16_t));
  if (position + length > Size()) first_free_ix_ = position + length;
}

void AudioVector::CrossFade(const AudioVector& append_this, size_t fade_length) {
  fade_length = std::min(fade_length, Size());
  fade_length = std::min(fade_length, append_this.Size());
  const size_t position = Size() - fade_length;
  const int alpha_step = 16384 / (static_cast<int>(fade_length) + 1);
  int alpha = 16384;
  for (size_t i = 0; i < fade_length; ++i) {
    alpha -= alpha_step;
    array_[position + i] = static_cast<int16_t>(
        (alpha * array_[position + i] + (16384 - alpha) * append_this[i] + 8192) >> 14);
  }
  const size_t samples_to_push_back = append_this.Size() - fade_length;
  if (samples_to_push_back > 0)
    PushBack(&append_this.array_[fade_length], samples_to_push_back);
}

void AudioVector::Reserve(size_t n) {
  if (capacity_ >= n) return;
  int16_t* temp_array = new int16_t[n];
  if (first_free_ix_ > 0) memcpy(temp_array, array_, first_free_ix_ * sizeof(int16_t));
  delete[] array_;
  array_ = temp_array;
  capacity_ = n;
}

}  // namespace KovraRTC
