/*
 * Keeps a queue of packet sizes with their running byte total, and trims expired samples on both
 * update and query.
 */
#include "media/video_transport/remote_bitrate_estimator/bitrate_stats.h"

namespace KovraRTC {
namespace {

constexpr int64_t kBitrateAverageWindowMs = 500;

}  // namespace

BitRateStats::BitRateStats() = default;
BitRateStats::~BitRateStats() = default;

void BitRateStats::Init() {
  accumulated_bytes_ = 0;
  data_samples_.clear();
}

void BitRateStats::Update(uint32_t packet_size_bytes, int64_t now_ms) {
  data_samples_.push_back({packet_size_bytes, now_ms});
  accumulated_bytes_ += packet_size_bytes;
  EraseOld(now_ms);
}

// 62,500 bytes in the window give 1,000,000 bit/s; adding 0.5 rounds to the nearest integer.
uint32_t BitRateStats::BitRate(int64_t now_ms) {
  EraseOld(now_ms);
  // Over the whole window, however little of it the samples span.
  return static_cast<uint32_t>(accumulated_bytes_ * 8.0 * 1000.0 / kBitrateAverageWindowMs + 0.5);
}

void BitRateStats::EraseOld(int64_t now_ms) {
  // A sample exactly 500 ms old stays. The loop stops at the first recent sample, so times must
  // not run backwards.
  while (!data_samples_.empty() && now_ms - data_samples_.front().time_complete_ms > kBitrateAverageWindowMs) {
    accumulated_bytes_ -= data_samples_.front().size_bytes;
    data_samples_.pop_front();
  }
}

}  // namespace KovraRTC
