/*
 * Works out when a frame should be shown and how long the receiver may wait before decoding it.
 * Packet arrivals train the timestamp extrapolator, decode measurements feed the codec timer, and
 * the jitter estimate comes from the caller; the last two, with the render delay, make up a target
 * delay. The current delay moves towards that target, gradually by media time or at once when
 * decoding starts late, and is added to the extrapolated arrival time to give the render time.
 * Public calls take the recursive lock, and the Internal helpers expect it to be held.
 */
#include "media/video_coding/receiver/timing.h"

#include <algorithm>

#include "media/base/system/trace/trace.h"
#include "media/video_coding/receiver/jitter_buffer_common.h"

namespace KovraRTC {

namespace {
const uint32_t kDefaultRenderDelayMs = 10;
const uint32_t kDefaultMaxPlayoutDelayMs = 10000;
}  // namespace

VCMTiming::VCMTiming(Clock* clock, int32_t vcm_id, int32_t timing_id, VCMTiming* master_timing)
    : vcm_id_(vcm_id),
      clock_(clock),
      timing_id_(timing_id),
      master_(master_timing == nullptr),
      render_delay_ms_(kDefaultRenderDelayMs),
      min_playout_delay_ms_(0),
      max_playout_delay_ms_(kDefaultMaxPlayoutDelayMs),
      jitter_delay_ms_(0),
      current_delay_ms_(0),
      last_decode_ms_(0),
      prev_frame_timestamp_(0) {
  // A borrower copies the pointer its master uses, so the master has to be built first and outlive
  // it. Both then map timestamps through one model.
  if (master_) {
    owned_extrapolator_.reset(new VCMTimestampExtrapolator(clock_, vcm_id, timing_id));
    ts_extrapolator_ = owned_extrapolator_.get();
  } else {
    ts_extrapolator_ = master_timing->ts_extrapolator_;
  }
}

VCMTiming::~VCMTiming() = default;

// Clears learned state but keeps the minimum and maximum playout delays, which are settings. On a
// borrowing instance this also resets the extrapolator that the master is using.
void VCMTiming::Reset() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  ts_extrapolator_->Reset();
  codec_timer_.Reset();
  render_delay_ms_ = kDefaultRenderDelayMs;
  jitter_delay_ms_ = 0;
  current_delay_ms_ = 0;
  prev_frame_timestamp_ = 0;
  have_prev_frame_timestamp_ = false;
}

void VCMTiming::ResetDecodeTime() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  codec_timer_.Reset();
}

void VCMTiming::set_render_delay(uint32_t render_delay_ms) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  render_delay_ms_ = render_delay_ms;
}

void VCMTiming::set_min_playout_delay(uint32_t min_playout_delay_ms) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  min_playout_delay_ms_ = min_playout_delay_ms;
}

void VCMTiming::set_max_playout_delay(uint32_t max_playout_delay_ms) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  max_playout_delay_ms_ = max_playout_delay_ms;
}

void VCMTiming::SetJitterDelay(uint32_t jitter_delay_ms) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (jitter_delay_ms != jitter_delay_ms_) {
    if (master_)
      Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(vcm_id_, timing_id_), "Desired jitter buffer level: %u ms",
                 jitter_delay_ms);
    jitter_delay_ms_ = jitter_delay_ms;
    // Zero stands for not started: the first non-zero jitter estimate is adopted whole instead of
    // being approached in small steps.
    if (current_delay_ms_ == 0) current_delay_ms_ = jitter_delay_ms_;
  }
}

// Moves the current delay towards the target at a pace set by RTP timestamps, so that playout
// shifts gradually. From zero the target is taken over whole; at the target just the reference
// timestamp moves.
void VCMTiming::UpdateCurrentDelay(uint32_t frame_timestamp) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const uint32_t target_delay_ms = TargetDelayInternal();
  if (current_delay_ms_ == 0) {
    current_delay_ms_ = target_delay_ms;
    prev_frame_timestamp_ = frame_timestamp;
    have_prev_frame_timestamp_ = true;
    return;
  }
  if (target_delay_ms == current_delay_ms_) {
    prev_frame_timestamp_ = frame_timestamp;
    have_prev_frame_timestamp_ = true;
    return;
  }
  // At most 100 ms of change per second of media time. A reordered, older
  // timestamp allows no change at all (and is not remembered).
  if (!have_prev_frame_timestamp_) {
    // No media time to measure against yet: this frame becomes the
    // reference and the delay waits for the next one.
    prev_frame_timestamp_ = frame_timestamp;
    have_prev_frame_timestamp_ = true;
    return;
  }
  int64_t max_change_ms;
  // Across the 32-bit wrap the distance is rebuilt in 64 bits: from 0xFFFFF000 to 0x00000800 is
  // 6144 ticks, and 6144 / 900 allows 6 ms.
  if (frame_timestamp < 0x0000ffff && prev_frame_timestamp_ > 0xffff0000) {
    max_change_ms = (static_cast<int64_t>(frame_timestamp) + (static_cast<int64_t>(1) << 32) -
                     static_cast<int64_t>(prev_frame_timestamp_)) /
                    900;
  } else if (static_cast<int32_t>(frame_timestamp - prev_frame_timestamp_) < 0) {
    max_change_ms = 0;
  } else {
    // At 90 kHz, a 3000-tick frame step gives 100 * 3000 / 90000 = 3 ms of allowed change.
    max_change_ms = 100 * static_cast<int64_t>(frame_timestamp - prev_frame_timestamp_) / 90000;
  }
  // Steps under 900 ticks round down to 0 and leave the reference where it was, so that they add
  // up until a change is allowed.
  if (max_change_ms <= 0) return;
  int64_t delay_diff_ms = static_cast<int64_t>(target_delay_ms) - current_delay_ms_;
  delay_diff_ms = std::max(std::min(delay_diff_ms, max_change_ms), -max_change_ms);
  current_delay_ms_ = static_cast<uint32_t>(static_cast<int64_t>(current_delay_ms_) + delay_diff_ms);
  prev_frame_timestamp_ = frame_timestamp;
}

void VCMTiming::UpdateCurrentDelay(int64_t render_time_ms, int64_t actual_decode_time_ms) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const uint32_t target_delay_ms = TargetDelayInternal();
  // Lateness against the last moment decoding could start: for render time 1000, decode time 20
  // and render delay 10 that is 970, so a start at 985 is 15 ms late.
  const int64_t delayed_ms =
      actual_decode_time_ms - (render_time_ms - MaxDecodeTimeMsInternal() - render_delay_ms_);
  if (delayed_ms < 0) return;
  // The delay grows by the full lateness but stops at the target; a current delay already above
  // the target is pulled down to it.
  if (current_delay_ms_ + delayed_ms <= target_delay_ms)
    current_delay_ms_ += static_cast<uint32_t>(delayed_ms);
  else
    current_delay_ms_ = target_delay_ms;
}

int32_t VCMTiming::StopDecodeTimer(uint32_t time_stamp, int64_t start_time_ms, int64_t now_ms) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const int32_t time_diff_ms = codec_timer_.StopTimer(start_time_ms, now_ms);
  if (time_diff_ms < 0)
    Trace::Add(kTraceError, kTraceVideoCoding, VCMId(vcm_id_, timing_id_), "Codec timer error: %d", time_diff_ms);
  last_decode_ms_ = time_diff_ms;
  if (master_)
    Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(vcm_id_, timing_id_),
               "Frame decoded: time_stamp=%u dec_time=%d max_dec_time=%u, at %u", time_stamp, time_diff_ms,
               MaxDecodeTimeMsInternal(), static_cast<uint32_t>(now_ms));
  return 0;
}

void VCMTiming::IncomingTimestamp(uint32_t time_stamp, int64_t now_ms) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  ts_extrapolator_->Update(now_ms, time_stamp, master_);
}

int64_t VCMTiming::RenderTimeMs(uint32_t frame_timestamp, int64_t now_ms) const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const int64_t render_time_ms = RenderTimeMsInternal(frame_timestamp, now_ms);
  if (master_) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(vcm_id_, timing_id_), "Render frame %u at %u. Render delay %u",
               frame_timestamp, static_cast<uint32_t>(render_time_ms), render_delay_ms_);
    Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(vcm_id_, timing_id_),
               "jitter delay %u, max decode time %u, playout delay %u", jitter_delay_ms_,
               MaxDecodeTimeMsInternal(), min_playout_delay_ms_);
  }
  return render_time_ms;
}

int64_t VCMTiming::RenderTimeMsInternal(uint32_t frame_timestamp, int64_t now_ms) const {
  int64_t estimated_complete_time_ms = ts_extrapolator_->ExtrapolateLocalTime(frame_timestamp);
  if (master_)
    Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(vcm_id_, timing_id_), "ExtrapolateLocalTime(%u)=%u ms",
               frame_timestamp, static_cast<uint32_t>(estimated_complete_time_ms));
  // Before the model has seen a packet it answers -1, and the frame is taken as having arrived
  // now.
  if (estimated_complete_time_ms == -1) estimated_complete_time_ms = now_ms;
  // A raised minimum takes effect at once although the current delay is still climbing: arrival
  // 5000, current 40 and minimum 200 give 5200.
  const uint32_t actual_delay = std::max(current_delay_ms_, min_playout_delay_ms_);
  return estimated_complete_time_ms + actual_delay;
}

int32_t VCMTiming::MaxDecodeTimeMs(FrameType) const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return MaxDecodeTimeMsInternal();
}

int32_t VCMTiming::MaxDecodeTimeMsInternal() const {
  const int32_t decode_time_ms = codec_timer_.RequiredDecodeTimeMs(kVideoFrameDelta);
  if (decode_time_ms < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, VCMId(vcm_id_, timing_id_), "Negative maximum decode time: %d",
               decode_time_ms);
    return -1;
  }
  return decode_time_ms;
}

uint32_t VCMTiming::MaxWaitingTime(int64_t render_time_ms, int64_t now_ms) const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Render time 1000 at now 900, with 20 ms to decode and 10 ms to render, leaves 70 ms to wait; a
  // passed deadline gives 0.
  const int64_t max_wait_time_ms = render_time_ms - now_ms - MaxDecodeTimeMsInternal() - render_delay_ms_;
  if (max_wait_time_ms < 1) return 0;
  return static_cast<uint32_t>(max_wait_time_ms);
}

bool VCMTiming::EnoughTimeToDecode(uint32_t available_processing_time_ms) const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  int32_t max_decode_time_ms = MaxDecodeTimeMsInternal();
  // A failed estimate does not hold decoding back. A zero estimate counts as 1 ms, and since the
  // comparison is strict, at least 2 ms must then be available.
  if (max_decode_time_ms < 0) return true;
  if (max_decode_time_ms == 0) max_decode_time_ms = 1;
  return static_cast<int32_t>(available_processing_time_ms) > max_decode_time_ms;
}

uint32_t VCMTiming::TargetVideoDelay() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return TargetDelayInternal();
}

uint32_t VCMTiming::TargetDelayInternal() const {
  const int32_t max_decode = std::max(MaxDecodeTimeMsInternal(), 0);
  const uint32_t wanted = jitter_delay_ms_ + static_cast<uint32_t>(max_decode) + render_delay_ms_;
  // Jitter 50, decode 20 and render 10 make 80, which a minimum of 100 lifts to 100. The maximum
  // is applied last, so it wins if the two limits conflict.
  const uint32_t target = std::min(max_playout_delay_ms_, std::max(min_playout_delay_ms_, wanted));
  Trace::Add(kTraceDebug, kTraceVideoCoding, VCMId(vcm_id_, timing_id_),
             "Delay: min_playout=%u jitter=%u max_decode=%u render=%u", min_playout_delay_ms_, jitter_delay_ms_,
             max_decode, render_delay_ms_);
  return target;
}

// One lock hold makes the values a consistent snapshot. The pointers are written without a check,
// so none may be null.
void VCMTiming::GetTimings(int* decode_ms, int* max_decode_ms, int* current_delay_ms, int* target_delay_ms,
                           int* jitter_buffer_ms, int* min_playout_delay_ms, int* render_delay_ms) const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  *decode_ms = last_decode_ms_;
  *max_decode_ms = MaxDecodeTimeMsInternal();
  *current_delay_ms = static_cast<int>(current_delay_ms_);
  *target_delay_ms = static_cast<int>(TargetDelayInternal());
  *jitter_buffer_ms = static_cast<int>(jitter_delay_ms_);
  *min_playout_delay_ms = static_cast<int>(min_playout_delay_ms_);
  *render_delay_ms = static_cast<int>(render_delay_ms_);
}

uint32_t VCMTiming::current_delay_ms() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return current_delay_ms_;
}

uint32_t VCMTiming::min_playout_delay_ms() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return min_playout_delay_ms_;
}

}  // namespace KovraRTC
