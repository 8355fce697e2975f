// The four packet filter interfaces and the ordered chain the call manager
// runs them in. A filter may change the record; 0 passes the packet on, any
// other result ends the chain for it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "engine/rtc/rtc_packet.h"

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
// callers must not rely on it.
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

}  // namespace rtc
}  // namespace kovra
