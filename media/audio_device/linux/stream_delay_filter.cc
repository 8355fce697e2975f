#include "media/audio_device/linux/stream_delay_filter.h"

namespace KovraRTC {

int StreamDelayFilter::Update(int raw_ms) {
  if (raw_ms < 0) raw_ms = 0;
  if (count_ == kWindowBlocks) sum_ -= window_[next_];
  window_[next_] = raw_ms;
  sum_ += raw_ms;
  next_ = (next_ + 1) % kWindowBlocks;
  if (count_ < kWindowBlocks) ++count_;
  const int mean = static_cast<int>((sum_ + count_ / 2) / count_);
  // The first block gives the start; later blocks move it only past the band.
  if (count_ == 1 || mean > value_ms_ + kHysteresisMs || mean < value_ms_ - kHysteresisMs) value_ms_ = mean;
  return value_ms_;
}

void StreamDelayFilter::Reset() { *this = StreamDelayFilter(); }

}  // namespace KovraRTC
