#include "media/video_transport/rtp_rtcp/rtp_utility.h"

#include <cctype>

#include "media/base/clock.h"
#include "media/base/trace.h"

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

}  // namespace RtpUtility
}  // namespace KovraRTC
