// The packer against the real RTP/RTCP module, coding module and bitrate
// controller on a simulated clock.
#include "media/video_engine/send/vie_packer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "media/base/system/clock.h"
#include "media/base/data/config.h"
#include "media/base/system/event_wrapper.h"
#include "media/base/system/process_thread.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_coding/video_coding_module.h"
#include "media/video_engine/send/vie_packer_receiver.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp.h"
#include "tests/fakes/fake_video_encoder.h"

namespace KovraRTC {
namespace {

struct ForwardedPacket {
  std::vector<uint8_t> bytes;
  int frameType, packetCount, packetIndex, stream;
  uint32_t frameNumber;
};

class RecordingPackerReceiver : public ViEPackerReceiver {
 public:
  int SendVideoPacket(const void* data, int length, int frameType, uint32_t frameNumber, int packetCount,
                      int packetIndex, int stream) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    packets.push_back({std::vector<uint8_t>(p, p + length), frameType, packetCount, packetIndex, stream,
                       frameNumber});
    return result;
  }
  int SendVideoRTCPPacket(uint32_t channel, const void* data, int length) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    rtcp.emplace_back(p, p + length);
    rtcpChannel = channel;
    return 0;
  }
  std::vector<ForwardedPacket> packets;
  std::vector<std::vector<uint8_t>> rtcp;
  uint32_t rtcpChannel = 0;
  int result = 0;
};

class ViEPackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_tv_fec = true;
    processThread_ = ProcessThread::CreateProcessThread("packer test");
    vcm_ = VideoCodingModule::Create(0, &clock_, &events_);
    packer_.reset(new ViEPacker(0, 0, config_, *processThread_, *vcm_, &clock_));
    RtpRtcp::Configuration configuration;
    configuration.id = 0;
    configuration.clock = &clock_;
    configuration.outgoing_transport = packer_.get();
    configuration.paced_sender = packer_->pacedSender();
    rtp_.reset(RtpRtcp::CreateRtpRtcp(configuration));
    controller_.reset(BitrateController::CreateBitrateController(&clock_, true));
    packer_->SetRtpRtcpModule(rtp_.get());
    packer_->SetBitrateController(controller_.get());
  }
  void TearDown() override {
    packer_.reset();
    rtp_.reset();
    controller_.reset();
    VideoCodingModule::Destroy(vcm_);
    ProcessThread::DestroyProcessThread(processThread_);
    g_tv_fec = true;
  }
  // A VP8 send codec in the coding module, encoded by a fake encoder.
  VideoCodec RegisterVp8() {
    VideoCodec codec;
    memset(&codec, 0, sizeof(codec));
    EXPECT_EQ(0, VideoCodingModule::Codec(kVideoCodecVP8, &codec));
    EXPECT_EQ(0, vcm_->RegisterExternalEncoder(&encoder_, codec.payloadType, false));
    EXPECT_EQ(0, vcm_->RegisterSendCodec(&codec, 1, 1200));
    VideoCodec current;
    memset(&current, 0, sizeof(current));
    EXPECT_EQ(0, vcm_->SendCodec(&current));
    return current;
  }
  void SendOneFrame() {
    uint8_t payload[8] = {};
    RTPFragmentationHeader fragmentation;
    packer_->SendData(kVideoFrameDelta, 100, 0, 0, payload, sizeof(payload), fragmentation, nullptr, 0, 0);
  }

  SimulatedClock clock_{1000000};
  EventFactoryImpl events_;
  Config config_;
  kovra::fakes::FakeVideoEncoder encoder_;
  ProcessThread* processThread_ = nullptr;
  VideoCodingModule* vcm_ = nullptr;
  std::unique_ptr<ViEPacker> packer_;
  std::unique_ptr<RtpRtcp> rtp_;
  std::unique_ptr<BitrateController> controller_;
};

TEST_F(ViEPackerTest, InitRegistersBothPayloadsAndCompoundRtcp) {
  ASSERT_TRUE(packer_->Init());
  EXPECT_EQ(kRtcpCompound, rtp_->RTCP());
  // Registering the same payload type again with other settings is refused
  // by the module only when it is known: both built-in records are.
  VideoCodec h264;
  memset(&h264, 0, sizeof(h264));
  ASSERT_EQ(0, VideoCodingModule::Codec(kVideoCodecH264, &h264));
  VideoCodec vp8;
  memset(&vp8, 0, sizeof(vp8));
  ASSERT_EQ(0, VideoCodingModule::Codec(kVideoCodecVP8, &vp8));
  EXPECT_EQ(0, rtp_->DeRegisterSendPayload(static_cast<int8_t>(h264.payloadType)));
  EXPECT_EQ(0, rtp_->DeRegisterSendPayload(static_cast<int8_t>(vp8.payloadType)));
}

TEST_F(ViEPackerTest, InitWithoutAnRtpModuleFails) {
  packer_->SetRtpRtcpModule(nullptr);
  EXPECT_FALSE(packer_->Init());
}

TEST_F(ViEPackerTest, ContributingSourcesTable) {
  const uint32_t own = rtp_->SSRC();
  std::vector<uint32_t> twenty(20);
  for (size_t i = 0; i < twenty.size(); ++i) twenty[i] = 100 + static_cast<uint32_t>(i);
  struct Case {
    int count;
    std::vector<uint32_t> list;
    std::vector<uint32_t> expected;
  };
  std::vector<uint32_t> firstFifteen(twenty.begin(), twenty.begin() + 15);
  const std::vector<Case> cases = {
      {2, {1, 7}, {own, 7}},
      {0, {1, 7}, {}},
      {-3, {1, 7}, {}},
      {15, firstFifteen, firstFifteen},
      // More than an RTP header holds: only the first 15 are kept.
      {20, twenty, firstFifteen},
  };
  for (const Case& c : cases) {
    uint32_t reset[kRtpCsrcSize] = {};
    rtp_->SetCSRCs(reset, 0);
    EXPECT_EQ(0, packer_->SetCSRCs(c.count, c.list.data())) << c.count;
    uint32_t got[kRtpCsrcSize] = {};
    const int n = rtp_->CSRCs(got);
    EXPECT_EQ(c.expected, std::vector<uint32_t>(got, got + n)) << c.count;
  }
}

TEST_F(ViEPackerTest, StreamBitrateAllocationTable) {
  SimulcastStream streams[3] = {};
  streams[0].maxBitrate = 150;
  streams[1].maxBitrate = 500;
  streams[2].maxBitrate = 1200;
  struct Case {
    uint32_t total;
    int count;
    std::vector<uint32_t> expected;
  };
  const std::vector<Case> cases = {
      {400000, 0, {400000}},
      {400000, 3, {150000, 250000, 0}},
      {0, 3, {0, 0, 0}},
      {5000000, 3, {150000, 500000, 1200000}},
      {650000, 3, {150000, 500000, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, ViEPacker::AllocateStreamBitrates(c.total, streams,
                                                            static_cast<unsigned char>(c.count)))
        << c.total << " over " << c.count;
  }
}

TEST_F(ViEPackerTest, PrivateModeNetworkChangeTouchesNothing) {
  g_tv_fec = true;
  packer_->OnNetworkChanged(500000, 0, 20);
  EXPECT_EQ(-1, packer_->lastPacing().targetKbps);
}

TEST_F(ViEPackerTest, StandardModePacingFollowsTheEstimateAndTheLastFrame) {
  g_tv_fec = false;
  const VideoCodec codec = RegisterVp8();
  ASSERT_EQ(0, codec.numberOfSimulcastStreams);
  SendOneFrame();
  packer_->OnNetworkChanged(500000, 0, 20);
  EXPECT_EQ(500, packer_->lastPacing().targetKbps);
  EXPECT_EQ(static_cast<int>(codec.minBitrate), packer_->lastPacing().maxPaddingKbps);
  EXPECT_EQ(0, packer_->lastPacing().padUpToKbps);

  // 2000 ms without a frame still pads; past that, no padding.
  clock_.AdvanceTimeMilliseconds(2000);
  packer_->OnNetworkChanged(500000, 0, 20);
  EXPECT_EQ(static_cast<int>(codec.minBitrate), packer_->lastPacing().maxPaddingKbps);
  clock_.AdvanceTimeMilliseconds(1);
  packer_->OnNetworkChanged(500000, 0, 20);
  EXPECT_EQ(500, packer_->lastPacing().targetKbps);
  EXPECT_EQ(0, packer_->lastPacing().maxPaddingKbps);
  EXPECT_EQ(0, packer_->lastPacing().padUpToKbps);
}

TEST_F(ViEPackerTest, SendDataWhileNotSendingMediaOnlyStampsTheFrameTime) {
  RecordingPackerReceiver receiver;
  packer_->RegisterReceiver(&receiver);
  rtp_->SetSendingMediaStatus(false);
  clock_.AdvanceTimeMilliseconds(1234);
  uint8_t payload[32] = {};
  RTPFragmentationHeader fragmentation;
  EXPECT_EQ(0, packer_->SendData(kVideoFrameKey, 100, 90, 0, payload, sizeof(payload), fragmentation,
                                 nullptr, 1, 0));
  EXPECT_TRUE(receiver.packets.empty());
  EXPECT_EQ(clock_.TimeInMilliseconds(), packer_->lastFrameTimeMs());
}

TEST_F(ViEPackerTest, PacketsAndRtcpReachTheReceiverUnchanged) {
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  // Before a receiver is registered they are dropped with 0.
  EXPECT_EQ(0, packer_->SendPacket(3, bytes, 5, 0, 9, 2, 1, 1));
  EXPECT_EQ(0, packer_->SendRTCPPacket(3, bytes, 5));

  RecordingPackerReceiver receiver;
  receiver.result = 17;
  packer_->RegisterReceiver(&receiver);
  EXPECT_EQ(17, packer_->SendPacket(3, bytes, 5, 1, 0x123456, 4, 2, 1));
  ASSERT_EQ(1u, receiver.packets.size());
  const ForwardedPacket& p = receiver.packets[0];
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5), p.bytes);
  EXPECT_EQ(1, p.frameType);
  EXPECT_EQ(0x123456u, p.frameNumber);
  EXPECT_EQ(4, p.packetCount);
  EXPECT_EQ(2, p.packetIndex);
  EXPECT_EQ(1, p.stream);
  packer_->SendRTCPPacket(3, bytes, 4);
  ASSERT_EQ(1u, receiver.rtcp.size());
  EXPECT_EQ(4u, receiver.rtcp[0].size());
  EXPECT_EQ(3u, receiver.rtcpChannel);
}

TEST_F(ViEPackerTest, RegisterSendPayloadStartsSendingAndJoinsTheController) {
  VideoCodec codec;
  memset(&codec, 0, sizeof(codec));
  ASSERT_EQ(0, VideoCodingModule::Codec(kVideoCodecVP8, &codec));
  EXPECT_FALSE(rtp_->Sending());
  ASSERT_EQ(0, packer_->RegisterSendPayload(codec, true));
  EXPECT_TRUE(rtp_->Sending());
  // The controller now hands its estimate to the packer: the observer is
  // registered with the codec's start rate.
  uint32_t available = 0;
  controller_->AvailableBandwidth(&available);
  EXPECT_EQ(codec.startBitrate * 1000, available);
}

}  // namespace
}  // namespace KovraRTC
