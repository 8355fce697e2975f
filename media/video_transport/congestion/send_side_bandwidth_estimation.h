// Send-side bandwidth estimate from what the receivers report over RTCP:
// their own estimate (REMB) and the loss and round-trip time of their report
// blocks. Low loss grows the estimate by 8 % a second over the lowest rate
// of the last second; high loss cuts it, at most once per round trip plus
// 300 ms, never below the TCP-friendly rate for that loss and round trip.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

namespace KovraRTC {

class SendSideBandwidthEstimation {
 public:
  SendSideBandwidthEstimation();
  virtual ~SendSideBandwidthEstimation();

  virtual bool ProbingExperimentIsEnabled() const { return false; }

  // Sets the estimate and forgets the minimum history.
  void SetSendBitrate(uint32_t bitrate);
  // max 0: no maximum.
  void SetMinMaxBitrate(uint32_t min_bitrate, uint32_t max_bitrate);
  void SetMinBitrate(uint32_t min_bitrate);

  void CurrentEstimate(uint32_t* bitrate, uint8_t* loss, uint32_t* rtt) const;

  // The receiver's estimate (0: none) caps the estimate at once.
  void UpdateReceiverEstimate(uint32_t bandwidth);
  // One RTCP receiver report: loss in Q8 (of 256) over number_of_packets
  // packets. Losses are averaged over at least 20 packets.
  void UpdateReceiverBlock(uint8_t fraction_loss, uint32_t rtt, int number_of_packets, uint32_t now_ms);
  // The periodic step.
  void UpdateEstimate(uint32_t now_ms);

  // The TCP-friendly rate (RFC 3448 section 3.1) in bit/s for 1,000-byte
  // packets, one packet per acknowledgement and a retransmission time-out
  // of four round trips; loss is Q8 of 255.
  static uint32_t TfrcBitrate(uint8_t fraction_loss, uint32_t rtt_ms);

 private:
  void UpdateMinHistory(uint32_t now_ms);
  uint32_t CapBitrateToThresholds(uint32_t bitrate) const;

  // Losses over the packets counted so far (Q8 per packet, summed).
  int64_t accumulate_lost_packets_Q8_ = 0;
  int64_t accumulate_expected_packets_ = 0;

  uint32_t bitrate_ = 0;
  uint32_t min_bitrate_configured_ = 0;
  uint32_t max_bitrate_configured_ = 0;

  uint32_t time_last_receiver_block_ms_ = 0;
  // Set with the first block that counted (a time of 0 is a valid time).
  bool has_receiver_block_ = false;
  uint8_t last_fraction_loss_ = 0;
  uint16_t last_round_trip_time_ms_ = 0;
  uint32_t bwe_incoming_ = 0;
  uint32_t time_last_decrease_ms_ = 0;
  int64_t first_report_time_ms_ = -1;
  // (time, bitrate), oldest first; the first entry is the lowest bitrate of
  // the last second.
  std::deque<std::pair<uint32_t, uint32_t>> min_bitrate_history_;

  // Start statistics (for diagnostics): losses in the first 2 s and the
  // estimate at 2 s.
  int initially_lost_packets_ = 0;
  int bitrate_at_2_seconds_kbps_ = 0;
  int uma_update_state_ = 0;
};

}  // namespace KovraRTC
