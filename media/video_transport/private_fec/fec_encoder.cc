/*
 * Turns one encoded frame at a time into equal-sized packets held in a buffer the encoder owns,
 * from which callers copy them out by index. Encode overwrites the previous frame's packets, so
 * they must be fetched before the next call.
 */
#include "media/video_transport/private_fec/fec_encoder.h"

#include <cstring>

#include "media/video_transport/private_fec/reed_solomon.h"

namespace KovraRTC {

FecEncoder::FecEncoder() : FecEncoder(random_32(), random_32()) {}

FecEncoder::FecEncoder(uint32_t ssrc, uint32_t first_sequence)
    : block_(new uint8_t[static_cast<size_t>(kMaxPrivatePackets) * kPrivatePacketBufferSize]()),
      ssrc_(SafeSsrc(ssrc)),
      next_sequence_(first_sequence) {
  Init_RS();
  for (int i = 0; i < kMaxPrivatePackets; ++i)
    packets_[i] = block_.get() + static_cast<size_t>(i) * kPrivatePacketBufferSize;
}

FecEncoder::~FecEncoder() = default;

int FecEncoder::Encode(const uint8_t* frame, uint32_t length, uint32_t timestamp,
                       int* data_packets, uint32_t frame_number, int fec_level) {
  int total = 0, size = 0, k = 0;
  // A length beyond the int range becomes -1, which the packetizer refuses just as it does an
  // empty frame.
  const int len = length > 0x7FFFFFFFu ? -1 : static_cast<int>(length);
  FEC_RTP_encode_a_frame(frame, len, frame_number, kPrivateMaxPacketSize, fec_level, packets_,
                         ssrc_, timestamp, next_sequence_, &total, &size, &k);
  packet_count_ = total;
  packet_size_ = size;
  // Parity packets use up sequence numbers too: starting at 100 with 7 packets, the next frame
  // starts at 107. A refused frame uses none.
  next_sequence_ += static_cast<uint32_t>(total);
  if (data_packets) *data_packets = k;
  return total;
}

int FecEncoder::GetPacket(uint8_t* destination, int index) const {
  if (destination == nullptr || index < 0 || index >= packet_count_) return -1;
  std::memcpy(destination, packets_[index], static_cast<size_t>(packet_size_));
  return packet_size_;
}

}  // namespace KovraRTC
