// H.264 RTP payload format (RFC 6184, non-interleaved): single NAL unit
// packets, STAP-A aggregation and FU-A fragmentation.
#pragma once

#include <queue>
#include <vector>

#include "media/video_transport/rtp_rtcp/format/rtp_format.h"

namespace KovraRTC {

class RtpPacketizerH264 : public RtpPacketizer {
 public:
  RtpPacketizerH264(FrameType frame_type, size_t max_payload_len);
  ~RtpPacketizerH264() override;

  // Plans every packet of the frame; NAL units come from the table (offset
  // and length each, header byte included). A table reaching outside the
  // frame plans nothing.
  void SetPayloadData(const uint8_t* payload_data, size_t payload_size,
                      const RTPFragmentationHeader* fragmentation) override;
  bool NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) override;
  ProtectionType GetProtectionType() override { return kProtectedPacket; }
  StorageType GetStorageType(uint32_t retransmission_settings) override;
  std::string ToString() override { return "RtpPacketizerH264"; }
  int PacketNumToSend() const override { return num_packets_; }

 private:
  struct Packet {
    size_t offset;
    size_t size;
    bool first_fragment;
    bool last_fragment;
    bool aggregated;
    uint8_t header;
  };

  void GeneratePackets();
  void PacketizeFuA(size_t fragment_offset, size_t fragment_length);
  size_t PacketizeStapA(size_t fragment_index, size_t fragment_offset, size_t fragment_length);
  void NextAggregatePacket(uint8_t* buffer, size_t* bytes_to_send);
  void NextFragmentPacket(uint8_t* buffer, size_t* bytes_to_send);

  const uint8_t* payload_data_ = nullptr;
  size_t payload_size_ = 0;
  const size_t max_payload_len_;
  std::vector<size_t> nalu_offset_;
  std::vector<size_t> nalu_length_;
  std::queue<Packet> packets_;
  int num_packets_ = 0;
};

class RtpDepacketizerH264 : public RtpDepacketizer {
 public:
  bool Parse(ParsedPayload* parsed_payload, uint8_t* payload_data, size_t payload_data_length) override;
};

}  // namespace KovraRTC
