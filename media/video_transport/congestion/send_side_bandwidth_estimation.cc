#include "media/video_transport/congestion/send_side_bandwidth_estimation.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "media/base/system/trace/logging.h"

namespace KovraRTC {
namespace {

constexpr uint32_t kMinHistoryWindowMs = 1000;
constexpr int kLimitNumPackets = 20;
constexpr int64_t kStartPhaseMs = 2000;

}  // namespace

SendSideBandwidthEstimation::SendSideBandwidthEstimation() = default;
SendSideBandwidthEstimation::~SendSideBandwidthEstimation() = default;

void SendSideBandwidthEstimation::SetSendBitrate(uint32_t bitrate) {
  bitrate_ = bitrate;
  min_bitrate_history_.clear();
}

void SendSideBandwidthEstimation::SetMinMaxBitrate(uint32_t min_bitrate, uint32_t max_bitrate) {
  min_bitrate_configured_ = min_bitrate;
  max_bitrate_configured_ = max_bitrate;
}

void SendSideBandwidthEstimation::SetMinBitrate(uint32_t min_bitrate) { min_bitrate_configured_ = min_bitrate; }

void SendSideBandwidthEstimation::CurrentEstimate(uint32_t* bitrate, uint8_t* loss, uint32_t* rtt) const {
  *bitrate = bitrate_;
  *loss = last_fraction_loss_;
  *rtt = last_round_trip_time_ms_;
}

void SendSideBandwidthEstimation::UpdateReceiverEstimate(uint32_t bandwidth) {
  bwe_incoming_ = bandwidth;
  bitrate_ = CapBitrateToThresholds(bitrate_);
}

void SendSideBandwidthEstimation::UpdateReceiverBlock(uint8_t fraction_loss, uint32_t rtt, int number_of_packets,
                                                      uint32_t now_ms) {
  if (first_report_time_ms_ == -1) first_report_time_ms_ = now_ms;
  last_round_trip_time_ms_ = static_cast<uint16_t>(std::min<uint32_t>(rtt, 0xFFFF));

  // Reports far apart can cover millions of packets, and 255 x 8.4 million
  // already passes a 32-bit int: the products and sums are 64-bit (a few
  // INT32_MAX blocks stay far inside), and the quotient is clamped to Q8.
  const int64_t lost_q8 = static_cast<int64_t>(fraction_loss) * number_of_packets;
  if (number_of_packets > 0) {
    accumulate_lost_packets_Q8_ += lost_q8;
    accumulate_expected_packets_ += number_of_packets;
    // Too few packets for a loss figure worth acting on.
    if (accumulate_expected_packets_ < kLimitNumPackets) return;
    last_fraction_loss_ =
        static_cast<uint8_t>(std::min<int64_t>(accumulate_lost_packets_Q8_ / accumulate_expected_packets_, 255));
    accumulate_lost_packets_Q8_ = 0;
    accumulate_expected_packets_ = 0;
  }
  time_last_receiver_block_ms_ = now_ms;
  has_receiver_block_ = true;
  UpdateEstimate(now_ms);

  // Start statistics.
  if (uma_update_state_ == 0 && static_cast<int64_t>(now_ms) - first_report_time_ms_ < kStartPhaseMs) {
    initially_lost_packets_ = static_cast<int>(
        std::clamp<int64_t>(initially_lost_packets_ + (lost_q8 >> 8), INT32_MIN, INT32_MAX));
  } else if (uma_update_state_ == 0) {
    bitrate_at_2_seconds_kbps_ = static_cast<int>((bitrate_ + 500) / 1000);
    uma_update_state_ = 1;
  }
}

void SendSideBandwidthEstimation::UpdateEstimate(uint32_t now_ms) {
  UpdateMinHistory(now_ms);
  // Nothing to go on before the first receiver block.
  if (has_receiver_block_) {
    if (last_fraction_loss_ <= 5) {
      // Under about 2 % loss: grow 8 % over the lowest rate of the last
      // second, plus 1 kbit/s so that a low rate still moves.
      const uint32_t base = min_bitrate_history_.front().second;
      bitrate_ = static_cast<uint32_t>(base * 1.08 + 0.5) + 1000;
    } else if (last_fraction_loss_ <= 26) {
      // 2-10 % loss: hold.
    } else if (now_ms - time_last_decrease_ms_ >= static_cast<uint32_t>(last_round_trip_time_ms_) + 300) {
      // Over 10 % loss: cut by half the loss, once per round trip plus a
      // margin so the cut can show in the next reports. The product needs
      // 64 bits: 512 times a rate above 8.4 Mbit/s overflows 32.
      time_last_decrease_ms_ = now_ms;
      bitrate_ = static_cast<uint32_t>(static_cast<uint64_t>(512 - last_fraction_loss_) * bitrate_ / 512);
      if (last_round_trip_time_ms_ != 0) {
        bitrate_ = std::max(bitrate_, TfrcBitrate(last_fraction_loss_, last_round_trip_time_ms_));
      }
    }
  }
  bitrate_ = CapBitrateToThresholds(bitrate_);
}

void SendSideBandwidthEstimation::UpdateMinHistory(uint32_t now_ms) {
  // Entries older than the window go.
  while (!min_bitrate_history_.empty() && now_ms - min_bitrate_history_.front().first + 1 > kMinHistoryWindowMs) {
    min_bitrate_history_.pop_front();
  }
  // Entries not below the current rate can never be the minimum again.
  while (!min_bitrate_history_.empty() && bitrate_ <= min_bitrate_history_.back().second) {
    min_bitrate_history_.pop_back();
  }
  min_bitrate_history_.push_back(std::make_pair(now_ms, bitrate_));
}

uint32_t SendSideBandwidthEstimation::CapBitrateToThresholds(uint32_t bitrate) const {
  if (bwe_incoming_ > 0 && bitrate > bwe_incoming_) bitrate = bwe_incoming_;
  if (max_bitrate_configured_ > 0 && bitrate > max_bitrate_configured_) bitrate = max_bitrate_configured_;
  if (bitrate < min_bitrate_configured_) {
    LOG(LS_WARNING) << "Estimated available bandwidth " << bitrate / 1000
                    << " kbps is below configured min bitrate " << min_bitrate_configured_ / 1000 << " kbps.";
    bitrate = min_bitrate_configured_;
  }
  return bitrate;
}

uint32_t SendSideBandwidthEstimation::TfrcBitrate(uint8_t fraction_loss, uint32_t rtt_ms) {
  if (rtt_ms == 0 || fraction_loss == 0) return 0;
  const double s = 1000.0;  // bytes per packet
  const double b = 1.0;     // packets acknowledged per acknowledgement
  const double R = rtt_ms / 1000.0;
  const double t_RTO = 4.0 * R;
  const double p = fraction_loss / 255.0;
  const double x = s / (R * std::sqrt(2 * b * p / 3) + t_RTO * (3 * std::sqrt(3 * b * p / 8) * p * (1 + 32 * p * p)));
  const double bits = x * 8.0;
  return bits >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(bits);
}

}  // namespace KovraRTC
