/*
 * Splits H.264 frames into RTP payloads and describes received payloads. SetPayloadData checks the
 * fragment table and plans the whole frame as a queue of pieces; each NextPacket call then writes
 * one payload from the front of that queue. The pieces are offsets into the caller's frame, not
 * copies, so the frame must stay valid until the last packet is written. Parse works on one
 * payload at a time and keeps nothing between calls.
 */
#include "media/video_transport/rtp_rtcp/format/rtp_format_h264.h"

#include <cstring>

#include "media/video_coding/codecs/h264/parser/parser_264.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"

namespace KovraRTC {
namespace {

enum NaluType : uint8_t { kSlice = 1, kIdr = 5, kSei = 6, kSps = 7, kPps = 8, kStapA = 24, kFuA = 28 };

constexpr size_t kNalHeaderSize = 1;
constexpr size_t kFuAHeaderSize = 2;
constexpr size_t kLengthFieldSize = 2;
// The STAP-A header byte and the length field of the first unit, after which that unit begins.
constexpr size_t kStapAHeaderSize = kNalHeaderSize + kLengthFieldSize;
// Splits a NAL header byte: the top three bits are the F bit and NRI, the low five the type. 0x65
// gives 0x60 and type 5.
constexpr uint8_t kFBitNriMask = 0xE0;
constexpr uint8_t kTypeMask = 0x1F;
constexpr uint8_t kFuSBit = 0x80;
constexpr uint8_t kFuEBit = 0x40;

}  // namespace

// The caller owns the returned object.
RtpPacketizer* RtpPacketizer::Create(RtpVideoCodecTypes type, size_t max_payload_len,
                                     const RTPVideoTypeHeader* rtp_type_header, FrameType frame_type) {
  (void)rtp_type_header;
  if (type == kRtpVideoH264) return new RtpPacketizerH264(frame_type, max_payload_len);
  return nullptr;
}

RtpDepacketizer* RtpDepacketizer::Create(RtpVideoCodecTypes type) {
  if (type == kRtpVideoH264) return new RtpDepacketizerH264();
  return nullptr;
}

RtpPacketizerH264::RtpPacketizerH264(FrameType frame_type, size_t max_payload_len)
    : max_payload_len_(max_payload_len) {
  (void)frame_type;  // every frame is planned alike
}

RtpPacketizerH264::~RtpPacketizerH264() = default;

void RtpPacketizerH264::SetPayloadData(const uint8_t* payload_data, size_t payload_size,
                                       const RTPFragmentationHeader* fragmentation) {
  num_packets_ = 0;
  payload_data_ = payload_data;
  payload_size_ = payload_size;
  nalu_offset_.clear();
  nalu_length_.clear();
  // Swapping with an empty queue drops whatever was left of a frame not fully sent.
  std::queue<Packet>().swap(packets_);
  if (payload_data == nullptr || fragmentation == nullptr) return;
  for (uint16_t i = 0; i < fragmentation->fragmentationVectorSize; ++i) {
    const size_t offset = fragmentation->fragmentationOffset[i];
    const size_t length = fragmentation->fragmentationLength[i];
    // The offset is tested first so that the subtraction cannot wrap, and the two are not added
    // because the sum could overflow. In a frame of 1000 bytes, offset 900 with length 200 fails,
    // as 200 exceeds the 100 left.
    if (offset > payload_size || length > payload_size - offset) {
      // The table does not describe this frame: send nothing of it.
      nalu_offset_.clear();
      nalu_length_.clear();
      return;
    }
    // An empty unit has no header byte, which both packetizing methods read.
    if (length == 0) continue;
    nalu_offset_.push_back(offset);
    nalu_length_.push_back(length);
  }
  // FU-A needs room for its two header bytes and one byte of data.
  if (max_payload_len_ <= kFuAHeaderSize) return;
  GeneratePackets();
}

void RtpPacketizerH264::GeneratePackets() {
  for (size_t i = 0; i < nalu_offset_.size();) {
    // Units too large for one payload are fragmented; the others are grouped where they fit.
    // PacketizeStapA consumes at least the unit it is given, because that one fits without extra
    // headers, so the loop advances.
    if (nalu_length_[i] > max_payload_len_) {
      PacketizeFuA(nalu_offset_[i], nalu_length_[i]);
      ++i;
    } else {
      i = PacketizeStapA(i, nalu_offset_[i], nalu_length_[i]);
    }
  }
}

void RtpPacketizerH264::PacketizeFuA(size_t fragment_offset, size_t fragment_length) {
  // The NAL header travels in the FU indicator and header instead.
  size_t offset = fragment_offset + kNalHeaderSize;
  size_t length = fragment_length - kNalHeaderSize;
  const size_t bytes_available = max_payload_len_ - kFuAHeaderSize;
  // Rounds up to the fewest packets, then spreads the bytes evenly. A unit of 3001 bytes with a
  // limit of 1200 leaves 3000 bytes at up to 1198 each: three packets of 1000, not two full ones
  // and a short one.
  const size_t fragments = (length + bytes_available - 1) / bytes_available;
  if (fragments == 0) return;
  const size_t avg_size = (length + fragments - 1) / fragments;
  const uint8_t header = payload_data_[fragment_offset];
  while (length > 0) {
    const size_t packet_length = length < avg_size ? length : avg_size;
    // A unit sent here exceeds the limit and gives at least two pieces, so no piece is both first
    // and last. NextPacket relies on this, since it takes that combination for a single NAL unit.
    packets_.push(Packet{offset, packet_length, offset - kNalHeaderSize == fragment_offset,
                         length == packet_length, false, header});
    offset += packet_length;
    length -= packet_length;
    ++num_packets_;
  }
}

size_t RtpPacketizerH264::PacketizeStapA(size_t fragment_index, size_t fragment_offset, size_t fragment_length) {
  size_t payload_size_left = max_payload_len_;
  int aggregated_fragments = 0;
  size_t fragment_headers_length = 0;
  // With a limit of 1200 and units of 100, 200 and 2000 bytes, the first leaves 1100 and the
  // second, costing 200 plus 5 header bytes, leaves 895. The third does not fit, and the payload
  // is 305 bytes.
  while (payload_size_left >= fragment_length + fragment_headers_length) {
    const uint8_t header = payload_data_[fragment_offset];
    packets_.push(Packet{fragment_offset, fragment_length, aggregated_fragments == 0, false, true, header});
    payload_size_left -= fragment_length + fragment_headers_length;
    ++fragment_index;
    // An SEI always ends its packet.
    if (fragment_index == nalu_offset_.size() || (header & kTypeMask) == kSei) break;
    fragment_offset = nalu_offset_[fragment_index];
    fragment_length = nalu_length_[fragment_index];
    fragment_headers_length = kLengthFieldSize;
    // A second unit turns the packet into a STAP-A: its header byte and the
    // first unit's length field come in too.
    if (aggregated_fragments == 0) fragment_headers_length += kNalHeaderSize + kLengthFieldSize;
    ++aggregated_fragments;
  }
  // A unit left alone is now both first and last and goes out without a STAP-A header. The counter
  // rises once per RTP packet, not once per queued unit.
  packets_.back().last_fragment = true;
  ++num_packets_;
  return fragment_index;
}

// The buffer must have room for the maximum payload length, since its size is not passed in.
bool RtpPacketizerH264::NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) {
  *bytes_to_send = 0;
  if (packets_.empty()) {
    *last_packet = true;
    return false;
  }
  const Packet packet = packets_.front();
  if (packet.first_fragment && packet.last_fragment) {
    // Single NAL unit packet.
    std::memcpy(buffer, &payload_data_[packet.offset], packet.size);
    *bytes_to_send = packet.size;
    packets_.pop();
  } else if (packet.aggregated) {
    NextAggregatePacket(buffer, bytes_to_send);
  } else {
    NextFragmentPacket(buffer, bytes_to_send);
  }
  *last_packet = packets_.empty();
  return true;
}

void RtpPacketizerH264::NextAggregatePacket(uint8_t* buffer, size_t* bytes_to_send) {
  Packet packet = packets_.front();
  buffer[0] = static_cast<uint8_t>((packet.header & kFBitNriMask) | kStapA);
  size_t index = kNalHeaderSize;
  for (;;) {
    RtpUtility::AssignUWord16ToBuffer(&buffer[index], static_cast<uint16_t>(packet.size));
    index += kLengthFieldSize;
    std::memcpy(&buffer[index], &payload_data_[packet.offset], packet.size);
    index += packet.size;
    packets_.pop();
    // packet is a copy, so its flag can still be read after the pop. The flag ends this payload
    // and leaves the units of the next one queued.
    if (packet.last_fragment || packets_.empty()) break;
    packet = packets_.front();
  }
  *bytes_to_send = index;
}

void RtpPacketizerH264::NextFragmentPacket(uint8_t* buffer, size_t* bytes_to_send) {
  const Packet packet = packets_.front();
  // The original header is divided over two bytes: for 0x65 the indicator is 0x7C, and the FU
  // header is 0x85 on the first fragment, 0x05 on middle ones and 0x45 on the last.
  buffer[0] = static_cast<uint8_t>((packet.header & kFBitNriMask) | kFuA);
  uint8_t fu_header = 0;
  if (packet.first_fragment) fu_header |= kFuSBit;
  if (packet.last_fragment) fu_header |= kFuEBit;
  fu_header |= packet.header & kTypeMask;
  buffer[1] = fu_header;
  std::memcpy(buffer + kFuAHeaderSize, &payload_data_[packet.offset], packet.size);
  *bytes_to_send = packet.size + kFuAHeaderSize;
  packets_.pop();
}

StorageType RtpPacketizerH264::GetStorageType(uint32_t retransmission_settings) {
  (void)retransmission_settings;
  return kAllowRetransmission;
}

bool RtpDepacketizerH264::Parse(ParsedPayload* parsed_payload, uint8_t* payload_data, size_t payload_data_length) {
  if (payload_data == nullptr || payload_data_length == 0) return false;
  RTPVideoHeader& video = parsed_payload->video;
  video.width = 0;
  video.height = 0;
  video.simulcastIdx = 0;
  video.codec = kRtpVideoH264;
  const uint8_t nal_type = payload_data[0] & kTypeMask;
  if (nal_type == kFuA) {
    if (payload_data_length < kFuAHeaderSize) return false;
    // The type and start bit are read now because byte 1 is overwritten below for a start
    // fragment, where 0x7C 0x85 turns byte 1 back into 0x65.
    const uint8_t original_type = payload_data[1] & kTypeMask;
    const bool first_fragment = (payload_data[1] & kFuSBit) != 0;
    if (first_fragment) {
      // Rebuild the NAL header in place so the unit reads on from byte 1.
      payload_data[1] = static_cast<uint8_t>((payload_data[0] & kFBitNriMask) | original_type);
      parsed_payload->payload = payload_data + kNalHeaderSize;
      parsed_payload->payload_length = payload_data_length - kNalHeaderSize;
    } else {
      // Later fragments continue the unit's data, so both header bytes are dropped.
      parsed_payload->payload = payload_data + kFuAHeaderSize;
      parsed_payload->payload_length = payload_data_length - kFuAHeaderSize;
    }
    parsed_payload->frame_type = original_type == kIdr ? kVideoFrameKey : kVideoFrameDelta;
    video.isFirstPacket = first_fragment;
    video.codecHeader.H264.nalu_type = original_type;
    video.codecHeader.H264.packetization_type = kH264FuA;
    return true;
  }

  video.isFirstPacket = true;
  uint8_t unit_type = nal_type;
  const uint8_t* unit = payload_data;
  size_t unit_length = payload_data_length;
  uint8_t packetization = kH264SingleNalu;
  if (nal_type == kStapA) {
    // Requires at least one byte of the first unit, whose type is read below.
    if (payload_data_length < kStapAHeaderSize + 1) return false;
    // Every unit must carry its length and fit inside the packet.
    size_t pos = kNalHeaderSize;
    while (pos < payload_data_length) {
      // Checking what is left before each read keeps both the length field and the unit inside the
      // packet. One bad length rejects the whole packet, including the units before it.
      if (payload_data_length - pos < kLengthFieldSize) return false;
      const size_t length = RtpUtility::BufferToUWord16(payload_data + pos);
      pos += kLengthFieldSize;
      if (length == 0 || length > payload_data_length - pos) return false;
      pos += length;
    }
    // The first unit alone decides the type, frame type and dimensions reported for an aggregate.
    unit = payload_data + kStapAHeaderSize;
    unit_length = RtpUtility::BufferToUWord16(payload_data + kNalHeaderSize);
    unit_type = unit[0] & kTypeMask;
    packetization = kH264StapA;
  }
  if (unit_type == kSps && unit_length > kNalHeaderSize) {
    H264SpsParser sps(unit + kNalHeaderSize, unit_length - kNalHeaderSize);
    // If parsing fails, width and height stay 0 and the packet is still accepted.
    if (sps.Parse()) {
      video.width = sps.width();
      video.height = sps.height();
    }
  }
  // SEI and parameter sets count as key frame data here, unlike in the FU-A branch, where IDR
  // alone does.
  parsed_payload->frame_type =
      (unit_type == kIdr || unit_type == kSei || unit_type == kSps || unit_type == kPps) ? kVideoFrameKey
                                                                                        : kVideoFrameDelta;
  // The whole packet: the receiver splits aggregates itself.
  parsed_payload->payload = payload_data;
  parsed_payload->payload_length = payload_data_length;
  video.codecHeader.H264.nalu_type = unit_type;
  video.codecHeader.H264.packetization_type = packetization;
  return true;
}

}  // namespace KovraRTC
