// The private packets as a standard RTP dissector reads them: tshark over a
// pcap of two frames' packets on a loopback UDP port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media/video_transport/private_fec/fec_encoder.h"

namespace KovraRTC {
namespace {

constexpr uint16_t kPort = 40100;

void PrivatePacketTsharkPut16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}

// Little-endian pcap with raw IPv4 link type.
void PrivatePacketTsharkWritePcap(const std::string& path, const std::vector<std::vector<uint8_t>>& payloads) {
  std::ofstream out(path, std::ios::binary);
  const uint32_t global[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 228};
  out.write(reinterpret_cast<const char*>(global), 4);
  out.write(reinterpret_cast<const char*>(&global[1]), 2);
  const uint16_t minor = 4;
  out.write(reinterpret_cast<const char*>(&minor), 2);
  out.write(reinterpret_cast<const char*>(&global[2]), 16);
  uint32_t usec = 0;
  for (const auto& p : payloads) {
    std::vector<uint8_t> ip = {0x45, 0x00};
    PrivatePacketTsharkPut16(ip, static_cast<uint16_t>(28 + p.size()));
    ip.insert(ip.end(), {0, 0, 0x40, 0x00, 64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1});
    uint32_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum += (ip[i] << 8) | ip[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = static_cast<uint8_t>(~sum >> 8);
    ip[11] = static_cast<uint8_t>(~sum);
    PrivatePacketTsharkPut16(ip, 40000);
    PrivatePacketTsharkPut16(ip, kPort);
    PrivatePacketTsharkPut16(ip, static_cast<uint16_t>(8 + p.size()));
    PrivatePacketTsharkPut16(ip, 0);  // no UDP checksum
    ip.insert(ip.end(), p.begin(), p.end());
    const uint32_t rec[4] = {1, usec, static_cast<uint32_t>(ip.size()),
                             static_cast<uint32_t>(ip.size())};
    usec += 1000;
    out.write(reinterpret_cast<const char*>(rec), 16);
    out.write(reinterpret_cast<const char*>(ip.data()), static_cast<std::streamsize>(ip.size()));
  }
}

TEST(PrivatePacketTsharkTest, DissectedAsRtp) {
  FecEncoder encoder(0x0A0B0C0D, 65533);
  std::vector<std::vector<uint8_t>> packets;
  std::vector<std::vector<uint8_t>> expect;  // per packet: marker, seq, ts
  for (uint32_t f = 0; f < 2; ++f) {
    std::vector<uint8_t> frame(3000 + f * 2000, static_cast<uint8_t>(f + 1));
    int k = 0;
    const int n = encoder.Encode(frame.data(), static_cast<uint32_t>(frame.size()), 1000 + f * 3000,
                                 &k, f, 4);
    ASSERT_GT(n, k);
    for (int i = 0; i < n; ++i) {
      std::vector<uint8_t> p(kPrivatePacketBufferSize);
      p.resize(static_cast<size_t>(encoder.GetPacket(p.data(), i)));
      packets.push_back(std::move(p));
    }
  }
  char dir[] = "/tmp/kovra_tshark_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string pcap = std::string(dir) + "/private.pcap";
  PrivatePacketTsharkWritePcap(pcap, packets);
  const std::string cmd = "tshark -r '" + pcap + "' -d udp.port==" + std::to_string(kPort) +
                          ",rtp -T fields -E separator=, -e rtp.p_type -e rtp.marker -e rtp.seq "
                          "-e rtp.timestamp -e rtp.ssrc 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string out;
  char buf[4096];
  size_t got;
  while ((got = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, got);
  EXPECT_EQ(pclose(f), 0);
  std::system((std::string("rm -rf '") + dir + "'").c_str());

  std::istringstream lines(out);
  std::string line;
  std::vector<std::string> rows;
  while (std::getline(lines, line)) rows.push_back(line);
  ASSERT_EQ(rows.size(), packets.size()) << out;
  int seq = 65533;
  for (size_t i = 0; i < rows.size(); ++i) {
    const bool first = packets[i][18] == 0;
    const uint32_t ts = packets[i][15] == 0 ? 1000 : 4000;  // by frame number
    std::ostringstream want;
    want << "36," << (first ? "1" : "0") << "," << (seq & 0xFFFF) << "," << ts << ","
         << "0x0a0b0c0d";
    EXPECT_EQ(rows[i], want.str()) << i;
    ++seq;
  }
}

}  // namespace
}  // namespace KovraRTC
