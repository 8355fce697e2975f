// Incoming bitrate over a sliding 500 ms window.
#pragma once

#include <cstdint>
#include <deque>

namespace KovraRTC {

class BitRateStats {
 public:
  BitRateStats();
  ~BitRateStats();

  void Init();
  void Update(uint32_t packet_size_bytes, int64_t now_ms);
  // Bytes of the samples at most 500 ms old, over 500 ms, in bit/s.
  uint32_t BitRate(int64_t now_ms);

 private:
  struct DataTimeSizeTuple {
    uint32_t size_bytes;
    int64_t time_complete_ms;
  };
  void EraseOld(int64_t now_ms);

  std::deque<DataTimeSizeTuple> data_samples_;
  uint64_t accumulated_bytes_ = 0;
};

}  // namespace KovraRTC
