// One received audio packet and its playout order.
#pragma once

#include <cstdint>
#include <list>

#include "media/video_transport/rtp_rtcp/rtp_header.h"

namespace KovraRTC {

struct Packet {
  RTPHeader header;
  uint8_t* payload = nullptr;  // owned, array new
  int payload_length = 0;
  bool primary = true;
  int waiting_time = 0;
  bool sync_packet = false;

  Packet() = default;
  ~Packet() { delete[] payload; }
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;

  // True when this packet plays before rhs (timestamps, then sequence
  // numbers, compared with wrap-around).
  bool operator<(const Packet& rhs) const;
  bool operator>(const Packet& rhs) const { return rhs < *this; }
};

// Whoever holds the list owns the packets in it.
typedef std::list<Packet*> PacketList;

// Serial-number comparison of RTP timestamps: true when a is newer than b.
inline bool IsNewerTimestamp(uint32_t a, uint32_t b) {
  return a != b && static_cast<uint32_t>(a - b) < 0x80000000u;
}

// True when timestamp is reference or newer, in serial-number arithmetic: a
// buffer's timestamps may straddle the 32-bit wrap.
inline bool AtOrAfter(uint32_t timestamp, uint32_t reference) {
  return timestamp == reference || IsNewerTimestamp(timestamp, reference);
}

}  // namespace KovraRTC
