// Copies of recently sent voiced audio packets, kept to answer retransmission
// requests. Sits in the audio send chain and never stops a packet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/rtc/peers/memory_pool.h"
#include "engine/rtc/packets/packet_filters.h"
#include "engine/rtc/peers/sent_packet_map.h"

namespace kovra {
namespace rtc {

class AudioPacketCache : public AudioPacketFilter {
 public:
  static constexpr size_t kMaxPayload = 1500;
  static constexpr size_t kMaxEntries = 300;
  // Sweeps closer together than this evict one entry only.
  static constexpr uint64_t kSweepIntervalMs = 1000;
  static constexpr uint64_t kMaxAgeMs = 3000;
  static constexpr size_t kBlockSize = 456000;

  struct AudioPacket {
    uint64_t ts;
    uint32_t mediaTs;
    uint16_t seq;
    uint16_t payloadLength;
    uint8_t voiced;
    uint8_t payloadType;
    uint8_t payload[kMaxPayload];

    // False when the payload does not fit.
    bool from(const audio_packet_t& packet);
    void to(audio_packet_t& packet) const;
  };
  static_assert(sizeof(AudioPacket) * kMaxEntries == kBlockSize, "300 slots per block");

  AudioPacketCache();
  ~AudioPacketCache() override;

  // Caches a voiced packet under its 16-bit seq; always 0.
  int onFilterAudioPacket(audio_packet_t& packet) override;
  // Fills seq, ts, mediaTs, voiced, payloadType, payload (and payloadLength)
  // and clears engineResult when seq is cached.
  bool find(uint16_t seq, audio_packet_t& packet) const;

  size_t size() const { return map_.size(); }
  uint64_t lastSweepTs() const { return lastSweepTs_; }

 private:
  using Pool = MemoryPool<AudioPacket, kBlockSize>;

  void sweep(uint64_t now);

  NodeRecycler recycler_;
  Pool pool_;
  SentPacketMap<uint16_t, AudioPacket, Pool> map_;
  uint64_t lastSweepTs_ = 0;
};

}  // namespace rtc
}  // namespace kovra
