/*
 * Keeps two independent measurements over 16-bit blocks: the mean level of the loud ones and
 * whether the input was entirely zero. Process feeds both, RMS reads and clears the level, and
 * TakeSilence reads and rearms the zero test, so neither read disturbs the other.
 */
#include "media/audio_processing/additions/level.h"

#include <algorithm>
#include <cmath>

namespace KovraRTC {

Level::Level(bool silence_flag)
    : sum_square_(0.f),
      saturation_count_(0),
      counted_samples_(0),
      zero_samples_(0),
      all_zero_(silence_flag) {}

void Level::Process(const int16_t* samples, int length, bool count) {
  if (samples == nullptr || length <= 0) return;
  if (all_zero_) {
    for (int i = 0; i < length; ++i) {
      if (samples[i] != 0) {
        all_zero_ = false;
        break;
      }
      ++zero_samples_;
    }
  }
  if (!count) return;
  float s = 0.f;
  for (int i = 0; i < length; ++i) s += static_cast<float>(samples[i]) * samples[i];
  // A quiet block adds neither energy nor samples, so pauses don't pull the mean down. With 160
  // samples, a constant 1000 gives 1.6e8 and is skipped, while 1200 gives 2.3e8 and counts.
  if (s > kMeasureThreshold) {
    sum_square_ += s;
    counted_samples_ += length;
  }
}

int Level::RMS() {
  int level = 0;
  if (counted_samples_ > 0 && sum_square_ != 0.f) {
    // The divisor is 32768 squared, so full scale gives a mean of 1 and level 127. A constant
    // 16384 gives 0.25, hence -6.02 + 127, which rounds to 121.
    const float mean = sum_square_ / (static_cast<float>(counted_samples_) * 1073741824.0f);
    const float db = 10.f * std::log10(mean) + 127.f;
    level = static_cast<int>(std::max(0.f, db) + 0.5f);
  }
  Reset();
  return level;
}

void Level::Reset() {
  sum_square_ = 0.f;
  saturation_count_ = 0;
  counted_samples_ = 0;
}

bool Level::TakeSilence() {
  const bool silent = all_zero_ && zero_samples_ > 0;
  all_zero_ = true;
  zero_samples_ = 0;
  return silent;
}

}  // namespace KovraRTC
