// The receive side's periodic work, called directly: once a second the
// statistics, timing and render-buffer callbacks; every 10 ms with NACK on
// the list of missing packets; and when the next call is due.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "media/video_coding/receiver/video_receiver.h"
#include "media/video_coding/video_coding_globals.h"
#include "tests/fakes/clock_advancing_events.h"
#include "tests/media/video_coding/receiver/packet_helpers.h"
#include "tests/media/video_coding/receiver/receive_test_support.h"

namespace KovraRTC {
namespace {

const uint8_t kVideoReceiverProcessPayloadType = 96;
const size_t kPacketBytes = 100;

class StatsRecorder : public VCMReceiveStatisticsCallback {
 public:
  int32_t OnReceiveStatisticsUpdate(uint32_t bitrate, uint32_t frame_rate) override {
    reports.push_back({bitrate, frame_rate});
    return 0;
  }
  std::vector<std::pair<uint32_t, uint32_t>> reports;
};

class TimingRecorder : public VCMDecoderTimingCallback {
 public:
  void OnDecoderTiming(int decode_ms, int max_decode_ms, int current_delay_ms, int target_delay_ms,
                       int jitter_buffer_ms, int min_playout_delay_ms, int render_delay_ms) override {
    reports.push_back({decode_ms, max_decode_ms, current_delay_ms, target_delay_ms, jitter_buffer_ms,
                       min_playout_delay_ms, render_delay_ms});
  }
  std::vector<std::vector<int>> reports;
};

class RenderBufferRecorder : public VCMRenderBufferSizeCallback {
 public:
  void RenderBufferSizeMs(int ms) override { sizes.push_back(ms); }
  std::vector<int> sizes;
};

class NackRecorder : public VCMPacketRequestCallback {
 public:
  int32_t ResendPackets(const uint16_t* seq, uint16_t length) override {
    lists.emplace_back(seq, seq + length);
    return 0;
  }
  std::vector<std::vector<uint16_t>> lists;
};

class KeyRequestRecorder : public VCMFrameTypeCallback {
 public:
  int32_t RequestKeyFrame(uint32_t) override {
    ++requests;
    return 0;
  }
  int32_t SliceLossIndicationRequest(uint64_t) override { return 0; }
  int requests = 0;
};

int SendIntra(uint32_t uid) { return BcManager::Instance()->SendBcIntraMessage(uid); }

class ProcessTest : public ::testing::Test {
 protected:
  ProcessTest() : clock_(50000000), events_(&clock_), sender_(&clock_) {
    saved_packet_mode_ = g_tv_fec.load();
    saved_app_mode_ = gApplicationMode.load();
    g_tv_fec = false;
    gApplicationMode = 0;
    BcManager::SetSender(&sender_);
    SetIntraRequestSender(&SendIntra);
  }
  ~ProcessTest() override {
    g_tv_fec = saved_packet_mode_;
    gApplicationMode = saved_app_mode_;
    BcManager::SetSender(nullptr);
    SetIntraRequestSender(nullptr);
  }
  void SetUp() override {
    ASSERT_EQ(0, receiver_.InitializeReceiver());
    VideoCodec codec;
    memset(&codec, 0, sizeof(codec));
    codec.codecType = kVideoCodecI420;
    codec.payloadType = kVideoReceiverProcessPayloadType;
    codec.width = 160;
    codec.height = 120;
    ASSERT_EQ(0, receiver_.RegisterReceiveCodec(&codec, 1, false));
    ASSERT_EQ(0, receiver_.RegisterExternalDecoder(&decoder_, kVideoReceiverProcessPayloadType, false));
  }
  // Frame n (timestamps 30 fps apart), packets seq, seq + 1, ...; skip: the
  // packet indexes that are lost.
  void SendFrame(uint32_t n, uint16_t* seq, int packets, const std::vector<int>& skip = {}) {
    for (int p = 0; p < packets; ++p) {
      const uint16_t s = (*seq)++;
      if (std::find(skip.begin(), skip.end(), p) != skip.end()) continue;
      KovraRtcVideoRTPHeader h =
          test::MakeHeader(s, 3000 * n + 3000, p == 0, p == packets - 1, n == 0 ? kVideoFrameKey : kVideoFrameDelta);
      h.header.payloadType = kVideoReceiverProcessPayloadType;
      const std::vector<uint8_t> bytes = test::Payload(s, kPacketBytes);
      ASSERT_EQ(0, receiver_.IncomingPacket(bytes.data(), static_cast<uint32_t>(bytes.size()), h, 0));
    }
  }

  SimulatedClock clock_;
  ClockAdvancingEventFactory events_;
  test::RecordingBcSender sender_;
  bool saved_packet_mode_;
  int saved_app_mode_;
  test::RecordingDecoder decoder_;  // outlives the receiver, which releases it
  vcm::VideoReceiver receiver_{77, &clock_, &events_};
};

TEST_F(ProcessTest, StatisticsTimingAndRenderBufferOnceASecond) {
  StatsRecorder stats;
  TimingRecorder timing;
  RenderBufferRecorder render_buffer;
  ASSERT_EQ(0, receiver_.RegisterReceiveStatisticsCallback(&stats));
  ASSERT_EQ(0, receiver_.RegisterDecoderTimingCallback(&timing));
  ASSERT_EQ(0, receiver_.RegisterRenderBufferSizeCallback(&render_buffer));
  ASSERT_EQ(0, receiver_.SetMinimumPlayoutDelay(120));
  ASSERT_EQ(0, receiver_.SetRenderDelay(25));

  // Two seconds of 30 frames of 3 packets each, none decoded in the first
  // second, so that the buffer holds them.
  uint16_t seq = 1;
  const int64_t start = clock_.TimeInMilliseconds();
  for (uint32_t n = 0; n < 30; ++n) {
    SendFrame(n, &seq, 3);
    clock_.AdvanceTimeMilliseconds(n < 29 ? 33 : 1000 - 29 * 33 - 1);
    if (clock_.TimeInMilliseconds() - start < 1000) {
      EXPECT_EQ(0, receiver_.Process());
    }
  }
  EXPECT_TRUE(stats.reports.empty());
  EXPECT_TRUE(timing.reports.empty());
  EXPECT_EQ(1, receiver_.TimeUntilNextProcess());
  clock_.AdvanceTimeMilliseconds(1);
  EXPECT_EQ(0, receiver_.Process());

  // Bits of the payloads over one second.
  const uint32_t bits_per_second = 30 * 3 * kPacketBytes * 8;
  ASSERT_EQ(1u, stats.reports.size());
  EXPECT_EQ(bits_per_second, stats.reports[0].first);
  EXPECT_GT(stats.reports[0].second, 0u);
  ASSERT_EQ(1u, timing.reports.size());
  EXPECT_EQ(120, timing.reports[0][5]);  // minimum playout delay
  EXPECT_EQ(25, timing.reports[0][6]);   // render delay
  EXPECT_GE(timing.reports[0][3], 120);  // target delay covers the minimum
  // Thirty frames waiting: 29 frame intervals between the first and the
  // last render time (33 ms by arrival, 33.3 ms by timestamp).
  ASSERT_EQ(1u, render_buffer.sizes.size());
  EXPECT_GE(render_buffer.sizes[0], 29 * 33);
  EXPECT_LE(render_buffer.sizes[0], 29 * 1000 / 30 + 1);

  // Nothing more until the next second; then the frame rate has settled.
  EXPECT_EQ(0, receiver_.Process());
  EXPECT_EQ(1u, stats.reports.size());
  for (uint32_t n = 30; n < 60; ++n) {
    SendFrame(n, &seq, 3);
    clock_.AdvanceTimeMilliseconds(n < 59 ? 33 : 1000 - 29 * 33);
  }
  EXPECT_EQ(0, receiver_.Process());
  ASSERT_EQ(2u, stats.reports.size());
  EXPECT_EQ(bits_per_second, stats.reports[1].first);
  EXPECT_EQ(30u, stats.reports[1].second);
  ASSERT_EQ(2u, timing.reports.size());
  ASSERT_EQ(2u, render_buffer.sizes.size());
}

TEST_F(ProcessTest, NackListGoesToThePacketRequestCallbackEvery10Ms) {
  NackRecorder nacks;
  ASSERT_EQ(0, receiver_.SetVideoProtection(kProtectionNack, true));
  receiver_.SetNackSettings(50, 1000, 0);
  ASSERT_EQ(0, receiver_.RegisterPacketRequestCallback(&nacks));
  EXPECT_EQ(10, receiver_.TimeUntilNextProcess());

  uint16_t seq = 100;
  SendFrame(0, &seq, 3);
  clock_.AdvanceTimeMilliseconds(33);
  SendFrame(1, &seq, 4, {1, 2});  // 104 and 105 lost
  clock_.AdvanceTimeMilliseconds(33);
  SendFrame(2, &seq, 3);
  EXPECT_EQ(0, receiver_.TimeUntilNextProcess());
  EXPECT_EQ(0, receiver_.Process());
  ASSERT_EQ(1u, nacks.lists.size());
  EXPECT_EQ((std::vector<uint16_t>{104, 105}), nacks.lists[0]);
  // Not again before the next 10 ms.
  EXPECT_EQ(10, receiver_.TimeUntilNextProcess());
  EXPECT_EQ(0, receiver_.Process());
  EXPECT_EQ(1u, nacks.lists.size());

  // One of them comes: the next list names only the other.
  {
    KovraRtcVideoRTPHeader h = test::MakeHeader(104, 3000 * 1 + 3000, false, false, kVideoFrameDelta);
    h.header.payloadType = kVideoReceiverProcessPayloadType;
    const std::vector<uint8_t> bytes = test::Payload(104, kPacketBytes);
    ASSERT_EQ(0, receiver_.IncomingPacket(bytes.data(), static_cast<uint32_t>(bytes.size()), h, 0));
  }
  clock_.AdvanceTimeMilliseconds(10);
  EXPECT_EQ(0, receiver_.Process());
  ASSERT_EQ(2u, nacks.lists.size());
  EXPECT_EQ((std::vector<uint16_t>{105}), nacks.lists[1]);
}

TEST_F(ProcessTest, NoNackListWithoutCallbackListSizeOrNack) {
  NackRecorder nacks;
  uint16_t seq = 100;
  // NACK off: the retransmission timer is not even waited for.
  ASSERT_EQ(0, receiver_.RegisterPacketRequestCallback(&nacks));
  receiver_.SetNackSettings(50, 1000, 0);
  EXPECT_EQ(500, receiver_.TimeUntilNextProcess());
  SendFrame(0, &seq, 3);
  SendFrame(1, &seq, 3, {1});
  clock_.AdvanceTimeMilliseconds(20);
  EXPECT_EQ(0, receiver_.Process());
  EXPECT_TRUE(nacks.lists.empty());
  // NACK on but a list size of 0.
  ASSERT_EQ(0, receiver_.SetVideoProtection(kProtectionNack, true));
  receiver_.SetNackSettings(0, 1000, 0);
  SendFrame(2, &seq, 3);
  clock_.AdvanceTimeMilliseconds(20);
  EXPECT_EQ(0, receiver_.Process());
  EXPECT_TRUE(nacks.lists.empty());
  // A list size but no callback.
  receiver_.SetNackSettings(50, 1000, 0);
  ASSERT_EQ(0, receiver_.RegisterPacketRequestCallback(nullptr));
  clock_.AdvanceTimeMilliseconds(20);
  EXPECT_EQ(0, receiver_.Process());
  EXPECT_TRUE(nacks.lists.empty());
}

TEST_F(ProcessTest, TimeUntilNextProcessIsTheShortestDueTimer) {
  // Without NACK: the key-request timer (500 ms) before the statistics one.
  EXPECT_EQ(500, receiver_.TimeUntilNextProcess());
  clock_.AdvanceTimeMilliseconds(200);
  EXPECT_EQ(300, receiver_.TimeUntilNextProcess());
  clock_.AdvanceTimeMilliseconds(300);
  EXPECT_EQ(0, receiver_.TimeUntilNextProcess());
  EXPECT_EQ(0, receiver_.Process());
  // The key-request timer ran; the statistics one is due 500 ms later.
  EXPECT_EQ(500, receiver_.TimeUntilNextProcess());
  // With NACK the retransmission timer counts too: Process ran it last at
  // the same time, so it is due in 10 ms.
  ASSERT_EQ(0, receiver_.SetVideoProtection(kProtectionNack, true));
  EXPECT_EQ(10, receiver_.TimeUntilNextProcess());
  clock_.AdvanceTimeMilliseconds(4);
  EXPECT_EQ(6, receiver_.TimeUntilNextProcess());
  ASSERT_EQ(0, receiver_.SetVideoProtection(kProtectionNack, false));
  EXPECT_EQ(496, receiver_.TimeUntilNextProcess());
}

TEST_F(ProcessTest, KeyRequestTimerAsksForNothingOnThisPath) {
  KeyRequestRecorder key_requests;
  ASSERT_EQ(0, receiver_.RegisterFrameTypeCallback(&key_requests));
  uint16_t seq = 1;
  SendFrame(0, &seq, 2);
  SendFrame(1, &seq, 2, {0});
  for (int i = 0; i < 10; ++i) {
    clock_.AdvanceTimeMilliseconds(500);
    EXPECT_EQ(0, receiver_.Process());
  }
  EXPECT_EQ(0, key_requests.requests);
  EXPECT_TRUE(sender_.datagrams.empty());
}

}  // namespace
}  // namespace KovraRTC
