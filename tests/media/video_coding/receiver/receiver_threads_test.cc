// The packet thread against the decoding thread on one receiver, with the
// real clock and events: every frame reaches the decoding side once and in
// order. Run under ThreadSanitizer by scripts/test.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "media/base/system/clock.h"
#include "media/base/system/event_wrapper.h"
#include "media/video_coding/receiver/receiver.h"
#include "tests/media/video_coding/receiver/packet_helpers.h"

namespace KovraRTC {
namespace {

TEST(ReceiverThreadTest, PacketThreadAgainstDecodeThread) {
  Clock* clock = Clock::GetRealTimeClock();
  EventFactoryImpl events;
  VCMTiming timing(clock);
  VCMReceiver receiver(&timing, clock, &events, 1, 1, true);
  receiver.Initialize();
  receiver.SetNackMode(kNack, -1, -1);
  const int kFrames = 150;
  const int kPackets = 4;
  std::atomic<bool> sending_done{false};

  std::thread packets([&] {
    std::vector<uint8_t> payload(500, 0x42);
    for (int f = 0; f < kFrames; ++f) {
      for (int p = 0; p < kPackets; ++p) {
        // Every fourth frame arrives with two packets exchanged.
        const int q = (f % 4 == 3 && p == 1) ? 2 : (f % 4 == 3 && p == 2) ? 1 : p;
        VCMPacket packet(payload.data(), 500,
                         test::MakeHeader(static_cast<uint16_t>(f * kPackets + q), 3000u * f + 3000u, q == 0,
                                          q == kPackets - 1, f % 30 == 0 ? kVideoFrameKey : kVideoFrameDelta));
        receiver.InsertPacket(packet, 0, 0);
      }
      if (f % 10 == 0) {
        uint16_t list[64];
        uint16_t length = 0;
        receiver.NackList(list, 64, &length);
      }
    }
    sending_done = true;
  });

  std::vector<uint32_t> decoded;
  const int64_t deadline = clock->TimeInMilliseconds() + 20000;
  while (static_cast<int>(decoded.size()) < kFrames && clock->TimeInMilliseconds() < deadline) {
    int64_t render_ms = 0;
    VCMEncodedFrame* frame = receiver.FrameForDecoding(20, render_ms, true);
    if (frame == nullptr) continue;
    decoded.push_back(frame->TimeStamp());
    receiver.ReleaseFrame(frame);
  }
  packets.join();
  EXPECT_TRUE(sending_done);
  ASSERT_EQ(static_cast<size_t>(kFrames), decoded.size());
  for (int f = 0; f < kFrames; ++f) EXPECT_EQ(3000u * f + 3000u, decoded[f]);
}

}  // namespace
}  // namespace KovraRTC
