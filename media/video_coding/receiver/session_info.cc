/*
 * Keeps one frame's packets in wrap-aware sequence order and lays their payloads back to back in a
 * buffer the caller passes in. InsertPacket checks a packet, finds its place in the list, opens a
 * gap in the buffer and copies the bytes, then works out whether the frame is complete or
 * decodable. No offsets are stored: a packet's position is the sum of the sizes before it, so list
 * order, sizes and buffer contents have to change together. MakeDecodable and
 * BuildVP8FragmentationHeader rely on this layout, and UpdateDataPointers has to follow a move of
 * the buffer.
 */
#include "media/video_coding/receiver/session_info.h"

#include <cstring>
#include <iterator>

namespace KovraRTC {

namespace {

const uint8_t kStartCode[kH264StartCodeLengthBytes] = {0, 0, 0, 1};
const size_t kStapAHeaderSize = 1;
const size_t kLengthFieldSize = 2;

uint16_t ReadBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

VCMSessionInfo::VCMSessionInfo() = default;

void VCMSessionInfo::Reset() {
  complete_ = false;
  decodable_ = false;
  frame_type_ = kVideoFrameDelta;
  packets_.clear();
  empty_seq_num_low_ = -1;
  empty_seq_num_high_ = -1;
  first_packet_seq_num_ = -1;
  last_packet_seq_num_ = -1;
  base_ = nullptr;
}

size_t VCMSessionInfo::SessionLength() const {
  size_t length = 0;
  for (const VCMPacket& p : packets_) length += p.sizeBytes;
  return length;
}

size_t VCMSessionInfo::OffsetOf(PacketIteratorConst it) const {
  size_t offset = 0;
  for (PacketIteratorConst i = packets_.begin(); i != it; ++i) offset += i->sizeBytes;
  return offset;
}

int VCMSessionInfo::LowSequenceNumber() const {
  if (packets_.empty()) return empty_seq_num_low_;
  return packets_.front().seqNum;
}

// Unlike the low end, this also takes in empty packets when others are stored: packets up to 20
// and an empty 22 give 22.
int VCMSessionInfo::HighSequenceNumber() const {
  if (packets_.empty()) return empty_seq_num_high_;
  if (empty_seq_num_high_ == -1) return packets_.back().seqNum;
  return LatestSequenceNumber(packets_.back().seqNum, static_cast<uint16_t>(empty_seq_num_high_));
}

int VCMSessionInfo::PictureId() const {
  if (packets_.empty() || packets_.front().codecSpecificHeader.codec != kRtpVideoVp8) return kNoPictureId;
  return packets_.front().codecSpecificHeader.codecHeader.VP8.pictureId;
}

int VCMSessionInfo::TemporalId() const {
  if (packets_.empty() || packets_.front().codecSpecificHeader.codec != kRtpVideoVp8) return kNoTemporalIdx;
  return packets_.front().codecSpecificHeader.codecHeader.VP8.temporalIdx;
}

bool VCMSessionInfo::LayerSync() const {
  if (packets_.empty() || packets_.front().codecSpecificHeader.codec != kRtpVideoVp8) return false;
  return packets_.front().codecSpecificHeader.codecHeader.VP8.layerSync;
}

int VCMSessionInfo::Tl0PicId() const {
  if (packets_.empty() || packets_.front().codecSpecificHeader.codec != kRtpVideoVp8) return kNoTl0PicIdx;
  return packets_.front().codecSpecificHeader.codecHeader.VP8.tl0PicIdx;
}

bool VCMSessionInfo::NonReference() const {
  if (packets_.empty() || packets_.front().codecSpecificHeader.codec != kRtpVideoVp8) return false;
  return packets_.front().codecSpecificHeader.codecHeader.VP8.nonReference;
}

bool VCMSessionInfo::HaveFirstPacket() const { return !packets_.empty() && first_packet_seq_num_ != -1; }

bool VCMSessionInfo::HaveLastPacket() const { return !packets_.empty() && last_packet_seq_num_ != -1; }

bool VCMSessionInfo::IsStapA(const VCMPacket& packet) {
  return packet.codec == kVideoCodecH264 && packet.interopVersion >= 10 &&
         packet.codecSpecificHeader.codec == kRtpVideoH264 &&
         packet.codecSpecificHeader.codecHeader.H264.packetization_type == 1;
}

// The walk has to stay in step with the one in InsertBuffer, which copies without checking the
// lengths again. Two units of 5 and 3 bytes make a 13-byte payload (1 + 2 + 5 + 2 + 3) and need 16
// bytes with four-byte start codes.
int64_t VCMSessionInfo::BytesNeeded(const VCMPacket& packet) {
  if (packet.codecSpecificHeader.codec == kRtpVideoVp8) {
    int pid = packet.codecSpecificHeader.codecHeader.VP8.partitionId;
    if (pid < 0 || pid >= kMaxVP8Partitions) return -1;
  }
  const int64_t start_code = packet.insertStartCode ? kH264StartCodeLengthBytes : 0;
  if (!IsStapA(packet) || packet.dataPtr == nullptr) return packet.sizeBytes + (packet.sizeBytes > 0 ? start_code : 0);
  // What splitting writes: each unit with its start code, without its length.
  int64_t needed = 0;
  size_t pos = kStapAHeaderSize;
  int units = 0;
  while (pos < packet.sizeBytes) {
    if (pos + kLengthFieldSize > packet.sizeBytes) return -1;
    size_t unit = ReadBE16(packet.dataPtr + pos);
    pos += kLengthFieldSize;
    // A zero-length unit, or one reaching past the payload, rejects the whole packet and not only
    // that unit.
    if (unit == 0 || pos + unit > packet.sizeBytes) return -1;
    needed += static_cast<int64_t>(unit) + start_code;
    pos += unit;
    ++units;
  }
  return units > 0 ? needed : -1;
}

// With 100 bytes each in packets 10, 11 and 13, a 50-byte packet 12 moves the bytes of 13 from
// offset 200 to 250. The size of `it` is not read, so it may still be the old one or already zero.
void VCMSessionInfo::ShiftSubsequentPackets(PacketIterator it, size_t old_offset, int64_t delta) {
  PacketIterator first_later = std::next(it);
  if (first_later == packets_.end() || delta == 0) return;
  size_t later_bytes = 0;
  for (PacketIterator i = first_later; i != packets_.end(); ++i) later_bytes += i->sizeBytes;
  // Source and target overlap when the shift is smaller than the block, hence memmove.
  if (later_bytes > 0) memmove(base_ + old_offset + delta, base_ + old_offset, later_bytes);
  for (PacketIterator i = first_later; i != packets_.end(); ++i) {
    if (i->dataPtr != nullptr) i->dataPtr += delta;
  }
}

// The frame buffer must have room for BytesNeeded more bytes behind those already stored. On
// return the packet's pointer and size describe the copy in the frame buffer, no longer the
// incoming payload.
size_t VCMSessionInfo::InsertBuffer(uint8_t* frame_buffer, PacketIterator packet_it) {
  VCMPacket& packet = *packet_it;
  base_ = frame_buffer;
  const size_t offset = OffsetOf(packet_it);
  const uint8_t* source = packet.dataPtr;
  const size_t start_code = packet.insertStartCode ? kH264StartCodeLengthBytes : 0;
  // A packet without payload stays in the list, since its sequence number still closes a gap.
  if (source == nullptr || packet.sizeBytes == 0) {
    packet.sizeBytes = 0;
    packet.dataPtr = nullptr;
    return 0;
  }
  if (IsStapA(packet)) {
    // Validated by BytesNeeded before the frame buffer grew.
    const size_t needed = static_cast<size_t>(BytesNeeded(packet));
    // Has to run before the copy, which would otherwise overwrite the bytes of later packets.
    ShiftSubsequentPackets(packet_it, offset, static_cast<int64_t>(needed));
    uint8_t* out = frame_buffer + offset;
    size_t pos = kStapAHeaderSize;
    while (pos < packet.sizeBytes) {
      size_t unit = ReadBE16(source + pos);
      pos += kLengthFieldSize;
      if (start_code) {
        memcpy(out, kStartCode, start_code);
        out += start_code;
      }
      memcpy(out, source + pos, unit);
      out += unit;
      pos += unit;
    }
    // Set only now, because the loop above is bounded by the aggregated size.
    packet.sizeBytes = static_cast<uint32_t>(needed);
    packet.dataPtr = frame_buffer + offset;
    return needed;
  }
  const size_t written = packet.sizeBytes + start_code;
  ShiftSubsequentPackets(packet_it, offset, static_cast<int64_t>(written));
  if (start_code) memcpy(frame_buffer + offset, kStartCode, start_code);
  memcpy(frame_buffer + offset + start_code, source, packet.sizeBytes);
  packet.sizeBytes = static_cast<uint32_t>(written);
  packet.dataPtr = frame_buffer + offset;
  return written;
}

// The cast makes 0 follow 65535. Equal iterators count as in sequence, so a walk can start by
// comparing a packet with itself.
bool VCMSessionInfo::InSequence(const PacketIterator& it, const PacketIterator& prev_it) {
  return it == prev_it || static_cast<uint16_t>(prev_it->seqNum + 1) == it->seqNum;
}

// Both boundaries have to be known first. Empty packets are not in the list, so one lying between
// two stored packets still counts as a gap.
void VCMSessionInfo::UpdateCompleteSession() {
  if (first_packet_seq_num_ == -1 || last_packet_seq_num_ == -1 || packets_.empty()) return;
  bool complete = true;
  PacketIterator prev = packets_.begin();
  for (PacketIterator it = std::next(prev); it != packets_.end(); ++it) {
    if (!InSequence(it, prev)) {
      complete = false;
      break;
    }
    prev = it;
  }
  complete_ = complete;
}

void VCMSessionInfo::UpdateDecodableSession(const FrameData& frame_data) {
  // Decoding an incomplete frame pays off only when waiting for a
  // retransmission would cost more than the artefacts.
  const float kLowPacketPercentageThreshold = 0.2f;
  const float kHighPacketPercentageThreshold = 0.8f;
  if (complete_ || decodable_) return;
  if (frame_data.rtt_ms < 100 || frame_type_ == kVideoFrameKey || !HaveFirstPacket()) return;
  const float packets = static_cast<float>(NumPackets());
  // With an average of 10, a frame holding 3 to 8 packets keeps waiting, while 1, 2 or more than 8
  // make it decodable.
  const float average = frame_data.rolling_average_packets_per_frame;
  if (packets > kLowPacketPercentageThreshold * average && packets <= kHighPacketPercentageThreshold * average)
    return;
  decodable_ = true;
}

// Each refusal returns before the list and the buffer are touched. A result of 0 is no failure: it
// means an empty packet or one without payload.
int VCMSessionInfo::InsertPacket(const VCMPacket& packet, uint8_t* frame_buffer,
                                 VCMDecodeErrorMode decode_error_mode, const FrameData& frame_data) {
  if (packet.frameType == kFrameEmpty) {
    InformOfEmptyPacket(packet.seqNum);
    return 0;
  }
  if (packets_.size() >= static_cast<size_t>(kMaxPacketsInSession)) return -1;
  if (BytesNeeded(packet) < 0) return -3;

  // Find the position from the newest end: after the first stored packet
  // that the new one is newer than (or equal to).
  PacketList::reverse_iterator rit = packets_.rbegin();
  // In-order arrival stops at the first comparison. With 65534, 65535 and 1 stored, packet 0
  // passes 1 and stops at 65535.
  for (; rit != packets_.rend(); ++rit) {
    if (rit->seqNum == packet.seqNum || IsNewerSequenceNumber(packet.seqNum, rit->seqNum)) break;
  }
  // A stored entry without data, such as one emptied by DeletePacketData, does not block a packet
  // with the same number.
  if (rit != packets_.rend() && rit->seqNum == packet.seqNum && rit->dataPtr != nullptr) return -2;

  // This branch accepts several packets flagged as first or last and widens the boundaries to the
  // oldest and the latest, whatever order they arrive in.
  if (packet.codec == kVideoCodecH264 && packet.interopVersion >= 10) {
    frame_type_ = packet.frameType;
    if (packet.isFirstPacket) {
      first_packet_seq_num_ =
          first_packet_seq_num_ == -1
              ? packet.seqNum
              : OldestSequenceNumber(static_cast<uint16_t>(first_packet_seq_num_), packet.seqNum);
    }
    if (packet.markerBit) {
      last_packet_seq_num_ =
          last_packet_seq_num_ == -1
              ? packet.seqNum
              : LatestSequenceNumber(static_cast<uint16_t>(last_packet_seq_num_), packet.seqNum);
    }
  } else {
    // Here the first flagged packet to arrive fixes each boundary, and packets beyond a known
    // boundary are refused.
    if (packet.isFirstPacket && first_packet_seq_num_ == -1) {
      frame_type_ = packet.frameType;
      first_packet_seq_num_ = packet.seqNum;
    } else if (first_packet_seq_num_ != -1 &&
               IsNewerSequenceNumber(static_cast<uint16_t>(first_packet_seq_num_), packet.seqNum)) {
      return -3;
    } else if (frame_type_ == kFrameEmpty) {
      frame_type_ = packet.frameType;
    }
    if (packet.markerBit && last_packet_seq_num_ == -1) {
      last_packet_seq_num_ = packet.seqNum;
    } else if (last_packet_seq_num_ != -1 &&
               IsNewerSequenceNumber(packet.seqNum, static_cast<uint16_t>(last_packet_seq_num_))) {
      return -3;
    }
  }

  // The base of a reverse iterator is the element after it, so this inserts right behind the
  // packet found, or at the front when there was none.
  PacketIterator packet_list_it = packets_.insert(rit.base(), packet);
  size_t returned_length = InsertBuffer(frame_buffer, packet_list_it);
  UpdateCompleteSession();
  if (decode_error_mode == kWithErrors)
    decodable_ = true;
  else if (decode_error_mode == kSelectiveErrors)
    UpdateDecodableSession(frame_data);
  return static_cast<int>(returned_length);
}

void VCMSessionInfo::InformOfEmptyPacket(uint16_t seq_num) {
  empty_seq_num_high_ = empty_seq_num_high_ == -1
                            ? seq_num
                            : LatestSequenceNumber(seq_num, static_cast<uint16_t>(empty_seq_num_high_));
  empty_seq_num_low_ = empty_seq_num_low_ == -1
                           ? seq_num
                           : OldestSequenceNumber(seq_num, static_cast<uint16_t>(empty_seq_num_low_));
}

// Returns the last packet of the unit, inclusive. Without an end marker the unit stops before the
// next start, or at the end of the list. Complete packets that hold no bytes are passed over.
VCMSessionInfo::PacketIterator VCMSessionInfo::FindNaluEnd(PacketIterator packet_it) {
  if (packet_it->completeNALU == kNaluComplete || packet_it->completeNALU == kNaluEnd) return packet_it;
  PacketIterator prev = packet_it;
  for (PacketIterator it = std::next(packet_it); it != packets_.end(); ++it) {
    if ((it->completeNALU == kNaluComplete && it->sizeBytes > 0) || it->completeNALU == kNaluStart) return prev;
    if (it->completeNALU == kNaluEnd) return it;
    prev = it;
  }
  return prev;
}

// `end` is included. The packets stay in the list with no bytes, so their sequence numbers still
// join their neighbours and iterators stay valid.
size_t VCMSessionInfo::DeletePacketData(PacketIterator start, PacketIterator end) {
  const size_t offset = OffsetOf(start);
  size_t bytes_to_delete = 0;
  PacketIterator past_end = std::next(end);
  for (PacketIterator it = start; it != past_end; ++it) {
    bytes_to_delete += it->sizeBytes;
    it->sizeBytes = 0;
    it->dataPtr = nullptr;
  }
  // The sizes are already zero here, so the old start of the later bytes has to come from the
  // offset and the sum taken before.
  if (bytes_to_delete > 0) ShiftSubsequentPackets(end, offset + bytes_to_delete, -static_cast<int64_t>(bytes_to_delete));
  return bytes_to_delete;
}

// Pieces after a gap go until their unit ends, pieces before it stay: with 5 (start), 6, 8 and 9
// (end), the bytes of 8 and 9 are removed.
int VCMSessionInfo::MakeDecodable() {
  if (packets_.empty()) return 0;
  size_t return_length = 0;
  PacketIterator it = packets_.begin();
  // The front packet continues a unit whose start is not in the list, so the rest of that unit
  // goes.
  if (it->completeNALU == kNaluIncomplete || it->completeNALU == kNaluEnd) {
    PacketIterator nalu_end = FindNaluEnd(it);
    return_length += DeletePacketData(it, nalu_end);
    it = nalu_end;
  }
  PacketIterator prev_it = it;
  for (; it != packets_.end(); ++it) {
    bool start_of_nalu = it->completeNALU == kNaluStart || it->completeNALU == kNaluComplete;
    if (!start_of_nalu && !InSequence(it, prev_it)) {
      PacketIterator nalu_end = FindNaluEnd(it);
      return_length += DeletePacketData(it, nalu_end);
      it = nalu_end;
    }
    prev_it = it;
  }
  return static_cast<int>(return_length);
}

// Each pointer keeps its offset, so old_base_ptr must be the buffer the pointers lie in now.
void VCMSessionInfo::UpdateDataPointers(const uint8_t* old_base_ptr, const uint8_t* new_base_ptr) {
  for (VCMPacket& p : packets_) {
    if (p.dataPtr != nullptr) p.dataPtr = new_base_ptr + (p.dataPtr - old_base_ptr);
  }
  if (base_ != nullptr || !packets_.empty()) base_ = const_cast<uint8_t*>(new_base_ptr);
}

VCMSessionInfo::PacketIterator VCMSessionInfo::FindNextPartitionBeginning(PacketIterator it) {
  while (it != packets_.end()) {
    if (it->codecSpecificHeader.codecHeader.VP8.beginningOfPartition) return it;
    ++it;
  }
  return it;
}

// A gap before a continuation packet ends the partition early; the remainder is then skipped,
// because FindNextPartitionBeginning stops only at a beginning flag.
VCMSessionInfo::PacketIterator VCMSessionInfo::FindPartitionEnd(PacketIterator it) {
  const int partition_id = it->codecSpecificHeader.codecHeader.VP8.partitionId;
  PacketIterator prev_it = it;
  for (++it; it != packets_.end(); ++it) {
    bool beginning = it->codecSpecificHeader.codecHeader.VP8.beginningOfPartition;
    int current_partition_id = it->codecSpecificHeader.codecHeader.VP8.partitionId;
    bool packet_loss_found = !beginning && !InSequence(it, prev_it);
    if (packet_loss_found || (beginning && current_partition_id != partition_id)) return prev_it;
    prev_it = it;
  }
  return prev_it;
}

int VCMSessionInfo::BuildVP8FragmentationHeader(uint8_t* frame_buffer, int frame_buffer_length,
                                                RTPFragmentationHeader* fragmentation) {
  (void)frame_buffer;
  int new_length = 0;
  fragmentation->VerifyAndAllocateFragmentationHeader(kMaxVP8Partitions);
  fragmentation->fragmentationVectorSize = 0;
  for (int i = 0; i < kMaxVP8Partitions; ++i) {
    fragmentation->fragmentationLength[i] = 0;
    fragmentation->fragmentationOffset[i] = 0;
  }
  if (packets_.empty()) return new_length;
  PacketIterator it = FindNextPartitionBeginning(packets_.begin());
  while (it != packets_.end()) {
    const int partition_id = it->codecSpecificHeader.codecHeader.VP8.partitionId;
    PacketIterator partition_end = FindPartitionEnd(it);
    // Offsets from the packets' sizes: the bytes lie back to back.
    const size_t begin = OffsetOf(it);
    const size_t end = OffsetOf(partition_end) + partition_end->sizeBytes;
    if (partition_id >= 0 && partition_id < kMaxVP8Partitions &&
        end <= static_cast<size_t>(frame_buffer_length)) {
      fragmentation->fragmentationOffset[partition_id] = static_cast<uint32_t>(begin);
      fragmentation->fragmentationLength[partition_id] = static_cast<uint32_t>(end - begin);
      new_length += static_cast<int>(end - begin);
      if (partition_id + 1 > fragmentation->fragmentationVectorSize)
        fragmentation->fragmentationVectorSize = static_cast<uint16_t>(partition_id + 1);
    }
    ++partition_end;
    it = FindNextPartitionBeginning(partition_end);
  }
  if (fragmentation->fragmentationLength[0] == 0) fragmentation->fragmentationOffset[0] = 0;
  // Places a lost partition at the end of the one before. Partition 0 with 300 bytes, 1 lost and 2
  // present give offsets 0, 300 and 300. Ascending order matters, as each filled-in offset builds
  // on its predecessor.
  for (int i = 1; i < fragmentation->fragmentationVectorSize; ++i) {
    if (fragmentation->fragmentationLength[i] == 0)
      fragmentation->fragmentationOffset[i] =
          fragmentation->fragmentationOffset[i - 1] + fragmentation->fragmentationLength[i - 1];
  }
  return new_length;
}

}  // namespace KovraRTC
