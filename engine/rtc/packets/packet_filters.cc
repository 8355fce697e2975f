#include "engine/rtc/packets/packet_filters.h"

#include "engine/commons/clock.h"

namespace kovra {
namespace rtc {

namespace {
// Counter slots of the call reporter: average handling times, then the
// slots the dropped counts are added to, both in group order.
constexpr size_t kTimeSlots[IPacketObserverFilter::kGroups] = {30, 31, 32, 33};
constexpr size_t kDropSlots[IPacketObserverFilter::kGroups] = {107, 108, 111, 112};
}  // namespace

void IPacketObserverFilter::count(Group group, int result, uint64_t startTs) {
  Counters& c = groups_[group];
  if (result != 0) {
    c.dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  count(group, result, startTs, commons::steady_ms());
}

void IPacketObserverFilter::count(Group group, int result, uint64_t startTs, uint64_t nowTs) {
  Counters& c = groups_[group];
  if (result != 0) {
    c.dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // A start stamped after now (another thread's clock read) counts as 0 ms.
  const uint64_t elapsed = nowTs > startTs ? nowTs - startTs : 0;
  c.passedAndTime.fetch_add((uint64_t{static_cast<uint32_t>(elapsed)} << 32) | 1,
                           std::memory_order_relaxed);
}

void IPacketObserverFilter::onAudioStats(int result, const rtc_packet_t& packet,
                                         uint64_t startTs) {
  count(packet.uid == 0 ? kAudioOut : kAudioIn, result, startTs);
}

void IPacketObserverFilter::onVideoStats(int result, const rtc_packet_t& packet,
                                         uint64_t startTs) {
  count(packet.uid == 0 ? kVideoOut : kVideoIn, result, startTs);
}

void IPacketObserverFilter::onAudioStats(int result, const rtc_packet_t& packet, uint64_t startTs,
                                         uint64_t nowTs) {
  count(packet.uid == 0 ? kAudioOut : kAudioIn, result, startTs, nowTs);
}

void IPacketObserverFilter::onVideoStats(int result, const rtc_packet_t& packet, uint64_t startTs,
                                         uint64_t nowTs) {
  count(packet.uid == 0 ? kVideoOut : kVideoIn, result, startTs, nowTs);
}

IPacketObserverFilter::Figures IPacketObserverFilter::figures(Group group) const {
  const Counters& c = groups_[group];
  Figures f;
  const uint64_t both = c.passedAndTime.load(std::memory_order_relaxed);
  f.passed = static_cast<uint32_t>(both);
  f.timeMs = static_cast<uint32_t>(both >> 32);
  f.dropped = c.dropped.load(std::memory_order_relaxed);
  return f;
}

void IPacketObserverFilter::reportStats(std::vector<int32_t>& counters) {
  Figures taken[kGroups];
  for (int g = 0; g < kGroups; ++g) {
    Counters& c = groups_[g];
    const uint64_t both = c.passedAndTime.exchange(0, std::memory_order_relaxed);
    taken[g].passed = static_cast<uint32_t>(both);
    taken[g].timeMs = static_cast<uint32_t>(both >> 32);
    taken[g].dropped = c.dropped.exchange(0, std::memory_order_relaxed);
  }
  for (int g = 0; g < kGroups; ++g) {
    if (kTimeSlots[g] < counters.size()) {
      const uint64_t average =
          taken[g].passed == 0 ? 0 : uint64_t{taken[g].timeMs} * 50 / taken[g].passed;
      counters[kTimeSlots[g]] = static_cast<int32_t>(average);
    }
  }
  for (int g = 0; g < kGroups; ++g) {
    if (kDropSlots[g] < counters.size())
      counters[kDropSlots[g]] += static_cast<int32_t>(taken[g].dropped);
  }
}

}  // namespace rtc
}  // namespace kovra
