// tshark's RTP, RFC 2198 and RTCP dissectors read what the video sender
// sends with RED/ULPFEC on: every media packet wrapped (block type 100, F
// clear), the ULPFEC blocks after the frame's last media packet, sequence
// numbers consecutive; the FIR reads as RTCP packet type 192.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_coding_types/fec_protection_params.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_transport/rtp_rtcp/rtp_sender.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"
#include "tests/fakes/recording_rtp_transport.h"
#include "tests/media/video_transport/rtp_rtcp/support/rtp_fixtures.h"
#include "tests/media/video_transport/rtp_rtcp/support/rtp_test_dir.h"

namespace KovraRTC {
namespace {

// Network byte order, for the IP and UDP header fields.
void Put16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v));
}

// The pcap headers are written little-endian whatever the host; a reader learns the order from the
// magic number.
void PutLe32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

// A pcap of raw IPv4/UDP datagrams 127.0.0.1 -> 127.0.0.1:port.
void WritePcap(const std::string& path, const std::vector<std::vector<uint8_t>>& datagrams, uint16_t port) {
  std::string out;
  PutLe32(&out, 0xA1B2C3D4);
  // Format version 2.4. The explicit length is needed because the bytes contain zeros, which would
  // otherwise end the string early.
  out += std::string("\x02\x00\x04\x00", 4);
  PutLe32(&out, 0);
  PutLe32(&out, 0);
  PutLe32(&out, 65535);
  PutLe32(&out, 101);  // raw IP
  uint32_t usec = 0;
  for (const auto& d : datagrams) {
    std::string ip;
    // IP header, UDP header and payload: an 8-byte FIR gives 36.
    const uint16_t total = static_cast<uint16_t>(20 + 8 + d.size());
    ip += std::string("\x45\x00", 2);
    Put16(&ip, total);
    ip += std::string("\x00\x00\x40\x00\x40\x11\x00\x00\x7f\x00\x00\x01\x7f\x00\x00\x01", 16);
    uint32_t sum = 0;
    // Sums the header as ten 16-bit words while its checksum field is still zero. The casts to
    // uint8_t stop bytes such as 0xC0 from being sign-extended. The carries are folded back in and
    // the complement is stored at bytes 10 and 11.
    for (int i = 0; i < 20; i += 2) sum += (static_cast<uint8_t>(ip[i]) << 8) | static_cast<uint8_t>(ip[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t check = static_cast<uint16_t>(~sum);
    ip[10] = static_cast<char>(check >> 8);
    ip[11] = static_cast<char>(check);
    Put16(&ip, 40000);
    Put16(&ip, port);
    Put16(&ip, static_cast<uint16_t>(8 + d.size()));
    // A zero UDP checksum over IPv4 means that none was computed.
    Put16(&ip, 0);
    ip.append(reinterpret_cast<const char*>(d.data()), d.size());
    PutLe32(&out, 1);
    PutLe32(&out, usec += 1000);
    // Captured and original length are equal, so no datagram reads as truncated.
    PutLe32(&out, static_cast<uint32_t>(ip.size()));
    PutLe32(&out, static_cast<uint32_t>(ip.size()));
    out += ip;
  }
  std::ofstream(path, std::ios::binary) << out;
}

// Returns one row per output line, split at tabs. If tshark cannot run, the result has no rows and
// its error text is discarded, so callers must check the row count before indexing.
std::vector<std::vector<std::string>> Tshark(const std::string& args) {
  std::vector<std::vector<std::string>> rows;
  FILE* pipe = popen(("/usr/bin/tshark " + args + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return rows;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) text.append(buf, n);
  pclose(pipe);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream cols(line);
    std::string col;
    while (std::getline(cols, col, '\t')) f.push_back(col);
    rows.push_back(f);
  }
  return rows;
}

TEST(RedTsharkTest, DissectorsReadRedAndUlpfec) {
  g_tv_fec = false;
  kovra_test::RtpTestDir dir;
  SimulatedClock clock(1000000);
  kovra_test::RecordingRtpTransport transport;
  RTPSender sender(1, false, &clock, &transport, nullptr, nullptr);
  ASSERT_EQ(0, sender.RegisterPayload("VP8", 100, 90000, 0, 0));
  // Payload types 116 for RED and 117 for ULPFEC must match the tshark arguments and the checks
  // below.
  ASSERT_EQ(0, sender.SetGenericFECStatus(true, 116, 117));
  const FecProtectionParams params = {128, false, 1, kFecMaskRandom};
  ASSERT_EQ(0, sender.SetFecParameters(&params, &params));
  const auto frames = kovra_test::ReadIvfFrames(kovra_test::RtpFixture("v.ivf"));
  ASSERT_EQ(30u, frames.size());
  RTPVideoHeader header = {};
  header.codec = kRtpVideoVp8;
  header.codecHeader.VP8.InitRTPVideoHeaderVP8();
  // Frames are 6000 ticks apart, about 66.7 ms at 90 kHz, in step with the 66 ms capture times.
  // The first is the key frame.
  for (size_t i = 0; i < 10; ++i) {
    ASSERT_EQ(0, sender.SendOutgoingData(i == 0 ? kVideoFrameKey : kVideoFrameDelta, 100,
                                         static_cast<uint32_t>(i * 6000), static_cast<int64_t>(i) * 66,
                                         frames[i].data(), static_cast<uint32_t>(frames[i].size()), nullptr, nullptr,
                                         &header, static_cast<uint32_t>(i), 0));
  }
  // Sent last, so the FIR is the final recorded packet and can be taken off before the RTP checks.
  ASSERT_EQ(0, sender.SendRTPIntraRequest());
  g_tv_fec = true;

  std::vector<std::vector<uint8_t>> rtp;
  for (const auto& p : transport.packets) rtp.push_back(p.bytes);
  ASSERT_FALSE(rtp.empty());
  // The FIR leaves as an 8-byte packet through the media path.
  ASSERT_EQ(8u, rtp.back().size());
  const std::vector<uint8_t> fir = rtp.back();
  rtp.pop_back();

  const std::string pcap = dir.File("red.pcap");
  WritePcap(pcap, rtp, 5006);
  // Port and payload type are mapped by hand because tshark cannot infer them from the capture.
  // Asking for all occurrences, joined by a space, puts the outer and the block type in one
  // column, such as "116 100".
  const auto rows = Tshark("-r '" + pcap +
                           "' -d udp.port==5006,rtp -d rtp.pt==116,rtp_rfc2198 -T fields -E separator=/t "
                           "-E occurrence=a -E aggregator=/s -e rtp.seq -e rtp.p_type -e rtp.follow -e rtp.marker");
  ASSERT_EQ(rtp.size(), rows.size());
  int prev_seq = -1;
  bool fec_since_media = false;
  size_t fec_packets = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::vector<std::string> f = rows[i];
    // Splitting drops an empty last column, so the row is padded to four before it is indexed.
    f.resize(4);
    const int seq = std::stoi(f[0]);
    if (prev_seq >= 0) {
      EXPECT_EQ((prev_seq + 1) & 0xFFFF, seq) << i;
    }
    prev_seq = seq;
    // The outer type is RED, the block type follows it.
    std::istringstream types(f[1]);
    std::string outer, block;
    types >> outer >> block;
    EXPECT_EQ("116", outer) << i;
    // tshark may print a flag as a number or as a word, so both forms are accepted.
    EXPECT_TRUE(f[2] == "0" || f[2] == "False") << i << " F bit: " << f[2];
    if (block == "117") {
      ++fec_packets;
      fec_since_media = true;
      // The marker must not be set on a packet that carries FEC.
      EXPECT_TRUE(f[3] == "0" || f[3] == "False") << i;
      continue;
    }
    EXPECT_EQ("100", block) << i;
    if (fec_since_media) {
      // The FEC packets came right after the previous frame's marker packet.
      std::vector<uint8_t> prev = rtp[i - 1];
      // Byte 12 is the RED block header, right after the 12-byte RTP header, and its low 7 bits
      // are the block type. An earlier row set the flag, so i is at least 1 here.
      EXPECT_EQ(117, prev[12] & 0x7f);
      fec_since_media = false;
    }
  }
  // Without this, a sender that emitted no FEC at all would pass the loop.
  EXPECT_GT(fec_packets, 0u);

  const std::string fir_pcap = dir.File("fir.pcap");
  WritePcap(fir_pcap, {fir}, 5007);
  const auto fir_rows = Tshark("-r '" + fir_pcap + "' -d udp.port==5007,rtcp -T fields -e rtcp.pt");
  ASSERT_EQ(1u, fir_rows.size());
  ASSERT_FALSE(fir_rows[0].empty());
  EXPECT_EQ("192", fir_rows[0][0]);
  // Bytes 4 to 7 of the FIR must carry the sender's own SSRC.
  EXPECT_EQ(sender.SSRC(), RtpUtility::BufferToUWord32(&fir[4]));
}

}  // namespace
}  // namespace KovraRTC
