// The longest recent decode time: a short maximum per second, kept for ten
// seconds.
#pragma once

#include <cstdint>

#include "media/video_coding_types/video_codec_interface.h"

namespace KovraRTC {

class VCMCodecTimer {
 public:
  VCMCodecTimer();

  void Reset();
  // Measures one decode that started at start_time_ms; the elapsed ms.
  int32_t StopTimer(int64_t start_time_ms, int64_t now_ms);
  int32_t RequiredDecodeTimeMs(FrameType frame_type) const;

 private:
  enum { kMaxHistory = 10 };
  enum { kIgnoredSampleCount = 5 };
  enum { kShortMaxWindowMs = 1000 };
  enum { kMaxWindowMs = 10000 };
  struct MaxHistory {
    int32_t short_max = 0;
    int64_t time_ms = -1;
  };

  void AddTimingMeasurement(int32_t new_decode_time_ms, int64_t now_ms);
  void UpdateMaxHistory(int32_t decode_time, int64_t now_ms);
  void ProcessHistory(int64_t now_ms);

  int32_t filtered_max_ = 0;
  int32_t ignored_sample_count_ = 0;
  int32_t short_max_ = 0;
  MaxHistory history_[kMaxHistory];
};

}  // namespace KovraRTC
