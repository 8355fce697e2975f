// Per-peer duplicate screen for audio, video and broadcast packets, and the
// finder of audio sequence numbers a peer should be asked to resend.
// Engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "engine/rtc/packets/rtc_packet.h"

namespace kovra {
namespace rtc {

class PacketScreener {
 public:
  // Gaps of this many numbers or more are not asked for again.
  static constexpr uint16_t kMaxResendGap = 50;
  // lastSeq meaning "nothing received yet".
  static constexpr uint16_t kNoLastSeq = 65535;

  PacketScreener();

  // 1 when the packet's 16-bit seq was already seen since the entry was
  // swept (a duplicate); otherwise remembers seq -> receiveTs and returns 0.
  int onFilterPacket(const rtc_packet_t& packet);
  // Forgets entries stored at or before now, oldest first; without full the
  // walk stops at the first entry that is kept.
  void sweep(uint64_t now, bool full);
  // Adds to seqs the numbers between lastSeq and the packet's seq that were
  // not received, when the (wrap-aware) gap is 2 to 49. lastSeq 65535 means
  // none: false. Otherwise true when seqs is not empty.
  bool getResendSeqList(const rtc_packet_t& packet, uint16_t lastSeq, std::set<uint16_t>& seqs);

  bool contains(uint16_t seq) const { return (seen_[seq >> 6] >> (seq & 63)) & 1u; }
  size_t size() const { return entries_.size() - head_; }

 private:
  struct Entry {
    uint64_t receiveTs;
    uint16_t seq;
  };

  void mark(uint16_t seq) { seen_[seq >> 6] |= uint64_t(1) << (seq & 63); }
  void unmark(uint16_t seq) { seen_[seq >> 6] &= ~(uint64_t(1) << (seq & 63)); }

  // One bit per sequence number, and the stored entries in arrival order
  // (live from head_): no heap work per packet once the list has grown.
  uint64_t seen_[65536 / 64];
  std::vector<Entry> entries_;
  size_t head_ = 0;
};

}  // namespace rtc
}  // namespace kovra
