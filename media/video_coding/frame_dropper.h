// Leaky bucket over encoded frame sizes that tells the send side when a
// captured frame must be skipped to keep the encoder within its budget.
// Sizes in kbits, rates in kbps.
#pragma once

#include <cstdint>

#include "media/video_coding/exp_filter.h"

namespace KovraRTC {

class FrameDropper {
 public:
  FrameDropper();
  explicit FrameDropper(float max_time_drops);
  virtual ~FrameDropper() {}

  virtual void Reset();
  virtual void Enable(bool enable) { enabled_ = enable; }
  virtual bool DropFrame();
  virtual void Fill(uint32_t frame_size_bytes, bool delta_frame);
  virtual void Leak(uint32_t input_frame_rate);
  virtual void SetRates(float bitrate_kbps, float incoming_frame_rate);
  virtual float ActualFrameRate(uint32_t input_frame_rate) const;

  void UpdateNack(uint32_t nack_bytes);
  void FillBucket(float in_kbits, float out_kbits);

  // Test views.
  float accumulator() const { return accumulator_; }
  float drop_ratio() const { return drop_ratio_.Value(); }
  bool enabled() const { return enabled_; }

 private:
  void UpdateRatio();
  void CapAccumulator();

  VCMExpFilter key_frame_size_avg_kbits_;
  VCMExpFilter key_frame_ratio_;
  float key_frame_spread_frames_;
  int32_t key_frame_count_;
  float accumulator_;
  float accumulator_max_;
  float target_bitrate_;
  bool drop_next_;
  VCMExpFilter drop_ratio_;
  int32_t drop_count_;
  float window_size_;
  float incoming_frame_rate_;
  bool was_below_max_;
  bool enabled_;
  bool fast_mode_;
  float cap_buffer_size_;
  float max_time_drops_;
};

}  // namespace KovraRTC
