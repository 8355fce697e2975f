// Copies of recently sent stream messages, per stream, kept to answer a
// peer's request for missing messages. Sits in the stream-message send chain
// and never stops a first transmission.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "engine/rtc/peers/memory_pool.h"
#include "engine/rtc/packets/packet_filters.h"
#include "engine/rtc/peers/sent_packet_map.h"

namespace kovra {
namespace rtc {

class DataStreamPacketCache : public DataStreamPacketFilter {
 public:
  static constexpr size_t kMaxPayload = 1500;
  // Entries per stream.
  static constexpr size_t kMaxEntries = 300;
  // Sweeps less than this apart evict one entry only.
  static constexpr uint64_t kSweepIntervalMs = 1000;
  static constexpr uint64_t kMaxAgeMs = 6000;
  static constexpr size_t kBlockSize = 456000;
  // Distinct stream ids cached at once: five stream numbers, each with the
  // four combinations of the reliable and ordered bits.
  static constexpr size_t kMaxStreams = 20;

  struct DataStreamPacket {
    uint16_t streamId;
    uint64_t ts;
    uint16_t seq;  // low 16 bits
    uint16_t payloadLength;
    uint8_t payload[kMaxPayload];

    bool from(const data_stream_packet_t& packet);
  };
  static_assert(sizeof(DataStreamPacket) * kMaxEntries == kBlockSize, "300 slots per block");

  DataStreamPacketCache();
  ~DataStreamPacketCache() override;

  // Caches a copy under (streamId, 32-bit seq); always 0.
  int onFilterDataStreamPacket(data_stream_packet_t& packet) override;
  // A retransmission is never cached: 1.
  int onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t& packet) override;
  // Fills streamId, ts, the low 16 bits of seq and the payload; the caller
  // resends under the sequence number it asked for.
  bool find(uint16_t streamId, uint32_t seq, data_stream_packet_t& packet) const;

  size_t streamCount() const { return streams_.size(); }
  // Entries of one stream (0 when the stream has none).
  size_t size(uint16_t streamId) const;

 private:
  using Pool = MemoryPool<DataStreamPacket, kBlockSize>;
  using StreamMap = SentPacketMap<uint32_t, DataStreamPacket, Pool>;

  void sweep(StreamMap& stream, uint64_t now);

  NodeRecycler recycler_;
  Pool pool_;
  std::map<uint16_t, StreamMap> streams_;
  uint64_t lastSweepTs_ = 0;
};

}  // namespace rtc
}  // namespace kovra
