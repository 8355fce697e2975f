#include "media/video_coding/receiver/codec_timer.h"

namespace KovraRTC {

VCMCodecTimer::VCMCodecTimer() { Reset(); }

void VCMCodecTimer::Reset() {
  filtered_max_ = 0;
  ignored_sample_count_ = 0;
  short_max_ = 0;
  for (int i = 0; i < kMaxHistory; ++i) history_[i] = MaxHistory();
}

int32_t VCMCodecTimer::StopTimer(int64_t start_time_ms, int64_t now_ms) {
  const int32_t time_diff = static_cast<int32_t>(now_ms - start_time_ms);
  AddTimingMeasurement(time_diff, now_ms);
  return time_diff;
}

void VCMCodecTimer::AddTimingMeasurement(int32_t new_decode_time_ms, int64_t now_ms) {
  // The first decodes include start-up work and say little.
  if (ignored_sample_count_ >= kIgnoredSampleCount) {
    UpdateMaxHistory(new_decode_time_ms, now_ms);
    ProcessHistory(now_ms);
  } else {
    ++ignored_sample_count_;
  }
}

void VCMCodecTimer::UpdateMaxHistory(int32_t decode_time, int64_t now_ms) {
  if (history_[0].time_ms >= 0 && now_ms - history_[0].time_ms < kShortMaxWindowMs) {
    if (decode_time > short_max_) short_max_ = decode_time;
  } else {
    if (history_[0].time_ms == -1) {
      short_max_ = decode_time;
    } else if (short_max_ == 0) {
      short_max_ = decode_time;
    }
    for (int i = kMaxHistory - 1; i > 0; --i) history_[i] = history_[i - 1];
    history_[0].short_max = short_max_;
    history_[0].time_ms = now_ms;
    short_max_ = 0;
  }
}

void VCMCodecTimer::ProcessHistory(int64_t now_ms) {
  filtered_max_ = short_max_;
  if (history_[0].time_ms == -1) return;
  for (int i = 0; i < kMaxHistory; ++i) {
    if (history_[i].time_ms == -1) break;
    if (now_ms - history_[i].time_ms > kMaxWindowMs) break;
    if (history_[i].short_max > filtered_max_) filtered_max_ = history_[i].short_max;
  }
}

int32_t VCMCodecTimer::RequiredDecodeTimeMs(FrameType) const { return filtered_max_; }

}  // namespace KovraRTC
