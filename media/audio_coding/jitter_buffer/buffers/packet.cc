#include "media/audio_coding/jitter_buffer/buffers/packet.h"

namespace KovraRTC {

bool Packet::operator<(const Packet& rhs) const {
  if (header.timestamp != rhs.header.timestamp)
    return static_cast<uint32_t>(rhs.header.timestamp - header.timestamp) < 0x7FFFFFFFu;
  if (header.sequenceNumber != rhs.header.sequenceNumber)
    return static_cast<uint16_t>(rhs.header.sequenceNumber - header.sequenceNumber) < 0x7FFF;
  if (rhs.sync_packet) return true;
  if (sync_packet) return false;
  return primary && !rhs.primary;
}

}  // namespace KovraRTC
