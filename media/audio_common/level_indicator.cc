#include "media/audio_common/level_indicator.h"

#include "media/base/signal_processing/signal_processing.h"

namespace KovraRTC {

namespace {

// Indexed by the running maximum / 1000.
const int8_t kPermutation[33] = {0, 1, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7,
                                 7, 7, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

}  // namespace

AudioLevel::AudioLevel()
    : crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      abs_max_(0),
      count_(0),
      current_level_(0),
      current_level_full_range_(0) {}

AudioLevel::~AudioLevel() {}

void AudioLevel::Clear() {
  CriticalSectionScoped cs(crit_sect_.get());
  abs_max_ = 0;
  count_ = 0;
  current_level_ = 0;
  current_level_full_range_ = 0;
}

void AudioLevel::ComputeLevel(const AudioFrame& frame) {
  const int16_t abs_value =
      KovraRtcSpl_MaxAbsValueW16C(frame.data_, static_cast<int>(frame.SampleCount()));

  CriticalSectionScoped cs(crit_sect_.get());
  if (abs_value > abs_max_) abs_max_ = abs_value;
  if (count_++ == 10) {
    current_level_full_range_ = abs_max_;
    count_ = 0;
    int32_t position = abs_max_ / 1000;
    // Quiet but audible speech still shows one bar.
    if (position == 0 && abs_max_ > 250) position = 1;
    current_level_ = kPermutation[position];
    abs_max_ >>= 2;
  }
}

int8_t AudioLevel::Level() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return current_level_;
}

int16_t AudioLevel::LevelFullRange() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return current_level_full_range_;
}

}  // namespace KovraRTC
