#include "media/audio_engine/voice_engine/audio_payload.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media/audio_common/audio_coding_module_typedefs.h"

namespace KovraRTC {
namespace audio_payload {
namespace {

const uint8_t kPrimaryType = 120;
const uint8_t kRedundantType = 9;

// A coded frame as the coding module hands it over for redundant coding:
// the primary block first, the redundant (older) block after it, each byte
// telling which block it belongs to.
struct CodedFrame {
  std::vector<uint8_t> bytes;
  acm::RTPFragmentationHeader fragmentation{};
};

CodedFrame MakeFrame(size_t primary, size_t redundant, uint16_t time_diff, int fragments = 2) {
  CodedFrame f;
  f.bytes.assign(primary, 0xA1);
  f.bytes.insert(f.bytes.end(), redundant, 0xB2);
  f.fragmentation.fragmentation_vector_size = static_cast<uint16_t>(fragments);
  f.fragmentation.fragmentation_offset[0] = 0;
  f.fragmentation.fragmentation_length[0] = primary;
  f.fragmentation.fragmentation_time_diff[0] = 0;
  f.fragmentation.fragmentation_pl_type[0] = kPrimaryType;
  f.fragmentation.fragmentation_offset[1] = primary;
  f.fragmentation.fragmentation_length[1] = redundant;
  f.fragmentation.fragmentation_time_diff[1] = time_diff;
  f.fragmentation.fragmentation_pl_type[1] = kRedundantType;
  return f;
}

// The whole audio payload as the send path builds it: two level bytes, then
// the redundant body from offset 2.
std::vector<uint8_t> Payload(const CodedFrame& f, int* result, size_t capacity = kMaxBody + 1) {
  std::vector<uint8_t> payload(kSendBufferSize, 0xEE);
  payload[0] = 0x11;
  payload[1] = 0x22;
  *result =
      WriteRedundantBody(f.bytes.data(), f.bytes.size(), &f.fragmentation, kRedundantPayloadType,
                         payload.data() + kRedundantBodyOffset, capacity);
  if (*result < 0) return {};
  payload.resize(kRedundantBodyOffset + *result);
  return payload;
}

TEST(AudioPayloadTest, TwoFragmentsGiveTheFullRedundantHeader) {
  int result = 0;
  const std::vector<uint8_t> p = Payload(MakeFrame(30, 20, 320), &result);
  // Header (3 bytes, packing byte replaced) + 3 more header bytes + primary
  // type + both blocks.
  ASSERT_EQ(57u, p.size());
  EXPECT_EQ(57 - 3, static_cast<int>(p.size() - kHeaderSize));
  EXPECT_EQ(0x11, p[0]);
  EXPECT_EQ(0x22, p[1]);
  EXPECT_EQ(0x80 | kRedundantType, p[2]);
  // 320 * 1024 + 20, big-endian.
  EXPECT_EQ(0x05, p[3]);
  EXPECT_EQ(0x00, p[4]);
  EXPECT_EQ(0x14, p[5]);
  EXPECT_EQ(kPrimaryType, p[6]);
  EXPECT_EQ(std::vector<uint8_t>(20, 0xB2), std::vector<uint8_t>(p.begin() + 7, p.begin() + 27));
  EXPECT_EQ(std::vector<uint8_t>(30, 0xA1), std::vector<uint8_t>(p.begin() + 27, p.end()));
}

TEST(AudioPayloadTest, BlocksThatDoNotFitTheirFieldsLeaveThePrimaryAlone) {
  const struct {
    size_t primary, redundant;
    uint16_t time_diff;
    int fragments;
    bool two_blocks;
  } cases[] = {
      {30, 20, 320, 1, false},    {30, 20, 320, 3, true},  // a third fragment is not sent
      {40, 1023, 16383, 2, true}, {40, 1024, 320, 2, false}, {40, 20, 16384, 2, false},
      {40, 20, 65535, 2, false},  {40, 0, 0, 2, true},  // an empty redundant block is still a block
      {0, 20, 160, 2, true},
  };
  for (const auto& c : cases) {
    int result = 0;
    const std::vector<uint8_t> p =
        Payload(MakeFrame(c.primary, c.redundant, c.time_diff, c.fragments), &result);
    SCOPED_TRACE(testing::Message() << c.primary << "/" << c.redundant << "/" << c.time_diff);
    if (c.two_blocks) {
      ASSERT_EQ(7 + c.primary + c.redundant, p.size());
      EXPECT_EQ((static_cast<uint32_t>(c.time_diff) << 10) | c.redundant,
                static_cast<uint32_t>(p[3] << 16 | p[4] << 8 | p[5]));
      EXPECT_EQ(kPrimaryType, p[6]);
    } else {
      ASSERT_EQ(3 + c.primary, p.size());
      EXPECT_EQ(kPrimaryType, p[2]);
      EXPECT_EQ(std::vector<uint8_t>(c.primary, 0xA1),
                std::vector<uint8_t>(p.begin() + 3, p.end()));
    }
  }
}

TEST(AudioPayloadTest, RefusesWhatDoesNotFitOrLiesOutsideThePayload) {
  CodedFrame f = MakeFrame(30, 20, 320);
  std::vector<uint8_t> out(kSendBufferSize);
  const auto write = [&](size_t capacity) {
    return WriteRedundantBody(f.bytes.data(), f.bytes.size(), &f.fragmentation,
                              kRedundantPayloadType, out.data(), capacity);
  };
  EXPECT_EQ(55, write(55));
  EXPECT_EQ(-1, write(54));
  // The one-fragment fallback is checked against the capacity too.
  f = MakeFrame(kMaxBody, 1024, 10);
  EXPECT_EQ(-1, write(kMaxBody));
  EXPECT_EQ(static_cast<int>(kMaxBody) + 1, write(kMaxBody + 1));

  f = MakeFrame(30, 20, 320);
  f.fragmentation.fragmentation_length[1] = 21;  // one byte past the end
  EXPECT_EQ(-1, write(kMaxBody));
  f = MakeFrame(30, 20, 320);
  f.fragmentation.fragmentation_offset[0] = SIZE_MAX;
  EXPECT_EQ(-1, write(kMaxBody));
  f = MakeFrame(30, 20, 320);
  f.fragmentation.fragmentation_vector_size = 4;
  EXPECT_EQ(-1, write(kMaxBody));
  EXPECT_EQ(
      -1, WriteRedundantBody(f.bytes.data(), f.bytes.size(), &f.fragmentation, 127, nullptr, 100));
}

TEST(AudioPayloadTest, WithoutFragmentationThePayloadIsThePrimaryOfItsType) {
  const std::vector<uint8_t> bytes(12, 0x33);
  std::vector<uint8_t> out(64, 0);
  ASSERT_EQ(13, WriteRedundantBody(bytes.data(), bytes.size(), nullptr, kPrimaryType, out.data(),
                                   out.size()));
  EXPECT_EQ(kPrimaryType, out[0]);
  EXPECT_EQ(0x33, out[12]);
  // The redundancy type cannot be its own primary.
  EXPECT_EQ(-1, WriteRedundantBody(bytes.data(), bytes.size(), nullptr, kRedundantPayloadType,
                                   out.data(), out.size()));
}

// --- Checked by tshark's RFC 2198 dissector -------------------------------

std::string ReadCommand(const std::string& command) {
  std::string output;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) output.append(buffer, n);
  pclose(p);
  return output;
}

void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, static_cast<uint16_t>(x >> 16));
  Put16(v, static_cast<uint16_t>(x));
}
void PutLe32(std::ofstream& out, uint32_t x) {
  const char b[4] = {static_cast<char>(x), static_cast<char>(x >> 8), static_cast<char>(x >> 16),
                     static_cast<char>(x >> 24)};
  out.write(b, 4);
}

// IPv4 (127.0.0.1 to itself) + UDP + RTP with payload type 127 around body.
std::vector<uint8_t> RtpDatagram(const std::vector<uint8_t>& body, uint16_t sequence,
                                 uint16_t port) {
  std::vector<uint8_t> rtp = {0x80, kRedundantPayloadType};
  Put16(rtp, sequence);
  Put32(rtp, 160u * sequence);
  Put32(rtp, 0x4B6F7672);
  rtp.insert(rtp.end(), body.begin(), body.end());

  std::vector<uint8_t> ip = {0x45, 0};
  Put16(ip, static_cast<uint16_t>(20 + 8 + rtp.size()));
  Put16(ip, sequence);
  Put16(ip, 0);
  ip.push_back(64);
  ip.push_back(17);  // UDP
  Put16(ip, 0);
  for (int i = 0; i < 2; ++i) ip.insert(ip.end(), {127, 0, 0, 1});
  uint32_t sum = 0;
  for (size_t i = 0; i < 20; i += 2) sum += static_cast<uint32_t>(ip[i] << 8 | ip[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  ip[10] = static_cast<uint8_t>(~sum >> 8);
  ip[11] = static_cast<uint8_t>(~sum);

  Put16(ip, 40000);
  Put16(ip, port);
  Put16(ip, static_cast<uint16_t>(8 + rtp.size()));
  Put16(ip, 0);  // no UDP checksum
  ip.insert(ip.end(), rtp.begin(), rtp.end());
  return ip;
}

void WritePcap(const std::string& path, const std::vector<std::vector<uint8_t>>& datagrams) {
  std::ofstream out(path, std::ios::binary);
  PutLe32(out, 0xA1B2C3D4);
  const char version[4] = {2, 0, 4, 0};
  out.write(version, 4);
  PutLe32(out, 0);
  PutLe32(out, 0);
  PutLe32(out, 65535);
  PutLe32(out, 228);  // raw IPv4, no link layer
  uint32_t second = 0;
  for (const auto& d : datagrams) {
    PutLe32(out, second++);
    PutLe32(out, 0);
    PutLe32(out, static_cast<uint32_t>(d.size()));
    PutLe32(out, static_cast<uint32_t>(d.size()));
    out.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
  }
}

TEST(AudioPayloadTest, TsharkReadsTheRedundantBlocks) {
  if (ReadCommand("command -v tshark").empty()) GTEST_SKIP() << "tshark is not installed";
  char pattern[] = "/tmp/kovra_red_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string dir = pattern;
  const uint16_t kPort = 5004;

  const struct {
    size_t primary, redundant;
    uint16_t time_diff;
    int fragments;
    const char* fields;  // follow bits, payload types, offset, length
  } cases[] = {
      {30, 20, 320, 2, "1,0\t127,9,120\t320\t20"},
      {30, 20, 320, 1, "0\t127,120\t\t"},
      {40, 20, 16383, 2, "1,0\t127,9,120\t16383\t20"},
      {40, 1023, 160, 2, "1,0\t127,9,120\t160\t1023"},
      {40, 1023, 16383, 2, "1,0\t127,9,120\t16383\t1023"},
      {40, 1024, 160, 2, "0\t127,120\t\t"},
      {40, 20, 16384, 2, "0\t127,120\t\t"},
  };
  std::vector<std::vector<uint8_t>> datagrams;
  uint16_t sequence = 1;
  for (const auto& c : cases) {
    int result = 0;
    const std::vector<uint8_t> p =
        Payload(MakeFrame(c.primary, c.redundant, c.time_diff, c.fragments), &result);
    ASSERT_GT(result, 0);
    // Bytes 2.. of the payload are exactly an RFC 2198 body.
    datagrams.push_back(RtpDatagram(std::vector<uint8_t>(p.begin() + kRedundantBodyOffset, p.end()),
                                    sequence++, kPort));
  }
  const std::string pcap = dir + "/red.pcap";
  WritePcap(pcap, datagrams);

  std::ostringstream command;
  command
      << "tshark -r " << pcap << " -o rtp.rfc2198_payload_type:127 -d udp.port==" << kPort
      << ",rtp -T fields -e rtp.follow -e rtp.p_type -e rtp.timestamp-offset -e rtp.block-length"
      << " 2>/dev/null";
  std::istringstream lines(ReadCommand(command.str()));
  std::string line;
  for (const auto& c : cases) {
    ASSERT_TRUE(static_cast<bool>(std::getline(lines, line))) << "tshark printed too few lines";
    EXPECT_EQ(c.fields, line) << c.primary << "/" << c.redundant << "/" << c.time_diff << "/"
                              << c.fragments;
  }
  EXPECT_FALSE(static_cast<bool>(std::getline(lines, line)));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace audio_payload
}  // namespace KovraRTC
