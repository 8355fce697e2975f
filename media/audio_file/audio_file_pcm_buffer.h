// The growable sample queue between the audio callbacks and the writers.
#pragma once

#include <cstdint>
#include <vector>

namespace KovraRTC {

class AudioFilePCMBuffer {
 public:
  explicit AudioFilePCMBuffer(int capacity);

  // Appends n samples. When they do not fit beside the held ones the
  // capacity grows to held + n + 960; the held samples keep their order.
  void Push(const int16_t* samples, int n);
  // Copies n samples from the front and consumes them. false, copying and
  // consuming nothing, when fewer than n are held or n is negative.
  bool Pop(int16_t* destination, int n);
  // Consumes n samples, at most what is held.
  void Discard(int n);
  void Reset();
  bool dataAvailable(int n) const { return n >= 0 && held_ >= n; }

  int held() const { return held_; }
  int capacity() const { return static_cast<int>(samples_.size()); }
  // The held samples, valid until the next Push.
  const int16_t* data() const { return samples_.data() + read_offset_; }

 private:
  int held_;
  int read_offset_;
  std::vector<int16_t> samples_;
};

}  // namespace KovraRTC
