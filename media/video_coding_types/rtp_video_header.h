// The per-frame video header that travels from the coding module to the
// packetiser beside each encoded frame. A plain record: the RTP layer fills
// and reads it, nothing here interprets it.
#pragma once

#include <cstdint>

namespace KovraRTC {

enum RtpVideoCodecTypes { kRtpVideoNone = 0, kRtpVideoGeneric = 1, kRtpVideoVp8 = 2, kRtpVideoH264 = 3 };

enum { kNoPictureId = -1, kNoTl0PicIdx = -1, kNoTemporalIdx = 0xFF, kNoKeyIdx = -1 };

struct RTPVideoHeaderVP8 {
  bool nonReference;
  int16_t pictureId;
  int16_t tl0PicIdx;
  uint8_t temporalIdx;  // kNoTemporalIdx when absent
  bool layerSync;
  int keyIdx;
  int partitionId;
  bool beginningOfPartition;
  // Coarse picture-size tag carried in the private packet header.
  uint8_t sizeCode;

  // Every field "absent" (ids -1, temporal index 255), flags clear.
  void InitRTPVideoHeaderVP8() {
    nonReference = false;
    pictureId = kNoPictureId;
    tl0PicIdx = kNoTl0PicIdx;
    temporalIdx = kNoTemporalIdx;
    layerSync = false;
    keyIdx = kNoKeyIdx;
    partitionId = 0;
    beginningOfPartition = false;
    sizeCode = 0;
  }
};

enum H264PacketizationTypes { kH264SingleNalu = 0, kH264StapA = 1, kH264FuA = 2 };

struct RTPVideoHeaderH264 {
  uint8_t nalu_type;
  // H264PacketizationTypes.
  uint8_t packetization_type;
  // Frame number of the private packet mode.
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
