#include "media/video_engine/send/vie_packet_rules.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/media/video_engine/vie_trace_lines.h"

namespace {

using kovra::media::ClassifyReceivedVideoPacket;
using kovra::media::ComputeSharingSize;
using kovra::media::DefaultCaptureSize;
using kovra::media::IVideoListener;
using kovra::media::PacketFrameType;
using kovra::media::ReceivedPacketView;
using kovra::media::RotationFromBarOrientation;
using kovra::media::SharingSize;
using kovra::media::SniffVideoCodec;
using kovra::media::StampRotationBits;
using kovra::media::VideoPacketScratch;
using kovra::media::kReceivedCodecH264;
using kovra::media::kReceivedCodecUnknown;
using kovra::media::kReceivedCodecVp8;
using kovra::test::VieTraceLines;
using PacketInfo = IVideoListener::PacketInfo;

struct SharingCase {
  int width, height;
  int wantWidth, wantHeight, wantBitrate;
};

TEST(VideoSharingSizeTest, LongSideToAtMost1280InStepsOf4And300kPer230400Pixels) {
  const SharingCase cases[] = {
      // 1800 / 2880 * 1280 = 800; 1 024 000 pixels = 4 steps.
      {2880, 1800, 1280, 800, 1200000},
      // The same screen held upright.
      {1800, 2880, 800, 1280, 1200000},
      {1280, 720, 1280, 720, 1200000},
      // 1080 / 1920 * 1280 = 720.
      {1920, 1080, 1280, 720, 1200000},
      // 768 / 1366 * 1280 = 719.6 -> 719 -> 716; 916 480 pixels = 3 steps.
      {1366, 768, 1280, 716, 900000},
      // Small windows: below one step they still get one step.
      {640, 358, 640, 356, 300000},
      {200, 100, 200, 100, 300000},
      {3, 3, 0, 0, 300000},
      // Exactly one step.
      {480, 480, 480, 480, 300000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const SharingSize s = ComputeSharingSize(c.width, c.height);
    EXPECT_EQ(s.width, c.wantWidth);
    EXPECT_EQ(s.height, c.wantHeight);
    EXPECT_EQ(s.bitrate, c.wantBitrate);
  }
}

TEST(VideoPacketCodecTest, Byte1NamesTheCodecWhateverTheRotationAndMarkerBits) {
  struct Case {
    uint8_t b1;
    bool privateMode;
    int codec;
  } cases[] = {
      {100, true, kReceivedCodecVp8},         {0x80 | 100, false, kReceivedCodecVp8},
      {0x24, true, kReceivedCodecVp8},        {0x25, true, kReceivedCodecVp8},
      {0x26, true, kReceivedCodecVp8},        {0x80 | 0x27, true, kReceivedCodecVp8},
      {0x28, true, kReceivedCodecH264},       {0x80 | 0x2B, true, kReceivedCodecH264},
      {127, true, kReceivedCodecH264},        {0x80 | 127, false, kReceivedCodecH264},
      {107, false, kReceivedCodecH264},       {107, true, kReceivedCodecUnknown},
      {96, true, kReceivedCodecUnknown},      {0, false, kReceivedCodecUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "b1=" << int(c.b1) << " private=" << c.privateMode);
    EXPECT_EQ(SniffVideoCodec(c.b1, c.privateMode), c.codec);
  }
}

PacketInfo Info(const std::vector<uint8_t>& bytes, int codec, int interop = 1) {
  PacketInfo info;
  info.buffer = bytes.data();
  info.length = static_cast<uint16_t>(bytes.size());
  info.codec = codec;
  info.interopMode = interop;
  return info;
}

TEST(VideoPacketCodecTest, PacketsOfTheOtherModeAreDroppedWithAWarning) {
  VieTraceLines trace;
  VideoPacketScratch scratch;
  const std::vector<uint8_t> bytes = {0x80, 0x24, 1, 2};
  struct Case {
    int codec;
    bool privateMode;
    int result;
    const char* line;
  } cases[] = {
      {1, true, -1, "recv standard codec pkgs from 9 but engine configured for evp codec"},
      {2, true, -1, "recv standard codec pkgs from 9 but engine configured for evp codec"},
      {3, false, -1, "recv evp pkgs from 9 but engine configured for standard codec"},
      {4, false, -1, "recv evp pkgs from 9 but engine configured for standard codec"},
      // A packet without a codec is a private-mode packet.
      {0, false, -1, "recv evp pkgs from 9 but engine configured for standard codec"},
      {0, true, 0, nullptr},
      {3, true, 0, nullptr},
      {1, false, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "codec " << c.codec << " private " << c.privateMode);
    ReceivedPacketView view;
    const int before = c.line ? trace.Count(KovraRTC::kTraceWarning, c.line) : 0;
    EXPECT_EQ(ClassifyReceivedVideoPacket("receiveNetPacket", 9, Info(bytes, c.codec),
                                          c.privateMode, &scratch, &view),
              c.result);
    if (c.line) {
      EXPECT_EQ(trace.Count(KovraRTC::kTraceWarning, c.line), before + 1);
    }
  }
}

TEST(VideoPacketCodecTest, PacketsTooShortForByte1AreDropped) {
  VideoPacketScratch scratch;
  ReceivedPacketView view;
  const std::vector<uint8_t> one = {0x80};
  EXPECT_EQ(ClassifyReceivedVideoPacket("t", 1, Info(one, 3), true, &scratch, &view), -1);
  const std::vector<uint8_t> none;
  PacketInfo empty = Info(none, 3);
  EXPECT_EQ(ClassifyReceivedVideoPacket("t", 1, empty, true, &scratch, &view), -1);
  PacketInfo null;
  null.length = 40;  // a length with no bytes behind it
  null.codec = 3;
  EXPECT_EQ(ClassifyReceivedVideoPacket("t", 1, null, true, &scratch, &view), -1);
  const std::vector<uint8_t> two = {0x80, 0x24};
  EXPECT_EQ(ClassifyReceivedVideoPacket("t", 1, Info(two, 3), true, &scratch, &view), 0);
  EXPECT_EQ(view.codec, kReceivedCodecVp8);
}

TEST(VideoPacketCodecTest, RedFromOldSendersIsReadAsH264InACopy) {
  struct Case {
    uint8_t b1;
    int interop;
    bool rewritten;
    uint8_t passedB1;
  } cases[] = {
      {127, 1, true, 107},
      {0x80 | 127, 9, true, 0x80 | 107},
      {127, 10, false, 127},
      {0x80 | 127, 10, false, 0x80 | 127},
  };
  VideoPacketScratch scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "b1 " << int(c.b1) << " interop " << c.interop);
    const std::vector<uint8_t> bytes = {0x80, c.b1, 7, 8, 9};
    ReceivedPacketView view;
    ASSERT_EQ(ClassifyReceivedVideoPacket("t", 1, Info(bytes, 2, c.interop), false, &scratch,
                                          &view),
              0);
    EXPECT_EQ(view.codec, kReceivedCodecH264);
    EXPECT_EQ(view.rewritten, c.rewritten);
    EXPECT_EQ(view.length, bytes.size());
    EXPECT_EQ(view.data[1], c.passedB1);
    EXPECT_EQ(std::vector<uint8_t>(view.data, view.data + view.length)[4], 9);
    // The caller's bytes are never written.
    EXPECT_EQ(bytes[1], c.b1);
    EXPECT_EQ(view.data == bytes.data(), !c.rewritten);
  }
}

TEST(VideoPacketRotationTest, RotationGoesIntoBits0And1OfACopy) {
  VideoPacketScratch scratch(64);
  const std::vector<uint8_t> packet = {0x90, 0x24 | 0x03, 0xAA, 0xBB};
  for (int turns = 0; turns < 6; ++turns) {
    const uint8_t* out = StampRotationBits(packet.data(), packet.size(), turns, &scratch);
    ASSERT_NE(out, nullptr);
    EXPECT_NE(out, packet.data());
    EXPECT_EQ(out[1], 0x24 | (turns & 3));
    EXPECT_EQ(out[0], 0x90);
    EXPECT_EQ(out[3], 0xBB);
    EXPECT_EQ(packet[1], 0x27);
  }
  EXPECT_EQ(StampRotationBits(packet.data(), 1, 1, &scratch), nullptr);
  EXPECT_EQ(StampRotationBits(nullptr, 10, 1, &scratch), nullptr);
}

TEST(VideoPacketRotationTest, ScratchIsReusedAndGrowsOnlyForALongerPacket) {
  VideoPacketScratch scratch(8);
  std::vector<uint8_t> small(8, 1), big(1500, 2);
  const uint8_t* a = scratch.Copy(small.data(), small.size());
  const uint8_t* b = scratch.Copy(small.data(), small.size());
  EXPECT_EQ(a, b);
  const uint8_t* c = scratch.Copy(big.data(), big.size());
  EXPECT_EQ(scratch.capacity(), 1500u);
  EXPECT_EQ(c[1499], 2);
  EXPECT_EQ(scratch.Copy(small.data(), small.size()), c);
}

TEST(VideoPacketRulesTest, FrameTypeAndDefaultCaptureSize) {
  EXPECT_EQ(PacketFrameType(3), 0);
  EXPECT_EQ(PacketFrameType(7), 2);
  EXPECT_EQ(PacketFrameType(4), 1);
  EXPECT_EQ(PacketFrameType(0), 1);
  struct Case {
    int w, h, cw, ch;
  } cases[] = {
      {1920, 1080, 1920, 1080}, {1280, 721, 1920, 1080}, {1280, 720, 1280, 720},
      {641, 480, 1280, 720},    {640, 480, 640, 480},     {320, 240, 640, 480},
  };
  for (const auto& c : cases) {
    int w = 0, h = 0;
    DefaultCaptureSize(c.w, c.h, &w, &h);
    EXPECT_EQ(w, c.cw) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.ch) << c.w << "x" << c.h;
  }
}

TEST(VideoPacketRulesTest, SourceRotationFromBarOrientation) {
  struct Case {
    int bar, cameraOrientation, cameraIndex, turns;
  } cases[] = {
      {1, 0, 0, 0}, {2, 0, 0, 2}, {3, 0, 0, 3}, {4, 0, 0, 1},
      // The front camera turns the other way.
      {3, 0, 1, 1}, {4, 0, 1, 3}, {1, 0, 1, 0},
      {4, 270, 0, 0}, {0, 90, 0, 1}, {9, 180, 1, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RotationFromBarOrientation(c.bar, c.cameraOrientation, c.cameraIndex), c.turns)
        << c.bar << " " << c.cameraOrientation << " " << c.cameraIndex;
  }
}

}  // namespace
