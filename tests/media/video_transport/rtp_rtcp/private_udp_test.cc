// The private packet mode end to end over loopback UDP: the VP8 fixture's
// frames leave the RTP/RTCP module as private packets with parity, one data
// packet of every protected frame is lost, and the packet FEC decoder
// rebuilds every frame byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_coding_types/video_codec_interface.h"
#include "media/video_common/video_engine_globals.h"
#include "media/video_transport/back_channel/bc_manager.h"
#include "media/video_transport/private_fec/fec_decoder.h"
#include "media/video_transport/private_fec/private_packet.h"
#include "media/video_transport/rtp_rtcp/rtp_rtcp.h"
#include "tests/media/video_transport/rtp_rtcp/support/rtp_fixtures.h"
#include "tests/media/video_transport/rtp_rtcp/support/udp_rtp_link.h"

namespace KovraRTC {
namespace {

class FrameSink : public IRebuiltFrameReceiver {
 public:
  int OnReceivedPayloadData(uint32_t, const uint8_t* frame, int length, const PrivateFrameHeader& header,
                            int) override {
    numbers.push_back(header.frame_number);
    frames.emplace_back(frame, frame + length);
    if (decoder) decoder->OnDecodingResult(false, 0);
    return 0;
  }
  FecDecoder* decoder = nullptr;
  std::vector<uint32_t> numbers;
  std::vector<std::vector<uint8_t>> frames;
};

TEST(PrivateUdpTest, DecoderRebuildsEveryFrameByteExact) {
  g_tv_fec = true;
  BcManager::Instance()->set_fec_ratio_level(4, false, 0);
  const int fd = kovra_test::BindLoopbackUdp(0);
  ASSERT_GE(fd, 0);
  const uint16_t port = kovra_test::BoundPort(fd);
  kovra_test::UdpRtpTransport transport(port, 0);
  SimulatedClock clock(int64_t{5000} * 1000000);
  const auto frames = kovra_test::ReadIvfFrames(kovra_test::RtpFixture("v.ivf"));
  ASSERT_EQ(30u, frames.size());
  {
    // Through the module, set up as the video engine does in this mode.
    RtpRtcp::Configuration config;
    config.id = 0;
    config.clock = &clock;
    config.outgoing_transport = &transport;
    std::unique_ptr<RtpRtcp> module(RtpRtcp::CreateRtpRtcp(config));
    ASSERT_EQ(0, module->SetREMBStatus(false));
    ASSERT_EQ(0, module->SetStartTimestamp(0));
    VideoCodec codec;
    std::memset(&codec, 0, sizeof(codec));
    std::strcpy(codec.payloadName, "VP8");
    codec.payloadType = 100;
    ASSERT_EQ(0, module->RegisterSendPayload(codec));
    ASSERT_EQ(0, module->SetRTCPStatus(kRtcpCompound));
    ASSERT_EQ(0, module->SetSendingStatus(true));
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(0, module->SendOutgoingData(i == 0 ? kVideoFrameKey : kVideoFrameDelta, 100,
                                            static_cast<uint32_t>(i * 6000), static_cast<int64_t>(i) * 66,
                                            frames[i].data(), static_cast<uint32_t>(frames[i].size()), nullptr,
                                            nullptr, static_cast<uint32_t>(i), 0));
    }
  }
  BcManager::Instance()->set_fec_ratio_level(0, false, 0);
  const auto received = kovra_test::ReceiveUntilQuiet(fd, 300, 20000);
  close(fd);
  ASSERT_EQ(transport.sent.size(), received.size());

  BcManager manager(77, &clock);
  FecDecoder decoder(77, false, &clock, false);
  decoder.SetBcManager(&manager);
  FrameSink sink;
  sink.decoder = &decoder;
  decoder.RegisterDecodeCallBack(&sink);
  int dropped = 0;
  for (const auto& p : received) {
    uint32_t frame_number = 0, timestamp = 0, ssrc = 0;
    int k = 0, m = 0, index = 0, marker = 0, payload_type = 0;
    uint16_t sequence = 0;
    ASSERT_EQ(0, FEC_RTP_get_info(p.data(), static_cast<int>(p.size()), &frame_number, &k, &m, &index, &timestamp,
                                  &sequence, &ssrc, &marker, &payload_type));
    EXPECT_EQ(36, p[1] & 0x7f);
    if (m >= 1 && k >= 2 && index == 1) {
      ++dropped;
      continue;
    }
    decoder.Decode(p.data(), static_cast<int>(p.size()), frame_number == 0);
    decoder.DecodeStep();
  }
  for (int i = 0; i < 40; ++i) decoder.DecodeStep();
  EXPECT_GT(dropped, 10);
  ASSERT_EQ(frames.size(), sink.frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(i, sink.numbers[i]);
    ASSERT_GE(sink.frames[i].size(), frames[i].size()) << i;
    EXPECT_TRUE(std::equal(frames[i].begin(), frames[i].end(), sink.frames[i].begin())) << i;
    // The rest is the last chunk's zero fill.
    for (size_t b = frames[i].size(); b < sink.frames[i].size(); ++b) ASSERT_EQ(0, sink.frames[i][b]) << i;
  }
}

}  // namespace
}  // namespace KovraRTC
