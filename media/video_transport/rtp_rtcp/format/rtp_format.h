// Packetizer and depacketizer interfaces of the RTP payload formats that
// are created by codec type (H.264 so far).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"

namespace KovraRTC {

enum ProtectionType { kUnprotectedPacket = 0, kProtectedPacket = 1 };

class RtpPacketizer {
 public:
  // An H.264 packetizer for codec type 3, null for every other type.
  static RtpPacketizer* Create(RtpVideoCodecTypes type, size_t max_payload_len, const RTPVideoTypeHeader* rtp_type_header,
                               FrameType frame_type);
  virtual ~RtpPacketizer() {}

  virtual void SetPayloadData(const uint8_t* payload_data, size_t payload_size,
                              const RTPFragmentationHeader* fragmentation) = 0;
  // False (0 bytes, last set) when nothing is left.
  virtual bool NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) = 0;
  virtual ProtectionType GetProtectionType() = 0;
  virtual StorageType GetStorageType(uint32_t retransmission_settings) = 0;
  virtual std::string ToString() = 0;
  // RTP packets planned for the current frame.
  virtual int PacketNumToSend() const = 0;
};

class RtpDepacketizer {
 public:
  struct ParsedPayload {
    const uint8_t* payload;
    size_t payload_length;
    FrameType frame_type;
    RTPVideoHeader video;
  };

  static RtpDepacketizer* Create(RtpVideoCodecTypes type);
  virtual ~RtpDepacketizer() {}

  // May rewrite bytes of the payload in place (FU-A start fragments).
  virtual bool Parse(ParsedPayload* parsed_payload, uint8_t* payload_data, size_t payload_data_length) = 0;
};

}  // namespace KovraRTC
