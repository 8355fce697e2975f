/*
 * Feeds hand-built packets to the RTP header parser, the RTCP check and the extension map, and
 * compares the decoded fields. Most packets start from FixedHeader, whose first byte switches on
 * padding, extension or CSRCs, and the test then appends the bytes that this bit announces.
 * Extension values are read through a map from ids to types, so a map has to be filled before
 * Parse for them to appear. Malformed framing must make Parse fail, whereas an unusable extension
 * element merely ends the reading of the block.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media/video_transport/rtp_rtcp/rtp_header_extension.h"
#include "media/video_transport/rtp_rtcp/rtp_header_parser.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"

namespace KovraRTC {
namespace {

// Version 2 without options is 0x80; adding 0x20 sets padding, 0x10 the extension, and the low
// four bits count CSRCs. The default second byte is payload type 100 with the marker clear.
std::vector<uint8_t> FixedHeader(uint8_t byte0, uint8_t byte1 = 0x64) {
  return {byte0, byte1, 0x12, 0x34, 0x00, 0x00, 0x10, 0x00, 0xAA, 0xBB, 0xCC, 0xDD};
}

TEST(RtpHeaderParserTest, RtcpTestByPacketType) {
  struct Case {
    uint8_t type;
    bool rtcp;
  };
  // The types next to the accepted ones are listed as well, so that 194, 199 and 208 mark the
  // edges.
  const Case cases[] = {{192, true}, {193, false}, {194, false}, {195, true}, {199, false},
                        {200, true}, {203, true},  {207, true},  {208, false}, {100, false}};
  for (const Case& c : cases) {
    const uint8_t packet[8] = {0x80, c.type, 0x00, 0x01, 1, 2, 3, 4};
    EXPECT_EQ(c.rtcp, RtpHeaderParser::IsRtcp(packet, sizeof(packet))) << int(c.type);
  }
  const uint8_t v1[4] = {0x40, 200, 0, 1};
  EXPECT_FALSE(RtpHeaderParser::IsRtcp(v1, 4));
  const uint8_t shortp[3] = {0x80, 200, 0};
  EXPECT_FALSE(RtpHeaderParser::IsRtcp(shortp, 3));
  EXPECT_FALSE(RtpHeaderParser::IsRtcp(nullptr, 0));
}

TEST(RtpHeaderParserTest, ParseRtcpHeaderLength) {
  const uint8_t packet[8] = {0x80, 200, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44};
  RTPHeader header;
  ASSERT_TRUE(RtpUtility::RTPHeaderParser(packet, 8).ParseRtcp(&header));
  EXPECT_EQ(8, header.headerLength);
  EXPECT_EQ(200, header.payloadType);
  EXPECT_EQ(0x11223344u, header.ssrc);
  // The length field announces 8 bytes, so the same packet cut to 7 is refused.
  EXPECT_FALSE(RtpUtility::RTPHeaderParser(packet, 7).ParseRtcp(&header));
}

TEST(RtpHeaderParserTest, FixedFieldsPaddingAndCsrcs) {
  // 0xA2 sets version 2, the padding bit and a count of two CSRCs; the second byte sets the marker
  // beside payload type 100.
  std::vector<uint8_t> p = FixedHeader(0x80 | 0x20 | 0x02, 0x80 | 100);
  for (uint32_t csrc : {0x01020304u, 0x05060708u})
    for (int s = 24; s >= 0; s -= 8) p.push_back(static_cast<uint8_t>(csrc >> s));
  // Two payload bytes and four of padding. The last byte is the padding count and includes itself.
  p.insert(p.end(), {0xDE, 0xAD, 0, 0, 0, 4});
  RTPHeader h;
  ASSERT_TRUE(RtpUtility::RTPHeaderParser(p.data(), p.size()).Parse(h));
  EXPECT_TRUE(h.markerBit);
  EXPECT_EQ(100, h.payloadType);
  EXPECT_EQ(0x1234, h.sequenceNumber);
  EXPECT_EQ(0x1000u, h.timestamp);
  EXPECT_EQ(0xAABBCCDDu, h.ssrc);
  EXPECT_EQ(2, h.numCSRCs);
  EXPECT_EQ(0x01020304u, h.arrOfCSRCs[0]);
  EXPECT_EQ(0x05060708u, h.arrOfCSRCs[1]);
  EXPECT_EQ(4, h.paddingLength);
  // 12 fixed bytes plus 2 * 4 for the CSRCs; padding does not count.
  EXPECT_EQ(20, h.headerLength);
}

// Malformed headers are refused, never read past their end.
TEST(RtpHeaderParserTest, RefusesWhatDoesNotFit) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> ext_short = FixedHeader(0x90);
  // Three of the four bytes of the extension header.
  ext_short.insert(ext_short.end(), {0xBE, 0xDE, 0x00});
  std::vector<uint8_t> ext_block_long = FixedHeader(0x90);
  // Announces two words, 8 bytes, and supplies 4.
  ext_block_long.insert(ext_block_long.end(), {0xBE, 0xDE, 0x00, 0x02, 0x10, 0, 0, 0});
  std::vector<uint8_t> csrc_missing = FixedHeader(0x83);
  // Room for two of the three CSRCs that the first byte announces.
  csrc_missing.resize(12 + 8);
  std::vector<uint8_t> eleven = FixedHeader(0x80);
  eleven.resize(11);
  std::vector<uint8_t> padding_too_big = FixedHeader(0xA0);
  // A count of 5 where just 3 bytes follow the header.
  padding_too_big.insert(padding_too_big.end(), {1, 2, 5});
  const Case cases[] = {
      {"11 bytes", eleven},
      {"version 1", FixedHeader(0x40)},
      {"version 3", FixedHeader(0xC0)},
      {"CSRC list past the end", csrc_missing},
      {"extension header cut", ext_short},
      {"extension block past the end", ext_block_long},
      {"padding count beyond the payload", padding_too_big},
  };
  for (const Case& c : cases) {
    RTPHeader h;
    EXPECT_FALSE(RtpUtility::RTPHeaderParser(c.bytes.data(), c.bytes.size()).Parse(h)) << c.what;
  }
  // Padding exactly covering the bytes after the header is fine.
  std::vector<uint8_t> padding_all = FixedHeader(0xA0);
  padding_all.insert(padding_all.end(), {0, 0, 3});
  RTPHeader h;
  EXPECT_TRUE(RtpUtility::RTPHeaderParser(padding_all.data(), padding_all.size()).Parse(h));
  EXPECT_EQ(3, h.paddingLength);
}

// One extension block with the values expected from it. A zero abs_send_time also means that the
// extension must be reported as absent.
struct ExtCase {
  const char* what;
  std::vector<std::pair<RTPExtensionType, uint8_t>> registered;
  std::vector<uint8_t> block;  // after 0xBEDE and the length field
  int toffset;
  uint32_t abs_send_time;
  uint8_t cvo;
};

TEST(RtpHeaderParserTest, OneByteExtensionElements) {
  // An element's first byte holds the id in its high half and the length minus one in its low
  // half: 0x12 is id 1 with 3 bytes. The first two rows decode FF FF FE as signed -2 and as
  // unsigned 16777214, depending on the registered type. In the third, zero bytes between elements
  // are skipped, and 00 01 00 gives 256.
  const ExtCase cases[] = {
      {"toffset -2", {{kRtpExtensionTransmissionTimeOffset, 1}}, {0x12, 0xFF, 0xFF, 0xFE}, -2, 0, 0},
      {"same bytes as abs send time", {{kRtpExtensionAbsoluteSendTime, 1}}, {0x12, 0xFF, 0xFF, 0xFE}, 0,
       16777214u, 0},
      {"cvo then padding then toffset",
       {{kRtpExtensionVideoRotation, 4}, {kRtpExtensionTransmissionTimeOffset, 2}},
       {0x40, 0x03, 0x00, 0x00, 0x22, 0x00, 0x01, 0x00},
       256,
       0,
       3},
      {"unknown id ends parsing",
       {{kRtpExtensionTransmissionTimeOffset, 2}},
       {0x52, 0x00, 0x00, 0x09, 0x22, 0x00, 0x01, 0x00},
       0,
       0,
       0},
      {"id 15 stops", {{kRtpExtensionVideoRotation, 4}}, {0xF0, 0x00, 0x40, 0x02}, 0, 0, 0},
      {"wrong toffset len stops", {{kRtpExtensionTransmissionTimeOffset, 1}}, {0x11, 0x01, 0x02, 0x00}, 0, 0,
       0},
      {"wrong cvo len stops", {{kRtpExtensionVideoRotation, 4}}, {0x41, 0x02, 0x00, 0x00}, 0, 0, 0},
      {"audio level skipped", {{kRtpExtensionAudioLevel, 3}, {kRtpExtensionVideoRotation, 4}},
       {0x30, 0x55, 0x40, 0x01}, 0, 0, 1},
  };
  for (const ExtCase& c : cases) {
    RtpHeaderExtensionMap map;
    for (auto& r : c.registered) ASSERT_EQ(0, map.Register(r.first, r.second));
    std::vector<uint8_t> p = FixedHeader(0x90);
    // The length field counts 32-bit words, so a block in the table has to be a multiple of 4
    // bytes.
    p.insert(p.end(), {0xBE, 0xDE, 0x00, static_cast<uint8_t>(c.block.size() / 4)});
    p.insert(p.end(), c.block.begin(), c.block.end());
    p.push_back(0xAB);
    RTPHeader h;
    // Parsing succeeds even in the rows whose elements stop early; the header length still covers
    // the whole block.
    ASSERT_TRUE(RtpUtility::RTPHeaderParser(p.data(), p.size()).Parse(h, &map)) << c.what;
    EXPECT_EQ(16 + c.block.size(), h.headerLength) << c.what;
    EXPECT_EQ(c.toffset, h.transmissionTimeOffset) << c.what;
    EXPECT_EQ(c.abs_send_time, h.absoluteSendTime) << c.what;
    EXPECT_EQ(c.abs_send_time != 0, h.extension.hasAbsoluteSendTime) << c.what;
    EXPECT_EQ(c.cvo, h.cvo) << c.what;
  }
}

TEST(RtpHeaderParserTest, OtherProfilesAreSkippedUnread) {
  RtpHeaderExtensionMap map;
  map.Register(kRtpExtensionVideoRotation, 4);
  std::vector<uint8_t> p = FixedHeader(0x90);
  // Under profile 0xBEDE the bytes 0x40, 0x02 would set cvo to 2. With 0x1000 the block is just
  // stepped over: 12 + 4 + 4 = 20.
  p.insert(p.end(), {0x10, 0x00, 0x00, 0x01, 0x40, 0x02, 0x00, 0x00, 0x77});
  RTPHeader h;
  ASSERT_TRUE(RtpUtility::RTPHeaderParser(p.data(), p.size()).Parse(h, &map));
  EXPECT_EQ(20, h.headerLength);
  EXPECT_EQ(0, h.cvo);
}

TEST(RtpHeaderExtensionMapTest, RegisterRules) {
  RtpHeaderExtensionMap map;
  // Ids run from 1 to 14; 0 is padding and 15 is reserved in the one-byte form.
  EXPECT_EQ(-1, map.Register(kRtpExtensionAbsoluteSendTime, 15));
  EXPECT_EQ(-1, map.Register(kRtpExtensionAbsoluteSendTime, 0));
  EXPECT_EQ(0, map.Register(kRtpExtensionTransmissionTimeOffset, 5));
  // Repeating the same pair is accepted, but an id in use is not given to another type.
  EXPECT_EQ(0, map.Register(kRtpExtensionTransmissionTimeOffset, 5));
  EXPECT_EQ(-1, map.Register(kRtpExtensionAbsoluteSendTime, 5));
  EXPECT_EQ(1, map.Size());
  RTPExtensionType type;
  EXPECT_EQ(-1, map.GetType(6, &type));
  uint8_t id;
  EXPECT_EQ(-1, map.GetId(kRtpExtensionVideoRotation, &id));
  // One type under two ids: the smaller counts.
  EXPECT_EQ(0, map.Register(kRtpExtensionTransmissionTimeOffset, 2));
  ASSERT_EQ(0, map.GetId(kRtpExtensionTransmissionTimeOffset, &id));
  EXPECT_EQ(2, id);
  // Removes one id, here the smaller, so the type is still found under 5. Deregistering a type
  // that is not in the map also returns 0.
  EXPECT_EQ(0, map.Deregister(kRtpExtensionTransmissionTimeOffset));
  ASSERT_EQ(0, map.GetId(kRtpExtensionTransmissionTimeOffset, &id));
  EXPECT_EQ(5, id);
  EXPECT_EQ(0, map.Deregister(kRtpExtensionVideoRotation));
}

TEST(RtpHeaderExtensionMapTest, LengthsAndWalk) {
  RtpHeaderExtensionMap map;
  EXPECT_EQ(0, map.GetTotalLengthInBytes());
  EXPECT_EQ(kRtpExtensionNone, map.First());
  map.Register(kRtpExtensionTransmissionTimeOffset, 1);
  map.Register(kRtpExtensionVideoRotation, 3);
  // 4 bytes of block header, 4 for the time offset and 4 for the rotation, whose element needs 2
  // and is filled up to a whole word.
  EXPECT_EQ(12, map.GetTotalLengthInBytes());
  EXPECT_EQ(4, map.GetLengthUntilBlockStartInBytes(kRtpExtensionTransmissionTimeOffset));
  EXPECT_EQ(8, map.GetLengthUntilBlockStartInBytes(kRtpExtensionVideoRotation));
  EXPECT_EQ(-1, map.GetLengthUntilBlockStartInBytes(kRtpExtensionAbsoluteSendTime));
  EXPECT_EQ(kRtpExtensionTransmissionTimeOffset, map.First());
  EXPECT_EQ(kRtpExtensionVideoRotation, map.Next(kRtpExtensionTransmissionTimeOffset));
  EXPECT_EQ(kRtpExtensionNone, map.Next(kRtpExtensionVideoRotation));
  // Asking for the successor of an unregistered type ends the walk as the last type does.
  EXPECT_EQ(kRtpExtensionNone, map.Next(kRtpExtensionAbsoluteSendTime));
  RtpHeaderExtensionMap audio_only;
  audio_only.Register(kRtpExtensionAudioLevel, 2);
  // Audio level can be registered but adds nothing to the length, not even a block header.
  EXPECT_EQ(0, audio_only.GetTotalLengthInBytes());
  RtpHeaderExtensionMap copy;
  map.GetCopy(&copy);
  EXPECT_EQ(2, copy.Size());
  map.Erase();
  EXPECT_EQ(0, map.Size());
}

TEST(RtpHeaderParserTest, StandaloneParserZeroesAndLocksItsMap) {
  std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create());
  ASSERT_TRUE(parser->RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, 4));
  EXPECT_FALSE(parser->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 4));
  std::vector<uint8_t> p = FixedHeader(0x90);
  p.insert(p.end(), {0xBE, 0xDE, 0x00, 0x01, 0x40, 0x02, 0x00, 0x00});
  RTPHeader h;
  ASSERT_TRUE(parser->Parse(p.data(), p.size(), &h));
  EXPECT_EQ(2, h.cvo);
  const uint8_t bad[12] = {0x40};
  // A failed Parse must not leave values of the previous packet behind: cvo was 2 and the SSRC was
  // set, and both are now 0.
  EXPECT_FALSE(parser->Parse(bad, sizeof(bad), &h));
  EXPECT_EQ(0, h.cvo);
  EXPECT_EQ(0u, h.ssrc);
  EXPECT_TRUE(parser->DeregisterRtpHeaderExtension(kRtpExtensionVideoRotation));
  // The same packet still parses without the registration, but its rotation is no longer read.
  ASSERT_TRUE(parser->Parse(p.data(), p.size(), &h));
  EXPECT_EQ(0, h.cvo);
}

TEST(RtpUtilityTest, BytesAndClockHelpers) {
  uint8_t b[4];
  RtpUtility::AssignUWord32ToBuffer(b, 0x01020304);
  EXPECT_EQ(0x01020304u, RtpUtility::BufferToUWord32(b));
  RtpUtility::AssignUWord24ToBuffer(b, 0xABCDEF);
  EXPECT_EQ(0xABCDEFu, RtpUtility::BufferToUWord24(b));
  RtpUtility::AssignUWord16ToBuffer(b, 0xBEDE);
  // Big-endian: the high byte comes first. The round trips alone would also pass with the order
  // reversed on both sides.
  EXPECT_EQ(0xBE, b[0]);
  EXPECT_EQ(0xBEDE, RtpUtility::BufferToUWord16(b));
  EXPECT_EQ(1024u, RtpUtility::pow2(10));
  EXPECT_TRUE(RtpUtility::StringCompare("VP8", "vp8", 3));
  EXPECT_FALSE(RtpUtility::StringCompare("VP8", "VP9", 3));
  // Half a second at 90 kHz.
  EXPECT_EQ(10u * 90000 + 45000, RtpUtility::ConvertNTPTimeToRTP(10, 0x80000000u, 90000));
  // The fraction 0x80000000 is half of 2^32, so 10 s becomes 10000 + 500 ms.
  EXPECT_EQ(10500u, RtpUtility::ConvertNTPTimeToMS(10, 0x80000000u));
}

}  // namespace
}  // namespace KovraRTC
