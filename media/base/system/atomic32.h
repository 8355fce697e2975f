// 32-bit atomic counter of the media stack.
#pragma once

#include <atomic>
#include <cstdint>

namespace KovraRTC {

class Atomic32 {
 public:
  explicit Atomic32(int32_t initial_value = 0) : value_(initial_value) {}

  Atomic32(const Atomic32&) = delete;
  Atomic32& operator=(const Atomic32&) = delete;

  // Increment and decrement are atomic but order nothing else; they return
  // the new value.
  int32_t operator++() { return value_.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t operator--() { return value_.fetch_sub(1, std::memory_order_relaxed) - 1; }

  // Additions, subtractions and compare-exchange are full barriers.
  int32_t operator+=(int32_t value) {
    return value_.fetch_add(value, std::memory_order_seq_cst) + value;
  }
  int32_t operator-=(int32_t value) {
    return value_.fetch_sub(value, std::memory_order_seq_cst) - value;
  }

  // Stores new_value only when the current value equals compare_value;
  // returns whether it did.
  bool CompareExchange(int32_t new_value, int32_t compare_value) {
    return value_.compare_exchange_strong(compare_value, new_value, std::memory_order_seq_cst);
  }

  int32_t Value() const { return value_.load(std::memory_order_seq_cst); }

 private:
  std::atomic<int32_t> value_;
};

}  // namespace KovraRTC
