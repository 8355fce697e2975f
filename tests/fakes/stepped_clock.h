// A clock for tests with worker threads: it moves only when the test steps
// it, may be read from any thread, and counts how often it was read so a
// test can wait until a worker has looked at it.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/base/system/clock.h"

namespace kovra {
namespace fakes {

class SteppedClock : public KovraRTC::Clock {
 public:
  explicit SteppedClock(int64_t startMs = 1000) : ms_(startMs) {}

  int64_t TimeInMilliseconds() override {
    reads_.fetch_add(1);
    return ms_.load();
  }
  int64_t TimeInMicroseconds() override { return ms_.load() * 1000; }
  void CurrentNtp(uint32_t& seconds, uint32_t& fractions) override {
    const int64_t ms = ms_.load();
    seconds = static_cast<uint32_t>(ms / 1000 + KovraRTC::kNtpJan1970);
    fractions = static_cast<uint32_t>((ms % 1000) * KovraRTC::kMagicNtpFractionalUnit / 1000.0);
  }
  int64_t CurrentNtpInMilliseconds() override {
    return ms_.load() + static_cast<int64_t>(KovraRTC::kNtpJan1970) * 1000;
  }

  void Advance(int64_t ms) { ms_.fetch_add(ms); }
  // Reads of TimeInMilliseconds so far.
  int reads() const { return reads_.load(); }

 private:
  std::atomic<int64_t> ms_;
  std::atomic<int> reads_{0};
};

}  // namespace fakes
}  // namespace kovra
