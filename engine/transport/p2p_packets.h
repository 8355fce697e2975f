// Packets of the peer-to-peer protocol: the ICE servers (service type 200)
// and the probes between two peers (service type 201), plus the audio packet
// a peer may send on the direct path (service type 1, uri 25, with a voice
// flag). Frames and field kinds as every wire packet; only the ports of the
// addresses a client announces in its join are big-endian (see
// hostToWirePort).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/commons/packet.h"

namespace kovra {
namespace rtc {
namespace protocol {

constexpr uint16_t kIceServiceType = 200;
constexpr uint16_t kPeerServiceType = 201;

struct peer_id {
  std::string id;
  uint32_t uid = 0;
  bool operator==(const peer_id& o) const { return id == o.id && uid == o.uid; }
};
commons::packer& operator<<(commons::packer& p, const peer_id& v);
commons::unpacker& operator>>(commons::unpacker& u, peer_id& v);

struct peer_info {
  std::string id;
  uint32_t uid = 0;
  std::vector<commons::address_info_v2> addresses;
};

// The announced port of a local address: the two bytes of the port in
// network order, read back as a little-endian u16 by the frame codec.
uint16_t hostToWirePort(uint16_t port);
uint16_t wireToHostPort(uint16_t wire);

struct IcePacket : commons::packet {
 protected:
  explicit IcePacket(uint16_t uri) : commons::packet(kIceServiceType, uri) {}
};

struct p_join_ice3 : IcePacket {
  static constexpr uint16_t URI = 18;
  p_join_ice3() : IcePacket(URI) {}
  std::string appId, resource, peerId;
  uint32_t uid = 0;
  std::vector<commons::address_info_v2> addresses;
  std::map<uint32_t, std::string> properties;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct p_join_ice3_reply : IcePacket {
  static constexpr uint16_t URI = 19;
  p_join_ice3_reply() : IcePacket(URI) {}
  uint32_t code = 0;
  std::string resource, peerId;
  uint32_t uid = 0;
  commons::address_info_v2 publicAddress;
  std::vector<peer_id> peers;
  std::map<uint32_t, std::string> properties;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct p_ping_ice2 : IcePacket {
  static constexpr uint16_t URI = 12;
  p_ping_ice2() : IcePacket(URI) {}
  std::string resource, peerId;
  uint32_t uid = 0;
  uint16_t seq = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct p_pong_ice2 : IcePacket {
  static constexpr uint16_t URI = 13;
  p_pong_ice2() : IcePacket(URI) {}
  std::string resource, peerId;
  uint32_t uid = 0;
  uint16_t seq = 0;
  std::vector<peer_id> peers;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// Quit (uri 5) and its reply (uri 6) share one body.
struct p_quit_ice : IcePacket {
  static constexpr uint16_t URI = 5;
  static constexpr uint16_t REPLY_URI = 6;
  explicit p_quit_ice(uint16_t uri = URI) : IcePacket(uri) {}
  std::string resource, peerId;
  uint32_t uid = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct p_stun_request3 : IcePacket {
  static constexpr uint16_t URI = 20;
  p_stun_request3() : IcePacket(URI) {}
  std::string resource, peerId, remotePeerId;
  uint32_t uid = 0;
  uint32_t remoteUid = 0;
  std::map<uint32_t, std::string> properties;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct p_start_stun3 : IcePacket {
  static constexpr uint16_t URI = 21;
  p_start_stun3() : IcePacket(URI) {}
  std::string resource, peerId, stunId, remotePeerId;
  std::vector<commons::address_info_v2> remoteAddresses;
  uint32_t uid = 0;
  uint32_t remoteUid = 0;
  uint32_t rtt = 0;
  std::map<uint32_t, std::string> properties;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct p_peer_change_addr : IcePacket {
  static constexpr uint16_t URI = 22;
  p_peer_change_addr() : IcePacket(URI) {}
  std::string resource, peerId;
  uint32_t uid = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// Ping (uri 16) and pong (uri 17) between peers share one body.
struct p_ping_peer2 : commons::packet {
  static constexpr uint16_t URI = 16;
  static constexpr uint16_t PONG_URI = 17;
  explicit p_ping_peer2(uint16_t uri = URI) : commons::packet(kPeerServiceType, uri) {}
  std::string resource, fromPeerId, toPeerId;
  uint32_t fromUid = 0;
  uint32_t toUid = 0;
  uint64_t ts = 0;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PAudioData_p2p : commons::packet {
  static constexpr uint16_t URI = 25;
  PAudioData_p2p() : commons::packet(1, URI) {}
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint16_t sentTs = 0;
  uint16_t length = 0;
  uint8_t payloadFlags = 0;
  uint8_t voiceFlag = 0;
  uint32_t mediaTs = 0;
  std::string payload;
  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
