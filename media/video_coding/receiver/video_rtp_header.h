// The record the RTP receive path hands to the video coding module with each
// packet: the parsed RTP header, the frame type and the video header, the
// sender's H.264 interop version and a time value.
//
// Named apart from the audio coding module's receive-header record, which is
// a different record in the same namespace.
#pragma once

#include <cstdint>

#include "media/video_coding_types/rtp_video_header.h"
#include "media/video_coding_types/video_codec_interface.h"
#include "media/video_transport/rtp_rtcp/rtp_header.h"

namespace KovraRTC {

struct KovraRtcVideoRTPHeader {
  RTPHeader header;
  FrameType frameType = kVideoFrameDelta;
  RTPVideoHeader video{};
  // 1: the system's own H.264 packetization; 10 and above: RFC 6184.
  uint8_t interopVersion = 10;
  int64_t timeValue = 0;
  // The frame number of a rebuilt private-mode frame; -1 elsewhere.
  int64_t privateFrameNumber = -1;
};

}  // namespace KovraRTC
