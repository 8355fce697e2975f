// In-memory media packet records. A link builds one from a received wire
// packet and hands it to the call manager by reference; the send path builds
// one per outgoing packet. Records are values: nobody keeps a reference after
// a filter returns, a filter that needs the data copies it.
#pragma once

#include <cstdint>
#include <string>

namespace kovra {
namespace rtc {

struct rtc_packet_t {
  virtual ~rtc_packet_t() {}

  // Remote sender; 0 on outgoing audio, video and stream messages, the local
  // uid on an outgoing broadcast.
  uint32_t uid = 0;
  // Audio, video and broadcasts use the low 16 bits; stream messages all 32.
  uint32_t seq = 0;
  uint16_t payloadLength = 0;
  // Sender time stamp (ms): steady clock on send, the zero-extended wire
  // time stamp on receive.
  uint64_t ts = 0;
  // Arrival time on the steady clock (ms); 0 on outgoing packets.
  uint64_t receiveTs = 0;
  // Link that delivered the packet; -1 when not set.
  int32_t linkId = -1;
  std::string payload;
};

struct audio_packet_t : rtc_packet_t {
  uint32_t mediaTs = 0;
  // 1 coded speech, 0 a silence packet.
  uint8_t voiced = 0;
  uint8_t payloadType = 0;
  // Result of handing a received packet to the audio engine.
  int32_t engineResult = 0;
};

// VIDEO_STREAM_TYPE
enum VIDEO_STREAM_TYPE : uint8_t {
  VIDEO_STREAM_HIGH = 0,
  VIDEO_STREAM_LOW = 1,
  VIDEO_STREAM_MEDIUM = 2,
};

struct video_packet_t : rtc_packet_t {
  uint32_t frameId = 0;  // 24 bits are sent
  uint8_t packetKind = 0;  // 0 key frame, 1 delta frame, 2 other
  uint8_t streamType = 0;  // VIDEO_STREAM_TYPE
  uint8_t frameInfo1 = 0;
  uint8_t frameInfo2 = 0;
  uint8_t codecMode = 0;
  // Bit 1 video source mark, bit 2 copied into the call statistics.
  uint8_t videoFlags = 0;
  uint8_t codecInfo = 0;
  // Bit 0 retransmission, bit 2 requestTs valid.
  uint8_t rxFlags = 0;
  // Low 32 bits of the steady ms of the request a retransmission answers.
  uint32_t requestTs = 0;

  static constexpr uint8_t kRxRetransmitted = 0x01;
  static constexpr uint8_t kRxRequestTsValid = 0x04;
};

struct broadcast_packet_t : rtc_packet_t {
  // Receive: a peer quit message. Send: goes out even from a live-broadcast
  // audience member.
  uint8_t isQuit = 0;
};

struct data_stream_packet_t : rtc_packet_t {
  // Bit 15 reliable, bit 14 ordered, low 14 bits the stream number.
  uint16_t streamId = 0;
};

struct data_stream_rexferred_packet_t : rtc_packet_t {
  uint16_t streamId = 0;
  uint32_t requestTs = 0;
};

struct data_stream_sync_packet_t : rtc_packet_t {
  uint16_t streamId = 0;
  // Last message sent on the stream; seq holds the sync counter.
  uint32_t lastSeq = 0;
};

// Serial-number arithmetic: a is after b when the forward distance from b to
// a is less than half the number space. Sequence numbers and wire time
// stamps wrap, so plain < is wrong for them.
inline bool seq16Newer(uint16_t a, uint16_t b) {
  return a != b && static_cast<uint16_t>(a - b) < 0x8000u;
}
inline bool seq32Newer(uint32_t a, uint32_t b) {
  return a != b && static_cast<uint32_t>(a - b) < 0x80000000u;
}
// Forward distance from b to a, modulo the number space.
inline uint16_t seq16Distance(uint16_t a, uint16_t b) { return static_cast<uint16_t>(a - b); }

}  // namespace rtc
}  // namespace kovra
