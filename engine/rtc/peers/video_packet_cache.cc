/*
 * Keeps sent packets as fixed-size copies in pooled slots, one sub-cache per stream type, and
 * copies them back out when their sequence number is looked up. filterVideoPacket replaces a
 * number already held, or sweeps a full map, before it takes a slot, and uses the packet's own ts
 * as the clock.
 */
#include "engine/rtc/peers/video_packet_cache.h"

#include <cstring>

namespace kovra {
namespace rtc {

bool VideoPacketSubCache::VideoPacket::from(const video_packet_t& packet) {
  const size_t n = packet.payload.size();
  // Checked before anything is written: a payload above 1500 bytes is refused, not cut.
  if (n > kMaxPayload) return false;
  ts = packet.ts;
  seq = static_cast<uint16_t>(packet.seq);
  payloadLength = static_cast<uint16_t>(n);
  frameId = packet.frameId;
  packetKind = packet.packetKind;
  streamType = packet.streamType;
  frameInfo1 = packet.frameInfo1;
  frameInfo2 = packet.frameInfo2;
  codecMode = packet.codecMode;
  videoFlags = packet.videoFlags;
  codecInfo = packet.codecInfo;
  if (n != 0) std::memcpy(payload, packet.payload.data(), n);
  return true;
}

void VideoPacketSubCache::VideoPacket::to(video_packet_t& packet) const {
  packet.seq = seq;
  packet.ts = ts;
  packet.payload.assign(reinterpret_cast<const char*>(payload), payloadLength);
  packet.payloadLength = payloadLength;
  packet.frameId = frameId;
  packet.packetKind = packetKind;
  packet.streamType = streamType;
  packet.frameInfo1 = frameInfo1;
  packet.frameInfo2 = frameInfo2;
  packet.codecMode = codecMode;
  packet.videoFlags = videoFlags;
  packet.codecInfo = codecInfo;
}

// map_ holds pointers to pool_ and recycler_, which are declared before it and so outlive it; its
// destructor releases the remaining slots into pool_.
VideoPacketSubCache::VideoPacketSubCache() : map_(&pool_, &recycler_) {}

VideoPacketSubCache::~VideoPacketSubCache() = default;

void VideoPacketSubCache::filterVideoPacket(const video_packet_t& packet) {
  const uint16_t seq = static_cast<uint16_t>(packet.seq);
  // ">=" so that a sweep finding nothing old enough cannot let the map grow
  // past its limit for good.
  if (!map_.erase(seq) && map_.size() >= kMaxEntries) sweep(packet.ts);
  VideoPacket* slot = pool_.allocate();
  if (slot == nullptr) return;
  if (!slot->from(packet)) {
    pool_.release(slot);
    return;
  }
  map_.insert(seq, slot);
}

bool VideoPacketSubCache::find(uint16_t seq, video_packet_t& packet) const {
  const VideoPacket* slot = map_.find(seq);
  if (slot == nullptr) return false;
  slot->to(packet);
  return true;
}

// With lastSweepTs_ at 10000, a call at 10400 drops only the oldest packet, while one at 11200
// drops those stamped 8200 or earlier.
void VideoPacketSubCache::sweep(uint64_t now) {
  lastSweepTs_ = sweepFullMap(map_, now, lastSweepTs_, kSweepIntervalMs, kMaxAgeMs, kMaxEntries);
}

int VideoPacketCache::onFilterVideoPacket(video_packet_t& packet) {
  if (packet.streamType < 2) subCaches_[packet.streamType].filterVideoPacket(packet);
  return 0;
}

bool VideoPacketCache::find(uint16_t seq, video_packet_t& packet) const {
  if (packet.streamType >= 2) return false;
  return subCaches_[packet.streamType].find(seq, packet);
}

}  // namespace rtc
}  // namespace kovra
