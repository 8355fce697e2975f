#include "media/video_transport/rtp_rtcp/rtp_utility.h"

#include <cctype>

#include "media/base/system/clock.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {
namespace RtpUtility {

void AssignUWord32ToBuffer(uint8_t* data, uint32_t value) {
  data[0] = static_cast<uint8_t>(value >> 24);
  data[1] = static_cast<uint8_t>(value >> 16);
  data[2] = static_cast<uint8_t>(value >> 8);
  data[3] = static_cast<uint8_t>(value);
}

void AssignUWord24ToBuffer(uint8_t* data, uint32_t value) {
  data[0] = static_cast<uint8_t>(value >> 16);
  data[1] = static_cast<uint8_t>(value >> 8);
  data[2] = static_cast<uint8_t>(value);
}

void AssignUWord16ToBuffer(uint8_t* data, uint16_t value) {
  data[0] = static_cast<uint8_t>(value >> 8);
  data[1] = static_cast<uint8_t>(value);
}

uint32_t BufferToUWord32(const uint8_t* data) {
  return (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
}

uint32_t BufferToUWord24(const uint8_t* data) {
  return (uint32_t{data[0]} << 16) | (uint32_t{data[1]} << 8) | data[2];
}

uint16_t BufferToUWord16(const uint8_t* data) { return static_cast<uint16_t>((data[0] << 8) | data[1]); }

uint32_t pow2(uint8_t exponent) { return 1u << exponent; }

bool StringCompare(const char* a, const char* b, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

uint32_t ConvertNTPTimeToRTP(uint32_t NTPsec, uint32_t NTPfrac, uint32_t freq) {
  float ftemp = static_cast<float>(NTPfrac) / static_cast<float>(kMagicNtpFractionalUnit);
  uint32_t tmp = static_cast<uint32_t>(ftemp * static_cast<float>(freq));
  return NTPsec * freq + tmp;
}

uint32_t GetCurrentRTP(Clock* clock, uint32_t freq) {
  if (clock == nullptr) clock = Clock::GetRealTimeClock();
  uint32_t secs = 0, frac = 0;
  clock->CurrentNtp(secs, frac);
  return ConvertNTPTimeToRTP(secs, frac, freq);
}

uint32_t ConvertNTPTimeToMS(uint32_t NTPsec, uint32_t NTPfrac) {
  float ftemp = static_cast<float>(NTPfrac) / static_cast<float>(kMagicNtpFractionalUnit);
  return NTPsec * 1000 + static_cast<uint32_t>(ftemp * 1000.0f);
}

RTPHeaderParser::RTPHeaderParser(const uint8_t* rtpData, size_t rtpDataLength)
    : _ptrRTPDataBegin(rtpData), _ptrRTPDataEnd(rtpData ? rtpData + rtpDataLength : nullptr) {}

bool RTPHeaderParser::RTCP() const {
  const ptrdiff_t length = _ptrRTPDataEnd - _ptrRTPDataBegin;
  if (length < 4) return false;
  if ((_ptrRTPDataBegin[0] >> 6) != 2) return false;
  const uint8_t payloadType = _ptrRTPDataBegin[1];
  return payloadType == 192 || payloadType == 195 || (payloadType >= 200 && payloadType <= 207);
}

bool RTPHeaderParser::ParseRtcp(RTPHeader* header) const {
  const ptrdiff_t length = _ptrRTPDataEnd - _ptrRTPDataBegin;
  if (length < 8) return false;
  if ((_ptrRTPDataBegin[0] >> 6) != 2) return false;
  header->payloadType = _ptrRTPDataBegin[1];
  header->ssrc = BufferToUWord32(_ptrRTPDataBegin + 4);
  header->headerLength = static_cast<uint16_t>(4 + (BufferToUWord16(_ptrRTPDataBegin + 2) << 2));
  return true;
}

bool RTPHeaderParser::Parse(RTPHeader& parsedPacket, const RtpHeaderExtensionMap* ptrExtensionMap) const {
  const ptrdiff_t length = _ptrRTPDataEnd - _ptrRTPDataBegin;
  if (length < kRtpHeaderSize) return false;
  const uint8_t V = _ptrRTPDataBegin[0] >> 6;
  if (V != 2) return false;
  const bool P = (_ptrRTPDataBegin[0] & 0x20) != 0;
  const bool X = (_ptrRTPDataBegin[0] & 0x10) != 0;
  const uint8_t CC = _ptrRTPDataBegin[0] & 0x0F;
  const ptrdiff_t csrcOctets = CC * 4;
  if (kRtpHeaderSize + csrcOctets > length) return false;

  parsedPacket.markerBit = (_ptrRTPDataBegin[1] & 0x80) != 0;
  parsedPacket.payloadType = _ptrRTPDataBegin[1] & 0x7F;
  parsedPacket.sequenceNumber = BufferToUWord16(_ptrRTPDataBegin + 2);
  parsedPacket.timestamp = BufferToUWord32(_ptrRTPDataBegin + 4);
  parsedPacket.ssrc = BufferToUWord32(_ptrRTPDataBegin + 8);
  parsedPacket.numCSRCs = CC;
  parsedPacket.paddingLength = P ? _ptrRTPDataEnd[-1] : 0;
  const uint8_t* ptr = _ptrRTPDataBegin + kRtpHeaderSize;
  for (unsigned i = 0; i < CC; ++i, ptr += 4) parsedPacket.arrOfCSRCs[i] = BufferToUWord32(ptr);

  parsedPacket.headerLength = static_cast<uint16_t>(kRtpHeaderSize + csrcOctets);
  parsedPacket.transmissionTimeOffset = 0;
  parsedPacket.absoluteSendTime = 0;
  parsedPacket.extension.hasAbsoluteSendTime = false;
  parsedPacket.extension.absoluteSendTime = 0;

  if (X) {
    const ptrdiff_t remain = _ptrRTPDataEnd - ptr;
    if (remain < 4) return false;
    const uint16_t definedByProfile = BufferToUWord16(ptr);
    const ptrdiff_t XLen = 4 * static_cast<ptrdiff_t>(BufferToUWord16(ptr + 2));
    ptr += 4;
    if (remain < 4 + XLen) return false;
    if (definedByProfile == 0xBEDE && ptrExtensionMap != nullptr) {
      ParseOneByteExtensionHeader(parsedPacket, ptrExtensionMap, ptr + XLen, ptr);
    }
    parsedPacket.headerLength = static_cast<uint16_t>(parsedPacket.headerLength + 4 + XLen);
  }
  // The padding count may not reach into the header: such a packet is
  // malformed, and taking it would make the payload length negative.
  if (parsedPacket.paddingLength > length - parsedPacket.headerLength) return false;
  return true;
}

void RTPHeaderParser::ParseOneByteExtensionHeader(RTPHeader& parsedPacket,
                                                  const RtpHeaderExtensionMap* ptrExtensionMap,
                                                  const uint8_t* ptrRTPDataExtensionEnd, const uint8_t* ptr) const {
  while (ptrRTPDataExtensionEnd - ptr > 0) {
    const uint8_t id = (*ptr & 0xF0) >> 4;
    const uint8_t len = (*ptr & 0x0F);
    ptr++;
    if (id == 15) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Ext id: 15 encountered, parsing terminated.");
      return;
    }
    RTPExtensionType type;
    if (ptrExtensionMap->GetType(id, &type) != 0) return;
    // Every element's data must lie inside the block.
    if (ptrRTPDataExtensionEnd - ptr < len + 1) return;
    switch (type) {
      case kRtpExtensionTransmissionTimeOffset: {
        if (len != 2) {
          Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Incorrect transmission time offset len: %d", len);
          return;
        }
        int32_t value = static_cast<int32_t>(BufferToUWord24(ptr));
        if (value & 0x800000) value |= ~0xFFFFFF;
        parsedPacket.transmissionTimeOffset = value;
        break;
      }
      case kRtpExtensionAbsoluteSendTime: {
        if (len != 2) {
          Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Incorrect absolute send time len: %d", len);
          return;
        }
        parsedPacket.absoluteSendTime = BufferToUWord24(ptr);
        parsedPacket.extension.hasAbsoluteSendTime = true;
        parsedPacket.extension.absoluteSendTime = parsedPacket.absoluteSendTime;
        break;
      }
      case kRtpExtensionVideoRotation: {
        if (len != 0) {
          Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Incorrect cvo len: %d", len);
          return;
        }
        parsedPacket.cvo = ptr[0];
        break;
      }
      case kRtpExtensionAudioLevel:
        break;
      default:
        return;
    }
    ptr += len + 1;
    ptr += ParsePaddingBytes(ptrRTPDataExtensionEnd, ptr);
  }
}

uint8_t RTPHeaderParser::ParsePaddingBytes(const uint8_t* ptrRTPDataExtensionEnd, const uint8_t* ptr) const {
  uint8_t num_zero_bytes = 0;
  while (ptrRTPDataExtensionEnd - ptr > 0) {
    if (*ptr != 0) return num_zero_bytes;
    ptr++;
    num_zero_bytes++;
  }
  return num_zero_bytes;
}

void RTPPayload::SetType(RtpVideoCodecTypes videoType) {
  type = videoType;
  frameWidth = 0;
  frameHeight = 0;
  if (videoType == kRtpVideoVp8) {
    info.VP8.nonReferenceFrame = false;
    info.VP8.beginningOfPartition = false;
    info.VP8.partitionID = 0;
    info.VP8.hasPictureID = false;
    info.VP8.hasTl0PicIdx = false;
    info.VP8.hasTID = false;
    info.VP8.hasKeyIdx = false;
    info.VP8.pictureID = -1;
    info.VP8.tl0PicIdx = -1;
    info.VP8.tID = -1;
    info.VP8.layerSync = false;
    info.VP8.keyIdx = -1;
  }
}

RTPPayloadParser::RTPPayloadParser(RtpVideoCodecTypes videoType, const uint8_t* payloadData,
                                   uint32_t payloadDataLength, int32_t id)
    : _id(id), _dataPtr(payloadData), _dataLength(payloadData ? payloadDataLength : 0), _videoType(videoType) {}

bool RTPPayloadParser::Parse(RTPPayload& parsedPacket) const {
  parsedPacket.SetType(_videoType);
  parsedPacket.frameType = kPFrame;
  parsedPacket.data = nullptr;
  parsedPacket.dataLength = 0;
  if (_videoType != kRtpVideoVp8) return false;
  return ParseVP8(parsedPacket);
}

bool RTPPayloadParser::ParseVP8(RTPPayload& parsedPacket) const {
  RTPPayloadVP8* vp8 = &parsedPacket.info.VP8;
  const uint8_t* dataPtr = _dataPtr;
  int dataLength = static_cast<int>(_dataLength);
  if (dataLength <= 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, _id, "Error parsing VP8 payload descriptor; payload too short");
    return false;
  }
  const bool extension = (*dataPtr & 0x80) != 0;  // X
  vp8->nonReferenceFrame = (*dataPtr & 0x20) != 0;  // N
  vp8->beginningOfPartition = (*dataPtr & 0x10) != 0;  // S
  vp8->partitionID = (*dataPtr & 0x0F);  // PID
  if (vp8->partitionID > 8) return false;  // at most 8 token partitions
  dataPtr++;
  dataLength--;
  if (extension) {
    const int parsedBytes = ParseVP8Extension(vp8, dataPtr, dataLength);
    if (parsedBytes < 0) return false;
    dataPtr += parsedBytes;
    dataLength -= parsedBytes;
  }
  if (dataLength <= 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, _id, "Error parsing VP8 payload descriptor; payload too short");
    return false;
  }
  // The P bit of the frame header: only at the start of partition 0.
  if (vp8->beginningOfPartition && vp8->partitionID == 0) {
    parsedPacket.frameType = (*dataPtr & 0x01) ? kPFrame : kIFrame;
  } else {
    parsedPacket.frameType = kPFrame;
  }
  if (ParseVP8FrameSize(parsedPacket, dataPtr, dataLength) != 0) return false;
  parsedPacket.data = dataPtr;
  parsedPacket.dataLength = dataLength;
  return true;
}

int RTPPayloadParser::ParseVP8FrameSize(RTPPayload& parsedPacket, const uint8_t* dataPtr, int dataLength) const {
  if (parsedPacket.frameType != kIFrame) return 0;
  // Key frame header: 3-byte frame tag, start code, 14-bit width and height.
  if (dataLength < 10) return -1;
  parsedPacket.frameWidth = ((dataPtr[7] << 8) + dataPtr[6]) & 0x3FFF;
  parsedPacket.frameHeight = ((dataPtr[9] << 8) + dataPtr[8]) & 0x3FFF;
  return 0;
}

int RTPPayloadParser::ParseVP8Extension(RTPPayloadVP8* vp8, const uint8_t* dataPtr, int dataLength) const {
  int parsedBytes = 0;
  if (dataLength <= 0) return -1;
  vp8->hasPictureID = (*dataPtr & 0x80) != 0;  // I
  vp8->hasTl0PicIdx = (*dataPtr & 0x40) != 0;  // L
  vp8->hasTID = (*dataPtr & 0x20) != 0;  // T
  vp8->hasKeyIdx = (*dataPtr & 0x10) != 0;  // K
  dataPtr++;
  parsedBytes++;
  dataLength--;
  if (vp8->hasPictureID && ParseVP8PictureID(vp8, &dataPtr, &dataLength, &parsedBytes) != 0) return -1;
  if (vp8->hasTl0PicIdx && ParseVP8Tl0PicIdx(vp8, &dataPtr, &dataLength, &parsedBytes) != 0) return -1;
  if ((vp8->hasTID || vp8->hasKeyIdx) && ParseVP8TIDAndKeyIdx(vp8, &dataPtr, &dataLength, &parsedBytes) != 0)
    return -1;
  return parsedBytes;
}

int RTPPayloadParser::ParseVP8PictureID(RTPPayloadVP8* vp8, const uint8_t** dataPtr, int* dataLength,
                                        int* parsedBytes) const {
  if (*dataLength <= 0) return -1;
  vp8->pictureID = (**dataPtr & 0x7F);
  if (**dataPtr & 0x80) {
    (*dataPtr)++;
    (*parsedBytes)++;
    if (--(*dataLength) <= 0) return -1;
    // 15-bit picture id.
    vp8->pictureID = (vp8->pictureID << 8) + **dataPtr;
  }
  (*dataPtr)++;
  (*parsedBytes)++;
  (*dataLength)--;
  return 0;
}

int RTPPayloadParser::ParseVP8Tl0PicIdx(RTPPayloadVP8* vp8, const uint8_t** dataPtr, int* dataLength,
                                        int* parsedBytes) const {
  if (*dataLength <= 0) return -1;
  vp8->tl0PicIdx = **dataPtr;
  (*dataPtr)++;
  (*parsedBytes)++;
  (*dataLength)--;
  return 0;
}

int RTPPayloadParser::ParseVP8TIDAndKeyIdx(RTPPayloadVP8* vp8, const uint8_t** dataPtr, int* dataLength,
                                           int* parsedBytes) const {
  if (*dataLength <= 0) return -1;
  if (vp8->hasTID) {
    vp8->tID = ((**dataPtr >> 6) & 0x03);
    vp8->layerSync = (**dataPtr & 0x20) != 0;  // Y
  }
  if (vp8->hasKeyIdx) vp8->keyIdx = (**dataPtr & 0x1F);
  (*dataPtr)++;
  (*parsedBytes)++;
  (*dataLength)--;
  return 0;
}

}  // namespace RtpUtility
}  // namespace KovraRTC
