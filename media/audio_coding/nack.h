// The list of audio packets that have not arrived, each with an estimate of
// when it will be played out, and the subset worth asking for again given a
// round-trip time. Owned by the jitter-buffer receiver, which calls it under
// its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace KovraRTC {
namespace acm2 {

class Nack {
 public:
  enum { kNackListSizeLimit = 500 };

  // A gap packet older than (newest received - nack_threshold_packets)
  // counts as missing; younger ones count as late (they may still come).
  static Nack* Create(int nack_threshold_packets);
  ~Nack();

  // Ignored below 1000 Hz (the rate is kept in kHz and divides).
  void UpdateSampleRate(int sample_rate_hz);
  void UpdateLastReceivedPacket(uint16_t sequence_number, uint32_t timestamp);
  // Once per 10 ms of playout, with the packet being played.
  void UpdateLastDecodedPacket(uint16_t sequence_number, uint32_t timestamp);
  // Missing packets whose time to play exceeds round_trip_time_ms, oldest
  // first.
  std::vector<uint16_t> GetNackList(int round_trip_time_ms) const;
  void Reset();
  // 0, or -1 (nothing changed) for 0 or more than 500.
  int SetMaxNackListSize(size_t max_nack_list_size);

  // Test access.
  size_t NumElements() const { return nack_list_.size(); }
  struct NackElement {
    int time_to_play_ms;
    uint32_t estimated_timestamp;
    bool is_missing;
  };
  // Elements oldest first, with their sequence numbers.
  std::vector<std::pair<uint16_t, NackElement>> Elements() const;

  // a is newer than b (wrap-around).
  static bool IsNewerSequenceNumber(uint16_t a, uint16_t b) {
    return a != b && static_cast<uint16_t>(a - b) < 0x8000;
  }

 private:
  struct NackListCompare {
    bool operator()(uint16_t a, uint16_t b) const { return IsNewerSequenceNumber(b, a); }
  };
  typedef std::map<uint16_t, NackElement, NackListCompare> NackList;

  explicit Nack(int nack_threshold_packets);
  uint32_t EstimateTimestamp(uint16_t sequence_number) const;
  int TimeToPlay(uint32_t timestamp) const;
  void ChangeFromLateToMissing(uint16_t sequence_number_current_received_rtp);
  void AddToList(uint16_t sequence_number_current_received_rtp);
  void UpdateEstimatedPlayoutTimeBy10ms();
  void LimitNackListSize();

  const int nack_threshold_packets_;
  uint16_t sequence_num_last_received_rtp_;
  uint32_t timestamp_last_received_rtp_;
  bool any_rtp_received_;
  uint16_t sequence_num_last_decoded_rtp_;
  uint32_t timestamp_last_decoded_rtp_;
  bool any_rtp_decoded_;
  int sample_rate_khz_;
  int samples_per_packet_;
  NackList nack_list_;
  size_t max_nack_list_size_;
};

}  // namespace acm2
}  // namespace KovraRTC
