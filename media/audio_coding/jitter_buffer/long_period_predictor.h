// Predicts delay spikes that recur with a long period. Spike learning is not
// running yet: the minimum it asks for is 0 packets.
#pragma once

namespace KovraRTC {

class LongPeriodPredictor {
 public:
  LongPeriodPredictor() {}
  LongPeriodPredictor(const LongPeriodPredictor&) = delete;
  LongPeriodPredictor& operator=(const LongPeriodPredictor&) = delete;

  int SetPacketAudioLength(int length_ms) {
    if (length_ms <= 0) return -1;
    packet_len_ms_ = length_ms;
    return 0;
  }
  int Update(int inter_arrival_time, int target_level) {
    (void)inter_arrival_time;
    (void)target_level;
    return 0;
  }
  int GetMinimumDelay() const { return 0; }
  int packet_len_ms() const { return packet_len_ms_; }

 private:
  int packet_len_ms_ = 0;
};

}  // namespace KovraRTC
