/*
 * Splits one encoded frame into RTP payloads in two stages: a plan, built on the first NextPacket
 * call, and a write step that emits one planned packet per call. Configure decides which planner
 * runs; both fill the packets_ queue and rely on the partitions covering the frame without gaps.
 * The write step puts a descriptor, whose fields depend on hdr_info_, ahead of bytes copied from
 * payload_data_. Only the pointer to the frame is kept, so the frame must stay alive until its
 * last packet has been written.
 */
#include "media/video_transport/rtp_rtcp/format/rtp_format_vp8.h"

#include <cstring>

#include "media/video_transport/rtp_rtcp/format/vp8_partition_aggregator.h"

namespace KovraRTC {
namespace {

constexpr uint8_t kXBit = 0x80;
constexpr uint8_t kNBit = 0x20;
constexpr uint8_t kSBit = 0x10;
constexpr uint8_t kPartIdField = 0x0F;
// These four flags belong to the extension byte, kYBit to the byte after it that carries the
// temporal and key indexes. Equal values such as kNBit, kTBit and kYBit never meet in one byte.
constexpr uint8_t kIBit = 0x80;
constexpr uint8_t kLBit = 0x40;
constexpr uint8_t kTBit = 0x20;
constexpr uint8_t kKBit = 0x10;
constexpr uint8_t kYBit = 0x20;

}  // namespace

RtpFormatVp8::RtpFormatVp8(const uint8_t* payload_data, uint32_t payload_size, const RTPVideoHeaderVP8& hdr_info,
                           int max_payload_len)
    : payload_data_(payload_data),
      payload_size_(static_cast<int>(payload_size)),
      hdr_info_(hdr_info),
      part_offset_(1, 0),
      part_length_(1, payload_size),
      max_payload_len_(max_payload_len) {
  Configure(kEqualSize);
}

RtpFormatVp8::RtpFormatVp8(const uint8_t* payload_data, uint32_t payload_size, const RTPVideoHeaderVP8& hdr_info,
                           int max_payload_len, const RTPFragmentationHeader& fragmentation,
                           VP8PacketizerMode mode)
    : payload_data_(payload_data),
      payload_size_(static_cast<int>(payload_size)),
      hdr_info_(hdr_info),
      max_payload_len_(max_payload_len) {
  Configure(mode);
  // The partitions must lie back to back and cover the frame exactly, or
  // the plan would read outside it.
  size_t expected = 0;
  for (uint16_t i = 0; i < fragmentation.fragmentationVectorSize; ++i) {
    if (fragmentation.fragmentationOffset[i] != expected) table_valid_ = false;
    part_offset_.push_back(fragmentation.fragmentationOffset[i]);
    part_length_.push_back(fragmentation.fragmentationLength[i]);
    expected = size_t{fragmentation.fragmentationOffset[i]} + fragmentation.fragmentationLength[i];
  }
  // An empty table is rejected too. Offsets 0 and 100 with lengths 100 and 50 pass only for a
  // frame of 150 bytes. The constructor cannot report the failure, so NextPacket does.
  if (part_offset_.empty() || expected != payload_size) table_valid_ = false;
}

RtpFormatVp8::~RtpFormatVp8() = default;

void RtpFormatVp8::Configure(VP8PacketizerMode mode) {
  switch (mode) {
    case kStrict:
      aggr_mode_ = kAggrNone;
      separate_first_ = true;
      break;
    case kAggregate:
      aggr_mode_ = kAggrPartitions;
      separate_first_ = false;
      break;
    default:
      aggr_mode_ = kAggrFragments;
      separate_first_ = false;
      break;
  }
  balance_ = true;
}

// The plan is made once; a failed one leaves packets_calculated_ false, so later calls try again
// and fail the same way. The buffer must hold max_payload_len_ bytes, because that is the limit
// the writer checks against.
int RtpFormatVp8::NextPacket(uint8_t* buffer, int* bytes_to_send, bool* last_packet, int* packets_left) {
  if (!packets_calculated_) {
    if (!table_valid_) return -1;
    const int ret = (aggr_mode_ == kAggrPartitions && balance_) ? GeneratePacketsBalancedAggregates()
                                                                : GeneratePackets();
    if (ret < 0) return ret;
  }
  if (packets_.empty()) return -1;
  const InfoStruct packet_info = packets_.front();
  // The packet leaves the queue before it is written, so packets_left does not count it and a
  // failed write is not retried by the next call.
  packets_.pop();
  *packets_left = static_cast<int>(packets_.size());
  *bytes_to_send = WriteHeaderAndPayload(packet_info, buffer, max_payload_len_);
  *last_packet = packets_.empty();
  if (*bytes_to_send < 0) return -1;
  return packet_info.first_partition_ix;
}

// Returns how many bytes of the current partition go into the room left in the packet; 0 ends the
// caller's inner loop. Without splitting, a partition goes in whole or not at all.
int RtpFormatVp8::CalcNextSize(int max_payload_len, int remaining_bytes, bool split_payload) const {
  if (max_payload_len == 0 || remaining_bytes == 0) return 0;
  if (!split_payload) return max_payload_len >= remaining_bytes ? remaining_bytes : 0;
  if (balance_) {
    // Fragments of nearly equal size.
    // remaining / num_frags rounded half up, in integers.
    const int num_frags = remaining_bytes / max_payload_len + 1;
    // The share never exceeds the room, since num_frags is above remaining_bytes /
    // max_payload_len. For 2500 bytes and room for 1000, num_frags is 3 and the first size is 5003
    // / 6 = 833; the next calls give 834 and 833. An exact multiple gets an extra fragment: 2000
    // bytes become 3.
    return (2 * remaining_bytes + num_frags) / (2 * num_frags);
  }
  return max_payload_len >= remaining_bytes ? remaining_bytes : max_payload_len;
}

// Each outer pass fills one packet. In equal-size mode with room for 1000 bytes, partitions of 300
// and 1500 bytes start with a packet of 800: the whole first partition, then 500 of the second,
// which is a third of it because only 700 bytes of room remain. The last 1000 bytes become two
// packets of 500.
int RtpFormatVp8::GeneratePackets() {
  const int overhead = kFixedDescriptorBytes + PayloadDescriptorExtraLength();
  if (max_payload_len_ <= overhead) return -1;
  const int num_partitions = static_cast<int>(part_length_.size());
  int total_bytes_processed = 0;
  bool start_on_new_fragment = true;
  bool beginning = true;
  int part_ix = 0;
  while (total_bytes_processed < payload_size_ && part_ix < num_partitions) {
    int packet_bytes = 0;
    bool split_payload = true;
    // The partition's end minus the bytes already planned also works for a partition begun in an
    // earlier packet, but only because the partitions tile the frame from offset 0.
    int remaining_in_partition =
        static_cast<int>(part_offset_[part_ix] + part_length_[part_ix]) - total_bytes_processed;
    int rem_payload_len = max_payload_len_ - overhead;
    const int first_partition_in_packet = part_ix;
    while (int next_size = CalcNextSize(rem_payload_len, remaining_in_partition, split_payload)) {
      packet_bytes += next_size;
      rem_payload_len -= next_size;
      remaining_in_partition -= next_size;
      if (remaining_in_partition == 0 && !(beginning && separate_first_)) {
        // The partition is done: more may join this packet.
        if (part_ix + 1 < num_partitions &&
            (aggr_mode_ == kAggrFragments || (aggr_mode_ == kAggrPartitions && start_on_new_fragment))) {
          remaining_in_partition = static_cast<int>(part_length_[++part_ix]);
          split_payload = (aggr_mode_ == kAggrFragments);
        }
      } else if (balance_ && remaining_in_partition > 0) {
        // A balanced fragment ends the packet even if room is left; going on would append another
        // slice of the same partition and undo the even sizes.
        break;
      }
    }
    if (remaining_in_partition == 0) ++part_ix;
    // An empty partition can leave a pass without bytes, and then no packet is queued.
    if (packet_bytes > 0) {
      QueuePacket(total_bytes_processed, packet_bytes, first_partition_in_packet, start_on_new_fragment);
    }
    total_bytes_processed += packet_bytes;
    start_on_new_fragment = (remaining_in_partition == 0);
    beginning = false;
  }
  packets_calculated_ = true;
  return 0;
}

// Small partitions are grouped before any large one is cut, so that the large ones can be cut to
// sizes close to those packets. The descriptor length doubles as the penalty for each extra
// packet.
int RtpFormatVp8::GeneratePacketsBalancedAggregates() {
  const int overhead = kFixedDescriptorBytes + PayloadDescriptorExtraLength();
  if (max_payload_len_ <= overhead) return -1;
  const size_t max_payload_len = static_cast<size_t>(max_payload_len_ - overhead);
  const int num_partitions = static_cast<int>(part_length_.size());
  std::vector<int> partition_decision;
  int min_size, max_size;
  AggregateSmallPartitions(&partition_decision, &min_size, &max_size);
  int total_bytes_processed = 0;
  int part_ix = 0;
  while (part_ix < num_partitions) {
    if (partition_decision[part_ix] == -1) {
      // A large partition: equal fragments, sized to fit the packets so far.
      int remaining_partition = static_cast<int>(part_length_[part_ix]);
      const int num_fragments = static_cast<int>(Vp8PartitionAggregator::CalcNumberOfFragments(
          remaining_partition, max_payload_len, overhead, min_size, max_size));
      // Rounding up can exhaust the partition early, which is why the loop also tests
      // remaining_partition: 10 bytes in 6 fragments give 2 bytes each and end after 5 packets.
      const int packet_bytes = (remaining_partition + num_fragments - 1) / num_fragments;
      for (int n = 0; n < num_fragments && remaining_partition > 0; ++n) {
        const int this_packet_bytes = std::min(packet_bytes, remaining_partition);
        QueuePacket(total_bytes_processed, this_packet_bytes, part_ix, n == 0);
        remaining_partition -= this_packet_bytes;
        total_bytes_processed += this_packet_bytes;
        if (min_size < 0 || this_packet_bytes < min_size) min_size = this_packet_bytes;
        if (this_packet_bytes > max_size) max_size = this_packet_bytes;
      }
      ++part_ix;
    } else {
      int this_packet_bytes = 0;
      const int first_partition_in_packet = part_ix;
      const int aggregation_index = partition_decision[part_ix];
      while (part_ix < num_partitions && partition_decision[part_ix] == aggregation_index) {
        this_packet_bytes += static_cast<int>(part_length_[part_ix]);
        ++part_ix;
      }
      QueuePacket(total_bytes_processed, this_packet_bytes, first_partition_in_packet, true);
      total_bytes_processed += this_packet_bytes;
    }
  }
  packets_calculated_ = true;
  return 0;
}

// Gives each small partition a packet number and leaves -1 for the large ones, including a
// partition exactly as long as the payload room. The size range returned covers the aggregated
// packets, or stays at -1 if there are none.
void RtpFormatVp8::AggregateSmallPartitions(std::vector<int>* partition_vec, int* min_size, int* max_size) {
  *min_size = -1;
  *max_size = -1;
  const int num_partitions = static_cast<int>(part_length_.size());
  partition_vec->assign(num_partitions, -1);
  const int overhead = kFixedDescriptorBytes + PayloadDescriptorExtraLength();
  const size_t max_payload_len = static_cast<size_t>(max_payload_len_ - overhead);
  int first_in_set = 0;
  int num_aggregate_packets = 0;
  while (first_in_set < num_partitions) {
    if (part_length_[first_in_set] < max_payload_len) {
      int last_in_set = first_in_set;
      while (last_in_set + 1 < num_partitions && part_length_[last_in_set + 1] < max_payload_len) ++last_in_set;
      Vp8PartitionAggregator aggregator(part_length_, first_in_set, last_in_set);
      // Later runs aim at the packet sizes that earlier runs produced.
      if (*min_size >= 0 && *max_size >= 0) aggregator.SetPriorMinMax(*min_size, *max_size);
      const Vp8PartitionAggregator::ConfigVec optimal_config =
          aggregator.FindOptimalConfiguration(max_payload_len, overhead);
      aggregator.CalcMinMax(optimal_config, min_size, max_size);
      for (int i = first_in_set, j = 0; i <= last_in_set; ++i, ++j)
        (*partition_vec)[i] = num_aggregate_packets + static_cast<int>(optimal_config[j]);
      // Numbers within a run start at 0 and never decrease, so the last one plus one is its packet
      // count. After a first run of {0, 0, 1} the next run starts at 2.
      num_aggregate_packets += static_cast<int>(optimal_config.back()) + 1;
      first_in_set = last_in_set;
    }
    ++first_in_set;
  }
}

void RtpFormatVp8::QueuePacket(int start_pos, int packet_size, int first_partition_in_packet,
                               bool start_on_new_fragment) {
  InfoStruct packet_info;
  packet_info.payload_start_pos = start_pos;
  packet_info.size = packet_size;
  packet_info.first_partition_ix = first_partition_in_packet;
  packet_info.first_fragment = start_on_new_fragment;
  packets_.push(packet_info);
}

int RtpFormatVp8::WriteHeaderAndPayload(const InfoStruct& packet_info, uint8_t* buffer, int buffer_length) const {
  // The first packet of a non-reference frame with extension fields begins with 0xB0: kXBit, kNBit
  // and kSBit set, partition 0.
  buffer[0] = 0;
  if (XFieldPresent()) buffer[0] |= kXBit;
  if (hdr_info_.nonReference) buffer[0] |= kNBit;
  if (packet_info.first_fragment) buffer[0] |= kSBit;
  buffer[0] |= (packet_info.first_partition_ix & kPartIdField);
  const int extension_length = WriteExtensionFields(buffer, buffer_length);
  if (extension_length < 0) return -1;
  const int header_length = kFixedDescriptorBytes + extension_length;
  if (header_length + packet_info.size > buffer_length) return -1;
  std::memcpy(&buffer[header_length], &payload_data_[packet_info.payload_start_pos], packet_info.size);
  return packet_info.size + header_length;
}

// Returns the bytes written after the first descriptor byte, or -1 if a field does not fit. The
// payload format fixes the field order, and the flags in x_field tell the receiver which fields
// follow. The total must match PayloadDescriptorExtraLength, from which the planners reserved the
// room.
int RtpFormatVp8::WriteExtensionFields(uint8_t* buffer, int buffer_length) const {
  int extension_length = 0;
  if (!XFieldPresent()) return 0;
  if (kFixedDescriptorBytes + 1 > buffer_length) return -1;
  uint8_t* x_field = buffer + kFixedDescriptorBytes;
  *x_field = 0;
  extension_length = 1;  // the extension byte itself
  if (hdr_info_.pictureId != kNoPictureId) {
    *x_field |= kIBit;
    const int pic_id_length = PictureIdLength();
    if (kFixedDescriptorBytes + extension_length + pic_id_length > buffer_length) return -1;
    uint8_t* data = buffer + kFixedDescriptorBytes + extension_length;
    if (pic_id_length == 2) {
      // The top bit marks the two-byte form, leaving 15 bits for the ID: 0x1234 is written as 0x92
      // 0x34.
      data[0] = static_cast<uint8_t>(0x80 | ((hdr_info_.pictureId >> 8) & 0x7F));
      data[1] = static_cast<uint8_t>(hdr_info_.pictureId & 0xFF);
    } else {
      data[0] = static_cast<uint8_t>(hdr_info_.pictureId & 0x7F);
    }
    extension_length += pic_id_length;
  }
  if (TL0PicIdxFieldPresent()) {
    if (kFixedDescriptorBytes + extension_length + 1 > buffer_length) return -1;
    *x_field |= kLBit;
    buffer[kFixedDescriptorBytes + extension_length] = static_cast<uint8_t>(hdr_info_.tl0PicIdx);
    ++extension_length;
  }
  // Both indexes share one byte, so it is added once if either is present. Temporal index 2 with
  // layerSync set and key index 5 give 0x80 | 0x20 | 0x05 = 0xA5.
  if (TIDFieldPresent() || KeyIdxFieldPresent()) {
    if (kFixedDescriptorBytes + extension_length + 1 > buffer_length) return -1;
    uint8_t* data = buffer + kFixedDescriptorBytes + extension_length;
    *data = 0;
    if (TIDFieldPresent()) {
      *x_field |= kTBit;
      *data = static_cast<uint8_t>((hdr_info_.temporalIdx << 6) & 0xC0);
      if (hdr_info_.layerSync) *data |= kYBit;
    }
    if (KeyIdxFieldPresent()) {
      *x_field |= kKBit;
      *data |= static_cast<uint8_t>(hdr_info_.keyIdx & 0x1F);
    }
    ++extension_length;
  }
  return extension_length;
}

int RtpFormatVp8::PayloadDescriptorExtraLength() const {
  int length_bytes = PictureIdLength();
  if (TL0PicIdxFieldPresent()) ++length_bytes;
  if (TIDFieldPresent() || KeyIdxFieldPresent()) ++length_bytes;
  if (length_bytes > 0) ++length_bytes;  // the extension byte
  return length_bytes;
}

int RtpFormatVp8::PictureIdLength() const {
  if (hdr_info_.pictureId == kNoPictureId) return 0;
  // IDs up to 127 fit the one-byte form; 128 already needs two.
  return (hdr_info_.pictureId & 0x7F) == hdr_info_.pictureId ? 1 : 2;
}

bool RtpFormatVp8::XFieldPresent() const {
  return TIDFieldPresent() || TL0PicIdxFieldPresent() || PictureIdLength() > 0 || KeyIdxFieldPresent();
}

bool RtpFormatVp8::TIDFieldPresent() const { return hdr_info_.temporalIdx != kNoTemporalIdx; }

bool RtpFormatVp8::KeyIdxFieldPresent() const { return hdr_info_.keyIdx != kNoKeyIdx; }

bool RtpFormatVp8::TL0PicIdxFieldPresent() const { return hdr_info_.tl0PicIdx != kNoTl0PicIdx; }

}  // namespace KovraRTC
