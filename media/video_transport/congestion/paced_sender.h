// Spreads outgoing video packets over time: packets are queued by priority
// and released through the callback as a per-5-ms byte budget allows;
// padding is asked for only when nothing is queued.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>

#include "media/base/system/module.h"

namespace KovraRTC {

class Clock;
class CriticalSectionWrapper;
class ProcessThread;

namespace paced_sender {

struct Packet {
  Packet(uint32_t ssrc, uint16_t seq_number, int64_t capture_time_ms, int length_in_bytes)
      : ssrc(ssrc), sequence_number(seq_number), capture_time_ms(capture_time_ms), bytes(length_in_bytes) {}
  uint32_t ssrc;
  uint16_t sequence_number;
  int64_t capture_time_ms;
  int bytes;
};

// Arrival order, one entry per sequence number.
class PacketList {
 public:
  bool empty() const { return packet_list_.empty(); }
  Packet front() const { return packet_list_.front(); }
  void pop_front();
  // Ignored when the sequence number is already queued here.
  void push_back(const Packet& packet);
  size_t size() const { return packet_list_.size(); }

 private:
  std::list<Packet> packet_list_;
  std::set<uint16_t> sequence_number_set_;
};

// A per-interval byte budget in kbps: unused bytes do not carry over, debt
// does (at most 100 ms of it).
class IntervalBudget {
 public:
  explicit IntervalBudget(int initial_target_rate_kbps);
  void set_target_rate_kbps(int target_rate_kbps) { target_rate_kbps_ = target_rate_kbps; }
  void IncreaseBudget(int delta_time_ms);
  void UseBudget(int bytes);
  int bytes_remaining() const { return bytes_remaining_; }
  int target_rate_kbps() const { return target_rate_kbps_; }

 private:
  int target_rate_kbps_;
  int bytes_remaining_;
};

}  // namespace paced_sender

class PacedSender : public Module {
 public:
  enum Priority { kHighPriority = 0, kNormalPriority = 2, kLowPriority = 3 };

  class Callback {
   public:
    // True when the packet went out (or is gone); false keeps it queued.
    virtual bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms) = 0;
    // Bytes of padding actually sent.
    virtual int TimeToSendPadding(int bytes) = 0;

   protected:
    virtual ~Callback() {}
  };

  // The clock drives budgets and the 30 ms rule; tests pass a simulated one.
  PacedSender(Clock* clock, Callback* callback, int target_bitrate_kbps, float pace_multiplier);
  ~PacedSender() override;

  // While disabled nothing is ever queued, so the pacer asks its process
  // thread for a step only every kDisabledProcessIntervalMs; enabling it
  // wakes that thread (when told which one serves it) so pacing starts at
  // once.
  static constexpr int32_t kDisabledProcessIntervalMs = 100;
  void SetProcessThread(ProcessThread* process_thread);
  void SetStatus(bool enable);
  bool Enabled() const;
  void Pause();
  void Resume();
  void UpdateBitrate(int target_bitrate_kbps, int max_padding_bitrate_kbps, int pad_up_to_bitrate_kbps);

  // True: send it now yourself. False: queued, the pacer calls back.
  virtual bool SendPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                          int bytes);
  // Age of the oldest queued packet, 0 when nothing is queued.
  virtual int QueueInMs() const;

  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

 private:
  bool ShouldSendNextPacket(paced_sender::PacketList** packet_list);
  void UpdateBytesPerInterval(int delta_time_ms);
  void UseBudget(int num_bytes);

  Clock* const clock_;
  Callback* const callback_;
  const float pace_multiplier_;
  std::unique_ptr<CriticalSectionWrapper> critsect_;
  bool enabled_ = false;
  ProcessThread* process_thread_ = nullptr;
  bool paused_ = false;
  paced_sender::IntervalBudget media_budget_;
  paced_sender::IntervalBudget padding_budget_;
  paced_sender::IntervalBudget pad_up_to_bitrate_budget_;
  int64_t time_last_update_ms_;
  int64_t capture_time_ms_last_queued_ = 0;
  int64_t capture_time_ms_last_sent_ = 0;
  int64_t time_last_send_ms_ = 0;
  paced_sender::PacketList high_priority_packets_;
  paced_sender::PacketList normal_priority_packets_;
  paced_sender::PacketList low_priority_packets_;
};

}  // namespace KovraRTC
