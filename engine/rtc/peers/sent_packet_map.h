// Sequence number -> pooled slot map shared by the sent-packet caches.
// Ordered by plain key value; the one-entry eviction picks the oldest
// sequence number in serial order, so a wrap from the top of the number
// space to 0 does not make the newest packets look like the oldest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <utility>

#include "engine/rtc/peers/memory_pool.h"

namespace kovra {
namespace rtc {

template <class Key, class Slot, class Pool>
class SentPacketMap {
 public:
  using Map = std::map<Key, Slot*, std::less<Key>, RecyclingAllocator<std::pair<const Key, Slot*>>>;

  SentPacketMap(Pool* pool, NodeRecycler* recycler) : pool_(pool),
      map_(typename Map::key_compare(), typename Map::allocator_type(recycler)) {}
  SentPacketMap(const SentPacketMap&) = delete;
  SentPacketMap& operator=(const SentPacketMap&) = delete;
  SentPacketMap(SentPacketMap&& other) noexcept : pool_(other.pool_), map_(std::move(other.map_)) {}
  ~SentPacketMap() { clear(); }

  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }

  const Slot* find(Key key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second;
  }

  // Returns the slot of key to the pool; false when key was not held.
  bool erase(Key key) {
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    pool_->release(it->second);
    map_.erase(it);
    return true;
  }

  // key must not be held.
  void insert(Key key, Slot* slot) { map_.emplace(key, slot); }

  // Removes the entry whose sequence number is oldest in serial order: the
  // smallest key, unless the keys straddle the wrap, in which case the first
  // key of the upper half is the oldest.
  void removeOldest() {
    if (map_.empty()) return;
    constexpr Key kHalf = static_cast<Key>(Key(1) << (std::numeric_limits<Key>::digits - 1));
    auto it = map_.begin();
    const Key span = static_cast<Key>(map_.rbegin()->first - it->first);
    if (span > kHalf) {
      auto upper = map_.lower_bound(kHalf);
      if (upper != map_.end()) it = upper;
    }
    pool_->release(it->second);
    map_.erase(it);
  }

  // Removes every entry at least maxAgeMs old at now; an entry stamped after
  // now counts as new. Returns the number removed.
  size_t removeOlderThan(uint64_t now, uint64_t maxAgeMs) {
    size_t removed = 0;
    for (auto it = map_.begin(); it != map_.end();) {
      const uint64_t ts = it->second->ts;
      if (now >= ts && now - ts >= maxAgeMs) {
        pool_->release(it->second);
        it = map_.erase(it);
        ++removed;
      } else {
        ++it;
      }
    }
    return removed;
  }

  void clear() {
    for (auto& entry : map_) pool_->release(entry.second);
    map_.clear();
  }

 private:
  Pool* pool_;
  Map map_;
};

// Whether a sweep at now falls within the quiet window after the last one
// (lastSweepTs 0: never swept). A clock reading before the last sweep counts
// as within the window rather than as a huge gap.
inline bool withinSweepWindow(uint64_t now, uint64_t lastSweepTs, uint64_t windowMs,
                              bool inclusive) {
  if (lastSweepTs == 0) return false;
  if (now < lastSweepTs) return true;
  const uint64_t gap = now - lastSweepTs;
  return inclusive ? gap <= windowMs : gap < windowMs;
}

// The sweep of a full audio or video cache map: within the quiet window only
// the oldest entry goes; otherwise every entry older than maxAgeMs goes, and
// when that frees nothing below maxEntries the oldest goes too, so the map
// never grows past its bound. Returns the new last-sweep time.
template <class SentMap>
uint64_t sweepFullMap(SentMap& map, uint64_t now, uint64_t lastSweepTs, uint64_t windowMs,
                      uint64_t maxAgeMs, size_t maxEntries) {
  if (withinSweepWindow(now, lastSweepTs, windowMs, true)) {
    map.removeOldest();
    return lastSweepTs;
  }
  map.removeOlderThan(now, maxAgeMs);
  if (map.size() >= maxEntries) map.removeOldest();
  return now;
}

}  // namespace rtc
}  // namespace kovra
