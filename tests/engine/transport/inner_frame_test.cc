// Frames inside frames (broadcast payloads, user reports), broadcast keys,
// and the layout rules of single packets that the golden table does not show
// on its own.
#include "engine/transport/inner_frame.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/transport/broadcast_packets.h"
#include "engine/transport/zel_packets.h"
#include "engine/transport/zel_report_packets.h"
#include "tests/engine/transport/wire_bytes.h"

namespace kovra {
namespace rtc {
namespace protocol {
namespace {

using commons::packer;
using commons::unpacker;
using kovra::test::frame_bytes;
using kovra::test::WireBytes;

template <class P>
std::string encode(const P& p) {
  packer pk;
  const int n = p.pack(pk);
  return n < 0 ? std::string() : std::string(pk.data(), static_cast<size_t>(n));
}

TEST(InnerFrameTest, BroadcastKeysFollowServiceTypeAndUri) {
  namespace bc = broadcast;
  struct Row {
    uint32_t key;
    uint32_t want;
  };
  const Row rows[] = {
      {bc::PMuteAudio::KEY, 1},          {bc::PVideoRtcp::KEY, 3},
      {bc::PMuteVideo::KEY, 4},          {bc::PQuit::KEY, 5},
      {bc::PUnmuteAudio::KEY, 6},        {bc::PUnmuteVideo::KEY, 7},
      {bc::PNetOb::KEY, 8},              {bc::PUnsupportedAudioCodec::KEY, 10},
      {bc::PUnsupportedVideoCodec::KEY, 11}, {bc::PPeerState::KEY, 0x20000},
      {bc::kAudioDataKey, 0x190001},
  };
  for (const Row& r : rows) EXPECT_EQ(r.key, r.want);

  // Read back from received payload frames.
  bc::PPeerState state;
  uint32_t key = 0;
  ASSERT_EQ(bc::readPayloadKey(encode(state), key), 0);
  EXPECT_EQ(key, 0x20000u);
  PAudioData_v2 audio;
  ASSERT_EQ(bc::readPayloadKey(encode(audio), key), 0);
  EXPECT_EQ(key, 0x190001u);
}

TEST(InnerFrameTest, MalformedHeadersAreRefused) {
  struct Row {
    const char* name;
    std::string frame;
  };
  const Row rows[] = {
      {"empty", ""},
      {"five bytes", std::string("\x06\x00\x04\x00\x00", 5)},
      {"declared length beyond the bytes", std::string("\x07\x00\x04\x00\x00\x00", 6)},
      {"declared length below a header", std::string("\x05\x00\x04\x00\x00\x00", 6)},
      {"declared length zero", std::string("\x00\x00\x04\x00\x00\x00", 6)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    uint32_t key = 0xdeadbeef;
    EXPECT_EQ(broadcast::readPayloadKey(r.frame, key), -1);
    EXPECT_EQ(key, 0xdeadbeefu);
    broadcast::PMuteVideo mute;
    EXPECT_EQ(decodeInnerFrame(r.frame, mute), -1);
  }
}

TEST(InnerFrameTest, BroadcastPayloadTravelsInsideItsCarrier) {
  broadcast::PVideoRtcp rtcp;
  rtcp.peerUid = 77;
  rtcp.rtcp = std::string("\x81\xcd\x00\x02", 4);

  PBroadcastPacket3 carrier;
  carrier.cid = 5;
  carrier.uid = 6;
  carrier.seq = 7;
  ASSERT_EQ(packInnerFrame(rtcp, carrier.payload), 0);
  // The payload is the inner frame exactly as laid out.
  WireBytes body;
  body.u32(77).str(rtcp.rtcp);
  EXPECT_EQ(carrier.payload, frame_bytes(3, 0, body.bytes()));

  const std::string outer = encode(carrier);
  unpacker u(outer.data(), outer.size(), 2);
  PBroadcastPacket3 received;
  received.unmarshall(u);
  ASSERT_FALSE(u.failed());

  uint32_t key = 0;
  ASSERT_EQ(broadcast::readPayloadKey(received.payload, key), 0);
  EXPECT_EQ(key, broadcast::PVideoRtcp::KEY);
  broadcast::PVideoRtcp got;
  ASSERT_EQ(decodeInnerFrame(received.payload, got), 0);
  EXPECT_EQ(got.peerUid, 77u);
  EXPECT_EQ(got.rtcp, rtcp.rtcp);

  // Another payload type is not decoded from it.
  broadcast::PNetOb wrong;
  EXPECT_EQ(decodeInnerFrame(received.payload, wrong), -1);
}

TEST(InnerFrameTest, InnerFrameIsReadOnlyWithinItsOwnLength) {
  broadcast::PNetOb netob;
  netob.payload = "observer text";
  std::string frame;
  ASSERT_EQ(packInnerFrame(netob, frame), 0);

  // Every cut, with the length word left as it was (claims more than held)
  // and rewritten to the cut (a whole header, a short body): refused, and the
  // target keeps its value.
  for (size_t cut = 0; cut < frame.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::string as_sent = frame.substr(0, cut);
    broadcast::PNetOb out;
    out.payload = "kept";
    EXPECT_EQ(decodeInnerFrame(as_sent, out), -1);
    EXPECT_EQ(out.payload, "kept");
    if (cut >= 6) {
      std::string relabelled = as_sent;
      relabelled[0] = static_cast<char>(cut);
      relabelled[1] = 0;
      EXPECT_EQ(decodeInnerFrame(relabelled, out), -1);
      EXPECT_EQ(out.payload, "kept");
    }
  }

  // A string length inside the inner frame that runs past the inner frame's
  // own length but not past the outer string: still refused.
  std::string padded = frame + std::string(32, 'x');
  padded[6] = static_cast<char>(netob.payload.size() + 10);
  broadcast::PNetOb out;
  EXPECT_EQ(decodeInnerFrame(padded, out), -1);

  // Bytes after the declared length are not part of the frame.
  std::string trailing = frame + "zz";
  ASSERT_EQ(decodeInnerFrame(trailing, out), 0);
  EXPECT_EQ(out.payload, "observer text");
}

TEST(InnerFrameTest, UserReportCarriesBillingUnderTheSwitchUri) {
  PVideoBilling_v2 billing;
  billing.cid = 1;
  billing.uid = 2;
  billing.profile = 40;
  billing.flags = 1;
  PPeerState_v2 peer;
  peer.uid = 9;
  peer.width = 320;
  peer.height = 240;
  peer.fps = 15;
  billing.peers.push_back(peer);

  PUserReport report;
  report.cid = 1;
  report.uid = 2;
  ASSERT_EQ(packInnerFrame(billing, report.report), 0);

  uint16_t service_type = 0;
  uint16_t uri = 0;
  ASSERT_EQ(peekInnerFrame(report.report, service_type, uri), 0);
  EXPECT_EQ(service_type, 1);
  EXPECT_EQ(uri, PVideoSwitchStreamReq::URI);  // the same uri at top level

  PVideoBilling_v2 got;
  ASSERT_EQ(decodeInnerFrame(report.report, got), 0);
  EXPECT_EQ(got.profile, 40u);
  EXPECT_EQ(got.flags, 1u);
  ASSERT_EQ(got.peers.size(), 1u);
  EXPECT_EQ(got.peers[0], peer);
}

TEST(InnerFrameTest, TooLargeMessageIsNotFramed) {
  broadcast::PNetOb big;
  big.payload.assign(commons::kMaxFrameLength, 'a');
  std::string out = "old";
  EXPECT_EQ(packInnerFrame(big, out), -1);
  EXPECT_TRUE(out.empty());
}

// ---------------------------------------------------------------- single-packet layout rules

TEST(ZelPacketLayoutTest, AudioLengthWordFollowsThePayload) {
  struct Row {
    size_t payload_size;
    uint16_t stale_length;
    uint16_t want;
  };
  const Row rows[] = {{0, 0, 7}, {0, 99, 7}, {160, 0, 167}};
  for (const Row& r : rows) {
    PAudioData_v2 p;
    p.payload.assign(r.payload_size, '\x11');
    p.length = r.stale_length;
    const std::string f = encode(p);
    ASSERT_GE(f.size(), 20u);
    // length word after cid, uid, seq, sentTs
    const uint16_t length = static_cast<uint16_t>(static_cast<uint8_t>(f[18]) |
                                                  (static_cast<uint8_t>(f[19]) << 8));
    EXPECT_EQ(length, r.want);
    EXPECT_EQ(f.size() - 20, r.want) << "the word counts the bytes that follow it";
  }

  // A payload whose length word cannot be represented is not framed.
  PAudioRexferRes_v2 huge;
  huge.payload.assign(commons::kMaxFrameLength - 6, 'a');
  packer pk;
  EXPECT_EQ(huge.pack(pk), -1);
}

TEST(ZelPacketLayoutTest, EmptyVideoResendRequestIs23BytesAfterTheLength) {
  PVideoRexferReq4 p;
  const std::string f = encode(p);
  EXPECT_EQ(f.size() - 2, 23u);
}

TEST(ZelPacketLayoutTest, PongWithoutPeersEndsWithCountZero) {
  PPong1_v4 p;
  p.serverTs = 0xffffffffffffffffull;
  const std::string f = encode(p);
  ASSERT_GE(f.size(), 2u);
  EXPECT_EQ(f.substr(f.size() - 2), std::string("\x00\x00", 2));
  EXPECT_EQ(f.substr(f.size() - 10, 8), std::string(8, '\xff'));
}

TEST(ZelPacketLayoutTest, DecodingReplacesContainerContents) {
  PAudioRexferReq_v2 sent;
  sent.seqs = {4, 8};
  const std::string f = encode(sent);

  PAudioRexferReq_v2 reused;
  reused.seqs = {1, 2, 3};
  unpacker u(f.data(), f.size(), 2);
  reused.unmarshall(u);
  ASSERT_FALSE(u.failed());
  EXPECT_EQ(reused.seqs, (std::set<uint16_t>{4, 8}));
}

TEST(ZelPacketLayoutTest, OlderVideoFormatFlagsAndStreams) {
  struct Row {
    uint8_t flags;
    uint8_t frame_type;
    uint8_t codec_kind;
  };
  const Row rows[] = {
      {0x00, 0, 3}, {0x10, 2, 3}, {0x90, 0, 3}, {0x08, 0, 1}, {0x18, 2, 1}, {0x98, 0, 1},
      {0x80, 0, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.flags));
    PVideoDataLow p;
    p.flags = r.flags;
    EXPECT_EQ(p.frameType(), r.frame_type);
    EXPECT_EQ(p.codecKind(), r.codec_kind);
  }
  EXPECT_EQ(PVideoDataHigh().streamType(), 0);
  EXPECT_EQ(PVideoDataLow().streamType(), 1);
  EXPECT_EQ(PVideoDataMedium().streamType(), 2);
}

}  // namespace
}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
