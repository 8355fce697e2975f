/*
 * Implements an owning, move-only byte array in which size_ counts the bytes in use and capacity_
 * the bytes allocated, with size_ never above capacity_. Growth goes through EnsureCapacity, which
 * moves the contents to a larger zeroed block, so pointers from data() do not survive it.
 */
#include "media/base/data/buffer.h"

#include <cstring>

namespace KovraRTC {

Buffer::Buffer() : size_(0), capacity_(0) {}

Buffer::Buffer(size_t size) : Buffer(size, size) {}

// Allocation reads capacity_, so that field must stay declared before data_. Buffer(10, 4)
// allocates 10 bytes.
Buffer::Buffer(size_t size, size_t capacity)
    : size_(size),
      capacity_(size > capacity ? size : capacity),
      data_(capacity_ > 0 ? new uint8_t[capacity_]() : nullptr) {}

Buffer::Buffer(const uint8_t* data, size_t size) : Buffer(size) {
  if (size > 0) memcpy(data_.get(), data, size);
}

Buffer::Buffer(Buffer&& other)
    : size_(other.size_),
      capacity_(other.capacity_),
      data_(std::move(other.data_)) {
  // The move left other.data_ null, so both counts must drop to zero with it.
  other.size_ = 0;
  other.capacity_ = 0;
}

Buffer& Buffer::operator=(Buffer&& other) {
  if (this != &other) {
    size_ = other.size_;
    capacity_ = other.capacity_;
    data_ = std::move(other.data_);
    other.size_ = 0;
    other.capacity_ = 0;
  }
  return *this;
}

Buffer::~Buffer() = default;

void Buffer::EnsureCapacity(size_t capacity) {
  if (capacity <= capacity_) return;
  std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]());
  if (size_ > 0) memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  capacity_ = capacity;
}

void Buffer::SetSize(size_t size) {
  EnsureCapacity(size);
  size_ = size;
}

void Buffer::SetData(const uint8_t* data, size_t size) {
  size_ = 0;
  AppendData(data, size);
}

void Buffer::AppendData(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const size_t new_size = size_ + size;
  if (new_size > capacity_) {
    // Grow geometrically so repeated appends stay linear.
    const size_t grown = capacity_ + capacity_ / 2;
    // With 100 of 100 bytes used, appending 10 allocates 150 and appending 80 allocates 180.
    EnsureCapacity(new_size > grown ? new_size : grown);
  }
  memmove(data_.get() + size_, data, size);
  size_ = new_size;
}

}  // namespace KovraRTC
