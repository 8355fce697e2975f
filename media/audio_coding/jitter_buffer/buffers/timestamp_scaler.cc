/*
 * Maps RTP timestamps to the internal clock and back by scaling the distance from a pair of
 * reference timestamps. Each scaled ToInternal call moves both references to the packet just
 * converted, and ToExternal works back from that latest pair without changing it. The factor
 * follows the payload type last converted, so the results depend on the order of calls.
 */
#include "media/audio_coding/jitter_buffer/buffers/timestamp_scaler.h"

#include "media/audio_coding/jitter_buffer/decoders/decoder_database.h"
#include "media/base/system/trace/logging.h"

namespace KovraRTC {

void TimestampScaler::ToInternal(Packet* packet) {
  if (packet == nullptr) return;
  packet->header.timestamp = ToInternal(packet->header.timestamp, packet->header.payloadType);
}

void TimestampScaler::ToInternal(PacketList* packet_list) {
  for (Packet* packet : *packet_list) ToInternal(packet);
}

uint32_t TimestampScaler::ToInternal(uint32_t external_timestamp, uint8_t rtp_payload_type) {
  const DecoderDatabase::DecoderInfo* info = decoder_database_.GetDecoderInfo(rtp_payload_type);
  // An unknown payload type passes through and leaves factor and references as they were.
  if (info == nullptr) return external_timestamp;
  switch (static_cast<int>(info->codec_type)) {
    case kDecoderG722:
    case kDecoderG722_2ch:
      numerator_ = 2;
      denominator_ = 1;
      break;
    case 7:  // full-band kind kept in the table though never registered
    case kDecoderCNGswb48kHz:
      numerator_ = 2;
      denominator_ = 3;
      break;
    case kDecoderAVT:
    case kDecoderCNGnb:
    case kDecoderCNGwb:
    case kDecoderCNGswb32kHz:
      // Telephone events and comfort noise keep the surrounding factor.
      break;
    default:
      numerator_ = 1;
      denominator_ = 1;
      break;
  }
  if (numerator_ == 1 && denominator_ == 1) return external_timestamp;
  // The first scaled timestamp maps to itself and anchors both clocks.
  if (!first_packet_received_) {
    external_ref_ = external_timestamp;
    internal_ref_ = external_timestamp;
    first_packet_received_ = true;
  }
  // The signed difference survives a wrap and lets late packets step backwards. At factor 2/1 a
  // step of 160 becomes 320; at 2/3 a step of 960 becomes 640. The product is formed in 64 bits
  // because doubling a large step would overflow 32.
  const int32_t external_diff = static_cast<int32_t>(external_timestamp - external_ref_);
  internal_ref_ += static_cast<uint32_t>(static_cast<int64_t>(numerator_) * external_diff / denominator_);
  external_ref_ = external_timestamp;
  LOG(LS_VERBOSE) << "Converting timestamp: " << external_timestamp << " -> " << internal_ref_;
  return internal_ref_;
}

uint32_t TimestampScaler::ToExternal(uint32_t internal_timestamp) const {
  if (!first_packet_received_ || (numerator_ == 1 && denominator_ == 1))
    return internal_timestamp;
  // The inverse of the step above: at factor 2/1, 320 internal ticks past the reference are 160
  // external ones.
  const int32_t internal_diff = static_cast<int32_t>(internal_timestamp - internal_ref_);
  return external_ref_ + static_cast<uint32_t>(static_cast<int64_t>(denominator_) * internal_diff / numerator_);
}

}  // namespace KovraRTC
