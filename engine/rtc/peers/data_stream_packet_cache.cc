#include "engine/rtc/peers/data_stream_packet_cache.h"

#include <cstring>

#include "engine/commons/log.h"

namespace kovra {
namespace rtc {

bool DataStreamPacketCache::DataStreamPacket::from(const data_stream_packet_t& packet) {
  const size_t n = packet.payload.size();
  if (n > kMaxPayload) return false;
  streamId = packet.streamId;
  ts = packet.ts;
  seq = static_cast<uint16_t>(packet.seq);
  payloadLength = static_cast<uint16_t>(n);
  if (n != 0) std::memcpy(payload, packet.payload.data(), n);
  return true;
}

DataStreamPacketCache::DataStreamPacketCache() = default;

DataStreamPacketCache::~DataStreamPacketCache() {
  // Slots go back before the pool's blocks are freed.
  streams_.clear();
}

int DataStreamPacketCache::onFilterDataStreamPacket(data_stream_packet_t& packet) {
  auto it = streams_.find(packet.streamId);
  if (it == streams_.end()) {
    if (streams_.size() >= kMaxStreams) {
      commons::log(commons::LOG_WARN, "[dsc] too many streams cached, message %u of stream %u not cached",
                   packet.seq, static_cast<unsigned>(packet.streamId));
      return 0;
    }
    it = streams_.emplace(packet.streamId, StreamMap(&pool_, &recycler_)).first;
  }
  StreamMap& stream = it->second;
  // ">=" so that a sweep finding nothing old enough cannot let the map grow
  // past its limit for good.
  if (!stream.erase(packet.seq) && stream.size() >= kMaxEntries) sweep(stream, packet.ts);
  DataStreamPacket* slot = pool_.allocate();
  if (slot == nullptr) return 0;
  if (!slot->from(packet)) {
    pool_.release(slot);
    return 0;
  }
  stream.insert(packet.seq, slot);
  return 0;
}

int DataStreamPacketCache::onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t&) {
  return 1;
}

bool DataStreamPacketCache::find(uint16_t streamId, uint32_t seq,
                                 data_stream_packet_t& packet) const {
  auto it = streams_.find(streamId);
  if (it == streams_.end()) return false;
  const DataStreamPacket* slot = it->second.find(seq);
  if (slot == nullptr) return false;
  packet.streamId = slot->streamId;
  packet.ts = slot->ts;
  packet.seq = slot->seq;
  packet.payload.assign(reinterpret_cast<const char*>(slot->payload), slot->payloadLength);
  packet.payloadLength = slot->payloadLength;
  return true;
}

size_t DataStreamPacketCache::size(uint16_t streamId) const {
  auto it = streams_.find(streamId);
  return it == streams_.end() ? 0 : it->second.size();
}

void DataStreamPacketCache::sweep(StreamMap& stream, uint64_t now) {
  if (withinSweepWindow(now, lastSweepTs_, kSweepIntervalMs, false)) {
    stream.removeOldest();
    return;
  }
  // One sweep time serves every stream, so the full sweep ages them all.
  for (auto& entry : streams_) entry.second.removeOlderThan(now, kMaxAgeMs);
  lastSweepTs_ = now;
  if (stream.size() >= kMaxEntries) stream.removeOldest();
}

}  // namespace rtc
}  // namespace kovra
