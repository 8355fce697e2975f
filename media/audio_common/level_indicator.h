// The speech level meter: a 0 to 9 reading of the loudest recent sample,
// refreshed on every 11th frame with a decaying running maximum.
#pragma once

#include <cstdint>
#include <memory>

#include "media/audio_common/audio_frame.h"
#include "media/base/system/critical_section_wrapper.h"

namespace KovraRTC {

class AudioLevel {
 public:
  AudioLevel();
  virtual ~AudioLevel();

  void Clear();
  void ComputeLevel(const AudioFrame& frame);
  // 0 to 9.
  int8_t Level() const;
  // The running maximum at the last refresh, 0 to 32767.
  int16_t LevelFullRange() const;

 private:
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  int16_t abs_max_;
  int16_t count_;
  int8_t current_level_;
  int16_t current_level_full_range_;
};

}  // namespace KovraRTC
