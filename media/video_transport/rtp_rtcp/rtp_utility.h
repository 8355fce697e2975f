// Byte and clock helpers of the RTP stack and the RFC 3550 header parser
// with RFC 5285 one-byte extensions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/video_transport/rtp_rtcp/rtp_header.h"
#include "media/video_transport/rtp_rtcp/rtp_header_extension.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"

namespace KovraRTC {

class Clock;

namespace RtpUtility {

void AssignUWord32ToBuffer(uint8_t* data, uint32_t value);
void AssignUWord24ToBuffer(uint8_t* data, uint32_t value);
void AssignUWord16ToBuffer(uint8_t* data, uint16_t value);
uint32_t BufferToUWord32(const uint8_t* data);
uint32_t BufferToUWord24(const uint8_t* data);
uint16_t BufferToUWord16(const uint8_t* data);

uint32_t pow2(uint8_t exponent);
// First `length` characters equal, ignoring case.
bool StringCompare(const char* a, const char* b, uint32_t length);

// Now in RTP units of the frequency (clock null: the real-time clock).
uint32_t GetCurrentRTP(Clock* clock, uint32_t freq);
uint32_t ConvertNTPTimeToRTP(uint32_t NTPsec, uint32_t NTPfrac, uint32_t freq);
uint32_t ConvertNTPTimeToMS(uint32_t NTPsec, uint32_t NTPfrac);

// Parses over [rtpData, rtpData + rtpDataLength); not thread-safe.
class RTPHeaderParser {
 public:
  RTPHeaderParser(const uint8_t* rtpData, size_t rtpDataLength);

  bool RTCP() const;
  bool ParseRtcp(RTPHeader* header) const;
  bool Parse(RTPHeader& parsedPacket, const RtpHeaderExtensionMap* ptrExtensionMap = nullptr) const;

 private:
  void ParseOneByteExtensionHeader(RTPHeader& parsedPacket, const RtpHeaderExtensionMap* ptrExtensionMap,
                                   const uint8_t* ptrRTPDataExtensionEnd, const uint8_t* ptr) const;
  uint8_t ParsePaddingBytes(const uint8_t* ptrRTPDataExtensionEnd, const uint8_t* ptr) const;

  const uint8_t* const _ptrRTPDataBegin;
  const uint8_t* const _ptrRTPDataEnd;
};

enum FrameTypes { kIFrame = 0, kPFrame = 1 };

struct RTPPayloadVP8 {
  bool nonReferenceFrame;
  bool beginningOfPartition;
  int partitionID;
  bool hasPictureID;
  bool hasTl0PicIdx;
  bool hasTID;
  bool hasKeyIdx;
  int pictureID;
  int tl0PicIdx;
  int tID;
  bool layerSync;
  int keyIdx;
};

union RTPPayloadUnion {
  RTPPayloadVP8 VP8;
};

struct RTPPayload {
  // Stores the type; for VP8 every field "absent" and no picture size.
  void SetType(RtpVideoCodecTypes videoType);

  RtpVideoCodecTypes type;
  FrameTypes frameType;
  RTPPayloadUnion info;
  uint32_t frameWidth;
  uint32_t frameHeight;
  // The payload behind the descriptor.
  const uint8_t* data;
  int32_t dataLength;
};

// Reads the VP8 payload descriptor (RFC 7741) of one received packet.
class RTPPayloadParser {
 public:
  RTPPayloadParser(RtpVideoCodecTypes videoType, const uint8_t* payloadData, uint32_t payloadDataLength,
                   int32_t id = 0);

  // Only VP8 payloads parse; false for a malformed or too short one.
  bool Parse(RTPPayload& parsedPacket) const;

 private:
  bool ParseVP8(RTPPayload& parsedPacket) const;
  int ParseVP8Extension(RTPPayloadVP8* vp8, const uint8_t* dataPtr, int dataLength) const;
  int ParseVP8PictureID(RTPPayloadVP8* vp8, const uint8_t** dataPtr, int* dataLength, int* parsedBytes) const;
  int ParseVP8Tl0PicIdx(RTPPayloadVP8* vp8, const uint8_t** dataPtr, int* dataLength, int* parsedBytes) const;
  int ParseVP8TIDAndKeyIdx(RTPPayloadVP8* vp8, const uint8_t** dataPtr, int* dataLength, int* parsedBytes) const;
  int ParseVP8FrameSize(RTPPayload& parsedPacket, const uint8_t* dataPtr, int dataLength) const;

  int32_t _id;
  const uint8_t* _dataPtr;
  const uint32_t _dataLength;
  const RtpVideoCodecTypes _videoType;
};

}  // namespace RtpUtility
}  // namespace KovraRTC
