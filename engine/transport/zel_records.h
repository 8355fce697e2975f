// Fixed-layout records that travel inside media edge packets. Each has a
// packer and an unpacker operator (fields in the order listed, little-endian)
// and a wire_min_size, so that a counted list of records is refused at once
// when its count claims more records than the bytes left can hold.
//
// The reception statistic records (receive_meta, receive_jitter, receive_loss,
// simple_receive_stat_data) are the base library's, shared with the receive
// statistics collector.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/commons/packet.h"
#include "engine/commons/simple_receive_stat_data.h"

namespace kovra {
namespace rtc {
namespace protocol {

// Last-mile counters the server reports for one media kind in PPong1_v4.
// All three are running totals. 12 bytes.
struct LastMileStat {
  uint32_t clientSent = 0;      // packets this client sent, as the server counts them
  uint32_t serverReceived = 0;  // packets the server received from this client
  uint32_t serverSent = 0;      // packets the server sent to this client

  bool operator==(const LastMileStat& o) const {
    return clientSent == o.clientSent && serverReceived == o.serverReceived &&
           serverSent == o.serverSent;
  }
  bool operator!=(const LastMileStat& o) const { return !(*this == o); }
};

// Per-packet video header of PVideoData3 and PVideoRexferRes4. 16 bytes.
struct Video3Header {
  uint32_t frameTs = 0;       // video frame timestamp, 24 significant bits
  uint8_t tag1 = 0;           // supplied by the video engine, returned unchanged
  uint8_t tag2 = 0;
  uint8_t typeAndStream = 0;  // high nibble frame type, low nibble stream type
  uint8_t codecKind = 0;      // 1 VP8, 2 H.264, 3 and 4 the private packet modes
  uint8_t sizeFlags = 0;      // size index << 2, bit 0 single stream, bit 1 sent as 0
  uint8_t interop = 0;        // 1, or 10 with H.264 web interoperability
  uint16_t reserved1 = 0;     // sent as 0
  uint32_t reserved2 = 0;     // sent as 0

  // 0 key, 1 delta, 2 other.
  uint8_t frameType() const { return static_cast<uint8_t>(typeAndStream >> 4); }
  // 0 high, 1 low, 2 medium.
  uint8_t streamType() const { return static_cast<uint8_t>(typeAndStream & 0x0f); }
  void setTypeAndStream(uint8_t frame_type, uint8_t stream_type) {
    typeAndStream = static_cast<uint8_t>(((frame_type & 0x0f) << 4) | (stream_type & 0x0f));
  }

  bool operator==(const Video3Header& o) const {
    return frameTs == o.frameTs && tag1 == o.tag1 && tag2 == o.tag2 &&
           typeAndStream == o.typeAndStream && codecKind == o.codecKind &&
           sizeFlags == o.sizeFlags && interop == o.interop && reserved1 == o.reserved1 &&
           reserved2 == o.reserved2;
  }
  bool operator!=(const Video3Header& o) const { return !(*this == o); }
};

// One element of PPresenterReport's list. 17 bytes.
struct video_stat {
  uint16_t reserved = 0;  // read and forwarded, not interpreted
  receive_jitter jitter;
  uint8_t lost = 0;       // percent
  uint16_t rate1 = 0;     // kbit/s
  uint16_t rate2 = 0;     // kbit/s

  bool operator==(const video_stat& o) const {
    return reserved == o.reserved && jitter == o.jitter && lost == o.lost &&
           rate1 == o.rate1 && rate2 == o.rate2;
  }
  bool operator!=(const video_stat& o) const { return !(*this == o); }
};

// One peer's state in PVideoBilling_v2. 14 bytes.
struct PPeerState_v2 {
  uint32_t uid = 0;
  // Bits 0 and 1: the peer's state bits 0 and 1; bit 6: its bit 4; bit 2 when
  // the peer's second state byte is 1, bit 3 when it is 2.
  uint32_t state = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t fps = 0;

  bool operator==(const PPeerState_v2& o) const {
    return uid == o.uid && state == o.state && width == o.width && height == o.height &&
           fps == o.fps;
  }
  bool operator!=(const PPeerState_v2& o) const { return !(*this == o); }
};

commons::packer& operator<<(commons::packer& p, const LastMileStat& r);
commons::unpacker& operator>>(commons::unpacker& u, LastMileStat& r);
commons::packer& operator<<(commons::packer& p, const Video3Header& r);
commons::unpacker& operator>>(commons::unpacker& u, Video3Header& r);
commons::packer& operator<<(commons::packer& p, const video_stat& r);
commons::unpacker& operator>>(commons::unpacker& u, video_stat& r);
commons::packer& operator<<(commons::packer& p, const PPeerState_v2& r);
commons::unpacker& operator>>(commons::unpacker& u, PPeerState_v2& r);

}  // namespace protocol
}  // namespace rtc

namespace commons {
template <>
struct wire_min_size<rtc::protocol::LastMileStat> {
  static constexpr size_t value = 12;
};
template <>
struct wire_min_size<rtc::protocol::Video3Header> {
  static constexpr size_t value = 16;
};
template <>
struct wire_min_size<rtc::protocol::video_stat> {
  static constexpr size_t value = 17;
};
template <>
struct wire_min_size<rtc::protocol::PPeerState_v2> {
  static constexpr size_t value = 14;
};
}  // namespace commons
}  // namespace kovra
