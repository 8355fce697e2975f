#include "engine/rtc/peers/packet_screener.h"

#include <cstring>

#include "engine/commons/log.h"

namespace kovra {
namespace rtc {

PacketScreener::PacketScreener() {
  std::memset(seen_, 0, sizeof(seen_));
  std::memset(standInSeen_, 0, sizeof(standInSeen_));
  entries_.reserve(256);
}

int PacketScreener::onFilterPacket(const rtc_packet_t& packet) {
  const uint16_t seq = static_cast<uint16_t>(packet.seq);
  if (contains(seq)) return 1;
  set(seen_, seq);
  store(packet, false);
  return 0;
}

int PacketScreener::onFilterStandIn(const rtc_packet_t& packet) {
  const uint16_t seq = static_cast<uint16_t>(packet.seq);
  if (contains(seq) || test(standInSeen_, seq)) return 1;
  set(standInSeen_, seq);
  store(packet, true);
  return 0;
}

void PacketScreener::store(const rtc_packet_t& packet, bool standIn) {
  // Reclaim the consumed front before the vector would have to grow.
  if (head_ != 0 && entries_.size() == entries_.capacity()) {
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  entries_.push_back(Entry{packet.receiveTs, static_cast<uint16_t>(packet.seq), standIn});
}

void PacketScreener::sweep(uint64_t now, bool full) {
  const size_t before = size();
  if (!full) {
    while (head_ < entries_.size() && entries_[head_].receiveTs <= now) {
      forget(entries_[head_]);
      ++head_;
    }
  } else {
    size_t kept = 0;
    for (size_t i = head_; i < entries_.size(); ++i) {
      if (entries_[i].receiveTs <= now) {
        forget(entries_[i]);
      } else {
        entries_[kept++] = entries_[i];
      }
    }
    entries_.resize(kept);
    head_ = 0;
  }
  if (head_ == entries_.size()) {
    entries_.clear();
    head_ = 0;
  }
  commons::log(commons::LOG_DEBUG, "house keeping: %d erased, %d left",
               static_cast<int>(before - size()), static_cast<int>(size()));
}

bool PacketScreener::getResendSeqList(const rtc_packet_t& packet, uint16_t lastSeq,
                                      std::set<uint16_t>& seqs) {
  if (lastSeq == kNoLastSeq) return false;
  const uint16_t seq = static_cast<uint16_t>(packet.seq);
  // Distance modulo 2^16, so that a loss across the wrap is found too.
  const uint16_t diff = seq16Distance(seq, lastSeq);
  if (diff >= 2 && diff < kMaxResendGap) {
    commons::log(commons::LOG_DEBUG, "[ch%d] packet loss detected, last received %u, now %u",
                 packet.linkId, static_cast<unsigned>(lastSeq), static_cast<unsigned>(seq));
    for (uint16_t missing = static_cast<uint16_t>(lastSeq + 1); missing != seq; ++missing) {
      if (!contains(missing)) seqs.insert(missing);
    }
  } else if (diff != 1) {
    commons::log(commons::LOG_DEBUG, "[ch%d] packet out of order, last received %u, now %u",
                 packet.linkId, static_cast<unsigned>(lastSeq), static_cast<unsigned>(seq));
  }
  return !seqs.empty();
}

}  // namespace rtc
}  // namespace kovra
