/*
 * Holds packets in three priority lists and releases them from Process, paying for each out of
 * byte budgets refilled by elapsed time. SendPacket only appends; Process refills, then asks
 * ShouldSendNextPacket for the next list until the budget or the lists run out, and may finish
 * with padding. critsect_ guards the lists, budgets and flags, but is released around each send
 * callback so that callers can queue meanwhile.
 */
#include "media/video_transport/congestion/paced_sender.h"

#include <algorithm>

#include "media/base/system/clock.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/process_thread.h"

namespace KovraRTC {
namespace {

// Budgets are granted per 5 ms; a late Process call earns at most 30 ms.
constexpr int kMinPacketLimitMs = 5;
constexpr int64_t kMaxIntervalTimeMs = 30;
// With the budget spent, one packet still leaves after this long a silence.
constexpr int64_t kMaxQueueTimeWithoutSendingMs = 30;

}  // namespace

namespace paced_sender {

void PacketList::pop_front() {
  // The set entry goes first, since its key is read from the front packet. Afterwards the same
  // sequence number can be queued again. The list must not be empty.
  sequence_number_set_.erase(packet_list_.front().sequence_number);
  packet_list_.pop_front();
}

void PacketList::push_back(const Packet& packet) {
  if (!sequence_number_set_.insert(packet.sequence_number).second) return;
  packet_list_.push_back(packet);
}

IntervalBudget::IntervalBudget(int initial_target_rate_kbps)
    : target_rate_kbps_(initial_target_rate_kbps), bytes_remaining_(0) {}

void IntervalBudget::IncreaseBudget(int delta_time_ms) {
  // kbps times ms gives bits, hence the division by 8: 1000 kbps over 5 ms is 625 bytes. A debt of
  // 400 leaves 225, while an unused 300 is replaced by 625, not added to it.
  const int bytes = target_rate_kbps_ * delta_time_ms / 8;
  if (bytes_remaining_ < 0) {
    bytes_remaining_ += bytes;
  } else {
    bytes_remaining_ = bytes;
  }
}

void IntervalBudget::UseBudget(int bytes) {
  // The floor is 100 ms worth of bytes, -12500 at 1000 kbps, so one oversized packet cannot block
  // sending for longer than that takes to repay.
  bytes_remaining_ = std::max(bytes_remaining_ - bytes, -100 * target_rate_kbps_ / 8);
}

}  // namespace paced_sender

PacedSender::PacedSender(Clock* clock, Callback* callback, int target_bitrate_kbps, float pace_multiplier)
    : clock_(clock),
      callback_(callback),
      pace_multiplier_(pace_multiplier),
      critsect_(CriticalSectionWrapper::CreateCriticalSection()),
      media_budget_(static_cast<int>(target_bitrate_kbps * pace_multiplier)),
      padding_budget_(0),
      pad_up_to_bitrate_budget_(0),
      time_last_update_ms_(clock->TimeInMilliseconds()) {
  // A first grant, so that media can leave in the first step. The two padding budgets have a rate
  // of 0 and stay empty until UpdateBitrate sets one.
  UpdateBytesPerInterval(kMinPacketLimitMs);
}

PacedSender::~PacedSender() = default;

void PacedSender::SetProcessThread(ProcessThread* process_thread) {
  CriticalSectionScoped cs(critsect_.get());
  process_thread_ = process_thread;
}

void PacedSender::SetStatus(bool enable) {
  ProcessThread* wake = nullptr;
  {
    CriticalSectionScoped cs(critsect_.get());
    // Wakes only on the change from disabled to enabled; the pointer is copied under the lock for
    // use after it.
    if (enable && !enabled_) wake = process_thread_;
    enabled_ = enable;
  }
  // Outside our lock: the process thread takes its module lock, then ours.
  if (wake != nullptr) wake->WakeUp(this);
}

bool PacedSender::Enabled() const {
  CriticalSectionScoped cs(critsect_.get());
  return enabled_;
}

void PacedSender::Pause() {
  CriticalSectionScoped cs(critsect_.get());
  // Packets are still accepted and queued while paused, as SendPacket checks only enabled_.
  paused_ = true;
}

void PacedSender::Resume() {
  CriticalSectionScoped cs(critsect_.get());
  paused_ = false;
}

void PacedSender::UpdateBitrate(int target_bitrate_kbps, int max_padding_bitrate_kbps,
                                int pad_up_to_bitrate_kbps) {
  CriticalSectionScoped cs(critsect_.get());
  // The new rates count from the next refill; bytes already granted or owed stay as they are. Only
  // media is scaled by the pace multiplier.
  media_budget_.set_target_rate_kbps(static_cast<int>(target_bitrate_kbps * pace_multiplier_));
  padding_budget_.set_target_rate_kbps(max_padding_bitrate_kbps);
  pad_up_to_bitrate_budget_.set_target_rate_kbps(pad_up_to_bitrate_kbps);
}

bool PacedSender::SendPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                             int bytes) {
  CriticalSectionScoped cs(critsect_.get());
  if (!enabled_) return true;
  if (capture_time_ms < 0) capture_time_ms = clock_->TimeInMilliseconds();
  if (priority != kHighPriority && capture_time_ms > capture_time_ms_last_queued_)
    capture_time_ms_last_queued_ = capture_time_ms;
  paced_sender::PacketList* list = &low_priority_packets_;
  if (priority == kHighPriority) {
    list = &high_priority_packets_;
  } else if (priority == kNormalPriority) {
    list = &normal_priority_packets_;
  }
  list->push_back(paced_sender::Packet(ssrc, sequence_number, capture_time_ms, bytes));
  return false;
}

int PacedSender::QueueInMs() const {
  CriticalSectionScoped cs(critsect_.get());
  // -1 can mark "none found" because SendPacket replaces negative capture times with the current
  // time.
  int64_t oldest = -1;
  for (const paced_sender::PacketList* list :
       {&high_priority_packets_, &normal_priority_packets_, &low_priority_packets_}) {
    if (list->empty()) continue;
    const int64_t t = list->front().capture_time_ms;
    if (oldest < 0 || t < oldest) oldest = t;
  }
  if (oldest < 0) return 0;
  // Age runs from the capture time, so it includes any delay before the packet was queued.
  return static_cast<int>(clock_->TimeInMilliseconds() - oldest);
}

int32_t PacedSender::TimeUntilNextProcess() {
  CriticalSectionScoped cs(critsect_.get());
  if (!enabled_) return kDisabledProcessIntervalMs;
  const int64_t elapsed_ms = clock_->TimeInMilliseconds() - time_last_update_ms_;
  if (elapsed_ms < 1) return kMinPacketLimitMs;
  if (elapsed_ms >= kMinPacketLimitMs) return 0;
  // 3 ms after the last step this answers 2.
  return static_cast<int32_t>(kMinPacketLimitMs - elapsed_ms);
}

int32_t PacedSender::Process() {
  const int64_t now = clock_->TimeInMilliseconds();
  CriticalSectionScoped cs(critsect_.get());
  const int64_t elapsed_ms = now - time_last_update_ms_;
  // Moved on even when disabled or paused; otherwise TimeUntilNextProcess would keep answering 0
  // after 5 ms of pause.
  time_last_update_ms_ = now;
  if (!enabled_ || paused_) return 0;
  if (elapsed_ms > 0) UpdateBytesPerInterval(static_cast<int>(std::min(kMaxIntervalTimeMs, elapsed_ms)));
  paced_sender::PacketList* packet_list;
  while (ShouldSendNextPacket(&packet_list)) {
    const paced_sender::Packet packet = packet_list->front();
    time_last_send_ms_ = clock_->TimeInMilliseconds();
    UseBudget(packet.bytes);
    // Other threads may append during the callback. Only Process removes packets, so it must not
    // run on two threads at once.
    critsect_->Leave();
    const bool success = callback_->TimeToSendPacket(packet.ssrc, packet.sequence_number, packet.capture_time_ms);
    critsect_->Enter();
    // The refused packet stays at the front for a later step; going on would offer the same one
    // again.
    if (!success) return 0;
    // The front is still this packet: senders only append.
    packet_list->pop_front();
    if (packet_list != &high_priority_packets_ && packet.capture_time_ms > capture_time_ms_last_sent_)
      capture_time_ms_last_sent_ = packet.capture_time_ms;
  }
  if (high_priority_packets_.empty() && normal_priority_packets_.empty() && low_priority_packets_.empty() &&
      padding_budget_.bytes_remaining() > 0 && pad_up_to_bitrate_budget_.bytes_remaining() > 0) {
    // The smaller budget decides: 250 bytes of padding allowance with 100 left below the pad-up
    // rate asks for 100.
    const int padding_needed =
        std::min(padding_budget_.bytes_remaining(), pad_up_to_bitrate_budget_.bytes_remaining());
    critsect_->Leave();
    const int bytes_sent = callback_->TimeToSendPadding(padding_needed);
    critsect_->Enter();
    // Charges what was actually sent, and to media too, so padding counts against the packets that
    // follow.
    media_budget_.UseBudget(bytes_sent);
    padding_budget_.UseBudget(bytes_sent);
    pad_up_to_bitrate_budget_.UseBudget(bytes_sent);
  }
  return 0;
}

// Writes *packet_list only when returning true. Any positive budget is enough: with 1 byte left a
// 1200-byte packet still goes, and the debt of 1199 is repaid by later refills.
bool PacedSender::ShouldSendNextPacket(paced_sender::PacketList** packet_list) {
  if (media_budget_.bytes_remaining() <= 0) {
    // Budget spent: only a long silence lets one high or normal packet out.
    const int64_t now = clock_->TimeInMilliseconds();
    // Process stamps time_last_send_ms_ before sending, which closes this gate again after one
    // packet. Low priority packets wait for budget.
    if (now - time_last_send_ms_ > kMaxQueueTimeWithoutSendingMs) {
      if (!high_priority_packets_.empty()) {
        *packet_list = &high_priority_packets_;
        return true;
      }
      if (!normal_priority_packets_.empty()) {
        *packet_list = &normal_priority_packets_;
        return true;
      }
    }
    return false;
  }
  if (!high_priority_packets_.empty()) {
    *packet_list = &high_priority_packets_;
    return true;
  }
  if (!normal_priority_packets_.empty()) {
    *packet_list = &normal_priority_packets_;
    return true;
  }
  if (!low_priority_packets_.empty()) {
    *packet_list = &low_priority_packets_;
    return true;
  }
  return false;
}

void PacedSender::UpdateBytesPerInterval(int delta_time_ms) {
  media_budget_.IncreaseBudget(delta_time_ms);
  padding_budget_.IncreaseBudget(delta_time_ms);
  pad_up_to_bitrate_budget_.IncreaseBudget(delta_time_ms);
}

void PacedSender::UseBudget(int num_bytes) {
  media_budget_.UseBudget(num_bytes);
  // Media uses up the pad-up budget, so padding only fills the gap to that rate: at 500 kbps a 5
  // ms grant is 312 bytes, and a 200-byte packet leaves 112. padding_budget_ is not charged, as it
  // limits padding alone.
  pad_up_to_bitrate_budget_.UseBudget(num_bytes);
}

}  // namespace KovraRTC
