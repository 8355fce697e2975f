/*
 * Update counts bytes and packets, and Process, which has to be called regularly, closes the
 * interval and averages the last ten, weighted by their length. The getters return the last
 * result, except that BitrateNow mixes in the bytes counted since. One lock guards the shared
 * counts.
 */
#include "media/video_transport/rtp_rtcp/bitrate.h"

#include "media/base/system/clock.h"
#include "media/base/system/critical_section_wrapper.h"

namespace KovraRTC {

Bitrate::Bitrate(Clock* clock) : clock_(clock), crit_(CriticalSectionWrapper::CreateCriticalSection()) {}

Bitrate::~Bitrate() = default;

void Bitrate::Update(int32_t bytes) {
  CriticalSectionScoped cs(crit_.get());
  bytes_count_ += bytes;
  packet_count_++;
}

uint32_t Bitrate::PacketRate() const {
  CriticalSectionScoped cs(crit_.get());
  return packet_rate_;
}

uint32_t Bitrate::BitrateLast() const {
  CriticalSectionScoped cs(crit_.get());
  return bitrate_;
}

uint32_t Bitrate::BitrateNow() const {
  CriticalSectionScoped cs(crit_.get());
  const int64_t now = clock_->TimeInMilliseconds();
  const int64_t diff_ms = now - time_last_rate_update_;
  if (diff_ms > 10000) return bitrate_;
  // Bytes times 8 bits times 1000 ms. The last rate counts as one full second: 800000 bps plus
  // 20000 bytes over the next 100 ms gives 960000000 / 1100, or 872727 bps.
  const int64_t bits_since = int64_t{bytes_count_} * 8000;
  return static_cast<uint32_t>((int64_t{bitrate_} * 1000 + bits_since) / (diff_ms + 1000));
}

int64_t Bitrate::time_last_rate_update() const {
  CriticalSectionScoped cs(crit_.get());
  return time_last_rate_update_;
}

void Bitrate::Process() {
  CriticalSectionScoped cs(crit_.get());
  const int64_t now = clock_->TimeInMilliseconds();
  const int64_t diff_ms = now - time_last_rate_update_;
  // Too short to measure; the counts stay and go into a later interval.
  if (diff_ms < 100) return;
  if (diff_ms > 10000) {
    // Too long since the last count to mean anything: start afresh.
    time_last_rate_update_ = now;
    bytes_count_ = 0;
    packet_count_ = 0;
    return;
  }
  packet_rate_array_[bitrate_next_idx_] = (int64_t{packet_count_} * 1000) / diff_ms;
  bitrate_array_[bitrate_next_idx_] = 8 * ((int64_t{bytes_count_} * 1000) / diff_ms);
  bitrate_diff_ms_[bitrate_next_idx_] = diff_ms;
  bitrate_next_idx_++;
  if (bitrate_next_idx_ >= 10) bitrate_next_idx_ = 0;
  // Intervals of 100 ms at 800 kbps and 300 ms at 400 kbps average to 500 kbps. Unused slots have
  // length 0 and no weight, and the slot just written makes the divisor at least 100.
  int64_t sum_diffMS = 0, sum_bitrateMS = 0, sum_packetrateMS = 0;
  for (int i = 0; i < 10; ++i) {
    sum_diffMS += bitrate_diff_ms_[i];
    sum_bitrateMS += bitrate_array_[i] * bitrate_diff_ms_[i];
    sum_packetrateMS += packet_rate_array_[i] * bitrate_diff_ms_[i];
  }
  time_last_rate_update_ = now;
  bytes_count_ = 0;
  packet_count_ = 0;
  packet_rate_ = static_cast<uint32_t>(sum_packetrateMS / sum_diffMS);
  bitrate_ = static_cast<uint32_t>(sum_bitrateMS / sum_diffMS);
}

}  // namespace KovraRTC
