/*
 * Gathers reception statistics per packet and turns them into RTCP report values on request.
 * Init() sets the first sequence number, Update() counts packets and smooths the jitter, and
 * GetStatistics() derives the losses by comparing the expected with the received count. The prior
 * counts mark where the current report interval began.
 */
#include "media/audio_coding/jitter_buffer/control/rtcp.h"

#include <algorithm>
#include <cstdlib>

namespace KovraRTC {

void Rtcp::Init(uint16_t start_sequence_number) {
  cycles_ = 0;
  max_seq_no_ = start_sequence_number;
  base_seq_no_ = start_sequence_number;
  received_packets_ = 0;
  received_packets_prior_ = 0;
  expected_prior_ = 0;
  jitter_ = 0;
  transit_ = 0;
}

void Rtcp::Update(uint16_t sequence_number, uint32_t rtp_timestamp, uint32_t receive_timestamp) {
  ++received_packets_;
  const int16_t sn_diff = static_cast<int16_t>(sequence_number - max_seq_no_);
  if (sn_diff >= 0) {
    // A forward step to a smaller number means the 16-bit counter wrapped, as from 65535 to 0.
    // Late packets have a negative difference and leave the maximum alone.
    if (sequence_number < max_seq_no_) ++cycles_;
    max_seq_no_ = sequence_number;
  }
  if (received_packets_ > 1) {
    const int32_t ts_diff =
        static_cast<int32_t>(receive_timestamp - (rtp_timestamp - static_cast<uint32_t>(transit_)));
    const int64_t d = std::llabs(static_cast<int64_t>(ts_diff));
    const int64_t jitter_diff = d * 16 - static_cast<int64_t>(jitter_);
    // Jitter is kept in Q4 and moves a sixteenth of the way to each new deviation. From 0, a
    // deviation of 80 gives (1280 + 8) >> 4 = 80, which is reported as 5.
    jitter_ = static_cast<uint32_t>(static_cast<int64_t>(jitter_) + ((jitter_diff + 8) >> 4));
  }
  transit_ = static_cast<int32_t>(rtp_timestamp - receive_timestamp);
}

uint32_t Rtcp::GetStatistics(bool no_reset, RtcpStatistics* stats) {
  const uint32_t ext_max = (static_cast<uint32_t>(cycles_) << 16) + max_seq_no_;
  const uint32_t expected = ext_max - base_seq_no_ + 1;
  uint32_t cumulative_lost = 0;
  if (received_packets_ > 0 && expected > received_packets_)
    cumulative_lost = std::min<uint32_t>(expected - received_packets_, 0xFFFFFF);
  const uint32_t expected_since = expected - expected_prior_;
  const uint32_t received_since = received_packets_ - received_packets_prior_;
  // With no_reset the interval stays open, so a later call still covers the same packets.
  if (!no_reset) {
    expected_prior_ = expected;
    received_packets_prior_ = received_packets_;
  }
  const int32_t lost_since = static_cast<int32_t>(expected_since - received_since);
  uint8_t fraction_lost = 0;
  // Duplicates can make the received count exceed the expected one; the loss is then reported as
  // 0. Otherwise it is a fraction of 256: 5 lost of 100 give 1280 / 100 = 12.
  if (expected_since != 0 && lost_since > 0 && received_packets_ > 0) {
    fraction_lost = static_cast<uint8_t>(std::min<uint64_t>(
        255, (static_cast<uint64_t>(lost_since) << 8) / expected_since));
  }
  const uint32_t jitter = jitter_ >> 4;
  if (stats != nullptr) {
    stats->fraction_lost = fraction_lost;
    stats->cumulative_lost = cumulative_lost;
    stats->extended_max_sequence_number = ext_max;
    stats->jitter = jitter;
  }
  return jitter;
}

}  // namespace KovraRTC
