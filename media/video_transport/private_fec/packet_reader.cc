/*
 * Collects packets by frame in a fixed set of slots and rebuilds at most one frame per call, in
 * frame-number order unless a gap has outlasted its wait. Each newly stored packet is also marked
 * in the reception map, whose base moves lazily: a packet beyond the map only sets the rebase
 * flag, and the next one moves the base. Time enters only as an argument, so a waiting frame comes
 * out only when a later packet is stored.
 */
#include "media/video_transport/private_fec/packet_reader.h"

#include <cstring>
#include <vector>

#include "media/video_transport/private_fec/private_packet.h"

namespace KovraRTC {

void update_stat_info(ReceptionMap* map, uint16_t sequence, int index, int k, int m) {
  int64_t useq = sequence;
  // A sequence number below the index means the frame began before the 16-bit wrap: sequence 2
  // with index 5 becomes 65538, so the frame starts at 65533.
  if (useq < index || map->base - useq > 32768) useq += 65536;
  if (map->rebase) {
    map->received_count = 0;
    if (useq - index > 65536) useq -= 65536;
    const int64_t first = useq - index;
    // Distance from the old base to the new one across the wrap, never negative: base 65000 and
    // first 200 give 736.
    const int64_t shift = ((first - map->base) % 65536 + 65536) % 65536;
    if (k + m <= 254 && shift + k + m <= kReceptionMapSize) {
      // The marks from this frame on move to the front, so packets that
      // arrived early (reordered) stay counted.
      std::memmove(map->marks, map->marks + shift, static_cast<size_t>(kReceptionMapSize - shift));
      std::memset(map->marks + (kReceptionMapSize - shift), 0, static_cast<size_t>(shift));
    } else {
      std::memset(map->marks, 0, sizeof(map->marks));
    }
    map->base = first;
    map->end = first + k + m;
    map->rebase = false;
  }
  ++map->received_count;
  const int64_t first = useq - index;
  if (first + k + m > map->end) map->end = first + k + m;
  const int64_t pos = useq - map->base;
  if (pos < 0 || pos >= kReceptionMapSize)
    map->rebase = true;
  else
    map->marks[pos] = 1;
}

namespace {

void ClearSlot(PacketReaderSlot* s) {
  s->used = false;
  s->count = 0;
  s->only_data = true;
  std::memset(s->seen, 0, sizeof(s->seen));
}

// The slot is given up even if the rebuild fails. By then last_released has moved on, so further
// packets of that frame count as old and the caller sees kReaderStored with length 0.
int Release(PacketReaderState* st, PacketReaderSlot* s, uint8_t** rows, uint8_t* out,
            int* out_length, uint32_t* frame_number) {
  std::vector<const uint8_t*> received;
  for (int i = 0; i < s->needed + s->m; ++i) {
    if (s->seen[i]) received.push_back(s->packets[i]);
  }
  st->last_released = s->frame_number;
  st->gap_waiting = false;
  if (frame_number) *frame_number = s->frame_number;
  int length = 0;
  const int rc = FEC_decode_a_frame(received.data(), static_cast<int>(received.size()), rows,
                                    s->packet_length, s->only_data ? 1 : 0, out, &length, 0);
  ClearSlot(s);
  if (out_length) *out_length = rc == 0 ? length : 0;
  return rc == 0 ? kReaderFrameOut : kReaderStored;
}

}  // namespace

int Read_one_RTP_packet_N_ring_buffer(PacketReaderState* st, const uint8_t* packet, int length,
                                      uint32_t now_ms, uint8_t** work_rows, uint8_t* out,
                                      int* out_length, uint32_t* frame_number) {
  if (out_length) *out_length = 0;
  uint32_t frn = 0, ts = 0, ssrc = 0;
  int k = 0, m = 0, index = 0, marker = 0, pt = 0;
  uint16_t seq = 0;
  // These checks bound the writes further down: the length fits a packet row, and index is at most
  // 254, the last element of seen.
  if (st == nullptr || length > kReaderRowSize ||
      FEC_RTP_get_info(packet, length, &frn, &k, &m, &index, &ts, &seq, &ssrc, &marker, &pt) != 0 ||
      !FEC_header_is_valid(k, m, index))
    return kReaderInvalid;
  // The difference is unsigned, so an older frame would wrap to a huge distance; the second test
  // keeps it from causing a reset.
  if (st->last_released >= 0 && frn - static_cast<uint64_t>(st->last_released) >= 1024 &&
      frn > st->last_released) {
    for (PacketReaderSlot& s : st->slots) ClearSlot(&s);
    st->last_released = static_cast<int64_t>(frn) - 1;
    st->gap_waiting = false;
    st->map.rebase = true;
    return kReaderWindowReset;
  }
  if (st->last_released >= 0 && frn <= st->last_released) return kReaderStored;

  PacketReaderSlot* slot = nullptr;
  for (PacketReaderSlot& s : st->slots) {
    if (s.used && s.frame_number == frn) slot = &s;
  }
  if (slot != nullptr) {
    if (k != slot->needed || m != slot->m || length != slot->packet_length) return kReaderInvalid;
  } else {
    for (PacketReaderSlot& s : st->slots) {
      if (!s.used) {
        slot = &s;
        break;
      }
    }
    if (slot == nullptr) {
      PacketReaderSlot* lowest = &st->slots[0];
      for (PacketReaderSlot& s : st->slots) {
        if (s.frame_number < lowest->frame_number) lowest = &s;
      }
      // With every slot taken the lowest frame number gives way, unless the arriving packet
      // belongs to a frame older still.
      if (frn < lowest->frame_number) return kReaderStored;
      ClearSlot(lowest);
      slot = lowest;
    }
    slot->used = true;
    slot->frame_number = frn;
    slot->needed = k;
    slot->m = m;
    slot->packet_length = length;
  }
  // A duplicate must not raise count, because count reaching needed is what declares a frame
  // complete.
  if (slot->seen[index]) return kReaderStored;
  slot->seen[index] = 1;
  std::memcpy(slot->packets[index], packet, static_cast<size_t>(length));
  ++slot->count;
  if (index >= k) slot->only_data = false;
  update_stat_info(&st->map, seq, index, k, m);

  // In order: at once. Otherwise the lowest complete frame once a gap has
  // lasted more than 30 ms.
  PacketReaderSlot* next = nullptr;
  PacketReaderSlot* lowest_complete = nullptr;
  for (PacketReaderSlot& s : st->slots) {
    if (!s.used || s.count < s.needed) continue;
    // Before any release last_released is -1, so only frame 0 is in order at once; a stream that
    // starts elsewhere goes through the gap wait.
    if (static_cast<int64_t>(s.frame_number) == st->last_released + 1) next = &s;
    if (!lowest_complete || s.frame_number < lowest_complete->frame_number) lowest_complete = &s;
  }
  if (next) return Release(st, next, work_rows, out, out_length, frame_number);
  if (lowest_complete) {
    // The wait runs from the moment a complete frame is first held back. Release clears the flag,
    // so the next gap gets a full wait of its own.
    if (!st->gap_waiting) {
      st->gap_waiting = true;
      st->gap_since_ms = now_ms;
    } else if (now_ms - st->gap_since_ms > 30) {
      return Release(st, lowest_complete, work_rows, out, out_length, frame_number);
    }
  }
  return kReaderStored;
}

}  // namespace KovraRTC
