// The four packet filter interfaces and the ordered chain the call manager
// runs them in. A filter may change the record; 0 passes the packet on, any
// other result ends the chain for it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/rtc/packets/rtc_packet.h"

namespace kovra {
namespace rtc {

class AudioPacketFilter {
 public:
  virtual ~AudioPacketFilter() {}
  virtual int onFilterAudioPacket(audio_packet_t& packet) = 0;
};

class VideoPacketFilter {
 public:
  virtual ~VideoPacketFilter() {}
  virtual int onFilterVideoPacket(video_packet_t& packet) = 0;
};

class BroadcastPacketFilter {
 public:
  virtual ~BroadcastPacketFilter() {}
  virtual int onFilterBroadcastPacket(broadcast_packet_t& packet) = 0;
};

class DataStreamPacketFilter {
 public:
  virtual ~DataStreamPacketFilter() {}
  virtual int onFilterDataStreamPacket(data_stream_packet_t& packet) = 0;
  virtual int onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t& packet) = 0;
};

// Filters in ascending priority. Built once per call; running it allocates
// nothing. Filters of equal priority keep their insertion order, though
// callers must not rely on it (the call manager never gives two members of
// one chain the same priority).
template <class Filter>
class PacketFilterChain {
 public:
  struct FilterItem {
    Filter* filter;
    int priority;
  };

  // A null filter is ignored.
  void add(Filter* filter, int priority) {
    if (filter == nullptr) return;
    auto at = std::upper_bound(items_.begin(), items_.end(), priority,
                               [](int p, const FilterItem& item) { return p < item.priority; });
    items_.insert(at, FilterItem{filter, priority});
  }

  void remove(Filter* filter) {
    items_.erase(std::remove_if(items_.begin(), items_.end(),
                                [filter](const FilterItem& item) { return item.filter == filter; }),
                 items_.end());
  }

  void clear() { items_.clear(); }
  bool contains(const Filter* filter) const {
    return std::any_of(items_.begin(), items_.end(),
                       [filter](const FilterItem& item) { return item.filter == filter; });
  }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const std::vector<FilterItem>& items() const { return items_; }

  // Runs op of each filter in order; returns the first non-zero result, 0
  // when every filter passed the packet (also for an empty chain).
  template <class Packet>
  int run(Packet& packet, int (Filter::*op)(Packet&)) const {
    for (const FilterItem& item : items_) {
      const int result = (item.filter->*op)(packet);
      if (result != 0) return result;
    }
    return 0;
  }

 private:
  std::vector<FilterItem> items_;
};

using AudioFilterChain = PacketFilterChain<AudioPacketFilter>;
using VideoFilterChain = PacketFilterChain<VideoPacketFilter>;
using BroadcastFilterChain = PacketFilterChain<BroadcastPacketFilter>;
using DataStreamFilterChain = PacketFilterChain<DataStreamPacketFilter>;

inline int runAudioFilters(const AudioFilterChain& chain, audio_packet_t& packet) {
  return chain.run(packet, &AudioPacketFilter::onFilterAudioPacket);
}
inline int runVideoFilters(const VideoFilterChain& chain, video_packet_t& packet) {
  return chain.run(packet, &VideoPacketFilter::onFilterVideoPacket);
}
inline int runBroadcastFilters(const BroadcastFilterChain& chain, broadcast_packet_t& packet) {
  return chain.run(packet, &BroadcastPacketFilter::onFilterBroadcastPacket);
}
inline int runDataStreamFilters(const DataStreamFilterChain& chain, data_stream_packet_t& packet) {
  return chain.run(packet, &DataStreamPacketFilter::onFilterDataStreamPacket);
}
inline int runDataStreamRexferredFilters(const DataStreamFilterChain& chain,
                                         data_stream_rexferred_packet_t& packet) {
  return chain.run(packet, &DataStreamPacketFilter::onFilterDataStreamRexferredPacket);
}

// Timing and drop counts of a filter that hands payloads to the
// application (the packet observer), for the call reporter. The filter may
// run on the media worker threads while the call statistics read the
// figures on the engine thread, hence the atomics.
class IPacketObserverFilter {
 public:
  enum Group : int { kAudioOut = 0, kAudioIn = 1, kVideoOut = 2, kVideoIn = 3, kGroups = 4 };

  struct Figures {
    uint32_t passed = 0;
    uint32_t timeMs = 0;  // summed handling time of the passed packets
    uint32_t dropped = 0;
  };

  virtual ~IPacketObserverFilter() {}

  // Counts one packet: result 0 adds it as passed with the time from
  // startTs to now (steady ms), any other result as dropped. The direction
  // comes from the packet: uid 0 is outgoing.
  void onAudioStats(int result, const rtc_packet_t& packet, uint64_t startTs);
  void onVideoStats(int result, const rtc_packet_t& packet, uint64_t startTs);
  // The same with the end time the filter has read already (steady ms).
  void onAudioStats(int result, const rtc_packet_t& packet, uint64_t startTs, uint64_t nowTs);
  void onVideoStats(int result, const rtc_packet_t& packet, uint64_t startTs, uint64_t nowTs);

  // Writes the average handling time x 50 of each group into slots 30 to 33
  // (0 without packets) and adds the dropped counts to slots 107, 108, 111
  // and 112; a slot beyond the table is skipped. Every figure returns to 0.
  void reportStats(std::vector<int32_t>& counters);

  Figures figures(Group group) const;

 private:
  struct Counters {
    // Passed count in the low half, summed time (wrapping as a u32) in the
    // high half: one atomic add per packet, and a report takes both at once.
    std::atomic<uint64_t> passedAndTime{0};
    std::atomic<uint32_t> dropped{0};
  };
  void count(Group group, int result, uint64_t startTs);
  void count(Group group, int result, uint64_t startTs, uint64_t nowTs);

  Counters groups_[kGroups];
};

}  // namespace rtc
}  // namespace kovra
