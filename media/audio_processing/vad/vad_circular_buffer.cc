/*
 * Holds the latest values in a ring with a running sum, so the mean needs no pass over the data.
 * index_ is the next slot to write and, until the first wrap, also the fill count.
 */
#include "media/audio_processing/vad/vad_circular_buffer.h"

namespace KovraRTC {

VadCircularBuffer::VadCircularBuffer(int buffer_size)
    : buffer_(new double[buffer_size]()),
      is_full_(false),
      index_(0),
      buffer_size_(buffer_size),
      sum_(0) {}

VadCircularBuffer::~VadCircularBuffer() {}

VadCircularBuffer* VadCircularBuffer::Create(int buffer_size) {
  if (buffer_size <= 0) return nullptr;
  return new VadCircularBuffer(buffer_size);
}

// Old values stay in the array but can't be reached, as lookups stop at the fill count.
void VadCircularBuffer::Reset() {
  is_full_ = false;
  index_ = 0;
  sum_ = 0;
}

void VadCircularBuffer::Insert(double value) {
  // Once full, the slot about to be overwritten holds the oldest value, which must leave the sum
  // first.
  if (is_full_) sum_ -= buffer_[index_];
  sum_ += value;
  buffer_[index_] = value;
  index_++;
  if (index_ >= buffer_size_) {
    is_full_ = true;
    index_ = 0;
  }
}

double VadCircularBuffer::Mean() const {
  if (is_full_) return sum_ / buffer_size_;
  if (index_ > 0) return sum_ / index_;
  return 0;
}

int VadCircularBuffer::ConvertToLinearIndex(int* index) const {
  if (*index < 0 || *index >= buffer_size_) return -1;
  if (!is_full_ && *index >= index_) return -1;
  *index = index_ - 1 - *index;
  // Wraps backwards: with size 5, full and index_ 1, index 2 gives -2, then slot 3.
  if (*index < 0) *index += buffer_size_;
  return 0;
}

int VadCircularBuffer::Get(int index, double* value) const {
  if (ConvertToLinearIndex(&index) < 0) return -1;
  *value = buffer_[index];
  return 0;
}

int VadCircularBuffer::Set(int index, double value) {
  if (ConvertToLinearIndex(&index) < 0) return -1;
  sum_ -= buffer_[index];
  buffer_[index] = value;
  sum_ += value;
  return 0;
}

int VadCircularBuffer::RemoveTransient(int width_threshold, double val_threshold) {
  if (!is_full_ && index_ < width_threshold + 2) return 0;
  int index_1 = 0;
  int index_2 = width_threshold + 1;
  double v = 0;
  if (Get(index_1, &v) < 0) return -1;
  if (v < val_threshold) {
    Set(index_1, 0);
    int index;
    for (index = index_2; index > index_1; index--) {
      if (Get(index, &v) < 0) return -1;
      if (v < val_threshold) break;
    }
    // With width 2, threshold 0.5 and newest-first values 0.1, 0.9, 0.8, 0.2, the scan stops at
    // index 3 and clears 3 to 1. If none is low, it reaches 0 and the longer run stays.
    for (; index > index_1; index--) {
      if (Set(index, 0.0) < 0) return -1;
    }
  }
  return 0;
}

}  // namespace KovraRTC
