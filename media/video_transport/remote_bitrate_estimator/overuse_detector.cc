/*
 * Turns packet arrivals into one of three path states. Update collects packets into a frame; when
 * a later frame starts, the closed frame is compared with the one before it and the differences go
 * through UpdateKalman, which refreshes the noise estimate, corrects slope and offset, and ends in
 * Detect. State and NoiseVar return what the last comparison left, so they do not yet reflect the
 * frame still being received. Two complete frames are needed before the filter first runs.
 */
#include "media/video_transport/remote_bitrate_estimator/overuse_detector.h"

#include <algorithm>
#include <cmath>

namespace KovraRTC {
namespace {

constexpr uint16_t kMaxNumDeltas = 1000;
constexpr size_t kMinFramePeriodHistoryLength = 60;
constexpr double kOverUsingTimeThreshold = 100;
constexpr int kMinNumDeltas = 60;

}  // namespace

OveruseDetector::OveruseDetector(const OverUseDetectorOptions& options)
    : options_(options),
      slope_(options.initial_slope),
      offset_(options.initial_offset),
      prev_offset_(options.initial_offset),
      avg_noise_(options.initial_avg_noise),
      var_noise_(options.initial_var_noise),
      threshold_(options.initial_threshold) {
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) E_[i][j] = options.initial_e[i][j];
    process_noise_[i] = options.initial_process_noise[i];
  }
}

OveruseDetector::~OveruseDetector() = default;

void OveruseDetector::Update(uint16_t packet_size, int64_t timestamp_ms, uint32_t rtp_timestamp, int64_t now_ms) {
  time_of_last_received_packet_ = now_ms;
  const bool new_timestamp = timestamp_ms >= 0 ? timestamp_ms != current_frame_.timestamp_ms
                                                : static_cast<int64_t>(rtp_timestamp) != current_frame_.timestamp;
  if (current_frame_.timestamp == -1) {
    // The first packet only starts a frame.
    current_frame_.timestamp = rtp_timestamp;
    current_frame_.timestamp_ms = timestamp_ms;
  } else if (!PacketInOrder(rtp_timestamp, timestamp_ms)) {
    // A late packet of an older frame says nothing about the current one.
    return;
  } else if (new_timestamp) {
    // The first packet of a later frame closes the current one.
    if (prev_frame_.timestamp != -1) {
      int64_t t_delta = 0;
      double ts_delta = 0;
      TimeDeltas(current_frame_, prev_frame_, &t_delta, &ts_delta);
      UpdateKalman(t_delta, ts_delta, current_frame_.size, prev_frame_.size);
    }
    // The closed frame becomes the reference, and the sample is reset so that the size added below
    // counts this packet for the new frame.
    prev_frame_ = current_frame_;
    current_frame_ = FrameSample();
    current_frame_.timestamp = rtp_timestamp;
    current_frame_.timestamp_ms = timestamp_ms;
  }
  current_frame_.size += packet_size;
  current_frame_.complete_time_ms = now_ms;
}

BandwidthUsage OveruseDetector::State() const { return hypothesis_; }

double OveruseDetector::NoiseVar() const { return var_noise_; }

// Halving makes the detector react earlier near or above the known maximum: with the default 25
// and 60 deltas, an offset above 0.21 ms is enough instead of 0.42.
void OveruseDetector::SetRateControlRegion(RateControlRegion region) {
  switch (region) {
    case kRcMaxUnknown:
      threshold_ = options_.initial_threshold;
      break;
    case kRcAboveMax:
    case kRcNearMax:
      threshold_ = options_.initial_threshold / 2;
      break;
  }
}

int64_t OveruseDetector::time_of_last_received_packet() const { return time_of_last_received_packet_; }

bool OveruseDetector::PacketInOrder(uint32_t timestamp, int64_t timestamp_ms) const {
  if (current_frame_.timestamp_ms == -1 && current_frame_.timestamp > -1) {
    // The signed difference survives a wrap of the 32-bit timestamp: from 4294967290 to 10 is +16,
    // so the packet is in order. Zero means the same frame.
    const int32_t diff = static_cast<int32_t>(timestamp - static_cast<uint32_t>(current_frame_.timestamp));
    return diff >= 0;
  }
  return timestamp_ms - current_frame_.timestamp_ms >= 0;
}

void OveruseDetector::TimeDeltas(const FrameSample& current, const FrameSample& prev, int64_t* t_delta,
                                 double* ts_delta) const {
  *t_delta = current.complete_time_ms - prev.complete_time_ms;
  if (current.timestamp_ms == -1) {
    // Unsigned subtraction handles the wrap; 3000 ticks of the 90 kHz clock are 33.3 ms.
    const uint32_t diff = static_cast<uint32_t>(current.timestamp) - static_cast<uint32_t>(prev.timestamp);
    *ts_delta = diff / 90.0;
  } else {
    *ts_delta = static_cast<double>(current.timestamp_ms - prev.timestamp_ms);
  }
}

double OveruseDetector::UpdateMinFramePeriod(double ts_delta) {
  double min_frame_period = ts_delta;
  // Dropping the oldest first limits the minimum to the newest 60 periods, this one included.
  if (ts_delta_hist_.size() >= kMinFramePeriodHistoryLength) ts_delta_hist_.pop_front();
  for (double d : ts_delta_hist_) min_frame_period = std::min(d, min_frame_period);
  ts_delta_hist_.push_back(ts_delta);
  return min_frame_period;
}

void OveruseDetector::UpdateKalman(int64_t t_delta, double ts_delta, uint32_t frame_size, uint32_t prev_frame_size) {
  const double min_frame_period = UpdateMinFramePeriod(ts_delta);
  // Growth of the delay: frames sent 33 ms apart that arrive 40 ms apart give 7 ms.
  const double t_ts_delta = static_cast<double>(t_delta) - ts_delta;
  const double fs_delta = static_cast<double>(frame_size) - static_cast<double>(prev_frame_size);

  if (num_of_deltas_ < kMaxNumDeltas) ++num_of_deltas_;

  // Process noise scaled to the frame rate (relative to 30 fps).
  const double scale = min_frame_period / (1000.0 / 30.0);
  E_[0][0] += process_noise_[0] * scale;
  E_[1][1] += process_noise_[1] * scale;
  // A trend against the current hypothesis: let the offset move faster.
  if ((hypothesis_ == kBwOverusing && offset_ < prev_offset_) ||
      (hypothesis_ == kBwUnderusing && offset_ > prev_offset_)) {
    E_[1][1] += 10 * process_noise_[1] * scale;
  }

  const double h[2] = {fs_delta, 1.0};
  const double Eh[2] = {E_[0][0] * h[0] + E_[0][1] * h[1], E_[1][0] * h[0] + E_[1][1] * h[1]};

  const double residual = t_ts_delta - slope_ * h[0] - offset_;

  const bool stable_state = (std::min<int>(num_of_deltas_, kMinNumDeltas) * std::fabs(offset_)) < threshold_;
  // Outliers are clipped so that a single late frame does not blow up the
  // noise estimate.
  const double max_residual = 3.0 * std::sqrt(var_noise_);
  // With a variance of 50 the limit is about 21 ms. The clipping is for the noise only; slope and
  // offset below use the full residual.
  if (std::fabs(residual) < max_residual) {
    UpdateNoiseEstimate(residual, min_frame_period, stable_state);
  } else {
    UpdateNoiseEstimate(max_residual, min_frame_period, stable_state);
  }

  const double denom = var_noise_ + h[0] * Eh[0] + h[1] * Eh[1];
  const double K[2] = {Eh[0] / denom, Eh[1] / denom};
  const double IKh[2][2] = {{1.0 - K[0] * h[0], -K[0] * h[1]}, {-K[1] * h[0], 1.0 - K[1] * h[1]}};
  // Row 0 is overwritten first, so its old values are saved for row 1.
  const double e00 = E_[0][0];
  const double e01 = E_[0][1];
  E_[0][0] = e00 * IKh[0][0] + E_[1][0] * IKh[0][1];
  E_[0][1] = e01 * IKh[0][0] + E_[1][1] * IKh[0][1];
  E_[1][0] = e00 * IKh[1][0] + E_[1][0] * IKh[1][1];
  E_[1][1] = e01 * IKh[1][0] + E_[1][1] * IKh[1][1];

  slope_ = slope_ + K[0] * residual;
  // Detect and the next call compare against this to see whether the offset is rising or falling.
  prev_offset_ = offset_;
  offset_ = offset_ + K[1] * residual;

  Detect(ts_delta);
}

void OveruseDetector::UpdateNoiseEstimate(double residual, double ts_delta, bool stable_state) {
  // Skipped while the offset is significant, so that queueing is not learned as noise.
  if (!stable_state) return;
  // Faster adaptation at the start; the exponent makes the memory a time,
  // not a frame count.
  const double alpha = num_of_deltas_ > 10 * 30 ? 0.998 : 0.99;
  // A 33.3 ms period gives beta = alpha, and a 66.7 ms one alpha squared.
  const double beta = std::pow(alpha, ts_delta * 30.0 / 1000.0);
  avg_noise_ = beta * avg_noise_ + (1 - beta) * residual;
  var_noise_ = beta * var_noise_ + (1 - beta) * (avg_noise_ - residual) * (avg_noise_ - residual);
  // Keeps the variance positive for the square root and the divisor in UpdateKalman.
  if (var_noise_ < 1e-7) var_noise_ = 1e-7;
}

BandwidthUsage OveruseDetector::Detect(double ts_delta) {
  if (num_of_deltas_ < 2) {
    hypothesis_ = kBwNormal;
    return hypothesis_;
  }
  // Few samples weigh less: an offset of 0.5 gives T = 5 after 10 deltas, below the default
  // threshold of 25, and 30 after 60.
  const double T = std::min<int>(num_of_deltas_, kMinNumDeltas) * offset_;
  if (std::fabs(T) > threshold_) {
    if (offset_ > 0) {
      if (time_over_using_ == -1) {
        // Assume the over-use began half a frame ago.
        time_over_using_ = ts_delta / 2;
      } else {
        time_over_using_ += ts_delta;
      }
      ++over_use_counter_;
      // At 33.3 ms per frame the time runs 16.7, 50, 83.3, 116.7, so the fourth frame in a row
      // signals over-use, unless the offset is falling. The state then holds until T no longer
      // exceeds the threshold.
      if (time_over_using_ > kOverUsingTimeThreshold && over_use_counter_ > 1 && offset_ >= prev_offset_) {
        time_over_using_ = 0;
        over_use_counter_ = 0;
        hypothesis_ = kBwOverusing;
      }
    } else {
      time_over_using_ = -1;
      over_use_counter_ = 0;
      hypothesis_ = kBwUnderusing;
    }
  } else {
    time_over_using_ = -1;
    over_use_counter_ = 0;
    hypothesis_ = kBwNormal;
  }
  return hypothesis_;
}

}  // namespace KovraRTC
