// Playout timing of one received stream: target and current delay, render
// times, decode-time budget.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "media/base/system/clock.h"
#include "media/video_coding/receiver/codec_timer.h"
#include "media/video_coding/receiver/timestamp_extrapolator.h"

namespace KovraRTC {

// Delays and local times are in ms, while frame timestamps are 90 kHz RTP ticks. The current delay
// follows the target instead of equalling it, so it moves when one of the UpdateCurrentDelay
// overloads is called.
class VCMTiming {
 public:
  // Without a master this timing owns the timestamp extrapolator (and traces
  // its decisions); with one it borrows the master's.
  VCMTiming(Clock* clock, int32_t vcm_id = 0, int32_t timing_id = 0, VCMTiming* master_timing = nullptr);
  ~VCMTiming();

  void Reset();
  void ResetDecodeTime();
  void set_render_delay(uint32_t render_delay_ms);
  void set_min_playout_delay(uint32_t min_playout_delay_ms);
  void set_max_playout_delay(uint32_t max_playout_delay_ms);
  void SetJitterDelay(uint32_t required_delay_ms);
  void UpdateCurrentDelay(uint32_t frame_timestamp);
  // The overloads differ in their argument count: the one above paces the change by media time,
  // this one reacts to a late decode start.
  void UpdateCurrentDelay(int64_t render_time_ms, int64_t actual_decode_time_ms);
  int32_t StopDecodeTimer(uint32_t time_stamp, int64_t start_time_ms, int64_t now_ms);
  void IncomingTimestamp(uint32_t time_stamp, int64_t last_packet_time_ms);
  int64_t RenderTimeMs(uint32_t frame_timestamp, int64_t now_ms) const;
  uint32_t MaxWaitingTime(int64_t render_time_ms, int64_t now_ms) const;
  bool EnoughTimeToDecode(uint32_t available_processing_time_ms) const;
  uint32_t TargetVideoDelay() const;
  int32_t MaxDecodeTimeMs(FrameType frame_type = kVideoFrameDelta) const;
  void GetTimings(int* decode_ms, int* max_decode_ms, int* current_delay_ms, int* target_delay_ms,
                  int* jitter_buffer_ms, int* min_playout_delay_ms, int* render_delay_ms) const;

  // Test views.
  uint32_t current_delay_ms() const;
  uint32_t min_playout_delay_ms() const;

 private:
  int64_t RenderTimeMsInternal(uint32_t frame_timestamp, int64_t now_ms) const;
  uint32_t TargetDelayInternal() const;
  int32_t MaxDecodeTimeMsInternal() const;

  // Recursive, so a method that holds it may call another locking method; mutable, so const
  // getters can take it.
  mutable std::recursive_mutex lock_;
  int32_t vcm_id_;
  Clock* clock_;
  int32_t timing_id_;
  bool master_;
  std::unique_ptr<VCMTimestampExtrapolator> owned_extrapolator_;
  // Points to owned_extrapolator_ or to the master's extrapolator; it is not freed through this
  // pointer.
  VCMTimestampExtrapolator* ts_extrapolator_;
  VCMCodecTimer codec_timer_;
  uint32_t render_delay_ms_;
  uint32_t min_playout_delay_ms_;
  uint32_t max_playout_delay_ms_;
  uint32_t jitter_delay_ms_;
  // Zero means that no delay has been adopted yet.
  uint32_t current_delay_ms_;
  int32_t last_decode_ms_;
  // Reference for pacing the delay. It counts once have_prev_frame_timestamp_ is set, since 0 is
  // itself a valid RTP timestamp.
  uint32_t prev_frame_timestamp_;
  bool have_prev_frame_timestamp_ = false;
};

}  // namespace KovraRTC
