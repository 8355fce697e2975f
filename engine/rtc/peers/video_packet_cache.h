// Copies of recently sent video packets of the high and the low stream, kept
// to answer retransmission requests. Sits in the video send chain and never
// stops a packet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/rtc/peers/memory_pool.h"
#include "engine/rtc/packets/packet_filters.h"
#include "engine/rtc/peers/sent_packet_map.h"

namespace kovra {
namespace rtc {

// The cache of one video stream.
class VideoPacketSubCache {
 public:
  static constexpr size_t kMaxPayload = 1500;
  static constexpr size_t kMaxEntries = 300;
  static constexpr uint64_t kSweepIntervalMs = 1000;
  static constexpr uint64_t kMaxAgeMs = 3000;
  static constexpr size_t kBlockSize = 458400;

  struct VideoPacket {
    uint64_t ts;
    uint16_t seq;
    uint16_t payloadLength;
    uint32_t frameId;
    uint8_t packetKind;
    uint8_t streamType;
    uint8_t frameInfo1;
    uint8_t frameInfo2;
    uint8_t codecMode;
    uint8_t videoFlags;
    uint8_t codecInfo;
    uint8_t payload[kMaxPayload];

    bool from(const video_packet_t& packet);
    void to(video_packet_t& packet) const;
  };
  static_assert(sizeof(VideoPacket) * kMaxEntries == kBlockSize, "300 slots per block");

  VideoPacketSubCache();
  ~VideoPacketSubCache();

  void filterVideoPacket(const video_packet_t& packet);
  bool find(uint16_t seq, video_packet_t& packet) const;

  size_t size() const { return map_.size(); }

 private:
  using Pool = MemoryPool<VideoPacket, kBlockSize>;

  void sweep(uint64_t now);

  NodeRecycler recycler_;
  Pool pool_;
  SentPacketMap<uint16_t, VideoPacket, Pool> map_;
  uint64_t lastSweepTs_ = 0;
};

class VideoPacketCache : public VideoPacketFilter {
 public:
  // Caches a packet of the high or low stream; always 0.
  int onFilterVideoPacket(video_packet_t& packet) override;
  // Looks in the sub-cache of packet.streamType (set by the caller); false
  // for other stream types. On a hit fills seq, ts, payload, frameId,
  // packetKind, streamType, frameInfo1, frameInfo2, codecMode, videoFlags and
  // codecInfo.
  bool find(uint16_t seq, video_packet_t& packet) const;

  // Null for a stream type that is not cached.
  const VideoPacketSubCache* subCache(uint8_t streamType) const {
    return streamType < 2 ? &subCaches_[streamType] : nullptr;
  }

 private:
  VideoPacketSubCache subCaches_[2];
};

}  // namespace rtc
}  // namespace kovra
