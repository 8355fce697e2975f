// Converts packet timestamps between the RTP clock and the jitter buffer's
// output-sample clock, per decoder kind.
#pragma once

#include <cstdint>

#include "media/audio_coding/jitter_buffer/buffers/packet.h"

namespace KovraRTC {

class DecoderDatabase;

// Stateful: converting a timestamp also moves the references, so a lookup with ToInternal is not
// free of side effects.
class TimestampScaler {
 public:
  explicit TimestampScaler(const DecoderDatabase& decoder_database)
      : first_packet_received_(false),
        numerator_(1),
        denominator_(1),
        external_ref_(0),
        internal_ref_(0),
        decoder_database_(decoder_database) {}
  virtual ~TimestampScaler() {}
  TimestampScaler(const TimestampScaler&) = delete;
  TimestampScaler& operator=(const TimestampScaler&) = delete;

  // Clears only the flag. The factor survives, but ToExternal returns its input unchanged until
  // the next scaled timestamp sets new references.
  virtual void Reset() { first_packet_received_ = false; }
  virtual void ToInternal(Packet* packet);
  virtual void ToInternal(PacketList* packet_list);
  virtual uint32_t ToInternal(uint32_t external_timestamp, uint8_t rtp_payload_type);
  virtual uint32_t ToExternal(uint32_t internal_timestamp) const;

 private:
  bool first_packet_received_;
  // Internal ticks per external tick, as a fraction. Comfort noise and telephone events can reuse
  // the value left by the previous packet.
  int numerator_;
  int denominator_;
  // These two name the same instant on the two clocks and must be updated together.
  uint32_t external_ref_;
  uint32_t internal_ref_;
  // Held by reference, so the database must outlive the scaler.
  const DecoderDatabase& decoder_database_;
};

}  // namespace KovraRTC
