// The peer-to-peer packets against hand-built wire bytes, a golden frame
// per type and the read back; the announced ports big-endian; truncated
// frames refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/transport/p2p_packets.h"
#include "tests/engine/transport/wire_bytes.h"

namespace kovra {
namespace rtc {
namespace protocol {
namespace {

using kovra::test::frame_bytes;
using kovra::test::WireBytes;

// Gives an empty string when pack reports zero or less, so a packet that fails to pack shows up as
// a mismatch with its expected frame.
std::string packed(const commons::packet& p) {
  commons::packer pk;
  const int n = p.pack(pk);
  return n > 0 ? std::string(pk.data(), static_cast<size_t>(n)) : std::string();
}

// True only when the read succeeds and uses up the whole frame: a field that unmarshall leaves
// unread fails the check through remaining(), even if no read went wrong.
template <class P>
bool readBack(const std::string& frame, P& out) {
  commons::unpacker u(frame.data(), static_cast<uint16_t>(frame.size()), 2);
  out.unmarshall(u);
  return !u.failed() && u.remaining() == 0;
}

template <class P>
bool everyPrefixFails(const std::string& frame) {
  // Cuts run from 6 bytes to one short of the full frame, which should parse and so is left out.
  // Shorter cuts are not tried, and a frame of 6 bytes or fewer would pass without a single read.
  for (size_t cut = 6; cut < frame.size(); ++cut) {
    // A fresh packet and unpacker for each cut, so neither fields nor the failed mark carry over
    // from the cut before.
    P out;
    commons::unpacker u(frame.data(), static_cast<uint16_t>(cut), 2);
    out.unmarshall(u);
    if (!u.failed()) return false;
  }
  return true;
}

// Expected frames are spelled out field by field, so a change of field order or width made alike
// in pack and unmarshall still fails here, though a plain round trip would pass.
TEST(P2PPackets, GoldenFramesAndReadBack) {
  // The join: the announced port 0x1234 is written as the bytes 12 34.
  p_join_ice3 join;
  join.appId = "app";
  join.resource = "app-room";
  join.peerId = "peer-1";
  join.uid = 11;
  // hostToWirePort turns 0x1234 into 0x3412, which the packer writes low byte first: 12, then 34.
  join.addresses.emplace_back("127.0.0.1", std::vector<uint16_t>{hostToWirePort(0x1234)});
  const std::string joinFrame =
      frame_bytes(200, 18,
                  WireBytes()
                      .str("app")
                      .str("app-room")
                      .str("peer-1")
                      .u32(11)
                      .count(1)
                      .str("127.0.0.1")
                      .count(1)
                      .u8(0x12)
                      .u8(0x34)
                      .count(0)
                      .bytes());
  EXPECT_EQ(packed(join), joinFrame);

  p_start_stun3 start;
  start.resource = "r";
  start.peerId = "p";
  start.stunId = "s";
  start.remotePeerId = "q";
  // This port is not converted: 5000 is packed as an ordinary 16-bit number and reads back as
  // 5000. Packing swaps nothing itself, so converting a port is up to the caller.
  start.remoteAddresses.emplace_back("127.0.0.2", std::vector<uint16_t>{5000});
  start.uid = 1;
  start.remoteUid = 2;
  start.rtt = 20;
  start.properties[1] = "3";
  const std::string startFrame = frame_bytes(200, 21,
                                             WireBytes()
                                                 .str("r")
                                                 .str("p")
                                                 .str("s")
                                                 .str("q")
                                                 .count(1)
                                                 .str("127.0.0.2")
                                                 .count(1)
                                                 .u16(5000)
                                                 .u32(1)
                                                 .u32(2)
                                                 .u32(20)
                                                 .count(1)
                                                 .u32(1)
                                                 .str("3")
                                                 .bytes());
  EXPECT_EQ(packed(start), startFrame);
  p_start_stun3 startBack;
  // Must stop the test on failure, since the next lines index the first address and look up a
  // property.
  ASSERT_TRUE(readBack(startFrame, startBack));
  EXPECT_EQ(startBack.remoteAddresses[0].ports, std::vector<uint16_t>({5000}));
  EXPECT_EQ(startBack.properties.at(1), "3");

  // One type serves for ping and pong; the URI passed to the constructor decides which goes into
  // the frame.
  p_ping_peer2 pong(p_ping_peer2::PONG_URI);
  pong.resource = "r";
  pong.fromPeerId = "a";
  pong.toPeerId = "b";
  pong.fromUid = 7;
  pong.toUid = 8;
  // Eight different bytes, so a swapped or lost half of the timestamp would show.
  pong.ts = 0x0102030405060708ull;
  const std::string pongFrame = frame_bytes(
      201, 17,
      WireBytes().str("r").str("a").str("b").u32(7).u32(8).u64(0x0102030405060708ull).bytes());
  EXPECT_EQ(packed(pong), pongFrame);

  PAudioData_p2p audio;
  audio.cid = 1;
  audio.uid = 2;
  audio.seq = 3;
  audio.sentTs = 4;
  audio.payloadFlags = 5;
  audio.voiceFlag = 1;
  audio.mediaTs = 6;
  audio.payload = "xyz";
  // The third 16-bit value, 3 + 8 = 11, is not set above: pack has to supply it, and it counts the
  // three bytes of "xyz" plus 8.
  const std::string audioFrame = frame_bytes(
      1, 25,
      WireBytes().u32(1).u32(2).u16(3).u16(4).u16(3 + 8).u8(5).u8(1).u32(6).str("xyz").bytes());
  EXPECT_EQ(packed(audio), audioFrame);
  PAudioData_p2p audioBack;
  ASSERT_TRUE(readBack(audioFrame, audioBack));
  EXPECT_EQ(audioBack.voiceFlag, 1);
  EXPECT_EQ(audioBack.payload, "xyz");

  // The reply is checked by round trip only, so this part pins the values and not their byte
  // layout.
  p_join_ice3_reply reply;
  reply.resource = "r";
  reply.peerId = "p";
  reply.uid = 9;
  reply.publicAddress = commons::address_info_v2("127.0.0.1", {4000});
  reply.peers = {{"p", 9}, {"q", 10}};
  p_join_ice3_reply replyBack;
  ASSERT_TRUE(readBack(packed(reply), replyBack));
  ASSERT_EQ(replyBack.peers.size(), 2u);
  EXPECT_EQ(replyBack.peers[1].id, "q");
  EXPECT_EQ(replyBack.peers[1].uid, 10u);
  EXPECT_EQ(replyBack.publicAddress.ports, std::vector<uint16_t>({4000}));

  // Every shortened frame is refused, never read past its end.
  EXPECT_TRUE(everyPrefixFails<p_join_ice3>(joinFrame));
  EXPECT_TRUE(everyPrefixFails<p_start_stun3>(startFrame));
  EXPECT_TRUE(everyPrefixFails<p_ping_peer2>(pongFrame));
  EXPECT_TRUE(everyPrefixFails<PAudioData_p2p>(audioFrame));
}

TEST(P2PPackets, WirePortIsTheNetworkOrderOfTheHostPort) {
  // The expected swap is network order as seen on a little-endian host.
  EXPECT_EQ(hostToWirePort(0x1234), 0x3412);
  // 3001 is 0x0BB9, goes out as 0xB90B and must come back unchanged.
  EXPECT_EQ(wireToHostPort(hostToWirePort(3001)), 3001);
}

}  // namespace
}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
