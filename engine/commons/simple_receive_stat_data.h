// Receive statistics record of one packet stream: what a receive statistics
// collector (receive_stat.h) reports for one window, and what the listener
// reports, the network observers and the call reporter pass on.
//
// Wire form (frame codec, little-endian): receive_meta as u32 seq_begin,
// u16 packets, u16 duration, u64 receive_ts; u16 bandwidth; receive_jitter as
// five u16 (base, j100, j95, j90, j80); receive_loss as a u16-counted list of
// u16 values followed by three u8 (lost_400, lost_800, lost); u16 delay;
// u16 packet_rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/commons/packet.h"

namespace kovra {
namespace rtc {
namespace protocol {

struct receive_meta {
  uint32_t seq_begin = 0;   // first sequence number of the window
  uint16_t packets = 0;     // sequence numbers expected: end - begin + 1
  uint16_t duration = 0;    // ms, window end receive time - window start
  uint64_t receive_ts = 0;  // ms, window start receive time

  bool operator==(const receive_meta& o) const {
    return seq_begin == o.seq_begin && packets == o.packets && duration == o.duration &&
           receive_ts == o.receive_ts;
  }
  bool operator!=(const receive_meta& o) const { return !(*this == o); }
};

// All in ms. Jitter of a packet is its one-way transit minus the smallest
// transit of the window.
struct receive_jitter {
  uint16_t base = 0;  // smallest transit minus the window start receive time
  uint16_t j100 = 0;  // largest jitter
  uint16_t j95 = 0;
  uint16_t j90 = 0;
  uint16_t j80 = 0;

  bool operator==(const receive_jitter& o) const {
    return base == o.base && j100 == o.j100 && j95 == o.j95 && j90 == o.j90 && j80 == o.j80;
  }
  bool operator!=(const receive_jitter& o) const { return !(*this == o); }
};

struct receive_loss {
  std::vector<uint16_t> values;  // emptied by the calculation, sent empty
  uint8_t lost_400 = 0;          // % missing or with 400 ms of jitter or more
  uint8_t lost_800 = 0;          // % missing or with 800 ms of jitter or more
  uint8_t lost = 0;              // % missing

  bool operator==(const receive_loss& o) const {
    return values == o.values && lost_400 == o.lost_400 && lost_800 == o.lost_800 &&
           lost == o.lost;
  }
  bool operator!=(const receive_loss& o) const { return !(*this == o); }
};

struct simple_receive_stat_data {
  receive_meta meta;
  uint16_t bandwidth = 0;  // kbit/s, 28 bytes of IP and UDP header per packet
  receive_jitter jitter;
  receive_loss loss;
  uint16_t delay = 0;  // 0 from the collector; the caller fills in the estimate
  uint16_t packet_rate = 0;  // packets per second

  bool operator==(const simple_receive_stat_data& o) const {
    return meta == o.meta && bandwidth == o.bandwidth && jitter == o.jitter &&
           loss == o.loss && delay == o.delay && packet_rate == o.packet_rate;
  }
  bool operator!=(const simple_receive_stat_data& o) const { return !(*this == o); }
};

commons::packer& operator<<(commons::packer& p, const receive_meta& r);
commons::unpacker& operator>>(commons::unpacker& u, receive_meta& r);
commons::packer& operator<<(commons::packer& p, const receive_jitter& r);
commons::unpacker& operator>>(commons::unpacker& u, receive_jitter& r);
commons::packer& operator<<(commons::packer& p, const receive_loss& r);
commons::unpacker& operator>>(commons::unpacker& u, receive_loss& r);
commons::packer& operator<<(commons::packer& p, const simple_receive_stat_data& r);
commons::unpacker& operator>>(commons::unpacker& u, simple_receive_stat_data& r);

}  // namespace protocol
}  // namespace rtc

namespace commons {

// Smallest wire sizes, so that counted lists of these records are refused
// early when the bytes left cannot hold the count.
template <>
struct wire_min_size<rtc::protocol::receive_meta> {
  static constexpr size_t value = 16;
};
template <>
struct wire_min_size<rtc::protocol::receive_jitter> {
  static constexpr size_t value = 10;
};
template <>
struct wire_min_size<rtc::protocol::receive_loss> {
  static constexpr size_t value = 5;
};
template <>
struct wire_min_size<rtc::protocol::simple_receive_stat_data> {
  static constexpr size_t value = 16 + 2 + 10 + 5 + 2 + 2;
};

// The collectors live here; their record is reachable under this namespace too.
using rtc::protocol::receive_jitter;
using rtc::protocol::receive_loss;
using rtc::protocol::receive_meta;
using rtc::protocol::simple_receive_stat_data;

}  // namespace commons
}  // namespace kovra
