// Stand-alone, thread-safe RTP header parser with its own extension map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/video_transport/rtp_rtcp/rtp_header.h"

namespace KovraRTC {

class RtpHeaderParser {
 public:
  static RtpHeaderParser* Create();
  virtual ~RtpHeaderParser() {}

  static bool IsRtcp(const uint8_t* packet, size_t length);

  virtual bool Parse(const uint8_t* packet, size_t length, RTPHeader* header) const = 0;
  virtual bool RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) = 0;
  virtual bool DeregisterRtpHeaderExtension(RTPExtensionType type) = 0;
};

}  // namespace KovraRTC
