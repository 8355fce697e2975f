#include "engine/transport/zelk_packets.h"

#include <cstring>

#include "engine/commons/platform/socket_headers.h"

namespace kovra {
namespace rtc {
namespace protocol {

using commons::packer;
using commons::unpacker;

std::string zel_address_info_v2::address_text() const {
  char text[INET6_ADDRSTRLEN] = {0};
  if (ip.size() == 4) {
    if (inet_ntop(AF_INET, ip.data(), text, sizeof(text)) == nullptr) return std::string();
  } else if (ip.size() == 16) {
    if (inet_ntop(AF_INET6, ip.data(), text, sizeof(text)) == nullptr) return std::string();
  } else {
    return std::string();
  }
  return text;
}

packer& operator<<(packer& p, const zel_address_info& r) {
  return p << r.reserved << r.address << r.port << r.ticket;
}
unpacker& operator>>(unpacker& u, zel_address_info& r) {
  return u >> r.reserved >> r.address >> r.port >> r.ticket;
}

packer& operator<<(packer& p, const zel_address_info_v1& r) {
  p << r.reserved;
  p.push(&r.ip, 4);  // already in network order
  return p << r.port << r.ticket;
}
unpacker& operator>>(unpacker& u, zel_address_info_v1& r) {
  u >> r.reserved;
  uint32_t ip = 0;
  if (u.pop_bytes(&ip, 4)) r.ip = ip;
  return u >> r.port >> r.ticket;
}

packer& operator<<(packer& p, const zel_address_info_v2& r) {
  return p << r.reserved << r.ip << r.port << r.ticket;
}
unpacker& operator>>(unpacker& u, zel_address_info_v2& r) {
  r.ip.clear();
  return u >> r.reserved >> r.ip >> r.port >> r.ticket;
}

void PCreateChannelAndGetAddrs_v3::marshall(packer& p) const {
  ZelkPacket::marshall(p);
  p << ts << key << channel << info << details << uid;
}
void PCreateChannelAndGetAddrs_v3::unmarshall(unpacker& p) {
  ZelkPacket::unmarshall(p);
  details.clear();
  p >> ts >> key >> channel >> info >> details >> uid;
}

void PCreateChannelAndGetAddrs_Res_v3::marshall(packer& p) const {
  ZelkPacket::marshall(p);
  p << code << cid << uid << serverTs << reserved << addresses << details;
}
void PCreateChannelAndGetAddrs_Res_v3::unmarshall(unpacker& p) {
  ZelkPacket::unmarshall(p);
  addresses.clear();
  details.clear();
  p >> code >> cid >> uid >> serverTs >> reserved >> addresses >> details;
}

void PCreateChannelAndGetAddrs_Res_v4::marshall(packer& p) const {
  ZelkPacket::marshall(p);
  p << code << cid << uid << serverTs << reserved << addresses << details;
}
void PCreateChannelAndGetAddrs_Res_v4::unmarshall(unpacker& p) {
  ZelkPacket::unmarshall(p);
  addresses.clear();
  details.clear();
  p >> code >> cid >> uid >> serverTs >> reserved >> addresses >> details;
}

void PGetZel_v1::marshall(packer& p) const {
  ZelkPacket::marshall(p);
  p << appId;
}
void PGetZel_v1::unmarshall(unpacker& p) {
  ZelkPacket::unmarshall(p);
  p >> appId;
}

void PGetZel_Res_v1::marshall(packer& p) const {
  ZelkPacket::marshall(p);
  p << code << addresses;
}
void PGetZel_Res_v1::unmarshall(unpacker& p) {
  ZelkPacket::unmarshall(p);
  addresses.clear();
  p >> code >> addresses;
}

void PGetZel_Res_v2::marshall(packer& p) const {
  ZelkPacket::marshall(p);
  p << code << addresses;
}
void PGetZel_Res_v2::unmarshall(unpacker& p) {
  ZelkPacket::unmarshall(p);
  addresses.clear();
  p >> code >> addresses;
}

}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
