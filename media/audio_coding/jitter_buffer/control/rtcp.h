// Receive statistics of one jitter buffer in RTCP terms (RFC 3550).
#pragma once

#include <cstdint>

namespace KovraRTC {

struct RtcpStatistics {
  uint8_t fraction_lost = 0;
  uint32_t cumulative_lost = 0;
  uint32_t extended_max_sequence_number = 0;
  uint32_t jitter = 0;
};

class Rtcp {
 public:
  Rtcp() { Init(0); }
  ~Rtcp() {}

  void Init(uint16_t start_sequence_number);
  void Update(uint16_t sequence_number, uint32_t rtp_timestamp, uint32_t receive_timestamp);
  // Fills stats; with no_reset false the fraction-lost base moves to now.
  uint32_t GetStatistics(bool no_reset, RtcpStatistics* stats);

 private:
  uint16_t cycles_;
  uint16_t max_seq_no_;
  uint16_t base_seq_no_;
  uint32_t received_packets_;
  uint32_t received_packets_prior_;
  uint32_t expected_prior_;
  uint32_t jitter_;  // Q4
  int32_t transit_;
};

}  // namespace KovraRTC
