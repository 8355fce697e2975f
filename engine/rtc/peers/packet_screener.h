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
  // The same for a packet sent under the number of an earlier one without
  // being it (a comfort-noise update of a sender in DTX carries the number
  // of the last frame it coded): screened when that number was seen, and
  // remembered as seen only by such packets. The frame of that number is
  // then no duplicate, and it stays missing for getResendSeqList.
  int onFilterStandIn(const rtc_packet_t& packet);
  // Forgets entries stored at or before now, oldest first; without full the
  // walk stops at the first entry that is kept.
  void sweep(uint64_t now, bool full);
  // Adds to seqs the numbers between lastSeq and the packet's seq that were
  // not received, when the (wrap-aware) gap is 2 to 49. lastSeq 65535 means
  // none: false. Otherwise true when seqs is not empty.
  bool getResendSeqList(const rtc_packet_t& packet, uint16_t lastSeq, std::set<uint16_t>& seqs);

  // Whether a packet that is itself this number was seen.
  bool contains(uint16_t seq) const { return test(seen_, seq); }
  size_t size() const { return entries_.size() - head_; }

 private:
  struct Entry {
    uint64_t receiveTs;
    uint16_t seq;
    bool standIn;
  };

  static bool test(const uint64_t* bits, uint16_t seq) { return (bits[seq >> 6] >> (seq & 63)) & 1u; }
  static void set(uint64_t* bits, uint16_t seq) { bits[seq >> 6] |= uint64_t(1) << (seq & 63); }
  static void clear(uint64_t* bits, uint16_t seq) { bits[seq >> 6] &= ~(uint64_t(1) << (seq & 63)); }
  void store(const rtc_packet_t& packet, bool standIn);
  void forget(const Entry& entry) { clear(entry.standIn ? standInSeen_ : seen_, entry.seq); }

  // One bit per sequence number (packets that are that number, and stand-ins
  // apart), and the stored entries in arrival order (live from head_): no
  // heap work per packet once the list has grown.
  uint64_t seen_[65536 / 64];
  uint64_t standInSeen_[65536 / 64];
  std::vector<Entry> entries_;
  size_t head_ = 0;
};

}  // namespace rtc
}  // namespace kovra
