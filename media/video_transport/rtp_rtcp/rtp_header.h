// The fields of a received RTP header that the receive side reads: the
// jitter buffer, the video receive path and the bandwidth estimators share
// this one record.
#pragma once

#include <cstdint>

namespace KovraRTC {

struct RTPHeaderExtension {
  // The sender stamped the absolute-send-time extension on this packet.
  bool hasAbsoluteSendTime = false;
  // 24-bit fixed point seconds (6.18), valid when hasAbsoluteSendTime.
  uint32_t absoluteSendTime = 0;
};

struct RTPHeader {
  bool markerBit = false;
  uint8_t payloadType = 0;
  uint16_t sequenceNumber = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t numCSRCs = 0;
  RTPHeaderExtension extension;
  // Orientation element: capture rotation in quarter turns (0 to 3).
  uint8_t cvo = 0;
};

}  // namespace KovraRTC
