// One image plane of 8-bit samples in a 64-byte aligned buffer that grows
// but never shrinks, so a stream of equal-sized frames allocates only once.
#pragma once

#include <cstdint>

namespace KovraRTC {

class Plane {
 public:
  Plane();
  ~Plane();
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;

  // -1 when any argument is <= 0.
  int CreateEmptyPlane(int allocated_size, int stride, int plane_size);
  // Grows the buffer to new_size keeping the samples in use; -1 when
  // new_size <= 0 or the heap is exhausted (the old buffer stays).
  int MaybeResize(int new_size);
  int Copy(const Plane& plane);
  int Copy(int size, int stride, const uint8_t* buffer);
  void Swap(Plane& plane);

  uint8_t* buffer() { return buffer_; }
  const uint8_t* buffer() const { return buffer_; }
  int allocated_size() const { return allocated_size_; }
  int plane_size() const { return plane_size_; }
  int stride() const { return stride_; }
  void ResetSize() { plane_size_ = 0; }
  bool IsZeroSize() const { return plane_size_ == 0; }

 private:
  uint8_t* buffer_;
  int allocated_size_;
  int plane_size_;
  int stride_;
};

}  // namespace KovraRTC
