// Broadcast payloads: frames in their own right (u16 length, u16 service
// type, u16 uri, body) that peers exchange as the payload of PBroadcastPacket
// or PBroadcastPacket3 (and, on the peer-to-peer path, directly). A receiver
// keys them by (uri << 16) | service type; readPayloadKey (inner_frame.h)
// reads that key from a received payload.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/commons/packet.h"
#include "engine/transport/zel_packets.h"

namespace kovra {
namespace rtc {
namespace protocol {
namespace broadcast {

constexpr uint32_t payloadKey(uint16_t service_type, uint16_t uri) {
  return (static_cast<uint32_t>(uri) << 16) | service_type;
}

// Base of the payloads: each fixes its own service type and uri.
template <uint16_t ServiceType, uint16_t Uri>
struct BroadcastPayload : commons::packet {
  static constexpr uint16_t SERVICE_TYPE = ServiceType;
  static constexpr uint16_t URI = Uri;
  static constexpr uint32_t KEY = payloadKey(ServiceType, Uri);
  BroadcastPayload() : commons::packet(ServiceType, Uri) {}
};

// Payloads without a body: the base packet writes and reads the header.
struct PMuteAudio : BroadcastPayload<1, 0> {};
struct PMuteVideo : BroadcastPayload<4, 0> {};
struct PQuit : BroadcastPayload<5, 0> {};
struct PUnmuteAudio : BroadcastPayload<6, 0> {};
struct PUnmuteVideo : BroadcastPayload<7, 0> {};

struct PVideoRtcp : BroadcastPayload<3, 0> {
  uint32_t peerUid = 0;
  std::string rtcp;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// A network-observer message.
struct PNetOb : BroadcastPayload<8, 0> {
  std::string payload;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PUnsupportedAudioCodec : BroadcastPayload<10, 0> {
  std::vector<uint8_t> codecs;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PUnsupportedVideoCodec : BroadcastPayload<11, 0> {
  std::vector<uint8_t> codecs;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PPeerState : BroadcastPayload<0, 2> {
  uint32_t state = 0;        // the sender's state bits
  uint8_t networkType = 0;   // 0 disconnected, 1 LAN, 2 Wi-Fi, 3 2G, 4 3G, 5 4G
  uint8_t reserved = 0;      // sent as 0

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// Audio travels as a broadcast payload in the media edge packet's own form
// (key 0x190001).
using protocol::PAudioData_v2;
constexpr uint32_t kAudioDataKey = payloadKey(kZelServiceType, PAudioData_v2::URI);

}  // namespace broadcast
}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
