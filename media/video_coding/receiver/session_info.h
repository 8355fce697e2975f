// The packets of one frame, kept in sequence-number order, and what they say
// about the frame: complete, decodable, where its NAL units and VP8
// partitions lie in the frame's bitstream buffer.
#pragma once

#include <cstdint>
#include <list>

#include "media/video_coding/receiver/jitter_buffer_common.h"
#include "media/video_coding/receiver/packet.h"

namespace KovraRTC {

class VCMSessionInfo {
 public:
  VCMSessionInfo();

  // Bytes added, or -1 (full), -2 (duplicate), -3 (outside the frame's
  // boundaries, or a payload whose own fields do not fit).
  int InsertPacket(const VCMPacket& packet, uint8_t* frame_buffer, VCMDecodeErrorMode decode_error_mode,
                   const FrameData& frame_data);
  // Bytes the packet will occupy in the frame buffer, or -1 when the payload
  // is malformed (aggregation lengths past its end, a VP8 partition id
  // outside the nine partitions).
  static int64_t BytesNeeded(const VCMPacket& packet);

  void InformOfEmptyPacket(uint16_t seq_num);
  // Empties NAL units that cannot be decoded; the bytes removed.
  int MakeDecodable();
  void UpdateDataPointers(const uint8_t* old_base_ptr, const uint8_t* new_base_ptr);
  // Fills the VP8 partition table; the bytes covered.
  int BuildVP8FragmentationHeader(uint8_t* frame_buffer, int frame_buffer_length,
                                  RTPFragmentationHeader* fragmentation);
  void Reset();

  int LowSequenceNumber() const;
  int HighSequenceNumber() const;
  int PictureId() const;
  int TemporalId() const;
  bool LayerSync() const;
  int Tl0PicId() const;
  bool NonReference() const;
  bool HaveFirstPacket() const;
  bool HaveLastPacket() const;
  int NumPackets() const { return static_cast<int>(packets_.size()); }
  bool complete() const { return complete_; }
  bool decodable() const { return decodable_; }
  FrameType frame_type() const { return frame_type_; }
  size_t SessionLength() const;

 private:
  typedef std::list<VCMPacket> PacketList;
  typedef PacketList::iterator PacketIterator;
  typedef PacketList::const_iterator PacketIteratorConst;

  static bool IsStapA(const VCMPacket& packet);
  size_t InsertBuffer(uint8_t* frame_buffer, PacketIterator packet_it);
  // Moves the bytes of the packets after `it`, which now start at
  // old_offset, by delta bytes, and their data pointers with them.
  void ShiftSubsequentPackets(PacketIterator it, size_t old_offset, int64_t delta);
  PacketIterator FindNaluEnd(PacketIterator packet_it);
  size_t DeletePacketData(PacketIterator start, PacketIterator end);
  PacketIterator FindNextPartitionBeginning(PacketIterator it);
  PacketIterator FindPartitionEnd(PacketIterator it);
  static bool InSequence(const PacketIterator& it, const PacketIterator& prev_it);
  void UpdateCompleteSession();
  void UpdateDecodableSession(const FrameData& frame_data);
  size_t OffsetOf(PacketIteratorConst it) const;

  bool complete_ = false;
  bool decodable_ = false;
  FrameType frame_type_ = kVideoFrameDelta;
  PacketList packets_;
  int empty_seq_num_low_ = -1;
  int empty_seq_num_high_ = -1;
  int first_packet_seq_num_ = -1;
  int last_packet_seq_num_ = -1;
  // The frame buffer the packets' bytes lie in, back to back in list order.
  uint8_t* base_ = nullptr;
};

}  // namespace KovraRTC
