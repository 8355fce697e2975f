// Control-server packets against frames built by hand from their layouts:
// the packer must write exactly those bytes, the unpacker must read them back,
// and a body cut anywhere must leave the unpacker failed.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/commons/packet.h"
#include "engine/transport/zelk_packets.h"
#include "tests/engine/transport/wire_bytes.h"

namespace kovra {
namespace rtc {
namespace protocol {
namespace {

using commons::packer;
using commons::unpacker;
using kovra::test::frame_bytes;
using kovra::test::WireBytes;

// Checks each control-server message in both directions. A test fills a packet struct, spells the
// same fields out through WireBytes, and wraps that body with frame_bytes under the message's
// number. The encoder's output must equal this frame, and decode must take the same frame back to
// equal fields with nothing left over. Because both directions are held to the hand-built bytes
// and not to each other, a mistake shared by packer and unpacker still shows. Most layouts then go
// through expect_truncations_fail, and the last test covers a count that promises more than the
// frame holds.
std::string zelk_packets_encode(const commons::packet& p) {
  packer pk;
  const int n = p.pack(pk);
  EXPECT_GT(n, 0);
  // EXPECT_GT doesn't stop the function, so a failed pack still gets here. Without the check a
  // negative n would turn into a huge size_t length.
  return std::string(pk.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

// True only when the frame parsed and was used up. The remaining() test catches an unmarshall that
// stops a field early, which failed() alone would let through.
template <class P>
bool decode(const std::string& frame, P& out) {
  unpacker u(frame.data(), frame.size(), 2);
  out.unmarshall(u);
  return !u.failed() && u.remaining() == 0;
}

// Every cut of the body must fail.
template <class P>
void expect_truncations_fail(const std::string& frame) {
  // The full length is left out because it is the one that must parse. Packet and unpacker are
  // made anew for each cut, so no failure or field carries over from a shorter one.
  for (size_t len = 6; len < frame.size(); ++len) {
    unpacker u(frame.data(), len, 2);
    P p;
    p.unmarshall(u);
    EXPECT_TRUE(u.failed()) << "cut at " << len;
  }
}

TEST(ZelkPacketsTest, CreateChannelRequestBothForms) {
  PCreateChannelAndGetAddrs_v3 v3;
  v3.ts = 0x0102030405060708ull;
  v3.key = "key";
  v3.channel = "room";
  v3.info = "i";
  v3.details["a"] = "b";
  v3.uid = 0xA1B2C3D4;
  WireBytes body;
  // Fields go out in this order, not in the order of the assignments above: time, key, channel,
  // info, then the map as a count followed by key and value, and the uid last.
  body.u64(0x0102030405060708ull).str("key").str("room").str("i").count(1).str("a").str("b")
      .u32(0xA1B2C3D4);
  EXPECT_EQ(zelk_packets_encode(v3), frame_bytes(0, 36, body.bytes()));

  PCreateChannelAndGetAddrs_v4 v4;
  // Assigning through the base reference copies all of the v3 part, uri included, so the uri has
  // to be set back to v4's own afterwards. Without that the frame would go out as 36, not 40.
  static_cast<PCreateChannelAndGetAddrs_v3&>(v4) = v3;
  v4.uri = PCreateChannelAndGetAddrs_v4::URI;
  const std::string f4 = frame_bytes(0, 40, body.bytes());
  EXPECT_EQ(zelk_packets_encode(v4), f4);

  PCreateChannelAndGetAddrs_v4 back;
  ASSERT_TRUE(decode(f4, back));
  EXPECT_EQ(back.uri, 40);
  EXPECT_EQ(back.ts, v3.ts);
  EXPECT_EQ(back.key, "key");
  EXPECT_EQ(back.channel, "room");
  EXPECT_EQ(back.info, "i");
  EXPECT_EQ(back.details, v3.details);
  EXPECT_EQ(back.uid, 0xA1B2C3D4u);
  expect_truncations_fail<PCreateChannelAndGetAddrs_v4>(f4);
}

TEST(ZelkPacketsTest, CreateChannelAnswerV3) {
  PCreateChannelAndGetAddrs_Res_v3 res;
  res.code = 0;
  res.cid = 77;
  res.uid = 88;
  res.serverTs = 1234567890123ull;
  res.reserved = "x";
  zel_address_info_v1 r;
  r.reserved = 9;
  // inet_pton stores the address in network order, so memory holds 0a 01 02 03. The frame expects
  // those four bytes in the same sequence, unlike a number that gets swapped on the way.
  inet_pton(AF_INET, "10.1.2.3", &r.ip);
  r.port = 4001;
  r.ticket = "tk";
  res.addresses.push_back(r);
  res.details["uip"] = "1.2.3.4";
  WireBytes body;
  body.u32(0).u32(77).u32(88).u64(1234567890123ull).str("x").count(1).u16(9)
      .raw(std::string("\x0a\x01\x02\x03", 4)).u16(4001).str("tk").count(1).str("uip")
      .str("1.2.3.4");
  const std::string frame = frame_bytes(0, 37, body.bytes());
  EXPECT_EQ(zelk_packets_encode(res), frame);

  PCreateChannelAndGetAddrs_Res_v3 back;
  ASSERT_TRUE(decode(frame, back));
  EXPECT_EQ(back.cid, 77u);
  EXPECT_EQ(back.uid, 88u);
  EXPECT_EQ(back.serverTs, 1234567890123ull);
  ASSERT_EQ(back.addresses.size(), 1u);
  EXPECT_TRUE(back.addresses[0] == r);
  EXPECT_EQ(back.details, res.details);
  expect_truncations_fail<PCreateChannelAndGetAddrs_Res_v3>(frame);
}

// Here an address is a counted run of bytes. Four bytes read as dotted IPv4 and sixteen as IPv6.
// Any other length, such as the three bytes of the last entry, must still decode and only gives an
// empty text.
TEST(ZelkPacketsTest, CreateChannelAnswerV4KeepsOddAddressLengthsForTheReader) {
  PCreateChannelAndGetAddrs_Res_v4 res;
  res.code = 10;
  res.cid = 1;
  res.uid = 2;
  res.serverTs = 3;
  zel_address_info_v2 a;
  a.ip = {192, 168, 0, 9};
  a.port = 80;
  a.ticket = "t";
  zel_address_info_v2 b;
  b.ip = std::vector<uint8_t>(16, 0);
  b.ip[15] = 1;
  b.port = 81;
  zel_address_info_v2 bad;
  bad.ip = {1, 2, 3};
  res.addresses = {a, b, bad};
  WireBytes body;
  body.u32(10).u32(1).u32(2).u64(3).str("").count(3);
  // The explicit length 4 matters: built from the bare literal, the string would end at the zero
  // byte and hold two bytes.
  body.u16(0).count(4).raw(std::string("\xc0\xa8\x00\x09", 4)).u16(80).str("t");
  body.u16(0).count(16).raw(std::string(15, '\0') + "\x01").u16(81).str("");
  body.u16(0).count(3).raw("\x01\x02\x03").u16(0).str("");
  // An empty trailing collection still writes its count, so the frame is incomplete without it and
  // the cuts reach into it too.
  body.count(0);
  const std::string frame = frame_bytes(0, 41, body.bytes());
  EXPECT_EQ(zelk_packets_encode(res), frame);

  PCreateChannelAndGetAddrs_Res_v4 back;
  ASSERT_TRUE(decode(frame, back));
  ASSERT_EQ(back.addresses.size(), 3u);
  EXPECT_EQ(back.addresses[0].address_text(), "192.168.0.9");
  EXPECT_EQ(back.addresses[1].address_text(), "::1");
  EXPECT_EQ(back.addresses[2].address_text(), "");
  EXPECT_EQ(back.code, 10u);
  expect_truncations_fail<PCreateChannelAndGetAddrs_Res_v4>(frame);
}

TEST(ZelkPacketsTest, FindRequestsAndAnswers) {
  PGetZel_v1 v1;
  v1.appId = "myapp";
  WireBytes rq;
  rq.str("myapp");
  EXPECT_EQ(zelk_packets_encode(v1), frame_bytes(0, 28, rq.bytes()));
  PGetZel_v2 v2;
  v2.appId = "myapp";
  EXPECT_EQ(zelk_packets_encode(v2), frame_bytes(0, 38, rq.bytes()));
  PGetZel_v2 v2back;
  ASSERT_TRUE(decode(frame_bytes(0, 38, rq.bytes()), v2back));
  EXPECT_EQ(v2back.appId, "myapp");

  PGetZel_Res_v1 r1;
  r1.code = 0;
  uint32_t ip = 0;
  inet_pton(AF_INET, "10.0.0.7", &ip);
  r1.addresses.emplace_back(ip, 7000);
  WireBytes b1;
  b1.u32(0).count(1).raw(std::string("\x0a\x00\x00\x07", 4)).u16(7000);
  const std::string f1 = frame_bytes(0, 29, b1.bytes());
  EXPECT_EQ(zelk_packets_encode(r1), f1);
  PGetZel_Res_v1 r1back;
  ASSERT_TRUE(decode(f1, r1back));
  EXPECT_EQ(r1back.addresses, r1.addresses);
  expect_truncations_fail<PGetZel_Res_v1>(f1);

  PGetZel_Res_v2 r2;
  r2.code = 5;
  // The v2 answer carries the address as text with a counted list of ports, where v1 has four raw
  // bytes and a single port.
  r2.addresses.emplace_back("::2", std::vector<uint16_t>{1, 2});
  WireBytes b2;
  b2.u32(5).count(1).str("::2").count(2).u16(1).u16(2);
  const std::string f2 = frame_bytes(0, 39, b2.bytes());
  EXPECT_EQ(zelk_packets_encode(r2), f2);
  PGetZel_Res_v2 r2back;
  ASSERT_TRUE(decode(f2, r2back));
  EXPECT_EQ(r2back.code, 5u);
  EXPECT_EQ(r2back.addresses, r2.addresses);
  expect_truncations_fail<PGetZel_Res_v2>(f2);
}

// The frame ends right after a count of 500. The reader must fail and must not leave 500 default
// entries behind.
TEST(ZelkPacketsTest, CountLargerThanTheBytesLeftFails) {
  WireBytes body;
  body.u32(0).u32(1).u32(2).u64(3).str("").count(500);
  const std::string frame = frame_bytes(0, 37, body.bytes());
  PCreateChannelAndGetAddrs_Res_v3 res;
  // The unpacker is used directly because decode would also return false for leftover bytes, and
  // this test needs to see failed() itself.
  unpacker u(frame.data(), frame.size(), 2);
  res.unmarshall(u);
  EXPECT_TRUE(u.failed());
  EXPECT_TRUE(res.addresses.empty());
}

}  // namespace
}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
