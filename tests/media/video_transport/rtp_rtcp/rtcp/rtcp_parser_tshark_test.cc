// Compound RTCP packets from the RFC-layout builder, read both by a
// standard dissector (tshark over a pcap on a loopback UDP port) and by our
// parser: both must give back the values the builder was handed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "media/video_transport/rtp_rtcp/rtcp/rtcp_utility.h"
#include "tests/media/video_transport/rtp_rtcp/support/rtcp_test_builder.h"
#include "tests/media/video_transport/rtp_rtcp/support/udp_pcap.h"

namespace KovraRTC {
namespace RTCPUtility {
namespace {

using test::RtcpBuilder;

constexpr uint16_t kRtcpParserTsharkPort = 40200;
constexpr uint32_t kSender = 0x11111111, kMedia = 0x22222222;
constexpr uint8_t kFraction = 25;
constexpr uint32_t kExtHigh = 0x00010064, kJitter = 195, kCumulative = 74565;
const char kCname[] = "alice@127.0.0.1";
constexpr uint16_t kNackPid = 100, kNackBlp = 0x0005;
constexpr uint8_t kFirSeq = 17;
constexpr uint8_t kTmmbrExp = 2, kTmmbnExp = 0;
constexpr uint32_t kTmmbrMantissa = 125000, kTmmbnMantissa = 64000;
constexpr uint16_t kTmmbrOverhead = 40, kTmmbnOverhead = 200;
constexpr uint8_t kRembExp = 3;
constexpr uint32_t kRembMantissa = 150000;
constexpr uint8_t kBurstDensity = 18;
constexpr uint16_t kEsDelay = 6683, kJbNominal = 9767;

std::vector<uint8_t> Metrics() {
  std::vector<uint8_t> m(28, 0);
  m[2] = kBurstDensity;
  m[10] = kEsDelay >> 8, m[11] = kEsDelay & 0xFF;
  m[22] = kJbNominal >> 8, m[23] = kJbNominal & 0xFF;
  return m;
}

std::vector<std::vector<uint8_t>> Packets() {
  std::vector<std::vector<uint8_t>> p;
  p.push_back(RtcpBuilder()
                  .Sr(kSender, 0xAABBCCDD, 0x01020304, 90000, 1000, 123456, 1)
                  .ReportBlock(kMedia, kFraction, kCumulative, kExtHigh, kJitter, 0x55667788, 65536)
                  .Sdes({{kSender, kCname}})
                  .Bye({kSender})
                  .bytes());
  p.push_back(RtcpBuilder()
                  .Rr(kSender, 0)
                  .Nack(kSender, kMedia, {{kNackPid, kNackBlp}})
                  .Pli(kSender, kMedia)
                  .Sli(kSender, kMedia, 10, 20, 30)
                  .Rpsi(kSender, kMedia, 100, {1, 2, 3, 4, 5, 6}, 4)
                  .Fir(kSender, {{kMedia, kFirSeq}})
                  .Remb(kSender, kRembExp, kRembMantissa, {kMedia})
                  .Tmmbr(kSender, {{kMedia, kTmmbrExp, kTmmbrMantissa, kTmmbrOverhead}})
                  .Tmmbr(kSender, {{kMedia, kTmmbnExp, kTmmbnMantissa, kTmmbnOverhead}}, 4)
                  .SrReq(kSender, kMedia)
                  .XrVoip(kSender, kMedia, Metrics())
                  .App(5, kSender, "test", std::vector<uint8_t>(8, 0x5A))
                  .bytes());
  return p;
}

TEST(RtcpParserTsharkTest, DissectorAndParserAgreeWithTheBuilder) {
  const std::vector<std::vector<uint8_t>> packets = Packets();
  char dir[] = "/tmp/kovra_rtcp_tshark_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string pcap = std::string(dir) + "/rtcp.pcap";
  test::WriteUdpPcap(pcap, kRtcpParserTsharkPort, packets);
  const char* fields[] = {"rtcp.pt",
                          "rtcp.ssrc.fraction",
                          "rtcp.ssrc.ext_high",
                          "rtcp.ssrc.jitter",
                          "rtcp.ssrc.cum_nr",
                          "rtcp.sdes.text",
                          "rtcp.rtpfb.nack_pid",
                          "rtcp.rtpfb.nack_blp",
                          "rtcp.psfb.fir.fci.csn",
                          "rtcp.rtpfb.tmmbr.fci.exp",
                          "rtcp.rtpfb.tmmbr.fci.mantissa",
                          "rtcp.rtpfb.tmmbr.fci.measuredoverhead",
                          "rtcp.psfb.remb.fci.br_exp",
                          "rtcp.psfb.remb.fci.br_mantissa",
                          "rtcp.xr.voipmetrics.burstdensity",
                          "rtcp.xr.voipmetrics.esdelay",
                          "rtcp.xr.voipmetrics.jbnominal",
                          "rtcp.app.name"};
  std::string cmd = "tshark -r '" + pcap + "' -d udp.port==" + std::to_string(kRtcpParserTsharkPort) +
                    ",rtcp -T fields -E separator='|' -E aggregator=,";
  for (const char* f : fields) cmd += std::string(" -e ") + f;
  cmd += " 2>/dev/null";
  int status = 0;
  const std::string out = test::RunCommand(cmd, &status);
  std::system((std::string("rm -rf '") + dir + "'").c_str());
  ASSERT_EQ(status, 0) << cmd;

  std::vector<std::map<std::string, std::string>> frames;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::map<std::string, std::string> row;
    std::istringstream cols(line);
    std::string col;
    for (const char* f : fields) {
      if (!std::getline(cols, col, '|')) col.clear();
      row[f] = col;
    }
    frames.push_back(row);
  }
  ASSERT_EQ(frames.size(), 2u) << out;
  auto& f1 = frames[0];
  EXPECT_EQ(f1["rtcp.pt"], "200,202,203");
  EXPECT_EQ(f1["rtcp.ssrc.fraction"], std::to_string(kFraction));
  EXPECT_EQ(f1["rtcp.ssrc.ext_high"], std::to_string(kExtHigh));
  EXPECT_EQ(f1["rtcp.ssrc.jitter"], std::to_string(kJitter));
  EXPECT_EQ(f1["rtcp.ssrc.cum_nr"], std::to_string(kCumulative));
  EXPECT_EQ(f1["rtcp.sdes.text"], kCname);
  auto& f2 = frames[1];
  EXPECT_EQ(f2["rtcp.pt"], "201,205,206,206,206,206,206,205,205,205,207,204");
  EXPECT_EQ(f2["rtcp.rtpfb.nack_pid"], "100,101,103");  // the PID and the two bits set
  std::ostringstream blp;
  blp << "0x" << std::hex << std::setfill('0') << std::setw(4) << kNackBlp;
  EXPECT_EQ(f2["rtcp.rtpfb.nack_blp"], blp.str());
  EXPECT_EQ(f2["rtcp.psfb.fir.fci.csn"], std::to_string(kFirSeq));
  EXPECT_EQ(f2["rtcp.rtpfb.tmmbr.fci.exp"], std::to_string(kTmmbrExp) + "," + std::to_string(kTmmbnExp));
  EXPECT_EQ(f2["rtcp.rtpfb.tmmbr.fci.mantissa"],
            std::to_string(kTmmbrMantissa) + "," + std::to_string(kTmmbnMantissa));
  EXPECT_EQ(f2["rtcp.rtpfb.tmmbr.fci.measuredoverhead"],
            std::to_string(kTmmbrOverhead) + "," + std::to_string(kTmmbnOverhead));
  EXPECT_EQ(f2["rtcp.psfb.remb.fci.br_exp"], std::to_string(kRembExp));
  EXPECT_EQ(f2["rtcp.psfb.remb.fci.br_mantissa"], std::to_string(kRembMantissa));
  EXPECT_EQ(f2["rtcp.xr.voipmetrics.burstdensity"], std::to_string(kBurstDensity));
  EXPECT_EQ(f2["rtcp.xr.voipmetrics.esdelay"], std::to_string(kEsDelay));
  EXPECT_EQ(f2["rtcp.xr.voipmetrics.jbnominal"], std::to_string(kJbNominal));
  EXPECT_EQ(f2["rtcp.app.name"], "test");

  // Our parser over the same bytes.
  RTCPParserV2 p1(packets[0].data(), packets[0].size(), false);
  ASSERT_EQ(p1.Begin(), kRtcpSrCode);
  ASSERT_EQ(p1.Iterate(), kRtcpReportBlockItemCode);
  EXPECT_EQ(p1.Packet().ReportBlockItem.FractionLost, kFraction);
  EXPECT_EQ(p1.Packet().ReportBlockItem.ExtendedHighestSequenceNumber, kExtHigh);
  EXPECT_EQ(p1.Packet().ReportBlockItem.Jitter, kJitter);
  EXPECT_EQ(p1.Packet().ReportBlockItem.CumulativeNumOfPacketsLost, kCumulative);
  ASSERT_EQ(p1.Iterate(), kRtcpSdesCode);
  ASSERT_EQ(p1.Iterate(), kRtcpSdesChunkCode);
  EXPECT_STREQ(p1.Packet().CName.CName, kCname);
  EXPECT_EQ(p1.Iterate(), kRtcpByeCode);
  EXPECT_EQ(p1.Iterate(), kRtcpNotValidCode);

  RTCPParserV2 p2(packets[1].data(), packets[1].size(), false);
  std::vector<int> codes;
  for (int c = p2.Begin(); c != kRtcpNotValidCode; c = p2.Iterate()) {
    codes.push_back(c);
    const RTCPPacket& p = p2.Packet();
    switch (c) {
      case kRtcpRtpfbNackItemCode:
        EXPECT_EQ(p.NACKItem.PacketID, kNackPid);
        EXPECT_EQ(p.NACKItem.BitMask, kNackBlp);
        break;
      case kRtcpPsfbFirItemCode:
        EXPECT_EQ(p.FIRItem.CommandSequenceNumber, kFirSeq);
        break;
      case kRtcpRtpfbTmmbrItemCode:
        EXPECT_EQ(p.TMMBRItem.MaxTotalMediaBitRate, (kTmmbrMantissa << kTmmbrExp) / 1000);
        EXPECT_EQ(p.TMMBRItem.MeasuredOverhead, kTmmbrOverhead);
        break;
      case kRtcpRtpfbTmmbnItemCode:
        EXPECT_EQ(p.TMMBRItem.MaxTotalMediaBitRate, (kTmmbnMantissa << kTmmbnExp) / 1000);
        EXPECT_EQ(p.TMMBRItem.MeasuredOverhead, kTmmbnOverhead);
        break;
      case kRtcpPsfbRembItemCode:
        EXPECT_EQ(p.REMBItem.BitRate, kRembMantissa << kRembExp);
        break;
      case kRtcpXrVoipMetricCode:
        EXPECT_EQ(p.XRVOIPMetricItem.Metric.burstDensity, kBurstDensity);
        EXPECT_EQ(p.XRVOIPMetricItem.Metric.endSystemDelay, kEsDelay);
        EXPECT_EQ(p.XRVOIPMetricItem.Metric.JBnominal, kJbNominal);
        break;
      case kRtcpAppCode:
        EXPECT_EQ(p.APP.Name, 0x74657374u);
        break;
      default:
        break;
    }
  }
  const std::vector<int> want = {kRtcpRrCode,           kRtcpRtpfbNackCode,     kRtcpRtpfbNackItemCode,
                                 kRtcpPsfbPliCode,      kRtcpPsfbSliCode,       kRtcpPsfbSliItemCode,
                                 kRtcpPsfbRpsiCode,     kRtcpPsfbRpsiCode,      kRtcpPsfbFirCode,
                                 kRtcpPsfbFirItemCode,  kRtcpPsfbAppCode,       kRtcpPsfbRembCode,
                                 kRtcpPsfbRembItemCode, kRtcpRtpfbTmmbrCode,    kRtcpRtpfbTmmbrItemCode,
                                 kRtcpRtpfbTmmbnCode,   kRtcpRtpfbTmmbnItemCode, kRtcpRtpfbSrReqCode,
                                 kRtcpXrVoipMetricCode, kRtcpAppCode,           kRtcpAppItemCode};
  EXPECT_EQ(codes, want);
}

}  // namespace
}  // namespace RTCPUtility
}  // namespace KovraRTC
