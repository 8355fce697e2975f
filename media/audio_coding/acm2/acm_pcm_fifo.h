// A bounded first-in first-out store of 16-bit samples, used by the AAC
// wrappers to gather 10 ms blocks into AAC input blocks.
#pragma once

#include <cstdint>
#include <vector>

namespace KovraRTC {
namespace acm2 {

class AcmPcmFifo {
 public:
  explicit AcmPcmFifo(int capacity) : buf_(capacity), head_(0), size_(0) {}
  int Size() const { return size_; }
  int Capacity() const { return static_cast<int>(buf_.size()); }
  // Appends n samples; false (nothing stored) when they do not fit.
  bool Push(const int16_t* data, int n);
  // Removes n samples into out; false (nothing removed) when fewer are held.
  bool Pop(int16_t* out, int n);
  void Clear() { head_ = size_ = 0; }

 private:
  std::vector<int16_t> buf_;
  int head_;
  int size_;
};

}  // namespace acm2
}  // namespace KovraRTC
