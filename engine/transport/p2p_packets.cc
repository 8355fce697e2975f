/*
 * Turns each peer-to-peer message into its wire bytes and back. Every marshall lets the base
 * packet write its part first and then streams the fields; the matching unmarshall reads the same
 * fields in the same order. The order and width of the fields are the format itself, so a change
 * on one side alone shifts everything read after it.
 */
#include "engine/transport/p2p_packets.h"

namespace kovra {
namespace rtc {
namespace protocol {

using commons::packer;
using commons::unpacker;

// The peer lists in the join reply and the ICE pong are made of these pairs, so a change here
// alters both messages.
packer& operator<<(packer& p, const peer_id& v) { return p << v.id << v.uid; }
unpacker& operator>>(unpacker& u, peer_id& v) { return u >> v.id >> v.uid; }

// Swaps the two bytes whatever the host's byte order. Port 4000 is 0x0FA0 and becomes 0xA00F
// (40975), which the little-endian codec writes as 0F A0, network order.
uint16_t hostToWirePort(uint16_t port) {
  return static_cast<uint16_t>(((port & 0xFF) << 8) | (port >> 8));
}
// The swap is its own inverse: 0xA00F gives 0x0FA0 again.
uint16_t wireToHostPort(uint16_t wire) { return hostToWirePort(wire); }

void p_join_ice3::marshall(packer& p) const {
  packet::marshall(p);
  p << appId << resource << peerId << uid << addresses << properties;
}
void p_join_ice3::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> appId >> resource >> peerId >> uid >> addresses >> properties;
}

void p_join_ice3_reply::marshall(packer& p) const {
  packet::marshall(p);
  p << code << resource << peerId << uid << publicAddress << peers << properties;
}
void p_join_ice3_reply::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> code >> resource >> peerId >> uid >> publicAddress >> peers >> properties;
}

void p_ping_ice2::marshall(packer& p) const {
  packet::marshall(p);
  p << resource << peerId << uid << seq;
}
void p_ping_ice2::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> resource >> peerId >> uid >> seq;
}

void p_pong_ice2::marshall(packer& p) const {
  packet::marshall(p);
  p << resource << peerId << uid << seq << peers;
}
void p_pong_ice2::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> resource >> peerId >> uid >> seq >> peers;
}

void p_quit_ice::marshall(packer& p) const {
  packet::marshall(p);
  p << resource << peerId << uid;
}
void p_quit_ice::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> resource >> peerId >> uid;
}

void p_stun_request3::marshall(packer& p) const {
  packet::marshall(p);
  p << resource << peerId << remotePeerId << uid << remoteUid << properties;
}
void p_stun_request3::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> resource >> peerId >> remotePeerId >> uid >> remoteUid >> properties;
}

void p_start_stun3::marshall(packer& p) const {
  packet::marshall(p);
  p << resource << peerId << stunId << remotePeerId << remoteAddresses << uid << remoteUid << rtt
    << properties;
}
void p_start_stun3::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> resource >> peerId >> stunId >> remotePeerId >> remoteAddresses >> uid >> remoteUid >> rtt >>
      properties;
}

void p_peer_change_addr::marshall(packer& p) const {
  packet::marshall(p);
  p << resource << peerId << uid;
}
void p_peer_change_addr::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> resource >> peerId >> uid;
}

// Ping and pong both pass through here; only the uri given to the constructor tells them apart.
void p_ping_peer2::marshall(packer& p) const {
  packet::marshall(p);
  p << resource << fromPeerId << toPeerId << fromUid << toUid << ts;
}
void p_ping_peer2::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> resource >> fromPeerId >> toPeerId >> fromUid >> toUid >> ts;
}

void PAudioData_p2p::marshall(packer& p) const {
  packet::marshall(p);
  // Refuses a payload that would push the length field below past kMaxFrameLength. The base part
  // is already written by then, so the packer is marked failed.
  if (payload.size() > commons::kMaxFrameLength - 8) {
    p.set_failed();
    return;
  }
  // The length sent is computed from the payload, 108 for 100 bytes; the length member is ignored
  // here and only filled by unmarshall.
  p << cid << uid << seq << sentTs << static_cast<uint16_t>(payload.size() + 8) << payloadFlags
    << voiceFlag << mediaTs << payload;
}
void PAudioData_p2p::unmarshall(unpacker& p) {
  packet::unmarshall(p);
  p >> cid >> uid >> seq >> sentTs >> length >> payloadFlags >> voiceFlag >> mediaTs >> payload;
}

}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
