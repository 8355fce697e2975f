// A plain owned byte array with a size and a (possibly larger) capacity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace KovraRTC {

class Buffer {
 public:
  Buffer();
  explicit Buffer(size_t size);
  // Allocates the larger of size and capacity.
  Buffer(size_t size, size_t capacity);
  Buffer(const uint8_t* data, size_t size);
  Buffer(Buffer&& other);
  Buffer& operator=(Buffer&& other);
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();

  const uint8_t* data() const { return data_.get(); }
  uint8_t* data() { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }

  // Keeps the first min(size, old size) bytes; grows the capacity if needed.
  void SetSize(size_t size);
  void EnsureCapacity(size_t capacity);
  void SetData(const uint8_t* data, size_t size);
  void AppendData(const uint8_t* data, size_t size);
  // Size 0; the capacity stays.
  void Clear() { size_ = 0; }

 private:
  size_t size_;
  size_t capacity_;
  std::unique_ptr<uint8_t[]> data_;
};

}  // namespace KovraRTC
