// Per-stream delay-based over-use detection: packets are grouped into frames
// by RTP timestamp, and a Kalman filter follows the growth of the arrival
// delay between frames (offset) against their size difference (slope). A
// lasting positive offset above the threshold means the path is queueing.
#pragma once

#include <cstdint>
#include <deque>

#include "media/video_transport/remote_bitrate_estimator/bwe_defines.h"

namespace KovraRTC {

class OveruseDetector {
 public:
  explicit OveruseDetector(const OverUseDetectorOptions& options);
  ~OveruseDetector();

  // One packet: its payload size, its send time in ms (-1: use the RTP
  // timestamp, at 90 kHz) and its arrival time.
  void Update(uint16_t packet_size, int64_t timestamp_ms, uint32_t rtp_timestamp, int64_t now_ms);
  BandwidthUsage State() const;
  double NoiseVar() const;
  void SetRateControlRegion(RateControlRegion region);
  int64_t time_of_last_received_packet() const;

  double offset() const { return offset_; }
  double slope() const { return slope_; }
  uint16_t num_of_deltas() const { return num_of_deltas_; }

 private:
  struct FrameSample {
    uint32_t size = 0;
    int64_t timestamp = -1;  // RTP, -1: none
    int64_t timestamp_ms = -1;
    int64_t complete_time_ms = -1;
  };

  // Whether the packet belongs to the current frame or a later one.
  bool PacketInOrder(uint32_t timestamp, int64_t timestamp_ms) const;
  void TimeDeltas(const FrameSample& current, const FrameSample& prev, int64_t* t_delta, double* ts_delta) const;
  void UpdateKalman(int64_t t_delta, double ts_delta, uint32_t frame_size, uint32_t prev_frame_size);
  double UpdateMinFramePeriod(double ts_delta);
  void UpdateNoiseEstimate(double residual, double ts_delta, bool stable_state);
  BandwidthUsage Detect(double ts_delta);

  OverUseDetectorOptions options_;
  FrameSample current_frame_;
  FrameSample prev_frame_;
  uint16_t num_of_deltas_ = 0;
  double slope_;
  double offset_;
  double prev_offset_;
  double E_[2][2];
  double process_noise_[2];
  double avg_noise_;
  double var_noise_;
  double threshold_;
  std::deque<double> ts_delta_hist_;
  double time_over_using_ = -1;
  uint16_t over_use_counter_ = 0;
  BandwidthUsage hypothesis_ = kBwNormal;
  int64_t time_of_last_received_packet_ = -1;
};

}  // namespace KovraRTC
