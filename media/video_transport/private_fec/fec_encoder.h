// Cuts encoded frames into private packets with parity; one per stream.
// Frames are encoded on one thread at a time (the code's generator table is
// process-wide).
#pragma once

#include <cstdint>
#include <memory>

#include "media/video_transport/private_fec/private_packet.h"

namespace KovraRTC {

class FecEncoder {
 public:
  FecEncoder();
  // Fixed identity, for tests and tools.
  FecEncoder(uint32_t ssrc, uint32_t first_sequence);
  ~FecEncoder();

  FecEncoder(const FecEncoder&) = delete;
  FecEncoder& operator=(const FecEncoder&) = delete;

  // Returns k + m (0 when the frame was refused); k out.
  int Encode(const uint8_t* frame, uint32_t length, uint32_t timestamp, int* data_packets,
             uint32_t frame_number, int fec_level);
  // Copies packet index of the last frame; its length, or -1 for an index
  // outside the last frame.
  int GetPacket(uint8_t* destination, int index) const;

  uint32_t ssrc() const { return ssrc_; }
  uint32_t next_sequence() const { return next_sequence_; }
  int packet_count() const { return packet_count_; }
  int packet_size() const { return packet_size_; }

 private:
  static uint32_t SafeSsrc(uint32_t value) { return value == 0xFFFFFFFFu ? 0xFFFFFFFEu : value; }

  std::unique_ptr<uint8_t[]> block_;
  uint8_t* packets_[kMaxPrivatePackets];
  uint32_t ssrc_;
  uint32_t next_sequence_;
  int packet_count_ = 0;
  int packet_size_ = 0;
};

}  // namespace KovraRTC
