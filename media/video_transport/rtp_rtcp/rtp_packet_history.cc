/*
 * Keeps a bounded list of copied RTP packets, oldest first, behind one lock. PutRTPPacket appends
 * a copy keyed by the sequence number in its bytes; ReplaceRTPHeader can patch it in place, and
 * GetRTPPacket hands it out and drops it. Nothing is kept until SetStorePacketsStatus turns
 * storing on.
 */
#include "media/video_transport/rtp_rtcp/rtp_packet_history.h"

#include <cstring>

#include "media/base/system/clock.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

RTPPacketHistory::RTPPacketHistory(Clock* clock)
    : clock_(clock), critsect_(CriticalSectionWrapper::CreateCriticalSection()) {}

RTPPacketHistory::~RTPPacketHistory() = default;

// Enabling keeps the packets already held, even when the new limit is smaller; the next stored
// packet trims them. With 150 held and a new limit of 100, that call drops 51 and appends one,
// leaving 100.
void RTPPacketHistory::SetStorePacketsStatus(bool enable, uint16_t number_to_store) {
  CriticalSectionScoped cs(critsect_.get());
  if (enable) {
    capacity_ = number_to_store;
    store_ = true;
  } else {
    history_.clear();
    capacity_ = 0;
    store_ = false;
  }
}

bool RTPPacketHistory::StorePackets() const { return store_.load(); }

size_t RTPPacketHistory::Size() const {
  CriticalSectionScoped cs(critsect_.get());
  return history_.size();
}

int32_t RTPPacketHistory::PutRTPPacket(const uint8_t* packet, uint16_t packet_length, uint16_t max_packet_length,
                                       int64_t capture_time_ms, StorageType type, FrameType frame_type,
                                       uint32_t frame_number, int packet_count, int packet_index, int stream) {
  (void)max_packet_length;
  if (type == kDontStore || !store_.load(std::memory_order_relaxed)) return 0;
  CriticalSectionScoped cs(critsect_.get());
  // Checked again because storing may have been switched off between the unlocked test and taking
  // the lock.
  if (!store_) return 0;
  // Bytes 2 and 3 are read below as the sequence number, hence the minimum of 4. Refusing before
  // the eviction means a bad packet pushes nothing out.
  if (packet_length >= kMaxHistoryPacketLength || packet_length < 4) {
    Trace::Add(kTraceError, kTraceRtpRtcp, -1, "Failed to store RTP packet, length: %d", packet_length);
    return -1;
  }
  if (history_.size() >= capacity_) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "RTP history packet list size(%d) >= %d",
               static_cast<int>(history_.size()), static_cast<int>(capacity_));
    // Nobody fetches the oldest packets once they are this far behind; keep
    // the list bounded.
    while (!history_.empty() && history_.size() >= capacity_) history_.pop_front();
    // With a limit of 0 the loop has emptied the list, and the packet is skipped without an error.
    if (capacity_ == 0) return 0;
  }
  RtpHistoryPkg pkg;
  pkg.packet.assign(packet, packet + packet_length);
  pkg.sequence_number = static_cast<uint16_t>((packet[2] << 8) | packet[3]);
  pkg.info.stored_time_ms = capture_time_ms > 0 ? capture_time_ms : clock_->TimeInMilliseconds();
  pkg.info.storage = type;
  pkg.info.frame_type = frame_type;
  pkg.info.frame_number = frame_number;
  pkg.info.packet_count = packet_count;
  pkg.info.packet_index = packet_index;
  pkg.info.stream = stream;
  history_.push_back(std::move(pkg));
  return 0;
}

// The caller must hold critsect_ for as long as it uses the iterator. The scan starts at the
// oldest packet, so that one wins if a number occurs twice.
std::list<RTPPacketHistory::RtpHistoryPkg>::iterator RTPPacketHistory::FindSeqNum(uint16_t sequence_number) {
  for (auto it = history_.begin(); it != history_.end(); ++it)
    if (it->sequence_number == sequence_number) return it;
  return history_.end();
}

std::list<RTPPacketHistory::RtpHistoryPkg>::const_iterator RTPPacketHistory::FindSeqNum(
    uint16_t sequence_number) const {
  for (auto it = history_.begin(); it != history_.end(); ++it)
    if (it->sequence_number == sequence_number) return it;
  return history_.end();
}

bool RTPPacketHistory::GetRTPPacket(uint16_t sequence_number, uint32_t min_elapsed_time_ms, uint8_t* packet,
                                    uint16_t* packet_length, RtpHistoryPacketInfo* info) {
  CriticalSectionScoped cs(critsect_.get());
  if (!store_) return false;
  auto it = FindSeqNum(sequence_number);
  if (it == history_.end() || it->packet.empty()) return false;
  // *packet_length is the buffer's capacity on entry and the copied size on return.
  if (it->packet.size() > *packet_length) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Input buffer too short for packet %u", sequence_number);
    return false;
  }
  const int64_t now = clock_->TimeInMilliseconds();
  // Too soon counts as success with length 0, so callers must check the length as well. Stamped at
  // 1000 with a minimum of 50, a call at 1030 gives 30 < 50 and copies nothing; a minimum of 0
  // skips the test.
  if (min_elapsed_time_ms > 0 && now - it->resend_time_ms < static_cast<int64_t>(min_elapsed_time_ms)) {
    *packet_length = 0;
    return true;
  }
  std::memcpy(packet, it->packet.data(), it->packet.size());
  *packet_length = static_cast<uint16_t>(it->packet.size());
  if (info) *info = it->info;
  history_.erase(it);
  return true;
}

// The stored sequence_number is not re-read from the new header, so the packet is still found
// under its old number.
int32_t RTPPacketHistory::ReplaceRTPHeader(const uint8_t* packet, uint16_t sequence_number,
                                           uint16_t rtp_header_length) {
  CriticalSectionScoped cs(critsect_.get());
  if (!store_) return -1;
  if (rtp_header_length >= kMaxHistoryPacketLength) {
    Trace::Add(kTraceError, kTraceRtpRtcp, -1, "Failed to replace RTP packet, length: %d", rtp_header_length);
    return -1;
  }
  auto it = FindSeqNum(sequence_number);
  if (it == history_.end() || it->packet.size() < rtp_header_length) return -1;
  std::memcpy(it->packet.data(), packet, rtp_header_length);
  return 0;
}

bool RTPPacketHistory::HasRTPPacket(uint16_t sequence_number) const {
  CriticalSectionScoped cs(critsect_.get());
  auto it = FindSeqNum(sequence_number);
  return it != history_.end() && !it->packet.empty();
}

// The stamp is what the minimum-age test in GetRTPPacket measures from.
void RTPPacketHistory::UpdateResendTime(uint16_t sequence_number) {
  CriticalSectionScoped cs(critsect_.get());
  auto it = FindSeqNum(sequence_number);
  if (it == history_.end()) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Failed to update resend time, seq num: %u.", sequence_number);
    return;
  }
  it->resend_time_ms = clock_->TimeInMilliseconds();
}

}  // namespace KovraRTC
