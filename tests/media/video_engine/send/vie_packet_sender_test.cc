#include "media/video_engine/send/vie_packet_sender.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/base/system/clock.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_engine/vie_jtag.h"
#include "media/video_engine/vie_video_statistics.h"
#include "tests/fakes/recording_video_listener.h"

namespace {

using kovra::media::VideoPacketSender;
using kovra::media::VideoStatistics;
using kovra::test::RecordingVideoListener;

class PacketSenderTest : public ::testing::Test {
 protected:
  PacketSenderTest()
      : clock_(1000000000), stats_(&clock_),
        sender_(&stats_, [this](int rotation) { cvo_.push_back(rotation); }) {
    KovraRTC::jtagResetForTesting();
    KovraRTC::jtagEnable();
    KovraRTC::g_tv_fec.store(true);
    KovraRTC::gApplicationMode.store(0);
  }
  ~PacketSenderTest() override {
    KovraRTC::g_tv_fec.store(true);
    KovraRTC::gApplicationMode.store(0);
    KovraRTC::jtagResetForTesting();
  }
  int Send(int stream, int frameType = 4, uint32_t frame = 5, int rotation = 0) {
    return sender_.SendVideoPacket(packet_.data(), static_cast<uint16_t>(packet_.size()),
                                   frameType, frame, 3, 1, stream, rotation);
  }

  KovraRTC::SimulatedClock clock_;
  VideoStatistics stats_;
  std::vector<int> cvo_;
  VideoPacketSender sender_;
  RecordingVideoListener listener_;
  const std::vector<uint8_t> packet_ = {0x80, 0x24, 0x11, 0x22, 0x33, 0x44};
};

TEST_F(PacketSenderTest, WithoutListenerPacketsAreDroppedAndTheRegisterSet) {
  EXPECT_EQ(Send(0), 0);
  EXPECT_EQ(KovraRTC::jtagReadRegister(KovraRTC::kJtagNoListener), 1);
  EXPECT_EQ(stats_.GetLocal().sentPackets, 0);
}

TEST_F(PacketSenderTest, DisabledSendingAnswersOneAndSendsNothing) {
  sender_.SetListener(&listener_);
  sender_.settings().sendingEnabled.store(false);
  EXPECT_EQ(Send(0), 1);
  EXPECT_TRUE(listener_.packets.empty());
  EXPECT_EQ(KovraRTC::jtagReadRegister(KovraRTC::kJtagDisableLocalVidTx), 1);
}

TEST_F(PacketSenderTest, PacketInfoDescribesThePacket) {
  sender_.SetListener(&listener_);
  struct Case {
    bool privateMode;
    int codecIndex;
    int frameType;
    bool singleStream;
    int modeByte;
    bool interop;
    int wantCodec, wantFrameType, wantFlags, wantInterop;
  } cases[] = {
      {true, 0, 3, true, 0, false, 3, 0, 1, 1},
      {true, 1, 4, false, 0, true, 4, 1, 0, 10},
      {false, 0, 7, true, 2, false, 1, 2, 9, 1},
      {false, 1, 3, false, 1, true, 2, 0, 4, 10},
  };
  for (const auto& c : cases) {
    listener_.packets.clear();
    KovraRTC::g_tv_fec.store(c.privateMode);
    sender_.settings().codecIndex.store(c.codecIndex);
    sender_.settings().singleStream.store(c.singleStream);
    sender_.settings().codecModeByte.store(c.modeByte);
    sender_.settings().h264WebInterop.store(c.interop);
    ASSERT_EQ(sender_.SendVideoPacket(packet_.data(), 6, c.frameType, 0x123456, 7, 2, 0, 0), 0);
    ASSERT_EQ(listener_.packets.size(), 1u);
    const auto& info = listener_.packets[0].info;
    EXPECT_EQ(info.length, 6);
    EXPECT_EQ(info.frameNumber, 0x123456u);
    EXPECT_EQ(info.packetCount, 7);
    EXPECT_EQ(info.packetIndex, 2);
    EXPECT_EQ(info.codec, c.wantCodec);
    EXPECT_EQ(info.frameType, c.wantFrameType);
    EXPECT_EQ(info.streamType, 0);
    EXPECT_EQ(info.flags, c.wantFlags);
    EXPECT_EQ(info.interopMode, c.wantInterop);
  }
}

TEST_F(PacketSenderTest, RotationTravelsInByte1OfACopyOrAsCvo) {
  sender_.SetListener(&listener_);
  // Private mode: bits 0-1 of byte 1, the packer's buffer untouched.
  ASSERT_EQ(Send(0, 4, 5, 3), 0);
  EXPECT_EQ(listener_.packets[0].bytes[1], 0x24 | 3);
  EXPECT_NE(listener_.packets[0].info.buffer, packet_.data());
  EXPECT_EQ(packet_[1], 0x24);
  EXPECT_TRUE(cvo_.empty());
  // Frames turned before encoding say 0.
  sender_.settings().prerotation.store(true);
  ASSERT_EQ(Send(0, 4, 5, 3), 0);
  EXPECT_EQ(listener_.packets[1].bytes[1], 0x24);
  // Standard RTP: the rotation goes to the header extension, bytes as they are.
  sender_.settings().prerotation.store(false);
  KovraRTC::g_tv_fec.store(false);
  ASSERT_EQ(Send(0, 4, 5, 2), 0);
  EXPECT_EQ(listener_.packets[2].info.buffer, packet_.data());
  EXPECT_EQ(cvo_, std::vector<int>({2}));
}

TEST_F(PacketSenderTest, LowStreamPacketsLeaveOnlyWithDualStream) {
  sender_.SetListener(&listener_);
  sender_.settings().singleStream.store(true);
  EXPECT_EQ(Send(1), 0);
  EXPECT_EQ(Send(2), 0);
  EXPECT_TRUE(listener_.packets.empty());
  EXPECT_EQ(Send(0), 0);
  EXPECT_EQ(listener_.packets.size(), 1u);
  sender_.settings().singleStream.store(false);
  EXPECT_EQ(Send(1), 0);
  ASSERT_EQ(listener_.packets.size(), 2u);
  EXPECT_EQ(listener_.packets[1].info.streamType, 1);
  EXPECT_EQ(listener_.packets[1].info.flags & 1, 0);
  EXPECT_EQ(KovraRTC::jtagReadRegister(KovraRTC::kJtagSentVPacksSmall), 1);
  EXPECT_EQ(KovraRTC::jtagReadRegister(KovraRTC::kJtagToSendVPacksSmall), 3);
}

TEST_F(PacketSenderTest, OutOfControlDropsOnlyInLiveMode) {
  sender_.SetListener(&listener_);
  sender_.settings().bitrateInControl.store(false);
  EXPECT_EQ(Send(0), 0);
  EXPECT_EQ(listener_.packets.size(), 1u);
  KovraRTC::gApplicationMode.store(1);
  EXPECT_EQ(Send(0), 0);
  EXPECT_EQ(listener_.packets.size(), 1u);
  sender_.settings().bitrateInControl.store(true);
  EXPECT_EQ(Send(0), 0);
  EXPECT_EQ(listener_.packets.size(), 2u);
}

TEST_F(PacketSenderTest, ListenerFailureIsReturnedAndShortPacketsRefused) {
  sender_.SetListener(&listener_);
  listener_.sendResult = -7;
  EXPECT_EQ(Send(0), -7);
  EXPECT_EQ(KovraRTC::jtagReadRegister(KovraRTC::kJtagSentVPacksMaster), 0);
  listener_.sendResult = 0;
  EXPECT_EQ(sender_.SendVideoPacket(packet_.data(), 1, 4, 1, 1, 0, 0, 1), -1);
  EXPECT_EQ(sender_.SendVideoPacket(nullptr, 0, 4, 1, 1, 0, 0, 1), -1);
  EXPECT_EQ(listener_.packets.size(), 1u);
}

TEST_F(PacketSenderTest, SentPacketsAreCountedPerStream) {
  sender_.SetListener(&listener_);
  sender_.settings().singleStream.store(false);
  Send(0, 4, 10);
  Send(0, 4, 10);
  Send(0, 4, 11);
  Send(1, 4, 20);
  Send(1, 4, 20);
  Send(1, 4, 21);
  Send(1, 4, 22);
  const auto local = stats_.GetLocal();
  EXPECT_EQ(local.sentPackets, 3);
  EXPECT_EQ(local.sentBytes, 18);
  EXPECT_EQ(local.lastFrameNumber, 11);
  EXPECT_EQ(local.lowSentPackets, 4);
  EXPECT_EQ(local.lowSentBytes, 24);
  EXPECT_EQ(local.lowSentFrames, 3);
  EXPECT_EQ(local.lowLastFrameNumber, 22);
}

}  // namespace
