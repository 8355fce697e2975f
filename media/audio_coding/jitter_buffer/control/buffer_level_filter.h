// Smooths the jitter buffer's level (Q8 packets) for the playout decision.
#pragma once

namespace KovraRTC {

class BufferLevelFilter {
 public:
  BufferLevelFilter() { Reset(); }
  virtual ~BufferLevelFilter() {}
  BufferLevelFilter(const BufferLevelFilter&) = delete;
  BufferLevelFilter& operator=(const BufferLevelFilter&) = delete;

  virtual void Reset() {
    level_factor_ = 253;
    filtered_current_level_ = 0;
  }
  virtual void Update(int buffer_size_packets, int time_stretched_samples,
                      int packet_len_samples);
  virtual void SetTargetBufferLevel(int target_buffer_level);
  virtual int filtered_current_level() const { return filtered_current_level_; }
  virtual void inc_filtered_current_level(int inc) {
    const long long level = static_cast<long long>(filtered_current_level_) + inc;
    filtered_current_level_ = static_cast<int>(level > kMaxLevel ? kMaxLevel : (level < -kMaxLevel ? -kMaxLevel : level));
  }
  // 65536 packets in Q8: far beyond any buffer, far below overflow.
  static constexpr int kMaxLevel = 1 << 24;

 private:
  int level_factor_;            // Q8
  int filtered_current_level_;  // Q8 packets
};

}  // namespace KovraRTC
