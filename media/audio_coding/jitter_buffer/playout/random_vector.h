// Table-driven white-noise generator of the jitter buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KovraRTC {

class RandomVector {
 public:
  static constexpr size_t kRandomTableSize = 256;
  static const int16_t kRandomTable[kRandomTableSize];

  RandomVector() { Reset(); }
  RandomVector(const RandomVector&) = delete;
  RandomVector& operator=(const RandomVector&) = delete;

  void Reset() {
    seed_ = 777;
    seed_increment_ = 1;
  }
  void Generate(size_t length, int16_t* output) {
    for (size_t i = 0; i < length; ++i) {
      seed_ += seed_increment_;
      output[i] = kRandomTable[seed_ & (kRandomTableSize - 1)];
    }
  }
  void IncreaseSeedIncrement(int16_t increase_by) {
    seed_increment_ = static_cast<int16_t>((seed_increment_ + increase_by) & (kRandomTableSize - 1));
  }
  int16_t seed_increment() const { return seed_increment_; }
  void set_seed_increment(int16_t value) { seed_increment_ = value; }

 private:
  uint32_t seed_;
  int16_t seed_increment_;
};

}  // namespace KovraRTC
