#include <gtest/gtest.h>

#include <vector>

#include "media/video_transport/rtp_rtcp/format/rtp_format_vp8.h"
#include "media/video_transport/rtp_rtcp/rtp_utility.h"
#include "media/video_transport/rtp_rtcp/format/vp8_partition_aggregator.h"
#include "tests/media/video_transport/rtp_rtcp/support/rtp_fixtures.h"

namespace KovraRTC {
namespace {

RTPVideoHeaderVP8 NoFields() {
  RTPVideoHeaderVP8 h;
  h.InitRTPVideoHeaderVP8();
  return h;
}

struct RtpFormatVp8Packet {
  std::vector<uint8_t> bytes;
  int partition;
  bool last;
  int left;
};

std::vector<RtpFormatVp8Packet> AllPackets(RtpFormatVp8& packetizer, int max_len) {
  std::vector<RtpFormatVp8Packet> out;
  bool last = false;
  while (!last) {
    std::vector<uint8_t> buf(max_len);
    int bytes = 0, left = 0;
    const int part = packetizer.NextPacket(buf.data(), &bytes, &last, &left);
    if (part < 0) break;
    buf.resize(bytes);
    out.push_back({buf, part, last, left});
  }
  return out;
}

TEST(RtpFormatVp8Test, EqualSizeSplits) {
  struct Case {
    int frame;
    int max_payload;
    std::vector<int> sizes;
  };
  const Case cases[] = {
      {3000, 1001, {750, 750, 750, 750}},
      {1000, 1001, {500, 500}},
      {999, 1001, {999}},
      {1, 2, {1}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> frame(c.frame);
    for (int i = 0; i < c.frame; ++i) frame[i] = static_cast<uint8_t>(i * 7);
    RtpFormatVp8 packetizer(frame.data(), c.frame, NoFields(), c.max_payload);
    const std::vector<RtpFormatVp8Packet> packets = AllPackets(packetizer, c.max_payload);
    ASSERT_EQ(c.sizes.size(), packets.size()) << c.frame;
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(c.sizes[i] + 1, static_cast<int>(packets[i].bytes.size()));
      EXPECT_EQ(i == 0 ? 0x10 : 0x00, packets[i].bytes[0]) << "S bit only on the first";
      EXPECT_EQ(static_cast<int>(packets.size() - 1 - i), packets[i].left);
      EXPECT_EQ(i + 1 == packets.size(), packets[i].last);
      joined.insert(joined.end(), packets[i].bytes.begin() + 1, packets[i].bytes.end());
    }
    EXPECT_EQ(frame, joined);
  }
  std::vector<uint8_t> frame(10);
  RtpFormatVp8 no_room(frame.data(), 10, NoFields(), 1);
  uint8_t buf[4];
  int bytes, left;
  bool last;
  EXPECT_EQ(-1, no_room.NextPacket(buf, &bytes, &last, &left));
}

TEST(RtpFormatVp8Test, DescriptorFields) {
  struct Case {
    const char* what;
    int16_t picture_id;
    int16_t tl0;
    uint8_t tid;
    bool layer_sync;
    int key_idx;
    bool non_ref;
    std::vector<uint8_t> descriptor;
  };
  const Case cases[] = {
      {"none", -1, -1, kNoTemporalIdx, false, -1, false, {0x10}},
      {"picture id 127", 127, -1, kNoTemporalIdx, false, -1, false, {0x90, 0x80, 0x7F}},
      {"picture id 128", 128, -1, kNoTemporalIdx, false, -1, false, {0x90, 0x80, 0x80, 0x80}},
      {"picture id 0x7FFF", 0x7FFF, -1, kNoTemporalIdx, false, -1, false, {0x90, 0x80, 0xFF, 0xFF}},
      {"key index 5", -1, -1, kNoTemporalIdx, false, 5, false, {0x90, 0x10, 0x05}},
      {"tl0 + tid + sync", -1, 9, 2, true, -1, true, {0xB0, 0x60, 0x09, 0xA0}},
      {"everything", 300, 1, 1, false, 3, false, {0x90, 0xF0, 0x81, 0x2C, 0x01, 0x43}},
  };
  for (const Case& c : cases) {
    RTPVideoHeaderVP8 h = NoFields();
    h.pictureId = c.picture_id;
    h.tl0PicIdx = c.tl0;
    h.temporalIdx = c.tid;
    h.layerSync = c.layer_sync;
    h.keyIdx = c.key_idx;
    h.nonReference = c.non_ref;
    const uint8_t frame[4] = {0x01, 0x02, 0x03, 0x04};  // a delta frame
    RtpFormatVp8 packetizer(frame, 4, h, 100);
    EXPECT_EQ(static_cast<int>(c.descriptor.size()), packetizer.PayloadDescriptorLength()) << c.what;
    const std::vector<RtpFormatVp8Packet> packets = AllPackets(packetizer, 100);
    ASSERT_EQ(1u, packets.size()) << c.what;
    const std::vector<uint8_t> got(packets[0].bytes.begin(), packets[0].bytes.begin() + c.descriptor.size());
    EXPECT_EQ(c.descriptor, got) << c.what;
    // Our parser reads back what we wrote.
    RtpUtility::RTPPayload parsed;
    ASSERT_TRUE(RtpUtility::RTPPayloadParser(kRtpVideoVp8, packets[0].bytes.data(),
                                             static_cast<uint32_t>(packets[0].bytes.size()))
                    .Parse(parsed))
        << c.what;
    EXPECT_EQ(c.picture_id, parsed.info.VP8.pictureID) << c.what;
    EXPECT_EQ(c.tl0, parsed.info.VP8.tl0PicIdx) << c.what;
    EXPECT_EQ(c.tid == kNoTemporalIdx ? -1 : c.tid, parsed.info.VP8.tID) << c.what;
    EXPECT_EQ(c.key_idx, parsed.info.VP8.keyIdx) << c.what;
    EXPECT_EQ(c.non_ref, parsed.info.VP8.nonReferenceFrame) << c.what;
    EXPECT_EQ(4, parsed.dataLength) << c.what;
    EXPECT_EQ(RtpUtility::kPFrame, parsed.frameType) << c.what;
  }
}

TEST(RtpPayloadParserTest, RefusesAndKeyFrames) {
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    bool ok;
  };
  std::vector<uint8_t> key10 = {0x10, 0x90, 0x01, 0x00, 0x9D, 0x01, 0x2A, 0x80, 0x02, 0x68, 0x01};
  std::vector<uint8_t> key9(key10.begin(), key10.end() - 1);
  const Case cases[] = {
      {"empty", {}, false},
      {"descriptor only", {0x10}, false},
      {"PID 9", {0x19, 0x00}, false},
      {"PID 8", {0x08, 0x01}, true},
      {"extension cut", {0x90}, false},
      {"picture id cut", {0x90, 0x80}, false},
      {"long picture id cut", {0x90, 0x80, 0x81}, false},
      {"tl0 cut", {0x90, 0x40}, false},
      {"tid cut", {0x90, 0x20}, false},
      {"key frame, 9 bytes", key9, false},
      {"delta frame, 1 byte", {0x10, 0x01}, true},
      {"key frame, 10 bytes", key10, true},
  };
  for (const Case& c : cases) {
    RtpUtility::RTPPayload parsed;
    EXPECT_EQ(c.ok, RtpUtility::RTPPayloadParser(kRtpVideoVp8, c.payload.data(),
                                                 static_cast<uint32_t>(c.payload.size()))
                        .Parse(parsed))
        << c.what;
  }
  RtpUtility::RTPPayload parsed;
  ASSERT_TRUE(RtpUtility::RTPPayloadParser(kRtpVideoVp8, key10.data(), 11).Parse(parsed));
  EXPECT_EQ(RtpUtility::kIFrame, parsed.frameType);
  EXPECT_EQ(640u, parsed.frameWidth);
  EXPECT_EQ(360u, parsed.frameHeight);
  EXPECT_FALSE(RtpUtility::RTPPayloadParser(kRtpVideoGeneric, key10.data(), 11).Parse(parsed));
}

TEST(Vp8PartitionAggregatorTest, NumberOfFragments) {
  EXPECT_EQ(3u, Vp8PartitionAggregator::CalcNumberOfFragments(2500, 1000, 3, 400, 900));
  EXPECT_EQ(3u, Vp8PartitionAggregator::CalcNumberOfFragments(2500, 1000, 3, -1, -1));
  // Many small packets already: cutting finer costs less than one big gap.
  EXPECT_EQ(5u, Vp8PartitionAggregator::CalcNumberOfFragments(2500, 1000, 1, 500, 500));
  EXPECT_EQ(1u, Vp8PartitionAggregator::CalcNumberOfFragments(10, 1000, 3, 0, 900));
}

TEST(Vp8PartitionAggregatorTest, SmallPartitionsShareEvenPackets) {
  const std::vector<size_t> sizes = {300, 300, 300, 300};
  Vp8PartitionAggregator aggregator(sizes, 0, 3);
  const Vp8PartitionAggregator::ConfigVec config = aggregator.FindOptimalConfiguration(700, 1);
  EXPECT_EQ(Vp8PartitionAggregator::ConfigVec({0, 0, 1, 1}), config);
  int min_size = -1, max_size = -1;
  aggregator.CalcMinMax(config, &min_size, &max_size);
  EXPECT_EQ(600, min_size);
  EXPECT_EQ(600, max_size);
}

TEST(RtpFormatVp8Test, AggregateAndStrictModesKeepPartitions) {
  std::vector<uint8_t> frame(2000);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
  RTPFragmentationHeader frag;
  frag.VerifyAndAllocateFragmentationHeader(4);
  const uint32_t lengths[4] = {100, 200, 300, 1400};
  uint32_t offset = 0;
  for (int i = 0; i < 4; ++i) {
    frag.fragmentationOffset[i] = offset;
    frag.fragmentationLength[i] = lengths[i];
    offset += lengths[i];
  }
  for (VP8PacketizerMode mode : {kStrict, kAggregate}) {
    RtpFormatVp8 packetizer(frame.data(), 2000, NoFields(), 801, frag, mode);
    const std::vector<RtpFormatVp8Packet> packets = AllPackets(packetizer, 801);
    ASSERT_FALSE(packets.empty());
    std::vector<uint8_t> joined;
    for (const RtpFormatVp8Packet& p : packets) {
      EXPECT_LE(p.bytes.size(), 801u);
      joined.insert(joined.end(), p.bytes.begin() + 1, p.bytes.end());
    }
    EXPECT_EQ(frame, joined) << mode;
    EXPECT_EQ(0, packets[0].partition);
    EXPECT_EQ(3, packets.back().partition);
  }
  // A table that does not tile the frame is refused.
  frag.fragmentationLength[3] = 1399;
  RtpFormatVp8 bad(frame.data(), 2000, NoFields(), 801, frag, kAggregate);
  EXPECT_TRUE(AllPackets(bad, 801).empty());
}

// Every frame of the fixture through the packetizer and back through the
// parser: the payloads join to the frame; the key frame gives its size.
TEST(RtpFormatVp8Test, FixtureFramesRoundTrip) {
  const auto frames = kovra_test::ReadIvfFrames(kovra_test::RtpFixture("v.ivf"));
  ASSERT_EQ(30u, frames.size());
  int16_t picture_id = 120;
  for (size_t f = 0; f < frames.size(); ++f) {
    RTPVideoHeaderVP8 h = NoFields();
    h.pictureId = picture_id++;
    RtpFormatVp8 packetizer(frames[f].data(), static_cast<uint32_t>(frames[f].size()), h, 1340);
    std::vector<uint8_t> joined;
    for (const RtpFormatVp8Packet& p : AllPackets(packetizer, 1340)) {
      RtpUtility::RTPPayload parsed;
      ASSERT_TRUE(RtpUtility::RTPPayloadParser(kRtpVideoVp8, p.bytes.data(), static_cast<uint32_t>(p.bytes.size()))
                      .Parse(parsed));
      EXPECT_EQ(h.pictureId, parsed.info.VP8.pictureID);
      if (joined.empty()) {
        EXPECT_EQ(f == 0 ? RtpUtility::kIFrame : RtpUtility::kPFrame, parsed.frameType);
        if (f == 0) {
          EXPECT_EQ(640u, parsed.frameWidth);
          EXPECT_EQ(360u, parsed.frameHeight);
        }
      }
      joined.insert(joined.end(), parsed.data, parsed.data + parsed.dataLength);
    }
    EXPECT_EQ(frames[f], joined) << f;
  }
}

}  // namespace
}  // namespace KovraRTC
