/*
 * Encoded frame sizes fill a bucket that drains by one frame's share of the target bitrate per
 * Leak call. Leak also updates a smoothed ratio of how often the bucket stood above its limit, and
 * DropFrame turns that ratio into a pattern of dropped and kept frames. A decision therefore
 * reflects the sizes filled in before the latest Leak, not those added since.
 */
#include "media/video_coding/frame_dropper.h"

#include <cmath>

namespace KovraRTC {

FrameDropper::FrameDropper() : FrameDropper(4.0f) {}

FrameDropper::FrameDropper(float max_time_drops)
    : key_frame_size_avg_kbits_(0.9f),
      key_frame_ratio_(0.99f),
      drop_ratio_(0.9f, 0.96f),
      enabled_(true),
      max_time_drops_(max_time_drops) {
  Reset();
}

void FrameDropper::Reset() {
  key_frame_ratio_.Reset(0.99f);
  // The first sample after a filter reset is taken whole, so the ratio starts at 1/300 instead of
  // the unset mark -1.
  key_frame_ratio_.Apply(1.0f, 1.0f / 300.0f);
  key_frame_size_avg_kbits_.Reset(0.9f);
  key_frame_count_ = 0;
  accumulator_ = 0.0f;
  accumulator_max_ = 150.0f;
  target_bitrate_ = 300.0f;
  incoming_frame_rate_ = 30.0f;
  key_frame_spread_frames_ = 0.5f * incoming_frame_rate_;
  drop_next_ = false;
  drop_ratio_.Reset(0.9f);
  drop_ratio_.Apply(0.0f, 0.0f);
  drop_count_ = 0;
  window_size_ = 0.5f;
  was_below_max_ = true;
  fast_mode_ = false;
  cap_buffer_size_ = 3.0f;
  max_time_drops_ = 4.0f;
}

void FrameDropper::Fill(uint32_t frame_size_bytes, bool delta_frame) {
  if (!enabled_) return;
  float frame_size_kbits = 8.0f * static_cast<float>(frame_size_bytes) / 1000.0f;
  if (!delta_frame && !fast_mode_) {
    key_frame_size_avg_kbits_.Apply(1, frame_size_kbits);
    key_frame_ratio_.Apply(1.0f, 1.0f);
    // Only the excess over the average key frame size enters the bucket now; Leak charges the
    // average in shares over the following frames.
    if (frame_size_kbits > key_frame_size_avg_kbits_.Value())
      frame_size_kbits -= key_frame_size_avg_kbits_.Value();
    else
      frame_size_kbits = 0;
    if (key_frame_ratio_.Value() > 1e-5 && 1 / key_frame_ratio_.Value() < key_frame_spread_frames_)
      key_frame_count_ = static_cast<int32_t>(1 / key_frame_ratio_.Value() + 0.5f);
    else
      key_frame_count_ = static_cast<int32_t>(key_frame_spread_frames_ + 0.5f);
  } else {
    key_frame_ratio_.Apply(1.0f, 0.0f);
  }
  accumulator_ += frame_size_kbits;
  CapAccumulator();
}

void FrameDropper::Leak(uint32_t input_frame_rate) {
  if (!enabled_) return;
  if (input_frame_rate < 1) return;
  if (target_bitrate_ < 0.0f) return;
  key_frame_spread_frames_ = 0.5f * static_cast<float>(input_frame_rate);
  float t = target_bitrate_ / static_cast<float>(input_frame_rate);
  if (key_frame_count_ > 0) {
    // A smaller leak pays off the key frame: 60 kbits over 15 frames cuts a 10 kbit leak to 6.
    if (key_frame_ratio_.Value() > 0 && 1 / key_frame_ratio_.Value() < key_frame_spread_frames_)
      t -= key_frame_size_avg_kbits_.Value() * key_frame_ratio_.Value();
    else
      t -= key_frame_size_avg_kbits_.Value() / key_frame_spread_frames_;
    key_frame_count_--;
  }
  accumulator_ -= t;
  if (accumulator_ < 0.0f) accumulator_ = 0.0f;
  UpdateRatio();
}

void FrameDropper::UpdateNack(uint32_t nack_bytes) {
  if (!enabled_) return;
  accumulator_ += 8.0f * static_cast<float>(nack_bytes) / 1000.0f;
}

void FrameDropper::FillBucket(float in_kbits, float out_kbits) { accumulator_ += in_kbits - out_kbits; }

void FrameDropper::UpdateRatio() {
  if (accumulator_ > 1.3f * accumulator_max_)
    drop_ratio_.UpdateBase(0.8f);
  else
    drop_ratio_.UpdateBase(0.9f);
  if (accumulator_ > accumulator_max_) {
    // Set on the upward crossing, this makes DropFrame restart its count, so a drop comes at once
    // and not midway through a run of kept frames.
    if (was_below_max_ || fast_mode_) drop_next_ = true;
    drop_ratio_.Apply(1.0f, 1.0f);
    drop_ratio_.UpdateBase(0.9f);
  } else {
    drop_ratio_.Apply(1.0f, 0.0f);
  }
  was_below_max_ = accumulator_ < accumulator_max_;
}

bool FrameDropper::DropFrame() {
  if (!enabled_) return false;
  if (drop_next_) {
    drop_next_ = false;
    drop_count_ = 0;
  }
  // The count is positive during a run of drops and negative during a run of kept frames.
  const float r = drop_ratio_.Value();
  if (r >= 0.5f) {
    float denom = 1.0f - r;
    if (denom < 1e-5f) denom = 1e-5f;
    // Drops in a row per kept frame: a ratio of 0.75 gives 3. The cap below bounds the run to
    // max_time_drops_ seconds of input.
    int32_t limit = static_cast<int32_t>(1.0f / denom - 1.0f + 0.5f);
    if (denom <= 1e-5f) limit = 99999;
    const int32_t max_limit = static_cast<int32_t>(incoming_frame_rate_ * max_time_drops_);
    if (limit > max_limit) limit = max_limit;
    if (drop_count_ < 0) {
      drop_count_ = r > 0.4f ? -drop_count_ : 0;
    }
    if (drop_count_ < limit) {
      drop_count_++;
      return true;
    }
    drop_count_ = 0;
    return false;
  }
  if (r > 0.0f && r < 0.5f) {
    float denom = r;
    if (denom < 1e-5f) denom = 1e-5f;
    // Here one drop is followed by kept frames: a ratio of 0.2 gives -4, so one frame in five is
    // dropped.
    int32_t limit = -static_cast<int32_t>(1.0f / denom - 1.0f + 0.5f);
    if (r < 1e-5f) limit = -99999;
    if (drop_count_ > 0) {
      drop_count_ = r < 0.6f ? -drop_count_ : 0;
    }
    if (drop_count_ > limit) {
      if (drop_count_ == 0) {
        drop_count_--;
        return true;
      }
      drop_count_--;
      return false;
    }
    drop_count_ = 0;
    return false;
  }
  drop_count_ = 0;
  return false;
}

void FrameDropper::SetRates(float bitrate_kbps, float incoming_frame_rate) {
  accumulator_max_ = bitrate_kbps * window_size_;
  // Scaling keeps the backlog equal in seconds: 180 kbits at 300 kbps becomes 90 at 150 kbps.
  if (target_bitrate_ > 0.0f && bitrate_kbps < target_bitrate_ && accumulator_ > accumulator_max_)
    accumulator_ = bitrate_kbps / target_bitrate_ * accumulator_;
  target_bitrate_ = bitrate_kbps;
  CapAccumulator();
  incoming_frame_rate_ = incoming_frame_rate;
}

float FrameDropper::ActualFrameRate(uint32_t input_frame_rate) const {
  if (!enabled_) return static_cast<float>(input_frame_rate);
  return static_cast<float>(input_frame_rate) * (1.0f - drop_ratio_.Value());
}

void FrameDropper::CapAccumulator() {
  // At most cap_buffer_size_ seconds of target bitrate are held, 900 kbits at 300 kbps, which
  // bounds the recovery time after a burst.
  const float max_accumulator = target_bitrate_ * cap_buffer_size_;
  if (accumulator_ > max_accumulator) accumulator_ = max_accumulator;
}

}  // namespace KovraRTC
