// The fields of a received RTP header that the jitter buffer reads.
#pragma once

#include <cstdint>

namespace KovraRTC {

struct RTPHeader {
  bool markerBit = false;
  uint8_t payloadType = 0;
  uint16_t sequenceNumber = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
};

}  // namespace KovraRTC
