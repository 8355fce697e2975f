// The compound RTCP parser: item sequences and values for packets built
// from the RFC layouts, the malformed and edge cases as a table, and the
// bitrate fields' saturation.
#include "media/video_transport/rtp_rtcp/rtcp/rtcp_utility.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/media/video_transport/rtp_rtcp/support/rtcp_test_builder.h"

namespace KovraRTC {
namespace RTCPUtility {
namespace {

using test::RtcpBuilder;

// Every code the walk yields, parsed from an exact-size heap copy so that
// the sanitizers catch any read past the packet.
std::vector<int> Codes(const std::vector<uint8_t>& bytes, bool reduced = true) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + 1]);
  // The data() of an empty vector may be null, and memcpy must not be given a null pointer even
  // for zero bytes.
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  RTCPParserV2 parser(copy.get(), bytes.size(), reduced);
  std::vector<int> codes;
  // The walk stops at the first kRtcpNotValidCode, which marks the end of the data as well as a
  // point where the parser gives up, so that code is left out of the result.
  for (int c = parser.Begin(); c != kRtcpNotValidCode; c = parser.Iterate()) {
    codes.push_back(c);
    // Turns a parser that stops advancing into a failed comparison instead of an endless loop; the
    // list then ends at 10001 codes.
    if (codes.size() > 10000) break;
  }
  return codes;
}

// Fills the 28 metric bytes with 0x10 to 0x2B, so that an expected value tells the offset it was
// read from: 0x13 is offset 3, and the 16-bit 0x1415 is offsets 4 and 5, high byte first.
std::vector<uint8_t> RtcpUtilityMetrics() {
  std::vector<uint8_t> m(28);
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(0x10 + i);
  return m;
}

// Walks one compound packet in the order in which the builder appended it. Packet() describes the
// item whose code was returned last, so the checks depend on their order: a packet added to the
// builder chain needs its codes added at the same place below. Reduced size is off, which this
// data passes because an SR comes first.
TEST(RtcpParserTest, CompoundPacketYieldsEveryItem) {
  RtcpBuilder b;
  // The last argument is the report count in the header and has to agree with the ReportBlock
  // calls that follow. Several values fill their bit fields, such as 8191 in 13 bits, 63 in 6 and
  // 511 in 9, so that a wrong mask or shift shows up in them or in a neighbour.
  b.Sr(0x11111111, 0xAABBCCDD, 0x01020304, 90000, 1000, 123456, 2)
      .ReportBlock(0x22222222, 25, 0x012345, 0x00010064, 195, 0x55667788, 65536)
      .ReportBlock(0x33333333, 0, 0xFFFFFF, 7, 0, 0, 0)
      .Sdes({{0x11111111, "alice@127.0.0.1"}, {0x44444444, "b"}})
      .Bye({0x11111111, 0x44444444})
      .Nack(0x11111111, 0x22222222, {{100, 0x0005}, {65535, 0x8000}})
      .Pli(0x11111111, 0x22222222)
      .Sli(0x11111111, 0x22222222, 8191, 300, 63)
      .Rpsi(0x11111111, 0x22222222, 100, {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02}, 4)
      .Fir(0x11111111, {{0x22222222, 17}, {0x33333333, 255}})
      .Remb(0x11111111, 2, 125000, {0x22222222, 0x33333333})
      .Tmmbr(0x11111111, {{0x22222222, 2, 125000, 40}})
      .Tmmbr(0x11111111, {{0x22222222, 0, 64000, 511}, {0x33333333, 10, 1, 0}}, 4)
      .SrReq(0x11111111, 0x22222222)
      .XrVoip(0x11111111, 0x22222222, RtcpUtilityMetrics())
      .App(5, 0x11111111, "test", std::vector<uint8_t>(200, 0x5A))
      .ExtendedJitter({195, 7});

  const std::vector<uint8_t>& bytes = b.bytes();
  RTCPParserV2 p(bytes.data(), bytes.size(), false);
  ASSERT_TRUE(p.IsValid());
  EXPECT_EQ(p.Begin(), kRtcpSrCode);
  EXPECT_EQ(p.Packet().SR.SenderSSRC, 0x11111111u);
  EXPECT_EQ(p.Packet().SR.NTPMostSignificant, 0xAABBCCDDu);
  EXPECT_EQ(p.Packet().SR.NTPLeastSignificant, 0x01020304u);
  EXPECT_EQ(p.Packet().SR.RTPTimestamp, 90000u);
  EXPECT_EQ(p.Packet().SR.SenderPacketCount, 1000u);
  EXPECT_EQ(p.Packet().SR.SenderOctetCount, 123456u);
  EXPECT_EQ(p.Packet().SR.NumberOfReportBlocks, 2);
  EXPECT_EQ(p.Iterate(), kRtcpReportBlockItemCode);
  EXPECT_EQ(p.Packet().ReportBlockItem.SSRC, 0x22222222u);
  EXPECT_EQ(p.Packet().ReportBlockItem.FractionLost, 25);
  // The loss count is the low 24 bits of a word whose top byte is the fraction lost, so the 25
  // checked above must not leak into it.
  EXPECT_EQ(p.Packet().ReportBlockItem.CumulativeNumOfPacketsLost, 0x012345u);
  EXPECT_EQ(p.Packet().ReportBlockItem.ExtendedHighestSequenceNumber, 0x00010064u);
  EXPECT_EQ(p.Packet().ReportBlockItem.Jitter, 195u);
  EXPECT_EQ(p.Packet().ReportBlockItem.LastSR, 0x55667788u);
  EXPECT_EQ(p.Packet().ReportBlockItem.DelayLastSR, 65536u);
  EXPECT_EQ(p.Iterate(), kRtcpReportBlockItemCode);
  // All 24 bits set come back as 16777215; the count is not sign-extended to -1.
  EXPECT_EQ(p.Packet().ReportBlockItem.CumulativeNumOfPacketsLost, 0xFFFFFFu);
  // SDES gives one code for its header and then one per chunk; SSRC and name are there once a
  // chunk code has been returned.
  EXPECT_EQ(p.Iterate(), kRtcpSdesCode);
  EXPECT_EQ(p.Iterate(), kRtcpSdesChunkCode);
  EXPECT_EQ(p.Packet().CName.SenderSSRC, 0x11111111u);
  EXPECT_STREQ(p.Packet().CName.CName, "alice@127.0.0.1");
  EXPECT_EQ(p.Iterate(), kRtcpSdesChunkCode);
  EXPECT_EQ(p.Packet().CName.SenderSSRC, 0x44444444u);
  EXPECT_STREQ(p.Packet().CName.CName, "b");
  // This BYE lists two SSRCs but yields a single item, which carries the first; the next code
  // already belongs to the NACK.
  EXPECT_EQ(p.Iterate(), kRtcpByeCode);
  EXPECT_EQ(p.Packet().BYE.SenderSSRC, 0x11111111u);
  EXPECT_EQ(p.Iterate(), kRtcpRtpfbNackCode);
  EXPECT_EQ(p.Packet().Feedback.SenderSSRC, 0x11111111u);
  EXPECT_EQ(p.Packet().Feedback.MediaSSRC, 0x22222222u);
  // The item keeps the pair of packet id and mask unexpanded. Mask 0x0005 after 100 stands for 101
  // and 103; 0x8000 after 65535 stands for 65535 + 16, which wraps to 15.
  EXPECT_EQ(p.Iterate(), kRtcpRtpfbNackItemCode);
  EXPECT_EQ(p.Packet().NACKItem.PacketID, 100);
  EXPECT_EQ(p.Packet().NACKItem.BitMask, 0x0005);
  EXPECT_EQ(p.Iterate(), kRtcpRtpfbNackItemCode);
  EXPECT_EQ(p.Packet().NACKItem.PacketID, 65535);
  EXPECT_EQ(p.Packet().NACKItem.BitMask, 0x8000);
  EXPECT_EQ(p.Iterate(), kRtcpPsfbPliCode);
  EXPECT_EQ(p.Packet().Feedback.MediaSSRC, 0x22222222u);
  EXPECT_EQ(p.Iterate(), kRtcpPsfbSliCode);
  EXPECT_EQ(p.Iterate(), kRtcpPsfbSliItemCode);
  EXPECT_EQ(p.Packet().SLIItem.FirstMB, 8191);
  EXPECT_EQ(p.Packet().SLIItem.NumberOfMB, 300);
  EXPECT_EQ(p.Packet().SLIItem.PictureId, 63);
  // RPSI returns the same code twice, first for the feedback header and then for its content, so
  // the fields are checked after the second.
  EXPECT_EQ(p.Iterate(), kRtcpPsfbRpsiCode);
  EXPECT_EQ(p.Iterate(), kRtcpPsfbRpsiCode);
  EXPECT_EQ(p.Packet().RPSI.PayloadType, 100);
  // Six bytes hold 48 bits, of which the builder's last argument declares 4 unused, leaving 44.
  EXPECT_EQ(p.Packet().RPSI.NumberOfValidBits, 6 * 8 - 4);
  EXPECT_EQ(p.Packet().RPSI.MediaSSRC, 0x22222222u);
  EXPECT_EQ(p.Packet().RPSI.NativeBitString[0], 0xDE);
  EXPECT_EQ(p.Packet().RPSI.NativeBitString[5], 0x02);
  EXPECT_EQ(p.Iterate(), kRtcpPsfbFirCode);
  EXPECT_EQ(p.Iterate(), kRtcpPsfbFirItemCode);
  EXPECT_EQ(p.Packet().FIRItem.SSRC, 0x22222222u);
  EXPECT_EQ(p.Packet().FIRItem.CommandSequenceNumber, 17);
  EXPECT_EQ(p.Iterate(), kRtcpPsfbFirItemCode);
  EXPECT_EQ(p.Packet().FIRItem.CommandSequenceNumber, 255);
  // REMB takes three steps: the application feedback header, the REMB identifier, and then the
  // item with the bitrate and the SSRCs.
  EXPECT_EQ(p.Iterate(), kRtcpPsfbAppCode);
  EXPECT_EQ(p.Iterate(), kRtcpPsfbRembCode);
  EXPECT_EQ(p.Iterate(), kRtcpPsfbRembItemCode);
  // 125000 << 2 is 500000 bit/s. The TMMBR item below has the same exponent and mantissa but is
  // reported in kbit/s, as 500.
  EXPECT_EQ(p.Packet().REMBItem.BitRate, 500000u);
  ASSERT_EQ(p.Packet().REMBItem.NumberOfSSRCs, 2);
  EXPECT_EQ(p.Packet().REMBItem.SSRCs[1], 0x33333333u);
  EXPECT_EQ(p.Iterate(), kRtcpRtpfbTmmbrCode);
  EXPECT_EQ(p.Iterate(), kRtcpRtpfbTmmbrItemCode);
  EXPECT_EQ(p.Packet().TMMBRItem.SSRC, 0x22222222u);
  EXPECT_EQ(p.Packet().TMMBRItem.MaxTotalMediaBitRate, 500u);
  EXPECT_EQ(p.Packet().TMMBRItem.MeasuredOverhead, 40u);
  // The same builder method with 4 as its last argument produces a TMMBN, whose items are read
  // through TMMBRItem as well.
  EXPECT_EQ(p.Iterate(), kRtcpRtpfbTmmbnCode);
  EXPECT_EQ(p.Iterate(), kRtcpRtpfbTmmbnItemCode);
  EXPECT_EQ(p.Packet().TMMBRItem.MaxTotalMediaBitRate, 64u);
  EXPECT_EQ(p.Packet().TMMBRItem.MeasuredOverhead, 511u);
  EXPECT_EQ(p.Iterate(), kRtcpRtpfbTmmbnItemCode);
  // Exponent 10 and mantissa 1 give 1 << 10, and the conversion to kbit/s drops the remaining 24
  // bits per second.
  EXPECT_EQ(p.Packet().TMMBRItem.MaxTotalMediaBitRate, 1u);  // 1024 bit/s
  EXPECT_EQ(p.Iterate(), kRtcpRtpfbSrReqCode);
  // XR goes straight to its metrics item without a code for the header, so both SSRCs are taken
  // from the item.
  EXPECT_EQ(p.Iterate(), kRtcpXrVoipMetricCode);
  const RTCPPacketXRVOIPMetricItem& xr = p.Packet().XRVOIPMetricItem;
  EXPECT_EQ(xr.OriginatorSSRC, 0x11111111u);
  EXPECT_EQ(xr.SSRC, 0x22222222u);
  EXPECT_EQ(xr.Metric.lossRate, 0x10);
  EXPECT_EQ(xr.Metric.gapDensity, 0x13);
  EXPECT_EQ(xr.Metric.burstDuration, 0x1415);
  EXPECT_EQ(xr.Metric.endSystemDelay, 0x1A1B);
  EXPECT_EQ(xr.Metric.signalLevel, 0x1C);
  EXPECT_EQ(xr.Metric.MOSCQ, 0x23);
  EXPECT_EQ(xr.Metric.RXconfig, 0x24);
  EXPECT_EQ(xr.Metric.JBnominal, 0x2627);  // 0x25 is the reserved byte
  EXPECT_EQ(xr.Metric.JBabsMax, 0x2A2B);
  EXPECT_EQ(p.Iterate(), kRtcpAppCode);
  EXPECT_EQ(p.Packet().APP.SubType, 5);
  EXPECT_EQ(p.Packet().APP.Name, 0x74657374u);  // "test"
  EXPECT_EQ(p.Iterate(), kRtcpAppItemCode);
  // The 200 data bytes come out as two items of 128 and 72, and Data is indexed from the start of
  // the current one, so 71 is its last byte.
  EXPECT_EQ(p.Packet().APP.Size, 128);
  EXPECT_EQ(p.Iterate(), kRtcpAppItemCode);
  EXPECT_EQ(p.Packet().APP.Size, 72);
  EXPECT_EQ(p.Packet().APP.Data[71], 0x5A);
  EXPECT_EQ(p.Iterate(), kRtcpExtendedIjCode);
  EXPECT_EQ(p.Iterate(), kRtcpExtendedIjItemCode);
  EXPECT_EQ(p.Packet().ExtendedJitterReportItem.Jitter, 195u);
  EXPECT_EQ(p.Iterate(), kRtcpExtendedIjItemCode);
  EXPECT_EQ(p.Packet().ExtendedJitterReportItem.Jitter, 7u);
  EXPECT_EQ(p.Iterate(), kRtcpNotValidCode);
  // Nothing left over shows that the walk ended at the end of the packet and not at an item it
  // refused. A further Iterate stays there.
  EXPECT_EQ(p.LengthLeft(), 0);
  EXPECT_EQ(p.Iterate(), kRtcpNotValidCode);
  // Begin restarts the walk.
  EXPECT_EQ(p.Begin(), kRtcpSrCode);
}

// An RR without blocks is 8 bytes long and yields the single code 1. Appended to a damaged packet,
// it shows whether the walk goes on behind the damage.
std::vector<uint8_t> Rr() { return RtcpBuilder().Rr(0x11111111, 0).bytes(); }
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<uint8_t> SdesWithCname(const std::string& cname) {
  return RtcpBuilder().Sdes({{1, cname}}).bytes();
}

// One table row. codes holds raw enum numbers: 1 is an RR, 2 an SR, 4 and 5 the SDES header and
// chunk, 15 to 17 the REMB steps, 26 and 27 the APP header and its data. The closing
// kRtcpNotValidCode is not listed.
struct Case {
  const char* name;
  std::vector<uint8_t> bytes;
  bool reduced;
  std::vector<int> codes;
};

// Damage inside a well-framed packet costs that packet or the rest of it, and the trailing 1 in
// the expected codes is the RR appended after it. A length that runs past the buffer leaves no
// next packet to go to, so the walk ends.
TEST(RtcpParserTest, EdgeCasesAndMalformedPackets) {
  const std::vector<uint8_t> app_first = RtcpBuilder().App(0, 1, "abcd", {1, 2, 3, 4}).bytes();
  // An SR whose length field says 24 bytes: short of the 28 an SR needs
  // (lengths count words, so 27 cannot be announced).
  std::vector<uint8_t> short_sr = RtcpBuilder().Sr(1, 2, 3, 4, 5, 6, 0).bytes();
  short_sr.resize(24);
  // A length field of 5 means (5 + 1) * 4 = 24 bytes, the size just cut to. The two must agree, or
  // the RR appended in the table would not start where the skip lands.
  short_sr[3] = 5;
  // A 199 packet of 8 bytes between two valid ones.
  const std::vector<uint8_t> unknown = {0x80, 199, 0, 1, 1, 2, 3, 4};
  std::vector<uint8_t> bad_version = Rr();
  // The version is in the top two bits, so 0x40 announces version 1.
  bad_version[0] = 0x40;
  std::vector<uint8_t> overrun = Rr();
  overrun[3] = 2;  // 12 bytes announced, 8 present
  std::vector<uint8_t> max_length = Rr();
  // A packet taken as 0 bytes long would keep the walk on the same spot, so no code may come out.
  max_length[2] = 0x3F, max_length[3] = 0xFF;  // 0x4000 words wraps to 0 bytes
  std::vector<uint8_t> cname255 = SdesWithCname(std::string(255, 'x'));
  std::vector<uint8_t> rr_short_block = RtcpBuilder().Rr(1, 1).ReportBlock(2, 0, 0, 0, 0, 0, 0).bytes();
  // With its block the RR has 8 + 24 = 32 bytes. Taking one word off both the data and the length
  // field keeps the framing intact, so it is the block that gets refused and the RR header still
  // counts.
  rr_short_block.resize(rr_short_block.size() - 4);
  rr_short_block[3] -= 1;  // 20 bytes of report block left
  std::vector<uint8_t> sdes_null_padding = {0x81, 202, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0};  // chunk without CNAME
  // The first block has type 4, where VoIP metrics use type 7.
  std::vector<uint8_t> xr_other_block = {0x80, 207, 0, 3, 0, 0, 0, 1, 4, 0, 0, 1, 0, 0, 0, 0};
  std::vector<uint8_t> xr_short = RtcpBuilder().XrVoip(1, 2, std::vector<uint8_t>(20)).bytes();
  std::vector<uint8_t> remb_not = RtcpBuilder().Remb(1, 0, 1, {}).bytes();
  // Offset 12 comes after the 4-byte header and two SSRCs and holds the first letter of the REMB
  // identifier.
  remb_not[12] = 'X';
  std::vector<uint8_t> bye_empty = {0x80, 203, 0, 0};
  std::vector<uint8_t> bye_no_room = {0x81, 203, 0, 0};
  // Length 1 means 8 bytes: the sender SSRC fits, the media SSRC does not.
  std::vector<uint8_t> fb_short = {0x81, 205, 0, 1, 0, 0, 0, 1};
  std::vector<uint8_t> rtpfb_unknown = RtcpBuilder().Tmmbr(1, {}, 7).bytes();
  std::vector<uint8_t> app_short = {0x80, 204, 0, 1, 0, 0, 0, 1};
  // Built with no data at all, so the packet ends after the name at 12 bytes and yields the header
  // code without a data item.
  std::vector<uint8_t> app_3_bytes = RtcpBuilder().App(0, 1, "abcd", {}).bytes();

  // The CNAME rows pin the accepted characters: |, %, backslash, ~ and } drop the chunk and leave
  // the bare 4, while { and space pass. The RPSI rows pin the size limit: 30 bytes plus the two
  // leading ones make 32 and are read, 31 make 33, padded to 36, and are refused. Declaring 17
  // unused bits in a string of 16 is refused too. A REMB with no SSRC still yields its item, but
  // one announcing more SSRCs than it holds stops after the identifier.
  const std::vector<Case> cases = {
      {"empty", {}, true, {}},
      {"three bytes", {0x80, 201, 0}, true, {}},
      {"APP first, reduced size refused", app_first, false, {}},
      {"APP first, reduced size allowed", app_first, true, {26, 27}},
      {"RR of 8 bytes", Rr(), false, {1}},
      {"199 stepped over", Cat(Cat(Rr(), unknown), Rr()), false, {1, 1}},
      {"SR of 24 bytes skipped", Cat(Cat(Rr(), short_sr), Rr()), false, {1, 1}},
      {"SR of 28 bytes read", RtcpBuilder().Sr(1, 2, 3, 4, 5, 6, 0).bytes(), false, {2}},
      {"SR announcing a block it lacks", RtcpBuilder().Sr(1, 2, 3, 4, 5, 6, 1).bytes(), false, {2}},
      {"bad version", bad_version, true, {}},
      {"packet overruns the buffer", overrun, true, {}},
      {"length field 0x3FFF", max_length, true, {}},
      {"valid then overrun", Cat(Rr(), overrun), true, {1}},
      {"CNAME with |", Cat(SdesWithCname("a|b"), Rr()), true, {4, 1}},
      {"CNAME with %", Cat(SdesWithCname("a%b"), Rr()), true, {4, 1}},
      {"CNAME with backslash", Cat(SdesWithCname("a\\b"), Rr()), true, {4, 1}},
      {"CNAME with ~", SdesWithCname("~"), true, {4}},
      {"CNAME with }", SdesWithCname("a}"), true, {4}},
      {"CNAME with { and space", SdesWithCname("{ {"), true, {4, 5}},
      {"CNAME of 255 characters", cname255, true, {4, 5}},
      {"chunk without CNAME", sdes_null_padding, true, {4}},
      {"report block cut short", Cat(rr_short_block, Rr()), true, {1, 1}},
      {"REMB announcing 3 SSRCs with room for 2",
       Cat(RtcpBuilder().Remb(1, 0, 1, {5, 6}, 3).bytes(), Rr()), true, {15, 16, 1}},
      {"REMB with no SSRC", RtcpBuilder().Remb(1, 0, 1, {}).bytes(), true, {15, 16, 17}},
      {"application feedback other than REMB", remb_not, true, {15}},
      {"RPSI FCI of 33 bytes (36 padded)", Cat(RtcpBuilder().Rpsi(1, 2, 96, std::vector<uint8_t>(31), 0).bytes(), Rr()), true,
       {12, 1}},
      {"RPSI of 32 bytes", RtcpBuilder().Rpsi(1, 2, 96, std::vector<uint8_t>(30), 0).bytes(), true, {12, 12}},
      {"RPSI of 4 bytes", RtcpBuilder().Rpsi(1, 2, 96, {1, 2}, 0).bytes(), true, {12, 12}},
      {"RPSI padding beyond its bits", RtcpBuilder().Rpsi(1, 2, 96, {1, 2}, 17).bytes(), true, {12}},
      {"XR other first block", Cat(xr_other_block, Rr()), true, {1}},
      {"XR VoIP block cut short", Cat(xr_short, Rr()), true, {1}},
      {"BYE with SC 0", Cat(bye_empty, Rr()), true, {1}},
      {"BYE without room for an SSRC", Cat(bye_no_room, Rr()), true, {1}},
      {"feedback shorter than 12 bytes", Cat(fb_short, Rr()), true, {1}},
      {"unknown transport feedback", Cat(rtpfb_unknown, Rr()), true, {1}},
      {"APP shorter than 12 bytes", Cat(app_short, Rr()), true, {1}},
      {"APP without data", app_3_bytes, true, {26}},
      {"extended jitter count beyond block", {0x82, 195, 0, 1, 0, 0, 0, 9}, true, {7, 8}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Codes(c.bytes, c.reduced), c.codes) << c.name;
  }
}

// IsValid answers before Begin is called. An APP in front passes with reduced size allowed and
// fails without it, and no data fails even then.
TEST(RtcpParserTest, ValidityFollowsFirstPacket) {
  const std::vector<uint8_t> app = RtcpBuilder().App(0, 1, "abcd", {1, 2, 3, 4}).bytes();
  EXPECT_FALSE(RTCPParserV2(app.data(), app.size(), false).IsValid());
  EXPECT_TRUE(RTCPParserV2(app.data(), app.size(), true).IsValid());
  const std::vector<uint8_t> sr = RtcpBuilder().Sr(1, 2, 3, 4, 5, 6, 0).bytes();
  EXPECT_TRUE(RTCPParserV2(sr.data(), sr.size(), false).IsValid());
  EXPECT_FALSE(RTCPParserV2(nullptr, 0, true).IsValid());
  EXPECT_EQ(RTCPParserV2(nullptr, 0, true).Begin(), kRtcpNotValidCode);
}

// 255 is the most the one-byte SDES length can announce, so CName has to hold 255 characters and
// the terminating zero at which the std::string below stops.
TEST(RtcpParserTest, CnameOf255CharactersIsKept) {
  const std::string name(255, 'z');
  const std::vector<uint8_t> bytes = SdesWithCname(name);
  RTCPParserV2 p(bytes.data(), bytes.size(), true);
  p.Begin();
  ASSERT_EQ(p.Iterate(), kRtcpSdesChunkCode);
  EXPECT_EQ(std::string(p.Packet().CName.CName), name);
}

// A bitrate is mantissa << exponent, and with a 6-bit exponent this can exceed 32 bits. The result
// must then stick at 0xFFFFFFFF instead of wrapping to a small rate.
TEST(RtcpParserTest, LargeExponentsSaturate) {
  struct Row {
    uint8_t exp;
    uint32_t mantissa;
    uint32_t tmmbr_kbps;
  };
  // 0x1FFFF is the largest 17-bit mantissa. Shifted by 15 it is 4294934528, which fits; by 16 it
  // needs 33 bits. The last row keeps a zero mantissa at 0, which a test of the exponent alone
  // would get wrong.
  const Row rows[] = {
      {2, 125000, 500},
      {0, 0x1FFFF, 131},
      {15, 0x1FFFF, 4294934},  // 0xFFFF8000 bit/s still fits
      {16, 0x1FFFF, 4294967},  // saturated at 0xFFFFFFFF bit/s
      {63, 0x1FFFF, 4294967},
      {63, 0, 0},
  };
  for (const Row& r : rows) {
    const std::vector<uint8_t> bytes = RtcpBuilder().Tmmbr(1, {{2, r.exp, r.mantissa, 0}}).bytes();
    RTCPParserV2 p(bytes.data(), bytes.size(), true);
    p.Begin();
    ASSERT_EQ(p.Iterate(), kRtcpRtpfbTmmbrItemCode);
    // The conversion to int prints the exponent as a number; a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(p.Packet().TMMBRItem.MaxTotalMediaBitRate, r.tmmbr_kbps) << int{r.exp};
  }
  const std::vector<uint8_t> remb = RtcpBuilder().Remb(1, 63, 0x3FFFF, {7}).bytes();
  RTCPParserV2 p(remb.data(), remb.size(), true);
  p.Begin();
  // Steps over the REMB identifier, which lies between the feedback header from Begin and the
  // item.
  p.Iterate();
  ASSERT_EQ(p.Iterate(), kRtcpPsfbRembItemCode);
  EXPECT_EQ(p.Packet().REMBItem.BitRate, 0xFFFFFFFFu);
  // The REMB mantissa has 18 bits, so 14 is the last shift that fits in 32 and 15 is the first to
  // saturate.
  EXPECT_EQ(ShiftedBitrate(0x3FFFF, 14), 0x3FFFFu << 14);
  EXPECT_EQ(ShiftedBitrate(0x3FFFF, 15), 0xFFFFFFFFu);
}

TEST(RtcpParserTest, CommonHeaderAndPacketIterator) {
  RTCPCommonHeader h;
  // 0xA3 is binary 10 1 00011: version 2, padding set, count 3. The length is (2 + 1) * 4 = 12
  // although the buffer has 4 bytes, since the header parser needs no more than the header itself.
  const uint8_t hdr[] = {0xA3, 205, 0x00, 0x02};
  ASSERT_TRUE(RTCPParseCommonHeader(hdr, hdr + 4, &h));
  EXPECT_EQ(h.V, 2);
  EXPECT_TRUE(h.P);
  EXPECT_EQ(h.IC, 3);
  EXPECT_EQ(h.PT, 205);
  EXPECT_EQ(h.LengthInOctets, 12);
  EXPECT_FALSE(RTCPParseCommonHeader(hdr, hdr + 3, &h));
  const uint8_t wraps[] = {0x80, 201, 0x3F, 0xFF};
  EXPECT_FALSE(RTCPParseCommonHeader(wraps, wraps + 4, &h));

  // An RR of 8 bytes, a PLI of 12, and a header that announces 40 bytes with 4 present.
  std::vector<uint8_t> bytes = Cat(Cat(Rr(), RtcpBuilder().Pli(1, 2).bytes()), {0x80, 201, 0, 9});
  RTCPPacketIterator it(bytes.data(), bytes.size());
  const RTCPCommonHeader* first = it.Begin();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->PT, 201);
  const RTCPCommonHeader* second = it.Iterate();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->PT, 206);
  EXPECT_EQ(it.Current(), second);
  EXPECT_EQ(it.Iterate(), nullptr);  // the third overruns the buffer
  EXPECT_EQ(it.Current(), nullptr);
  EXPECT_NE(it.Begin(), nullptr);
}

}  // namespace
}  // namespace RTCPUtility
}  // namespace KovraRTC
