// Receive side of RED/ULPFEC: splits incoming RED packets into media and
// FEC packets, runs the ULPFEC decoder and hands every media packet,
// received or recovered, to the RTP data sink.
#pragma once

#include <cstdint>

#include "media/video_transport/rtp_rtcp/rtp_header.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"

namespace KovraRTC {

class FecReceiver {
 public:
  static FecReceiver* Create(int32_t id, RtpData* callback);
  virtual ~FecReceiver() {}

  // 0, or -1 for a malformed RED packet (the lists stay as they were).
  virtual int32_t AddReceivedRedPacket(const RTPHeader& rtp_header, const uint8_t* incoming_rtp_packet,
                                       int packet_length, uint8_t ulpfec_payload_type) = 0;
  // Delivers and decodes what was added; -1 when the sink refused a packet.
  virtual int32_t ProcessReceivedFec() = 0;
};

}  // namespace KovraRTC
