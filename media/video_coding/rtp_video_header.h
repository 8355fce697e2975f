// The per-frame video header that travels from the coding module to the
// packetiser beside each encoded frame. A plain record: the RTP layer fills
// and reads it, nothing here interprets it.
#pragma once

#include <cstdint>

namespace KovraRTC {

enum RtpVideoCodecTypes { kRtpVideoNone = 0, kRtpVideoGeneric = 1, kRtpVideoVp8 = 2, kRtpVideoH264 = 3 };

enum { kNoPictureId = -1, kNoTl0PicIdx = -1, kNoTemporalIdx = -1, kNoKeyIdx = -1 };

struct RTPVideoHeaderVP8 {
  bool nonReference;
  int16_t pictureId;
  int16_t tl0PicIdx;
  int8_t temporalIdx;
  bool layerSync;
  int keyIdx;
  int partitionId;
  bool beginningOfPartition;
  // Coarse picture-size tag carried in the private packet header.
  uint8_t sizeCode;
};

struct RTPVideoHeaderH264 {
  uint8_t nalu_type;
  uint8_t packetization_type;
  uint32_t frame_num;
};

union RTPVideoTypeHeader {
  RTPVideoHeaderVP8 VP8;
  RTPVideoHeaderH264 H264;
};

struct RTPVideoHeader {
  uint16_t width;
  uint16_t height;
  bool isFirstPacket;
  uint8_t simulcastIdx;
  RtpVideoCodecTypes codec;
  RTPVideoTypeHeader codecHeader;
};

}  // namespace KovraRTC
