// Packets a client exchanges with a control server over UDP or TCP: channel
// creation (which also hands out the media edge servers and their login
// tickets) and the plain media edge server list of an app.
//
// Every packet has service type 0 and a fixed uri; its body follows the
// service type and uri in the frame codec's encoding (packet.h). A body cut
// short, or a count larger than the bytes left, leaves the unpacker failed;
// the packet is then not to be used (bind_handler drops it).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/commons/packet.h"

namespace kovra {
namespace rtc {
namespace protocol {

// Service type of every control-server packet.
constexpr uint16_t kZelkServiceType = 0;

// One media edge server as the client keeps it: the leading u16 is always 0;
// port in host order.
struct zel_address_info {
  zel_address_info() = default;
  zel_address_info(std::string address, uint16_t port, std::string ticket)
      : address(std::move(address)), port(port), ticket(std::move(ticket)) {}

  uint16_t reserved = 0;
  std::string address;
  uint16_t port = 0;
  std::string ticket;

  bool operator==(const zel_address_info& o) const {
    return reserved == o.reserved && address == o.address && port == o.port &&
           ticket == o.ticket;
  }
  bool operator!=(const zel_address_info& o) const { return !(*this == o); }
};

// Media edge server in the IPv4 answer: the u16 is read and not used; the
// address is the four bytes in network order (first octet first).
struct zel_address_info_v1 {
  uint16_t reserved = 0;
  uint32_t ip = 0;  // as stored in a socket address (network byte order)
  uint16_t port = 0;
  std::string ticket;

  bool operator==(const zel_address_info_v1& o) const {
    return reserved == o.reserved && ip == o.ip && port == o.port && ticket == o.ticket;
  }
};

// Media edge server in the IPv6-capable answer: the address as counted bytes,
// 4 for IPv4 and 16 for IPv6. Records of any other length are kept as read
// and refused when the client turns them into addresses.
struct zel_address_info_v2 {
  uint16_t reserved = 0;
  std::vector<uint8_t> ip;
  uint16_t port = 0;
  std::string ticket;

  // The address text; empty when the byte count is neither 4 nor 16.
  std::string address_text() const;

  bool operator==(const zel_address_info_v2& o) const {
    return reserved == o.reserved && ip == o.ip && port == o.port && ticket == o.ticket;
  }
};

commons::packer& operator<<(commons::packer& p, const zel_address_info& r);
commons::unpacker& operator>>(commons::unpacker& u, zel_address_info& r);
commons::packer& operator<<(commons::packer& p, const zel_address_info_v1& r);
commons::unpacker& operator>>(commons::unpacker& u, zel_address_info_v1& r);
commons::packer& operator<<(commons::packer& p, const zel_address_info_v2& r);
commons::unpacker& operator>>(commons::unpacker& u, zel_address_info_v2& r);

// Base of the control-server packets: fixes service type 0.
struct ZelkPacket : commons::packet {
 protected:
  explicit ZelkPacket(uint16_t uri) : commons::packet(kZelkServiceType, uri) {}
};

// Create-channel request, IPv4 form.
struct PCreateChannelAndGetAddrs_v3 : ZelkPacket {
  static constexpr uint16_t URI = 36;
  PCreateChannelAndGetAddrs_v3() : ZelkPacket(URI) {}

  uint64_t ts = 0;  // wall-clock ms since 1970
  std::string key;
  std::string channel;
  std::string info;
  std::map<std::string, std::string> details;
  uint32_t uid = 0;  // 0 asks the server to assign one

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;

 protected:
  explicit PCreateChannelAndGetAddrs_v3(uint16_t uri) : ZelkPacket(uri) {}
};

// Create-channel request, IPv6 form: the same fields.
struct PCreateChannelAndGetAddrs_v4 : PCreateChannelAndGetAddrs_v3 {
  static constexpr uint16_t URI = 40;
  PCreateChannelAndGetAddrs_v4() : PCreateChannelAndGetAddrs_v3(URI) {}
};

// Create-channel answer with IPv4 media edge records.
struct PCreateChannelAndGetAddrs_Res_v3 : ZelkPacket {
  static constexpr uint16_t URI = 37;
  PCreateChannelAndGetAddrs_Res_v3() : ZelkPacket(URI) {}

  uint32_t code = 0;
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint64_t serverTs = 0;
  std::string reserved;  // read, not used
  std::vector<zel_address_info_v1> addresses;
  std::map<std::string, std::string> details;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// Create-channel answer with IPv4 or IPv6 media edge records.
struct PCreateChannelAndGetAddrs_Res_v4 : ZelkPacket {
  static constexpr uint16_t URI = 41;
  PCreateChannelAndGetAddrs_Res_v4() : ZelkPacket(URI) {}

  uint32_t code = 0;
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint64_t serverTs = 0;
  std::string reserved;  // read, not used
  std::vector<zel_address_info_v2> addresses;
  std::map<std::string, std::string> details;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

// Media edge server list request, IPv4 form.
struct PGetZel_v1 : ZelkPacket {
  static constexpr uint16_t URI = 28;
  PGetZel_v1() : ZelkPacket(URI) {}

  std::string appId;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;

 protected:
  explicit PGetZel_v1(uint16_t uri) : ZelkPacket(uri) {}
};

// Media edge server list request, IPv6 form: the same field.
struct PGetZel_v2 : PGetZel_v1 {
  static constexpr uint16_t URI = 38;
  PGetZel_v2() : PGetZel_v1(URI) {}
};

struct PGetZel_Res_v1 : ZelkPacket {
  static constexpr uint16_t URI = 29;
  PGetZel_Res_v1() : ZelkPacket(URI) {}

  uint32_t code = 0;
  std::vector<commons::address_info_v1> addresses;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

struct PGetZel_Res_v2 : ZelkPacket {
  static constexpr uint16_t URI = 39;
  PGetZel_Res_v2() : ZelkPacket(URI) {}

  uint32_t code = 0;
  std::vector<commons::address_info_v2> addresses;

  void marshall(commons::packer& p) const override;
  void unmarshall(commons::unpacker& p) override;
};

}  // namespace protocol
}  // namespace rtc

namespace commons {
template <>
struct wire_min_size<rtc::protocol::zel_address_info> {
  static constexpr size_t value = 8;
};
template <>
struct wire_min_size<rtc::protocol::zel_address_info_v1> {
  static constexpr size_t value = 10;
};
template <>
struct wire_min_size<rtc::protocol::zel_address_info_v2> {
  static constexpr size_t value = 8;
};
}  // namespace commons
}  // namespace kovra
