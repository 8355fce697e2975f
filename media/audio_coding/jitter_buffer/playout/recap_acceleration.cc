#include "media/audio_coding/jitter_buffer/playout/recap_acceleration.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/base/signal_processing/signal_processing.h"

namespace KovraRTC {

RecapAcceleration::RecapAcceleration()
    : fill_(0), segment_length_(0), search_length_(0), advance_(0), emit_(0), needed_(0),
      cycles_(0) {
  KovraRtcSpl_Init();
  memset(input_, 0, sizeof(input_));
  memset(memory_, 0, sizeof(memory_));
}

void RecapAcceleration::SetRate(float speed) {
  const float half = static_cast<float>(segment_length_ / 2);
  const float stretch = std::fabs(speed - 1.0f);
  advance_ = static_cast<int>(half / stretch + 0.5f);
  emit_ = static_cast<int>(half / stretch * speed + 0.5f);
  needed_ = search_length_ + emit_;
}

void RecapAcceleration::RECAP_ParasCalculation(int segment_length, float speed) {
  // 48 kHz bounds the segment: larger ones would not fit the buffers.
  segment_length_ = std::max(8, std::min(segment_length, 720));
  search_length_ = segment_length_ + segment_length_ / 2;
  SetRate(speed);
  fill_ = 0;
  cycles_ = 0;
}

void RecapAcceleration::Consume(int count) {
  count = std::min(count, fill_);
  memmove(input_, input_ + count, sizeof(int16_t) * static_cast<size_t>(fill_ - count));
  fill_ -= count;
}

int RecapAcceleration::BestOverlap() const {
  const int n = search_length_;
  int best = 0;
  float best_value = -1000000.0f;
  for (int j = n - segment_length_ + 1; j <= n - 3; j += 2) {
    float sum = 0.0f;
    for (int t = 0; t < j; ++t)
      sum += static_cast<float>(static_cast<int32_t>(input_[t]) * memory_[n - j + t]);
    if (sum > best_value) {
      best_value = sum;
      best = j;
    }
  }
  return best;
}

void RecapAcceleration::CrossFade(int overlap) {
  const int n = search_length_;
  if (overlap > 1) {
    const int16_t r = static_cast<int16_t>(static_cast<int>(65536.0 / (overlap - 1)));
    for (int i = 0; i < overlap; ++i) {
      const int64_t mixed = static_cast<int64_t>(input_[i]) * i +
                            static_cast<int64_t>(memory_[n - overlap + i]) * (overlap - 1 - i);
      memory_[n - overlap + i] = static_cast<int16_t>((mixed * r) >> 16);
    }
  }
  for (int i = 0; i < needed_ - n; ++i) memory_[n + i] = input_[overlap + i];
}

bool RecapAcceleration::RECAP_Process(const int16_t* input, int count, int16_t* output,
                                      int* output_length) {
  if (output_length != nullptr) *output_length = 0;
  if (count < 0 || (count > 0 && input == nullptr) || output == nullptr ||
      output_length == nullptr) {
    if (output_length != nullptr) *output_length = -1;
    return false;
  }
  if (count > FreeSpace()) {
    *output_length = -1;
    return false;
  }
  if (segment_length_ <= 0) return false;
  if (count > 0) memcpy(input_ + fill_, input, sizeof(int16_t) * static_cast<size_t>(count));
  fill_ += count;
  if (fill_ < needed_) return false;

  if (cycles_ == 0) {
    memcpy(output, input_, sizeof(int16_t) * static_cast<size_t>(emit_));
    memcpy(memory_, input_ + emit_, sizeof(int16_t) * static_cast<size_t>(search_length_));
    Consume(advance_);
    ++cycles_;
    *output_length = emit_;
    return fill_ >= needed_;
  }

  CrossFade(BestOverlap());
  Consume(advance_);
  memcpy(output, memory_, sizeof(int16_t) * static_cast<size_t>(emit_));
  memmove(memory_, memory_ + emit_, sizeof(int16_t) * static_cast<size_t>(needed_ - emit_));
  ++cycles_;
  *output_length = emit_;

  // Loud input plays 1.25 times faster, quiet input 2.5 times.
  int64_t magnitude = 0;
  for (int i = 0; i < fill_; ++i) magnitude += std::abs(static_cast<int>(input_[i]));
  SetRate(magnitude > 200LL * fill_ ? 0.8f : 0.4f);
  return fill_ >= needed_;
}

}  // namespace KovraRTC
