#include "media/video_coding/receiver/packet.h"

namespace KovraRTC {

VCMPacket::VCMPacket() = default;

VCMPacket::VCMPacket(const uint8_t* payload, uint32_t payload_size, const KovraRtcVideoRTPHeader& rtp_header)
    : payloadType(rtp_header.header.payloadType),
      timestamp(rtp_header.header.timestamp),
      seqNum(rtp_header.header.sequenceNumber),
      dataPtr(payload),
      sizeBytes(payload_size),
      markerBit(rtp_header.header.markerBit),
      frameType(rtp_header.frameType),
      codec(kVideoCodecUnknown),
      isFirstPacket(rtp_header.video.isFirstPacket),
      completeNALU(kNaluComplete),
      insertStartCode(false),
      width(rtp_header.video.width),
      height(rtp_header.video.height),
      codecSpecificHeader(rtp_header.video),
      timeValue(rtp_header.timeValue),
      rotationIndex(rtp_header.header.cvo),
      interopVersion(rtp_header.interopVersion) {
  CopyCodecSpecifics(rtp_header.video);
}

void VCMPacket::Reset() { *this = VCMPacket(); }

void VCMPacket::CopyCodecSpecifics(const RTPVideoHeader& video_header) {
  switch (video_header.codec) {
    case kRtpVideoNone:
    case kRtpVideoGeneric:
      codec = kVideoCodecUnknown;
      return;
    case kRtpVideoVp8:
      if (isFirstPacket && markerBit)
        completeNALU = kNaluComplete;
      else if (isFirstPacket)
        completeNALU = kNaluStart;
      else if (markerBit)
        completeNALU = kNaluEnd;
      else
        completeNALU = kNaluIncomplete;
      codec = kVideoCodecVP8;
      return;
    case kRtpVideoH264:
      isFirstPacket = video_header.isFirstPacket;
      if (interopVersion >= 10) {
        if (isFirstPacket) insertStartCode = true;
        if (isFirstPacket)
          completeNALU = markerBit ? kNaluComplete : kNaluStart;
        else
          completeNALU = markerBit ? kNaluEnd : kNaluIncomplete;
      } else {
        // The video header carries no complete-NAL flag for the system's own
        // packetization; such packets are read with the flag clear.
        if (isFirstPacket)
          completeNALU = kNaluStart;
        else if (markerBit)
          completeNALU = kNaluEnd;
        else
          completeNALU = kNaluIncomplete;
      }
      codec = kVideoCodecH264;
      return;
  }
}

}  // namespace KovraRTC
