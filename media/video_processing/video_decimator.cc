#include "media/video_processing/video_decimator.h"

#include <cstring>

#include "media/base/system/tick_util.h"

namespace KovraRTC {

VPMVideoDecimator::VPMVideoDecimator() { Reset(); }

void VPMVideoDecimator::Reset() {
  overshoot_modifier_ = 0;
  drop_count_ = 0;
  keep_count_ = 0;
  target_frame_rate_ = 30;
  incoming_frame_rate_ = 0.0f;
  max_frame_rate_ = 30;
  std::memset(incoming_frame_times_, 0, sizeof(incoming_frame_times_));
  enable_temporal_decimation_ = true;
}

void VPMVideoDecimator::EnableTemporalDecimation(bool enable) { enable_temporal_decimation_ = enable; }

int32_t VPMVideoDecimator::SetMaxFramerate(uint32_t max_frame_rate) {
  if (max_frame_rate == 0) return -3;
  max_frame_rate_ = max_frame_rate;
  if (max_frame_rate_ < target_frame_rate_) target_frame_rate_ = max_frame_rate_;
  return 0;
}

int32_t VPMVideoDecimator::SetTargetframe_rate(uint32_t frame_rate) {
  if (frame_rate == 0) return -3;
  target_frame_rate_ = frame_rate > max_frame_rate_ ? max_frame_rate_ : frame_rate;
  return 0;
}

bool VPMVideoDecimator::DropFrame() {
  if (!enable_temporal_decimation_) return false;
  if (incoming_frame_rate_ <= 0) return false;
  if (target_frame_rate_ == 0) return true;
  const uint32_t incoming = static_cast<uint32_t>(incoming_frame_rate_ + 0.5f);
  if (incoming <= target_frame_rate_) return false;

  bool drop = false;
  int32_t overshoot = overshoot_modifier_ + static_cast<int32_t>(incoming - target_frame_rate_);
  if (overshoot < 0) {
    overshoot = 0;
    overshoot_modifier_ = 0;
  }
  if (overshoot != 0 && 2 * overshoot < static_cast<int32_t>(incoming)) {
    // Fewer than half the frames must go: keep a run, drop one.
    if (drop_count_ != 0) {
      drop_count_ = 0;
      return true;
    }
    const uint32_t keep_limit = incoming / static_cast<uint32_t>(overshoot);
    if (keep_count_ >= keep_limit) {
      drop = true;
      overshoot_modifier_ = -(static_cast<int32_t>(incoming) % overshoot) / 3;
      keep_count_ = 1;
    } else {
      keep_count_++;
    }
  } else {
    // Half or more must go: drop a run, keep one.
    keep_count_ = 0;
    const uint32_t drop_limit = static_cast<uint32_t>(overshoot) / target_frame_rate_;
    if (drop_count_ < drop_limit) {
      drop = true;
      drop_count_++;
    } else {
      overshoot_modifier_ = overshoot % static_cast<int32_t>(target_frame_rate_);
      drop = false;
      drop_count_ = 0;
    }
  }
  return drop;
}

uint32_t VPMVideoDecimator::Decimatedframe_rate() {
  ProcessIncomingframe_rate(TickTime::MillisecondTimestamp());
  const uint32_t incoming = static_cast<uint32_t>(incoming_frame_rate_ + 0.5f);
  if (!enable_temporal_decimation_) return incoming;
  return incoming < target_frame_rate_ ? incoming : target_frame_rate_;
}

uint32_t VPMVideoDecimator::Inputframe_rate() {
  ProcessIncomingframe_rate(TickTime::MillisecondTimestamp());
  return static_cast<uint32_t>(incoming_frame_rate_ + 0.5f);
}

void VPMVideoDecimator::UpdateIncomingframe_rate() {
  const int64_t now = TickTime::MillisecondTimestamp();
  if (incoming_frame_times_[0] != 0) {
    std::memmove(incoming_frame_times_ + 1, incoming_frame_times_,
                 (kFrameCountHistorySize - 1) * sizeof(int64_t));
  }
  incoming_frame_times_[0] = now;
  ProcessIncomingframe_rate(now);
}

void VPMVideoDecimator::ProcessIncomingframe_rate(int64_t now) {
  int32_t num = 0;
  int32_t nr_of_frames = 0;
  for (num = 1; num < kFrameCountHistorySize - 1; ++num) {
    if (incoming_frame_times_[num] <= 0 || now - incoming_frame_times_[num] > kFrameHistoryWindowMs)
      break;
    nr_of_frames++;
  }
  if (num > 1) {
    const int64_t diff = now - incoming_frame_times_[num - 1];
    incoming_frame_rate_ = 1.0f;
    if (diff > 0) incoming_frame_rate_ = nr_of_frames * 1000.0f / static_cast<float>(diff);
  } else {
    incoming_frame_rate_ = static_cast<float>(nr_of_frames);
  }
}

}  // namespace KovraRTC
