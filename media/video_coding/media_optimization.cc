/*
 * Splits the available bitrate between video and loss protection, measures incoming and sent
 * rates, and periodically asks the resolution selector for a new frame size or rate.
 * UpdateWithEncodedData and UpdateIncomingFrameRate collect samples; SetTargetRates combines them
 * with loss and round-trip time into video_target_bitrate_, which then drives the frame dropper,
 * the selector and the suspension check. SetEncodingData has to come before SetTargetRates for the
 * rate cap and the selector to be set up. Rates here are in bps, but the loss logic, dropper and
 * selector are fed kbps, hence the divisions by 1000.
 */
#include "media/video_coding/media_optimization.h"

#include <algorithm>
#include <cmath>

#include "media/base/system/trace/trace.h"

namespace KovraRTC {
namespace media_optimization {

MediaOptimization::MediaOptimization(int32_t id, Clock* clock)
    : id_(id),
      clock_(clock),
      frame_dropper_(new FrameDropper()),
      loss_prot_logic_(new VCMLossProtectionLogic(clock->TimeInMilliseconds())),
      content_(new VCMContentMetricsProcessing()),
      qm_resolution_(new VCMQmResolution()) {
  // -1 marks an empty slot. ProcessIncomingFrameRate stops at the first value that is zero or
  // below, so stale or uninitialized times must not remain here.
  std::fill(incoming_frame_times_, incoming_frame_times_ + kFrameCountHistorySize, -1);
}

// The clock is read once more here, so it must outlive this object.
MediaOptimization::~MediaOptimization() { loss_prot_logic_->Reset(clock_->TimeInMilliseconds()); }

// Clears measurements, rates and codec state. Registered callbacks, the payload size and the
// suspension settings stay as they were, so the caller need not set them again.
void MediaOptimization::Reset() {
  std::fill(incoming_frame_times_, incoming_frame_times_ + kFrameCountHistorySize, -1);
  incoming_frame_rate_ = 0.0f;
  frame_dropper_->Reset();
  loss_prot_logic_->Reset(clock_->TimeInMilliseconds());
  frame_dropper_->SetRates(0, 0);
  content_->Reset();
  qm_resolution_->Reset();
  loss_prot_logic_->UpdateFrameRate(0.0f);
  loss_prot_logic_->Reset(clock_->TimeInMilliseconds());
  send_codec_type_ = kVideoCodecUnknown;
  video_target_bitrate_ = 0;
  fraction_lost_ = 0;
  codec_width_ = 0;
  codec_height_ = 0;
  last_qm_update_time_ = 0;
  encoded_frame_samples_.clear();
  avg_sent_bit_rate_bps_ = 0;
  avg_sent_framerate_ = 0;
  num_layers_ = 1;
}

// Starts a new codec configuration. The rate, frame rate and size go to the loss logic, dropper
// and selector together so that they agree. Returns the selector's result, which is negative when
// the frame rate, width or height is zero; the members set above it have changed by then.
int32_t MediaOptimization::SetEncodingData(VideoCodecType send_codec_type, int32_t max_bit_rate,
                                           uint32_t frame_rate, uint32_t target_bitrate, uint16_t width,
                                           uint16_t height, int num_layers) {
  // Restarts the waiting time in CheckStatusForQMchange, so no resolution change is considered
  // until ten seconds of data exist for the new settings.
  last_change_time_ = clock_->TimeInMilliseconds();
  content_->Reset();
  content_->UpdateFrameRate(frame_rate);
  max_bit_rate_ = max_bit_rate;
  send_codec_type_ = send_codec_type;
  video_target_bitrate_ = target_bitrate;
  const float target_kbps = target_bitrate / 1000.0f;
  loss_prot_logic_->UpdateBitRate(target_kbps);
  loss_prot_logic_->UpdateFrameRate(static_cast<float>(frame_rate));
  loss_prot_logic_->UpdateFrameSize(width, height);
  loss_prot_logic_->UpdateNumLayers(num_layers);
  frame_dropper_->Reset();
  frame_dropper_->SetRates(target_kbps, static_cast<float>(frame_rate));
  user_frame_rate_ = static_cast<float>(frame_rate);
  codec_width_ = width;
  codec_height_ = height;
  // The selector computes 2^(num_layers_ - 1), so zero and negative counts are treated as a single
  // layer.
  num_layers_ = num_layers <= 1 ? 1 : num_layers;
  return qm_resolution_->Initialize(target_kbps, user_frame_rate_, codec_width_, codec_height_, num_layers_);
}

// Computes the encoder's share of target_bitrate (bps) and returns it. fraction_lost is on a 0-255
// scale, as the selector divides it by 255. Order matters: the loss logic needs the fresh rate,
// round trip, frame rate and filtered loss before UpdateMethod works out the protection settings.
uint32_t MediaOptimization::SetTargetRates(uint32_t target_bitrate, uint8_t fraction_lost,
                                           uint32_t round_trip_time_ms) {
  // The cap applies only when it is positive, which also keeps the cast to unsigned valid.
  if (max_bit_rate_ > 0 && target_bitrate > static_cast<uint32_t>(max_bit_rate_))
    target_bitrate = static_cast<uint32_t>(max_bit_rate_);
  VCMProtectionMethod* selected_method = loss_prot_logic_->SelectedMethod();
  const float target_kbps = target_bitrate / 1000.0f;
  loss_prot_logic_->UpdateBitRate(target_kbps);
  loss_prot_logic_->UpdateRtt(static_cast<int>(round_trip_time_ms));
  loss_prot_logic_->UpdateResidualPacketLoss(static_cast<float>(fraction_lost));

  const int64_t now_ms = clock_->TimeInMilliseconds();
  // Purging first means the frame rate below covers only the last second, even if no frame has
  // been encoded recently.
  PurgeOldFrameSamples(now_ms);
  UpdateSentFramerate();
  const float sent_frame_rate = static_cast<float>(avg_sent_framerate_);
  // With no recent frames the measured rate is 0, and 1.0 is passed instead so the loss logic
  // never sees a zero frame rate from here.
  loss_prot_logic_->UpdateFrameRate(sent_frame_rate > 0 ? sent_frame_rate : 1.0f);
  fraction_lost_ = fraction_lost;

  const uint8_t packet_loss_enc = loss_prot_logic_->FilteredLoss(now_ms, kMaxFilter, fraction_lost);
  loss_prot_logic_->UpdateFilteredLossPr(packet_loss_enc);

  uint32_t protection_overhead_bps = 0;
  uint32_t sent_video_rate_kbps = 0;
  if (selected_method) {
    // The short-term average is null when no content data has arrived since it was last cleared.
    selected_method->UpdateContentMetrics(content_->ShortTermAvgData());
    loss_prot_logic_->UpdateMethod();
    uint32_t sent_video_rate_bps = 0, sent_nack_rate_bps = 0, sent_fec_rate_bps = 0;
    UpdateProtectionCallback(selected_method, &sent_video_rate_bps, &sent_nack_rate_bps, &sent_fec_rate_bps);
    const uint64_t sent_total = static_cast<uint64_t>(sent_video_rate_bps) + sent_nack_rate_bps + sent_fec_rate_bps;
    // The last measured overhead share is assumed to hold for the new target. With 800 kbps video,
    // 50 kbps NACK and 150 kbps FEC sent, a 1,000,000 bps target reserves 200,000 bps and leaves
    // 800,000 for the encoder. A zero total skips the division and reserves nothing.
    if (sent_total > 0) {
      // 64-bit: (overhead x target) exceeds 32 bits at ordinary rates.
      const uint64_t overhead = static_cast<uint64_t>(sent_nack_rate_bps) + sent_fec_rate_bps;
      protection_overhead_bps =
          static_cast<uint32_t>((overhead * target_bitrate) / static_cast<double>(sent_total) + 0.5);
    }
    // Protection may take at most half, so the encoder keeps at least half of the target even when
    // retransmissions dominate what was sent.
    protection_overhead_bps = std::min(protection_overhead_bps, target_bitrate / 2);
    sent_video_rate_kbps = sent_video_rate_bps / 1000;
  }
  video_target_bitrate_ = target_bitrate - protection_overhead_bps;
  frame_dropper_->SetRates(video_target_bitrate_ / 1000.0f, incoming_frame_rate_);

  if (enable_qm_) {
    qm_resolution_->UpdateRates(video_target_bitrate_ / 1000.0f, static_cast<float>(sent_video_rate_kbps),
                                incoming_frame_rate_, fraction_lost_);
    // The selector must have received this round's rates before it is asked to choose. Its error
    // code is dropped here, and the target rate is returned regardless.
    if (CheckStatusForQMchange()) SelectQuality();
    content_->ResetShortTermAvgData();
  }
  // Runs last because it compares the final video_target_bitrate_, after overhead, with the
  // suspension threshold.
  CheckSuspendConditions();
  return video_target_bitrate_;
}

// Hands the selected method's FEC settings for key and delta frames to the callback, which reports
// back the rates sent. Without a callback the outputs are left untouched, so the caller must zero
// them first.
int MediaOptimization::UpdateProtectionCallback(VCMProtectionMethod* selected_method,
                                                uint32_t* video_rate_bps, uint32_t* nack_overhead_rate_bps,
                                                uint32_t* fec_overhead_rate_bps) {
  if (!video_protection_callback_) return 0;
  FecProtectionParams delta_params{};
  FecProtectionParams key_params{};
  delta_params.fec_rate = selected_method->RequiredProtectionFactorD();
  key_params.fec_rate = selected_method->RequiredProtectionFactorK();
  delta_params.use_uep_protection = selected_method->RequiredUepProtectionD();
  key_params.use_uep_protection = selected_method->RequiredUepProtectionK();
  delta_params.max_fec_frames = selected_method->MaxFramesFec();
  key_params.max_fec_frames = selected_method->MaxFramesFec();
  delta_params.fec_mask_type = kFecMaskRandom;
  key_params.fec_mask_type = kFecMaskRandom;
  return video_protection_callback_->ProtectionRequest(&delta_params, &key_params, video_rate_bps,
                                                       nack_overhead_rate_bps, fec_overhead_rate_bps);
}

void MediaOptimization::EnableProtectionMethod(bool enable, VCMProtectionMethodEnum method) {
  bool updated = false;
  if (enable)
    updated = loss_prot_logic_->SetMethod(method);
  else
    loss_prot_logic_->RemoveMethod(method);
  // Settings are recomputed only if SetMethod reports a change; removing a method needs no update.
  if (updated) loss_prot_logic_->UpdateMethod();
}

bool MediaOptimization::IsProtectionMethodEnabled(VCMProtectionMethodEnum method) {
  return loss_prot_logic_->SelectedType() == method;
}

// Recomputes against the current time, so the result falls when capture stalls and no new frame
// times arrive.
uint32_t MediaOptimization::InputFrameRate() {
  ProcessIncomingFrameRate(clock_->TimeInMilliseconds());
  return static_cast<uint32_t>(incoming_frame_rate_ + 0.5f);
}

uint32_t MediaOptimization::SentFrameRate() {
  PurgeOldFrameSamples(clock_->TimeInMilliseconds());
  UpdateSentFramerate();
  return avg_sent_framerate_;
}

uint32_t MediaOptimization::SentBitRate() {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  PurgeOldFrameSamples(now_ms);
  UpdateSentBitrate(now_ms);
  return avg_sent_bit_rate_bps_;
}

int32_t MediaOptimization::SentFrameCount(VCMFrameCount* frame_count) const {
  frame_count->numDeltaFrames = delta_frame_cnt_;
  frame_count->numKeyFrames = key_frame_cnt_;
  return 0;
}

void MediaOptimization::SendPSNR(double* psnr) const {
  for (int i = 0; i < 3; ++i) psnr[i] = psnr_[i];
}

// Records one encoder output. It feeds the sent-rate window, the dropper's fill level, the
// packets-per-frame estimates and, with quality adaptation on, the selector's buffer model. A
// length of zero still adds a sample and so counts toward the sent frame rate, but skips
// everything below that.
int32_t MediaOptimization::UpdateWithEncodedData(int encoded_length, uint32_t timestamp, const double* psnr,
                                                 FrameType encoded_frame_type) {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  PurgeOldFrameSamples(now_ms);
  // Only the newest sample is compared, so pieces of a frame must arrive back to back to be
  // merged.
  if (!encoded_frame_samples_.empty() && encoded_frame_samples_.front().timestamp == timestamp) {
    // Pieces of one frame (same timestamp) count as one sent frame.
    encoded_frame_samples_.front().size_bytes += encoded_length;
    encoded_frame_samples_.front().time_complete_ms = now_ms;
  } else {
    encoded_frame_samples_.push_front(EncodedFrameSample{encoded_length, timestamp, now_ms});
  }
  UpdateSentBitrate(now_ms);
  UpdateSentFramerate();
  if (encoded_length > 0) {
    // Golden frames are handled like key frames, both in the dropper and in the counters.
    const bool delta_frame = encoded_frame_type != kVideoFrameKey && encoded_frame_type != kVideoFrameGolden;
    frame_dropper_->Fill(static_cast<uint32_t>(encoded_length), delta_frame);
    if (max_payload_size_ > 0) {
      const float min_packets_per_frame = encoded_length / static_cast<float>(max_payload_size_);
      if (delta_frame)
        loss_prot_logic_->UpdatePacketsPerFrame(min_packets_per_frame, now_ms);
      else
        loss_prot_logic_->UpdatePacketsPerFrameKey(min_packets_per_frame, now_ms);
      if (enable_qm_) qm_resolution_->UpdateEncodedSize(encoded_length, encoded_frame_type);
    }
    if (!delta_frame) {
      loss_prot_logic_->UpdateKeyFrameSize(static_cast<float>(encoded_length));
      ++key_frame_cnt_;
    } else {
      ++delta_frame_cnt_;
    }
    if (psnr)
      for (int i = 0; i < 3; ++i) psnr_[i] = psnr[i];
  }
  return 0;
}

// Samples are ordered newest first, so expired ones are all at the back and the loop can stop at
// the first recent one.
void MediaOptimization::PurgeOldFrameSamples(int64_t now_ms) {
  while (!encoded_frame_samples_.empty() &&
         now_ms - encoded_frame_samples_.back().time_complete_ms > kBitrateAverageWinMs)
    encoded_frame_samples_.pop_back();
}

// Divides the bytes in the window by the time since the oldest sample completed. For example,
// 50,000 bytes over 800 ms gives 50,000 * 8000 / 800 = 500,000 bps. If the oldest sample completed
// just now there is no span to divide by, and the bits are taken as one second's worth.
void MediaOptimization::UpdateSentBitrate(int64_t now_ms) {
  if (encoded_frame_samples_.empty()) {
    avg_sent_bit_rate_bps_ = 0;
    return;
  }
  uint64_t framesize_sum = 0;
  for (const auto& s : encoded_frame_samples_) framesize_sum += static_cast<uint64_t>(std::max(0, s.size_bytes));
  const int64_t denom = now_ms - encoded_frame_samples_.back().time_complete_ms;
  if (denom > 0)
    // 64-bit: bytes x 8000 overflows 32 bits above half a megabyte a second.
    avg_sent_bit_rate_bps_ = static_cast<uint32_t>(
        (framesize_sum * 8000) / static_cast<double>(denom) + 0.5);
  else
    avg_sent_bit_rate_bps_ = static_cast<uint32_t>(framesize_sum * 8);
}

// Derives frames per second from 90 kHz timestamps rather than arrival times. 31 samples spaced
// 3000 ticks apart span 90,000 ticks and hold 30 intervals, which gives 30. With zero or one
// sample the count itself is the result.
void MediaOptimization::UpdateSentFramerate() {
  const size_t n = encoded_frame_samples_.size();
  if (n <= 1) {
    avg_sent_framerate_ = static_cast<uint32_t>(n);
    return;
  }
  // Unsigned subtraction gives the right span even when the timestamp wraps past 2^32 between the
  // two samples.
  const uint32_t denom = encoded_frame_samples_.front().timestamp - encoded_frame_samples_.back().timestamp;
  if (denom > 0)
    avg_sent_framerate_ = static_cast<uint32_t>(((n - 1) * 90000 + denom / 2) / denom);
  else
    avg_sent_framerate_ = static_cast<uint32_t>(n);
}

int32_t MediaOptimization::RegisterProtectionCallback(VCMProtectionCallback* callback) {
  video_protection_callback_ = callback;
  return 0;
}

int32_t MediaOptimization::RegisterVideoQMCallback(VCMQMSettingsCallback* callback) {
  video_qmsettings_callback_ = callback;
  // Quality adaptation follows the callback: a null callback turns it off.
  enable_qm_ = callback != nullptr;
  return 0;
}

void MediaOptimization::EnableFrameDropper(bool enable) { frame_dropper_->Enable(enable); }

// Call once per incoming frame: each call leaks one frame interval's worth from the dropper, at
// the measured input rate. The leak happens before the suspension test, so the bucket keeps
// draining while video is suspended.
bool MediaOptimization::DropFrame() {
  frame_dropper_->Leak(InputFrameRate());
  if (video_suspended_) return true;
  return frame_dropper_->DropFrame();
}

void MediaOptimization::UpdateContentData(const VideoContentMetrics* content_metrics) {
  // Null metrics turn quality adaptation off until a QM callback is registered again.
  if (!content_metrics) {
    enable_qm_ = false;
    qm_resolution_->Reset();
  } else {
    content_->UpdateContentData(content_metrics);
  }
}

void MediaOptimization::UpdateIncomingFrameRate() {
  const int64_t now = clock_->TimeInMilliseconds();
  if (incoming_frame_times_[0] != 0) {
    for (int i = kFrameCountHistorySize - 2; i >= 0; --i) incoming_frame_times_[i + 1] = incoming_frame_times_[i];
  }
  incoming_frame_times_[0] = now;
  ProcessIncomingFrameRate(now);
}

// Measures the input rate from the stored times within the last two seconds. Frames 33 ms apart
// leave 60 older entries in the window, the last 1980 ms back, so the rate is 60 * 1000 / 1980 =
// 30.3.
void MediaOptimization::ProcessIncomingFrameRate(int64_t now) {
  int32_t num = 0;
  int32_t nr_of_frames = 0;
  for (num = 1; num < kFrameCountHistorySize - 1; ++num) {
    if (incoming_frame_times_[num] <= 0 || now - incoming_frame_times_[num] > kFrameHistoryWinMs) break;
    ++nr_of_frames;
  }
  // With no usable older entry the previous rate is kept, which lets a rate set by QMUpdate last
  // until new frames arrive.
  if (num > 1) {
    const int64_t diff = now - incoming_frame_times_[num - 1];
    incoming_frame_rate_ = 1.0f;
    if (diff > 0) incoming_frame_rate_ = nr_of_frames * 1000.0f / static_cast<float>(diff);
  }
}

// Both waits must have passed: ten seconds since the last selection and ten since SetEncodingData,
// so the averages cover enough frames.
bool MediaOptimization::CheckStatusForQMchange() {
  const int64_t now = clock_->TimeInMilliseconds();
  return now - last_qm_update_time_ >= kQmMinIntervalMs && now - last_change_time_ >= kQmMinIntervalMs;
}

// Runs one selection and, if it succeeds, clears the rate sums and content averages so the next
// decision starts from fresh data. On error it returns early, keeping the data and
// last_qm_update_time_, so the next SetTargetRates call tries again.
int32_t MediaOptimization::SelectQuality() {
  qm_resolution_->ResetQM();
  qm_resolution_->UpdateContent(content_->LongTermAvgData());
  VCMResolutionScale* qm = nullptr;
  const int32_t ret = qm_resolution_->SelectResolution(&qm);
  if (ret < 0) return ret;
  QMUpdate(qm);
  qm_resolution_->ResetRates();
  last_qm_update_time_ = clock_->TimeInMilliseconds();
  content_->Reset();
  return 0;
}

// Applies a selection to this object, the callback and the selector. Returns false, with nothing
// changed, when neither size nor frame rate is to change.
bool MediaOptimization::QMUpdate(VCMResolutionScale* qm) {
  if (!qm->change_resolution_spatial && !qm->change_resolution_temporal) return false;
  if (qm->change_resolution_temporal) {
    incoming_frame_rate_ = qm->frame_rate;
    // Old frame times belong to the previous frame rate and would pull the new estimate back
    // toward it.
    std::fill(incoming_frame_times_, incoming_frame_times_ + kFrameCountHistorySize, -1);
  }
  if (qm->change_resolution_spatial) {
    codec_width_ = qm->codec_width;
    codec_height_ = qm->codec_height;
  }
  Trace::Add(kTraceDebug, kTraceVideoCoding, id_, "Resolution change from QM select: W = %d, H = %d, FR = %f",
             codec_width_, codec_height_, static_cast<double>(qm->frame_rate));
  const uint32_t frame_rate = static_cast<uint32_t>(qm->frame_rate);
  if (video_qmsettings_callback_)
    video_qmsettings_callback_->SetVideoQMSettings(frame_rate, codec_width_, codec_height_);
  content_->UpdateFrameRate(frame_rate);
  // The selector must learn the new size, since its next step is computed from its own width_ and
  // height_.
  qm_resolution_->UpdateCodecParameters(static_cast<float>(frame_rate), codec_width_, codec_height_);
  return true;
}

void MediaOptimization::EnableAutoMuting(int threshold_bps, int window_bps) {
  video_suspension_enabled_ = true;
  suspension_threshold_bps_ = threshold_bps;
  suspension_window_bps_ = window_bps;
  // Suspension starts out off; the next SetTargetRates call decides afresh.
  video_suspended_ = false;
}

// Uses two levels so the state does not flip on small rate changes. With a threshold of 50,000 and
// a window of 10,000, video stops below 50,000 and resumes only above 60,000. The 64-bit target
// keeps the comparison with the signed settings from turning unsigned.
void MediaOptimization::CheckSuspendConditions() {
  if (!video_suspension_enabled_) return;
  const int64_t target = video_target_bitrate_;
  if (video_suspended_) {
    if (target > suspension_threshold_bps_ + suspension_window_bps_) video_suspended_ = false;
  } else if (target < suspension_threshold_bps_) {
    video_suspended_ = true;
  }
}

}  // namespace media_optimization
}  // namespace KovraRTC
