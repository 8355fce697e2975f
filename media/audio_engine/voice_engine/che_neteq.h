// The voice engine's statistics outlet, implemented by the audio engine
// wrapper: per-user receive figures, loss-recovery state and the active
// speakers.
#pragma once

#include <cstdint>

namespace KovraRTC {

class ChENetEQ {
 public:
  // Filled every 2 s per remote user. The counters are copied from the
  // jitter buffer's statistics as they stand; their meaning belongs to the
  // consumer.
  struct JitterStatistics {
    uint16_t tag = 0;
    uint16_t counter_a_q0 = 0;
    uint32_t max_delay_ms = 0;
    uint32_t counter_a_q1 = 0;
    uint32_t seq_second = 0;
    uint32_t seq_first = 0;
    uint16_t expand_rate = 0;
    uint16_t constant = 0;
    uint16_t counter_b[4] = {0, 0, 0, 0};
    uint16_t counter_c = 0;
    uint16_t counter_a_q2 = 0;
    uint16_t counter_a_q3 = 0;
  };

  virtual ~ChENetEQ() {}
  virtual int GetJitterStatistics(int uid, JitterStatistics* statistics) = 0;
  virtual int GetJitterStatisticsByPkt(int uid, int64_t* values, uint16_t* counts) = 0;
  virtual int GetRecapStatistics(uint8_t* data, int length) = 0;
  // pairs: count pairs of {user id, volume}.
  virtual int GetSpeakersReport(int* pairs, int count, int total_volume) = 0;
};

}  // namespace KovraRTC
