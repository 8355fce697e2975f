// VP8 RTP payload format (RFC 7741): splits one encoded frame into packets
// and writes the payload descriptor in front of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <queue>
#include <vector>

#include "media/video_transport/rtp_rtcp/rtp_rtcp_defines.h"

namespace KovraRTC {

enum VP8PacketizerMode {
  kStrict = 0,     // partitions never share a packet; the first one alone
  kAggregate,      // small partitions share packets
  kEqualSize,      // fragments of nearly equal size, partitions ignored
  kNumModes
};

class RtpFormatVp8 {
 public:
  // Equal-size mode; the whole frame is one partition.
  RtpFormatVp8(const uint8_t* payload_data, uint32_t payload_size, const RTPVideoHeaderVP8& hdr_info,
               int max_payload_len);
  // Partitions from the fragmentation table (they must tile the frame).
  RtpFormatVp8(const uint8_t* payload_data, uint32_t payload_size, const RTPVideoHeaderVP8& hdr_info,
               int max_payload_len, const RTPFragmentationHeader& fragmentation, VP8PacketizerMode mode);
  ~RtpFormatVp8();

  // Writes the next packet (descriptor + payload, at most max_payload_len
  // bytes) into buffer. Returns the packet's first partition index, or -1
  // (nothing left, no room for payload, a bad table).
  int NextPacket(uint8_t* buffer, int* bytes_to_send, bool* last_packet, int* packets_left);

  // Descriptor bytes in front of every packet.
  int PayloadDescriptorLength() const { return kFixedDescriptorBytes + PayloadDescriptorExtraLength(); }

 private:
  enum AggregationMode { kAggrNone = 0, kAggrPartitions, kAggrFragments };
  struct InfoStruct {
    int payload_start_pos;
    int size;
    bool first_fragment;
    int first_partition_ix;
  };
  static constexpr int kFixedDescriptorBytes = 1;

  void Configure(VP8PacketizerMode mode);
  int CalcNextSize(int max_payload_len, int remaining_bytes, bool split_payload) const;
  int GeneratePackets();
  int GeneratePacketsBalancedAggregates();
  void AggregateSmallPartitions(std::vector<int>* partition_vec, int* min_size, int* max_size);
  void QueuePacket(int start_pos, int packet_size, int first_partition_in_packet, bool start_on_new_fragment);
  int WriteHeaderAndPayload(const InfoStruct& packet_info, uint8_t* buffer, int buffer_length) const;
  int WriteExtensionFields(uint8_t* buffer, int buffer_length) const;
  int PayloadDescriptorExtraLength() const;
  int PictureIdLength() const;
  bool XFieldPresent() const;
  bool TIDFieldPresent() const;
  bool KeyIdxFieldPresent() const;
  bool TL0PicIdxFieldPresent() const;

  const uint8_t* payload_data_;
  const int payload_size_;
  AggregationMode aggr_mode_ = kAggrFragments;
  bool balance_ = true;
  bool separate_first_ = false;
  const RTPVideoHeaderVP8 hdr_info_;
  bool table_valid_ = true;
  std::vector<size_t> part_offset_;
  std::vector<size_t> part_length_;
  const int max_payload_len_;
  std::queue<InfoStruct> packets_;
  bool packets_calculated_ = false;
};

}  // namespace KovraRTC
