#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "media/video_transport/rtp_rtcp/format/rtp_format_h264.h"
#include "tests/media/video_transport/rtp_rtcp/support/rtp_fixtures.h"

namespace KovraRTC {
namespace {

struct Frame {
  std::vector<uint8_t> bytes;
  RTPFragmentationHeader table;
};

// Units of the given header bytes and lengths, back to back.
void MakeFrame(const std::vector<std::pair<uint8_t, size_t>>& units, Frame* frame) {
  frame->table.VerifyAndAllocateFragmentationHeader(static_cast<uint16_t>(units.size()));
  frame->bytes.clear();
  for (size_t i = 0; i < units.size(); ++i) {
    frame->table.fragmentationOffset[i] = static_cast<uint32_t>(frame->bytes.size());
    frame->table.fragmentationLength[i] = static_cast<uint32_t>(units[i].second);
    frame->bytes.push_back(units[i].first);
    for (size_t j = 1; j < units[i].second; ++j) frame->bytes.push_back(static_cast<uint8_t>(i * 31 + j));
  }
}

std::vector<std::vector<uint8_t>> Packetize(RtpPacketizerH264& packetizer, size_t max_len) {
  std::vector<std::vector<uint8_t>> packets;
  bool last = false;
  while (!last) {
    std::vector<uint8_t> buf(max_len);
    size_t bytes = 0;
    if (!packetizer.NextPacket(buf.data(), &bytes, &last)) break;
    EXPECT_LE(bytes, max_len);
    buf.resize(bytes);
    packets.push_back(buf);
  }
  return packets;
}

TEST(RtpPacketizerH264Test, FuAFragments) {
  Frame frame;
  MakeFrame({{0x65, 3000}}, &frame);
  RtpPacketizerH264 packetizer(kVideoFrameKey, 1200);
  packetizer.SetPayloadData(frame.bytes.data(), frame.bytes.size(), &frame.table);
  EXPECT_EQ(3, packetizer.PacketNumToSend());
  const auto packets = Packetize(packetizer, 1200);
  ASSERT_EQ(3u, packets.size());
  const uint8_t fu_headers[3] = {0x85, 0x05, 0x45};
  const size_t sizes[3] = {1000, 1000, 999};
  std::vector<uint8_t> rejoined = {0x65};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(0x7C, packets[i][0]);
    EXPECT_EQ(fu_headers[i], packets[i][1]);
    EXPECT_EQ(sizes[i] + 2, packets[i].size());
    rejoined.insert(rejoined.end(), packets[i].begin() + 2, packets[i].end());
  }
  EXPECT_EQ(frame.bytes, rejoined);
  EXPECT_EQ(kProtectedPacket, packetizer.GetProtectionType());
  EXPECT_EQ(kAllowRetransmission, packetizer.GetStorageType(0));
  EXPECT_EQ("RtpPacketizerH264", packetizer.ToString());
}

TEST(RtpPacketizerH264Test, StapAThenFuA) {
  Frame frame;
  MakeFrame({{0x67, 10}, {0x68, 5}, {0x65, 3000}}, &frame);
  RtpPacketizerH264 packetizer(kVideoFrameKey, 1200);
  packetizer.SetPayloadData(frame.bytes.data(), frame.bytes.size(), &frame.table);
  EXPECT_EQ(4, packetizer.PacketNumToSend());
  const auto packets = Packetize(packetizer, 1200);
  ASSERT_EQ(4u, packets.size());
  ASSERT_EQ(20u, packets[0].size());
  EXPECT_EQ(0x78, packets[0][0]);  // (0x67 & 0xE0) | 24
  EXPECT_EQ(0, packets[0][1]);
  EXPECT_EQ(10, packets[0][2]);
  EXPECT_TRUE(std::equal(frame.bytes.begin(), frame.bytes.begin() + 10, packets[0].begin() + 3));
  EXPECT_EQ(5, packets[0][14]);
  EXPECT_TRUE(std::equal(frame.bytes.begin() + 10, frame.bytes.begin() + 15, packets[0].begin() + 15));
  EXPECT_EQ(0x85, packets[1][1]);
  EXPECT_EQ(0x45, packets[3][1]);
}

TEST(RtpPacketizerH264Test, SeiEndsAggregationAndEdgeTables) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint8_t, size_t>> units;
    size_t max_len;
    std::vector<size_t> packet_sizes;
  };
  const Case cases[] = {
      {"SEI alone, then slice alone", {{0x06, 20}, {0x41, 100}}, 1200, {20, 100}},
      {"slice, SEI, slice", {{0x41, 30}, {0x06, 20}, {0x41, 40}}, 1200, {1 + 2 + 30 + 2 + 20, 40}},
      {"third unit does not fit", {{0x41, 100}, {0x41, 100}, {0x41, 100}}, 210, {1 + 2 + 100 + 2 + 100, 100}},
      {"unit exactly M", {{0x41, 1200}}, 1200, {1200}},
      {"unit M + 1", {{0x41, 1201}}, 1200, {602, 602}},
      {"empty table", {}, 1200, {}},
  };
  for (const Case& c : cases) {
    Frame frame;
    MakeFrame(c.units, &frame);
    RtpPacketizerH264 packetizer(kVideoFrameDelta, c.max_len);
    packetizer.SetPayloadData(frame.bytes.data(), frame.bytes.size(), &frame.table);
    const auto packets = Packetize(packetizer, c.max_len);
    ASSERT_EQ(c.packet_sizes.size(), packets.size()) << c.what;
    EXPECT_EQ(static_cast<int>(packets.size()), packetizer.PacketNumToSend()) << c.what;
    for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(c.packet_sizes[i], packets[i].size()) << c.what;
  }
  // A table reaching outside the frame plans nothing.
  Frame frame;
  MakeFrame({{0x41, 100}}, &frame);
  frame.table.fragmentationLength[0] = 101;
  RtpPacketizerH264 packetizer(kVideoFrameDelta, 1200);
  packetizer.SetPayloadData(frame.bytes.data(), frame.bytes.size(), &frame.table);
  EXPECT_EQ(0, packetizer.PacketNumToSend());
  uint8_t buf[16];
  size_t bytes = 7;
  bool last = false;
  EXPECT_FALSE(packetizer.NextPacket(buf, &bytes, &last));
  EXPECT_EQ(0u, bytes);
  EXPECT_TRUE(last);
  EXPECT_EQ(nullptr, RtpPacketizer::Create(kRtpVideoVp8, 1200, nullptr, kVideoFrameKey));
  EXPECT_EQ(nullptr, RtpDepacketizer::Create(kRtpVideoGeneric));
}

TEST(RtpDepacketizerH264Test, ParseTable) {
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    bool ok;
    FrameType frame_type;
    bool first;
    uint8_t nalu_type;
    uint8_t packetization;
    size_t payload_offset;
  };
  const Case cases[] = {
      {"empty", {}, false, kVideoFrameDelta, false, 0, 0, 0},
      {"FU-A of one byte", {0x7C}, false, kVideoFrameDelta, false, 0, 0, 0},
      {"FU-A start IDR", {0x7C, 0x85, 1, 2}, true, kVideoFrameKey, true, 5, kH264FuA, 1},
      {"FU-A middle", {0x7C, 0x05, 1, 2}, true, kVideoFrameKey, false, 5, kH264FuA, 2},
      {"FU-A end of P slice", {0x5C, 0x41, 1, 2}, true, kVideoFrameDelta, false, 1, kH264FuA, 2},
      {"single PPS", {0x68, 0xCE, 0x38, 0x80}, true, kVideoFrameKey, true, 8, kH264SingleNalu, 0},
      {"single SEI", {0x06, 0x05}, true, kVideoFrameKey, true, 6, kH264SingleNalu, 0},
      {"single slice", {0x41, 0x9A}, true, kVideoFrameDelta, true, 1, kH264SingleNalu, 0},
      {"STAP-A", {0x78, 0, 2, 0x68, 0xCE, 0, 1, 0x41}, true, kVideoFrameKey, true, 8, kH264StapA, 0},
      {"STAP-A short", {0x78, 0, 1}, false, kVideoFrameDelta, false, 0, 0, 0},
      {"STAP-A second length past the end", {0x78, 0, 1, 0x41, 0, 5, 0x41}, false, kVideoFrameDelta, false, 0, 0,
       0},
      {"STAP-A cut length field", {0x78, 0, 1, 0x41, 0}, false, kVideoFrameDelta, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.payload;
    RtpDepacketizerH264 depacketizer;
    RtpDepacketizer::ParsedPayload parsed;
    ASSERT_EQ(c.ok, depacketizer.Parse(&parsed, bytes.data(), bytes.size())) << c.what;
    if (!c.ok) continue;
    EXPECT_EQ(c.frame_type, parsed.frame_type) << c.what;
    EXPECT_EQ(c.first, parsed.video.isFirstPacket) << c.what;
    EXPECT_EQ(c.nalu_type, parsed.video.codecHeader.H264.nalu_type) << c.what;
    EXPECT_EQ(c.packetization, parsed.video.codecHeader.H264.packetization_type) << c.what;
    EXPECT_EQ(bytes.data() + c.payload_offset, parsed.payload) << c.what;
    EXPECT_EQ(bytes.size() - c.payload_offset, parsed.payload_length) << c.what;
    EXPECT_EQ(kRtpVideoH264, parsed.video.codec) << c.what;
  }
  // The start fragment's rebuilt header.
  std::vector<uint8_t> start = {0x7C, 0x85, 1};
  RtpDepacketizerH264 depacketizer;
  RtpDepacketizer::ParsedPayload parsed;
  ASSERT_TRUE(depacketizer.Parse(&parsed, start.data(), start.size()));
  EXPECT_EQ(0x65, parsed.payload[0]);
}

// The fixture's access units through the packetizer and back: NAL units
// (FU-A rejoined, STAP-A split) equal the fixture's; the SPS gives 640x360.
TEST(RtpFormatH264Test, FixtureAccessUnitsRoundTrip) {
  const auto units = kovra_test::ReadH264AccessUnits(kovra_test::RtpFixture("v.h264"));
  ASSERT_EQ(30u, units.size());
  bool saw_sps_size = false;
  for (size_t u = 0; u < units.size(); ++u) {
    std::vector<uint8_t> frame;
    RTPFragmentationHeader table;
    table.VerifyAndAllocateFragmentationHeader(static_cast<uint16_t>(units[u].size()));
    for (size_t i = 0; i < units[u].size(); ++i) {
      table.fragmentationOffset[i] = static_cast<uint32_t>(frame.size());
      table.fragmentationLength[i] = static_cast<uint32_t>(units[u][i].size());
      frame.insert(frame.end(), units[u][i].begin(), units[u][i].end());
    }
    RtpPacketizerH264 packetizer(kVideoFrameDelta, 1200);
    packetizer.SetPayloadData(frame.data(), frame.size(), &table);
    std::vector<std::vector<uint8_t>> got;
    std::vector<uint8_t> fu;
    for (auto& packet : Packetize(packetizer, 1200)) {
      // Read before parsing: a start fragment's byte 1 is rewritten.
      const bool fu_end = (packet[0] & 0x1F) == 28 && (packet[1] & 0x40);
      RtpDepacketizerH264 depacketizer;
      RtpDepacketizer::ParsedPayload parsed;
      ASSERT_TRUE(depacketizer.Parse(&parsed, packet.data(), packet.size()));
      if (parsed.video.width != 0) {
        EXPECT_EQ(640, parsed.video.width);
        EXPECT_EQ(360, parsed.video.height);
        saw_sps_size = true;
      }
      switch (parsed.video.codecHeader.H264.packetization_type) {
        case kH264SingleNalu:
          got.emplace_back(parsed.payload, parsed.payload + parsed.payload_length);
          break;
        case kH264StapA: {
          size_t pos = 1;
          while (pos < parsed.payload_length) {
            const size_t len = (parsed.payload[pos] << 8) | parsed.payload[pos + 1];
            got.emplace_back(parsed.payload + pos + 2, parsed.payload + pos + 2 + len);
            pos += 2 + len;
          }
          break;
        }
        case kH264FuA:
          if (parsed.video.isFirstPacket) fu.clear();
          fu.insert(fu.end(), parsed.payload, parsed.payload + parsed.payload_length);
          if (fu_end) got.push_back(fu);
          break;
      }
    }
    EXPECT_TRUE(units[u] == got) << "access unit " << u;
  }
  EXPECT_TRUE(saw_sps_size);
}

}  // namespace
}  // namespace KovraRTC
