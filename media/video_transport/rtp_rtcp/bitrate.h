// Packet and bit rate meter over ten measured intervals.
#pragma once

#include <cstdint>
#include <memory>

namespace KovraRTC {

class Clock;
class CriticalSectionWrapper;

class Bitrate {
 public:
  explicit Bitrate(Clock* clock);
  ~Bitrate();

  // Counts one packet of `bytes`.
  void Update(int32_t bytes);
  // Closes the interval when 100..10,000 ms have passed.
  void Process();
  uint32_t PacketRate() const;
  uint32_t BitrateLast() const;
  // The last rate blended with what was counted since.
  uint32_t BitrateNow() const;
  int64_t time_last_rate_update() const;

 private:
  Clock* clock_;
  std::unique_ptr<CriticalSectionWrapper> crit_;
  uint32_t packet_rate_ = 0;
  uint32_t bitrate_ = 0;
  uint8_t bitrate_next_idx_ = 0;
  int64_t packet_rate_array_[10] = {};
  int64_t bitrate_array_[10] = {};
  int64_t bitrate_diff_ms_[10] = {};
  int64_t time_last_rate_update_ = 0;
  uint32_t bytes_count_ = 0;
  uint32_t packet_count_ = 0;
};

}  // namespace KovraRTC
