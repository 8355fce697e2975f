#include "engine/rtc/peers/audio_packet_cache.h"

#include <cstring>

namespace kovra {
namespace rtc {

bool AudioPacketCache::AudioPacket::from(const audio_packet_t& packet) {
  const size_t n = packet.payload.size();
  if (n > kMaxPayload) return false;
  ts = packet.ts;
  mediaTs = packet.mediaTs;
  seq = static_cast<uint16_t>(packet.seq);
  payloadLength = static_cast<uint16_t>(n);
  voiced = packet.voiced;
  payloadType = packet.payloadType;
  if (n != 0) std::memcpy(payload, packet.payload.data(), n);
  return true;
}

void AudioPacketCache::AudioPacket::to(audio_packet_t& packet) const {
  packet.seq = seq;
  packet.ts = ts;
  packet.mediaTs = mediaTs;
  packet.voiced = voiced;
  packet.payloadType = payloadType;
  packet.payload.assign(reinterpret_cast<const char*>(payload), payloadLength);
  packet.payloadLength = payloadLength;
  packet.engineResult = 0;
}

AudioPacketCache::AudioPacketCache() : map_(&pool_, &recycler_) {}

AudioPacketCache::~AudioPacketCache() = default;

int AudioPacketCache::onFilterAudioPacket(audio_packet_t& packet) {
  if (packet.voiced == 0) return 0;
  const uint16_t seq = static_cast<uint16_t>(packet.seq);
  // Sweeping on ">=" rather than on exactly the limit: a sweep that finds
  // nothing old enough must not let the map grow past it for good.
  if (!map_.erase(seq) && map_.size() >= kMaxEntries) sweep(packet.ts);
  AudioPacket* slot = pool_.allocate();
  if (slot == nullptr) return 0;
  if (!slot->from(packet)) {
    pool_.release(slot);
    return 0;
  }
  map_.insert(seq, slot);
  return 0;
}

bool AudioPacketCache::find(uint16_t seq, audio_packet_t& packet) const {
  const AudioPacket* slot = map_.find(seq);
  if (slot == nullptr) return false;
  slot->to(packet);
  return true;
}

void AudioPacketCache::sweep(uint64_t now) {
  lastSweepTs_ = sweepFullMap(map_, now, lastSweepTs_, kSweepIntervalMs, kMaxAgeMs, kMaxEntries);
}

}  // namespace rtc
}  // namespace kovra
