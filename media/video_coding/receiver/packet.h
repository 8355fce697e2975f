// One received video packet as the frame buffer files it.
#pragma once

#include <cstdint>

#include "media/video_coding/receiver/jitter_buffer_common.h"
#include "media/video_coding/receiver/video_rtp_header.h"

namespace KovraRTC {

class VCMPacket {
 public:
  VCMPacket();
  VCMPacket(const uint8_t* payload, uint32_t payload_size, const KovraRtcVideoRTPHeader& rtp_header);

  void Reset();

  uint8_t payloadType = 0;
  uint32_t timestamp = 0;
  uint16_t seqNum = 0;
  // Not owned; after insertion it points into the frame's own buffer.
  const uint8_t* dataPtr = nullptr;
  // Payload bytes; after insertion the bytes the packet occupies in the
  // frame buffer, start codes included.
  uint32_t sizeBytes = 0;
  bool markerBit = false;
  FrameType frameType = kFrameEmpty;
  VideoCodecType codec = kVideoCodecUnknown;
  bool isFirstPacket = false;
  VCMNaluCompleteness completeNALU = kNaluUnset;
  bool insertStartCode = false;
  int width = 0;
  int height = 0;
  RTPVideoHeader codecSpecificHeader{};
  int64_t timeValue = 0;
  uint8_t rotationIndex = 0;
  uint8_t interopVersion = 0;

 private:
  void CopyCodecSpecifics(const RTPVideoHeader& video_header);
};

}  // namespace KovraRTC
