/*
 * Breaks packets in a jitter buffer's list into smaller ones, editing the list in place. RED
 * packets are replaced by one packet per block, packets whose decoder reports in-band FEC gain an
 * extra earlier packet, and long sample-based payloads are cut into chunks. New packets come from
 * NewPacketWithPayload, which copies header and bytes, so a source can be deleted once its
 * replacements exist. CheckRedPayloads compares the types of the blocks, so it belongs after
 * SplitRed has unwrapped them. When SplitFec or SplitAudio returns an error midway, the packets
 * already handled stay split.
 */
#include "media/audio_coding/jitter_buffer/buffers/payload_splitter.h"

#include <cstring>
#include <vector>

#include "media/audio_coding/jitter_buffer/decoders/decoder_database.h"
#include "media/audio_coding/jitter_buffer/buffers/packet_buffer.h"

namespace KovraRTC {

namespace {

// Sets only the header, payload and length; callers fill in primary and other fields themselves.
// The length must not be negative, and with length 0 the source bytes are not read. The caller
// owns the returned packet.
Packet* NewPacketWithPayload(const RTPHeader& header, const uint8_t* bytes, int length) {
  Packet* packet = new Packet;
  packet->header = header;
  // A zero-length block still gets an array so the packet stays valid.
  packet->payload = new uint8_t[length > 0 ? length : 1];
  if (length > 0) memcpy(packet->payload, bytes, static_cast<size_t>(length));
  packet->payload_length = length;
  return packet;
}

}  // namespace

// Treats each packet in the list as RED without checking its type. A first pass reads the block
// headers, a second copies the block data that follows them. With 125 bytes, one 4-byte header
// announcing 20 bytes and the 1-byte primary header, sum_length is 24, the primary gets 125 - 24 -
// 1 = 100 bytes and data starts at offset 5.
int PayloadSplitter::SplitRed(PacketList* packet_list) {
  int ret = kOK;
  auto it = packet_list->begin();
  while (it != packet_list->end()) {
    Packet* red_packet = *it;
    const uint8_t* payload = red_packet->payload;
    // A null payload counts as empty, so the first header check fails and the packet is removed
    // with kRedLengthMismatch.
    const int payload_length = red_packet->payload ? red_packet->payload_length : 0;

    struct Block {
      RTPHeader header;
      int length;
      bool primary;
    };
    std::vector<Block> blocks;
    // Every header is checked against the payload before it is read.
    int offset = 0;
    int sum_length = 0;
    bool headers_ok = true;
    bool last_block = false;
    while (!last_block) {
      if (offset >= payload_length) {
        headers_ok = false;
        break;
      }
      Block block;
      block.header = red_packet->header;
      block.header.payloadType = payload[offset] & 0x7F;
      // A set top bit means a 4-byte header with another header after it; a clear one marks the
      // single-byte header of the primary block.
      if ((payload[offset] & 0x80) != 0) {
        if (offset + 4 > payload_length) {
          headers_ok = false;
          break;
        }
        // The 14-bit timestamp offset and 10-bit length share the third byte. Bytes 0x0F 0x00 0x50
        // after the type give an offset of 15 * 64 = 960 and a length of 80.
        const uint32_t timestamp_offset =
            (static_cast<uint32_t>(payload[offset + 1]) << 6) + (payload[offset + 2] >> 2);
        block.header.timestamp = red_packet->header.timestamp - timestamp_offset;
        block.length = ((payload[offset + 2] & 0x03) << 8) + payload[offset + 3];
        block.primary = false;
        sum_length += block.length + 4;
        offset += 4;
      } else {
        last_block = true;
        // The primary takes what the earlier blocks and headers leave.
        block.length = payload_length - sum_length - 1;
        block.primary = true;
        offset += 1;
      }
      blocks.push_back(block);
    }

    PacketList new_packets;
    if (!headers_ok) {
      ret = kRedLengthMismatch;
    } else {
      for (const Block& block : blocks) {
        // Blocks copied before the mismatch are kept, so the list can gain packets even though an
        // error is returned.
        if (block.length < 0 || offset + block.length > payload_length) {
          // This block and every later one are dropped.
          ret = kRedLengthMismatch;
          break;
        }
        Packet* packet = NewPacketWithPayload(block.header, payload + offset, block.length);
        packet->primary = block.primary;
        new_packets.push_front(packet);
        offset += block.length;
      }
    }
    // Primary first (reverse header order), in place of the RED packet.
    packet_list->splice(it, new_packets);
    delete red_packet;
    // The new packets sit before this position, so the loop moves on to the next original packet
    // and does not unwrap its own output.
    it = packet_list->erase(it);
  }
  return ret;
}

// Adds a copy of the whole payload for each packet carrying FEC. The copy differs by its earlier
// timestamp and by primary being false, which tells it apart from the packet it came from.
int PayloadSplitter::SplitFec(PacketList* packet_list, DecoderDatabase* decoder_database) {
  for (auto it = packet_list->begin(); it != packet_list->end(); ++it) {
    Packet* packet = *it;
    const DecoderDatabase::DecoderInfo* info =
        decoder_database->GetDecoderInfo(packet->header.payloadType);
    if (info == nullptr) return kUnknownPayloadType;
    if (packet->sync_packet) continue;
    AudioDecoder* decoder = decoder_database->GetDecoder(packet->header.payloadType);
    if (decoder == nullptr || packet->payload == nullptr ||
        !decoder->PacketHasFec(packet->payload, static_cast<size_t>(packet->payload_length))) {
      continue;
    }
    switch (info->codec_type) {
      case kDecoderOpus:
      case kDecoderOpus_2ch:
      case kDecoderOpusSwb:
      case kDecoderOpusFb:
        break;
      // A decoder that reports FEC for a kind not listed above stops the whole pass.
      default:
        return kFecSplitError;
    }
    // The redundant duration counts samples of the kind's own rate, which is
    // the clock of its timestamps (no scaling for these kinds).
    const int duration = decoder->PacketDurationRedundant(
        packet->payload, static_cast<size_t>(packet->payload_length));
    if (duration <= 0) continue;
    Packet* copy = NewPacketWithPayload(packet->header, packet->payload, packet->payload_length);
    // With a redundant duration of 960, a packet at 9600 yields a copy at 8640. Unsigned
    // arithmetic lets this step back across a timestamp wrap.
    copy->header.timestamp -= static_cast<uint32_t>(duration);
    copy->primary = false;
    copy->waiting_time = packet->waiting_time;
    copy->sync_packet = packet->sync_packet;
    // Inserting in front keeps the earlier audio first and keeps the loop from visiting the copy,
    // which has the same payload and would be split again.
    packet_list->insert(it, copy);
  }
  return kOK;
}

// The first type that is neither DTMF nor comfort noise becomes the main one, and packets of other
// speech types are deleted. For types A, DTMF, B, A the B packet goes and the result is 1.
int PayloadSplitter::CheckRedPayloads(PacketList* packet_list,
                                      const DecoderDatabase& decoder_database) {
  int main_payload_type = -1;
  int num_deleted = 0;
  auto it = packet_list->begin();
  while (it != packet_list->end()) {
    const uint8_t pt = (*it)->header.payloadType;
    if (decoder_database.IsDtmf(pt) || decoder_database.IsComfortNoise(pt)) {
      ++it;
      continue;
    }
    if (main_payload_type == -1) {
      main_payload_type = pt;
      ++it;
    } else if (pt != main_payload_type) {
      delete *it;
      it = packet_list->erase(it);
      ++num_deleted;
    } else {
      ++it;
    }
  }
  return num_deleted;
}

int PayloadSplitter::SplitAudio(PacketList* packet_list,
                                const DecoderDatabase& decoder_database) {
  auto it = packet_list->begin();
  while (it != packet_list->end()) {
    Packet* packet = *it;
    const DecoderDatabase::DecoderInfo* info =
        decoder_database.GetDecoderInfo(packet->header.payloadType);
    if (info == nullptr) return kUnknownPayloadType;
    if (packet->sync_packet) {
      ++it;
      continue;
    }
    int bytes_per_ms = 0;
    int timestamps_per_ms = 0;
    // The rows match on the numeric value of codec_type, so renumbering that enum would apply
    // wrong rates here. Bytes and timestamps are kept apart because they need not agree: at 16
    // bytes and 8 timestamps per ms, 320 bytes last 20 ms but advance the timestamp by 160.
    switch (static_cast<int>(info->codec_type)) {
      case 0: case 1: bytes_per_ms = 8; timestamps_per_ms = 8; break;
      case 2: case 3: case 8: bytes_per_ms = 16; timestamps_per_ms = 8; break;
      case 9: bytes_per_ms = 32; timestamps_per_ms = 16; break;
      case 10: bytes_per_ms = 64; timestamps_per_ms = 32; break;
      case 11: bytes_per_ms = 96; timestamps_per_ms = 48; break;
      case 12: bytes_per_ms = 32; timestamps_per_ms = 8; break;
      case 13: bytes_per_ms = 64; timestamps_per_ms = 16; break;
      case 14: bytes_per_ms = 128; timestamps_per_ms = 32; break;
      case 15: bytes_per_ms = 192; timestamps_per_ms = 48; break;
      case 16: bytes_per_ms = 80; timestamps_per_ms = 8; break;
      case 17: bytes_per_ms = 8; timestamps_per_ms = 16; break;
      default: break;
    }
    // A kind without a row has no fixed byte rate here, and its packet stays whole.
    if (bytes_per_ms == 0) {
      ++it;
      continue;
    }
    PacketList new_packets;
    SplitBySamples(packet, bytes_per_ms, timestamps_per_ms, &new_packets);
    packet_list->splice(it, new_packets);
    // SplitBySamples reads from this packet, so it can go only after the split.
    delete packet;
    it = packet_list->erase(it);
  }
  return kOK;
}

// Halves the payload size until it is below 40 ms, then cuts chunks of that size. At 8 bytes and 8
// timestamps per ms, 480 bytes (60 ms) halve once to 240, giving two 30 ms chunks whose timestamps
// are 240 apart.
void PayloadSplitter::SplitBySamples(const Packet* packet, int bytes_per_ms,
                                     int timestamps_per_ms, PacketList* new_packets) {
  const int kMinChunkMs = 20;
  int split_size_bytes = packet->payload_length;
  while (split_size_bytes >= 2 * kMinChunkMs * bytes_per_ms) split_size_bytes >>= 1;
  const uint32_t timestamps_per_chunk =
      static_cast<uint32_t>(split_size_bytes * timestamps_per_ms / bytes_per_ms);
  uint32_t timestamp = packet->header.timestamp;
  const uint8_t* payload_ptr = packet->payload;
  int len = packet->payload_length;
  // Stops while at least one full chunk is left, so bytes lost to rounding in the halving end up
  // in the last packet instead of a tiny extra one. The size test ends the loop for an empty
  // payload.
  while (len >= 2 * split_size_bytes && split_size_bytes > 0) {
    Packet* new_packet = NewPacketWithPayload(packet->header, payload_ptr, split_size_bytes);
    new_packet->header.timestamp = timestamp;
    new_packet->primary = packet->primary;
    new_packets->push_back(new_packet);
    timestamp += timestamps_per_chunk;
    len -= split_size_bytes;
    payload_ptr += split_size_bytes;
  }
  // An empty payload still yields one packet; without it the caller would delete the source and
  // leave nothing in its place.
  if (len > 0 || new_packets->empty()) {
    Packet* new_packet = NewPacketWithPayload(packet->header, payload_ptr, len);
    new_packet->header.timestamp = timestamp;
    new_packet->primary = packet->primary;
    new_packets->push_back(new_packet);
  }
}

int PayloadSplitter::SplitByFrames(const Packet* packet, int bytes_per_frame,
                                   int timestamps_per_frame, PacketList* new_packets) {
  if (bytes_per_frame <= 0 || packet->payload_length % bytes_per_frame != 0)
    return kFrameSplitError;
  if (packet->payload_length == bytes_per_frame) return kNoSplit;
  uint32_t timestamp = packet->header.timestamp;
  for (int offset = 0; offset < packet->payload_length; offset += bytes_per_frame) {
    Packet* new_packet = NewPacketWithPayload(packet->header, packet->payload + offset,
                                              bytes_per_frame);
    new_packet->header.timestamp = timestamp;
    new_packet->primary = packet->primary;
    new_packets->push_back(new_packet);
    timestamp += static_cast<uint32_t>(timestamps_per_frame);
  }
  return kOK;
}

}  // namespace KovraRTC
