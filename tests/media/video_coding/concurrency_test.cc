// Capture-thread queueing against configuration from another thread; run
// under ThreadSanitizer in CI (build with -fsanitize=thread).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "media/video_coding/video_coding_globals.h"
#include "media/video_coding/video_coding_impl.h"
#include "tests/media/video_coding/vcm_test_util.h"

namespace KovraRTC {
namespace {

// The methods are empty and there are no fields, so a call from either thread adds no data race of
// its own to a ThreadSanitizer run.
struct NullListener : VideoQualityListener {
  void onLocalVideoQualityStat(int) override {}
  int onRequestVideoFrameResize(int, int) override { return 0; }
  void onReportVideoFile() override {}
  void onParserStat(uint32_t, bool) override {}
  void onDecoderStat(uint32_t, bool, uint32_t, int, bool) override {}
  void onDecoderIn(uint32_t) override {}
};

// The capture thread queues 90 frames about 2 ms apart while the test thread keeps changing
// settings until done is set. What matters is the interleaving of AddVideoFrame with the setters,
// so the checks on the output are loose.
TEST(VideoCodingConcurrency, QueueingWhileReconfiguring) {
  vcm_test::ScopedFakeFactory factory;
  g_tv_fec = false;
  VideoCodingModule* vcm = VideoCodingModule::Create(3);
  auto* impl = static_cast<VideoCodingModuleImpl*>(vcm);
  kovra::fakes::RecordingPacketizer packetizer;
  vcm->RegisterTransportCallback(&packetizer);
  VideoCodec codec = vcm_test::Vp8Codec(160, 120);
  ASSERT_EQ(0, vcm->RegisterSendCodec(&codec, 1, 1440));

  std::atomic<bool> done{false};
  std::thread capture([&] {
    for (uint32_t i = 0; i < 90; ++i) {
      I420VideoFrame frame;
      vcm_test::MakeFrame(&frame, 160, 120, 3000 * (i + 1));
      vcm->AddVideoFrame(frame);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done = true;
  });
  NullListener listener;
  int round = 0;
  while (!done) {
    // Even rounds configure 176x144 and odd rounds 160x120, while the captured frames stay
    // 160x120. Half of the configurations therefore differ in size from the frames being queued.
    VideoCodec c = vcm_test::Vp8Codec(round % 2 ? 160 : 176, round % 2 ? 120 : 144);
    c.maxFramerate = static_cast<uint8_t>(15 + round % 3);
    EXPECT_EQ(0, vcm->RegisterSendCodec(&c, 1 + round % 2, 1440));
    vcm->SetRates(200000 + 1000 * round, 15);
    vcm->SetChannelParameters(300000, static_cast<uint8_t>(round % 20), 40);
    vcm->EnableFrameDropper(round % 2 == 0);
    vcm->IntraFrameRequest(0);
    impl->sender()->SetListener(round % 2 ? &listener : nullptr);
    vcm->StartVideoFile("clip.bin");
    vcm->StopVideoFile();
    EncoderStats stats{};
    vcm->GetEncoderStatistics(&stats);
    ++round;
  }
  // The thread calls AddVideoFrame through vcm, so it has to end before Destroy. The global flag
  // goes back to true once the module is gone.
  capture.join();
  VideoCodingModule::Destroy(vcm);
  g_tv_fec = true;
  EXPECT_GT(round, 0);
  // Every delivered frame came from a frame that was queued.
  for (const auto& s : packetizer.sent()) {
    // Queued timestamps are 3000 * (i + 1) for i from 0 to 89, so they run from 3000 to 270000 in
    // steps of 3000.
    EXPECT_EQ(0u, s.timestamp % 3000);
    EXPECT_LE(s.timestamp, 3000u * 90u);
  }
}

}  // namespace
}  // namespace KovraRTC
