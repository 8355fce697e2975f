#include "media/audio_coding/jitter_buffer/buffers/audio_vector.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace KovraRTC {

AudioVector::AudioVector() : array_(new int16_t[10]), begin_(0), end_(0), capacity_(10) {}

AudioVector::AudioVector(size_t initial_size)
    : array_(new int16_t[initial_size == 0 ? 1 : initial_size]),
      begin_(0),
      end_(initial_size),
      capacity_(initial_size) {
  if (initial_size > 0) memset(array_, 0, initial_size * sizeof(int16_t));
}

AudioVector::~AudioVector() { delete[] array_; }

void AudioVector::Clear() { begin_ = end_ = 0; }

void AudioVector::CopyFrom(AudioVector* copy_to) const {
  if (copy_to == nullptr || copy_to == this) return;
  copy_to->Clear();
  copy_to->Reserve(Size());
  if (Size() > 0) memcpy(copy_to->array_, Data(), Size() * sizeof(int16_t));
  copy_to->end_ = Size();
}

void AudioVector::PushFront(const AudioVector& prepend_this) {
  const size_t insert_length = prepend_this.Size();
  if (insert_length == 0) return;
  if (&prepend_this == this) {
    InsertAt(Data(), insert_length, 0);
    return;
  }
  Reserve(Size() + insert_length);
  memmove(Data() + insert_length, Data(), Size() * sizeof(int16_t));
  memcpy(Data(), prepend_this.Data(), insert_length * sizeof(int16_t));
  end_ += insert_length;
}

void AudioVector::PushFront(const int16_t* prepend_this, size_t length) {
  InsertAt(prepend_this, length, 0);
}

void AudioVector::PushBack(const AudioVector& append_this) {
  // Appending to itself: the samples are copied after the room is made,
  // as making it may move them.
  if (&append_this == this) {
    const size_t n = Size();
    if (n == 0) return;
    MakeRoomToAppend(n);
    memcpy(array_ + end_, Data(), n * sizeof(int16_t));
    end_ += n;
    return;
  }
  PushBack(append_this.Data(), append_this.Size());
}

void AudioVector::PushBack(const int16_t* append_this, size_t length) {
  if (length == 0) return;
  if (PointsInside(append_this) && AppendMoves(length)) {
    // Making room moves or frees the samples being appended.
    const std::vector<int16_t> copy(append_this, append_this + length);
    PushBack(copy.data(), length);
    return;
  }
  MakeRoomToAppend(length);
  memcpy(array_ + end_, append_this, length * sizeof(int16_t));
  end_ += length;
}

void AudioVector::PopFront(size_t length) {
  if (length >= Size()) {
    Clear();
    return;
  }
  begin_ += length;
}

void AudioVector::PopBack(size_t length) {
  end_ -= std::min(length, Size());
  if (end_ == begin_) Clear();
}

void AudioVector::Extend(size_t extra_length) {
  if (extra_length == 0) return;
  Reserve(Size() + extra_length);
  memset(array_ + end_, 0, extra_length * sizeof(int16_t));
  end_ += extra_length;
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
  memmove(Data() + position + length, Data() + position, (Size() - position) * sizeof(int16_t));
  memcpy(Data() + position, insert_this, length * sizeof(int16_t));
  end_ += length;
}

void AudioVector::InsertZerosAt(size_t length, size_t position) {
  if (length == 0) return;
  Reserve(Size() + length);
  position = std::min(Size(), position);
  memmove(Data() + position + length, Data() + position, (Size() - position) * sizeof(int16_t));
  memset(Data() + position, 0, length * sizeof(int16_t));
  end_ += length;
}

void AudioVector::OverwriteAt(const int16_t* insert_this, size_t length, size_t position) {
  if (length > 0 && PointsInside(insert_this)) {
    const std::vector<int16_t> copy(insert_this, insert_this + length);
    OverwriteAt(copy.data(), length, position);
    return;
  }
  position = std::min(Size(), position);
  Reserve(position + length);
  if (length > 0) memcpy(Data() + position, insert_this, length * sizeof(int16_t));
  if (position + length > Size()) end_ = begin_ + position + length;
}

void AudioVector::CrossFade(const AudioVector& append_this, size_t fade_length) {
  fade_length = std::min(fade_length, Size());
  fade_length = std::min(fade_length, append_this.Size());
  const size_t position = Size() - fade_length;
  const int alpha_step = 16384 / (static_cast<int>(fade_length) + 1);
  int alpha = 16384;
  for (size_t i = 0; i < fade_length; ++i) {
    alpha -= alpha_step;
    int16_t& sample = (*this)[position + i];
    sample = static_cast<int16_t>((alpha * sample + (16384 - alpha) * append_this[i] + 8192) >> 14);
  }
  const size_t samples_to_push_back = append_this.Size() - fade_length;
  if (samples_to_push_back > 0)
    PushBack(append_this.Data() + fade_length, samples_to_push_back);
}

void AudioVector::Reserve(size_t n) {
  if (begin_ + n <= capacity_) return;
  if (n > capacity_) {
    Reallocate(n);
    return;
  }
  // The array is long enough: the samples move to its start.
  const size_t size = Size();
  if (size > 0) memmove(array_, Data(), size * sizeof(int16_t));
  begin_ = 0;
  end_ = size;
}

void AudioVector::MakeRoomToAppend(size_t length) {
  if (!AppendMoves(length)) return;
  const size_t needed = Size() + length;
  if (begin_ == 0) {
    // Not used as a queue: exactly what is needed, as before.
    Reserve(needed);
  } else if (2 * needed <= capacity_) {
    // Half the array or more stays free behind the samples once they are
    // at its start: this move pays for at least Size() appended samples.
    Reserve(needed);
  } else {
    Reallocate(2 * needed);
  }
}

void AudioVector::Reallocate(size_t n) {
  const size_t size = Size();
  int16_t* temp_array = new int16_t[n == 0 ? 1 : n];
  if (size > 0) memcpy(temp_array, Data(), size * sizeof(int16_t));
  delete[] array_;
  array_ = temp_array;
  capacity_ = n;
  begin_ = 0;
  end_ = size;
}

}  // namespace KovraRTC
