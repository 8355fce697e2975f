/*
 * Manages one aligned buffer with a capacity, a used size and a stride. The creating and copying
 * methods go through MaybeResize, which replaces the buffer only when it is too small, and they
 * set the used size and stride afterwards. The object owns its buffer, and Swap trades ownership
 * without copying.
 */
#include "media/video_processing/plane.h"

#include <cstring>
#include <utility>

#include "media/base/system/aligned_malloc.h"

namespace KovraRTC {

namespace {
// The vector code of libyuv and the codecs reads whole cache lines.
constexpr size_t kBufferAlignment = 64;
}  // namespace

Plane::Plane() : buffer_(nullptr), allocated_size_(0), plane_size_(0), stride_(0) {}

Plane::~Plane() { AlignedFree(buffer_); }

// The caller must keep plane_size within allocated_size, because later growth copies plane_size_
// bytes out of the buffer.
int Plane::CreateEmptyPlane(int allocated_size, int stride, int plane_size) {
  if (allocated_size <= 0 || stride <= 0 || plane_size <= 0) return -1;
  if (MaybeResize(allocated_size) < 0) return -1;
  stride_ = stride;
  plane_size_ = plane_size;
  return 0;
}

int Plane::MaybeResize(int new_size) {
  if (new_size <= 0) return -1;
  if (allocated_size_ >= new_size) return 0;
  uint8_t* grown = static_cast<uint8_t*>(AlignedMalloc(static_cast<size_t>(new_size), kBufferAlignment));
  if (grown == nullptr) return -1;
  // Copies the bytes in use, not the capacity; after ResetSize there are none.
  if (buffer_ != nullptr && plane_size_ > 0) std::memcpy(grown, buffer_, static_cast<size_t>(plane_size_));
  // Freed only after the copy, and not at all when the allocation failed.
  AlignedFree(buffer_);
  buffer_ = grown;
  allocated_size_ = new_size;
  return 0;
}

int Plane::Copy(const Plane& plane) {
  if (plane.allocated_size_ > 0 && MaybeResize(plane.allocated_size_) < 0) return -1;
  if (plane.buffer_ != nullptr && plane.plane_size_ > 0)
    std::memcpy(buffer_, plane.buffer_, static_cast<size_t>(plane.plane_size_));
  // An empty source makes this plane empty too, but its buffer is kept for reuse.
  stride_ = plane.stride_;
  plane_size_ = plane.plane_size_;
  return 0;
}

int Plane::Copy(int size, int stride, const uint8_t* buffer) {
  // MaybeResize also turns away a size of 0 or less.
  if (buffer == nullptr || MaybeResize(size) < 0) return -1;
  std::memcpy(buffer_, buffer, static_cast<size_t>(size));
  plane_size_ = size;
  stride_ = stride;
  return 0;
}

void Plane::Swap(Plane& plane) {
  std::swap(buffer_, plane.buffer_);
  std::swap(allocated_size_, plane.allocated_size_);
  std::swap(plane_size_, plane.plane_size_);
  std::swap(stride_, plane.stride_);
}

}  // namespace KovraRTC
