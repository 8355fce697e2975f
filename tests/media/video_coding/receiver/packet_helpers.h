// Builders of received packets for the receive-side tests.
#pragma once

#include <cstdint>
#include <vector>

#include "media/video_coding/receiver/packet.h"

namespace KovraRTC {
namespace test {

inline KovraRtcVideoRTPHeader MakeHeader(uint16_t seq, uint32_t ts, bool first, bool marker, FrameType type,
                                         RtpVideoCodecTypes codec = kRtpVideoGeneric, uint8_t interop = 10) {
  KovraRtcVideoRTPHeader h;
  h.header.sequenceNumber = seq;
  h.header.timestamp = ts;
  h.header.markerBit = marker;
  h.header.payloadType = 100;
  h.frameType = type;
  h.video.isFirstPacket = first;
  h.video.codec = codec;
  h.interopVersion = interop;
  if (codec == kRtpVideoVp8) {
    h.video.codecHeader.VP8.pictureId = kNoPictureId;
    h.video.codecHeader.VP8.tl0PicIdx = kNoTl0PicIdx;
    h.video.codecHeader.VP8.temporalIdx = kNoTemporalIdx;
    h.video.codecHeader.VP8.keyIdx = kNoKeyIdx;
    h.video.codecHeader.VP8.partitionId = 0;
    h.video.codecHeader.VP8.beginningOfPartition = first;
  }
  return h;
}

// A payload whose bytes tell its packet apart: seq low byte, then a count.
inline std::vector<uint8_t> Payload(uint16_t seq, size_t size) {
  std::vector<uint8_t> p(size);
  for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(seq * 7 + i);
  return p;
}

}  // namespace test
}  // namespace KovraRTC
