/*
 * Checks how the send side splits a target rate, measures what was sent and drops frames when the
 * encoder overshoots. The first tests drive MediaOptimization directly: a callback reports how
 * much went out as video, NACK and FEC, and a simulated clock sets the age of each sample. The
 * FrameDropper tests fill and leak its bucket by hand to reach a known drop ratio. The last test
 * runs the same dropping through a whole VideoSender with a fake encoder.
 */
#include "media/video_coding/media_optimization.h"

#include <gtest/gtest.h>

#include "media/video_coding/video_coding_globals.h"
#include "media/video_coding/video_sender.h"
#include "tests/media/video_coding/vcm_test_util.h"

namespace KovraRTC {
namespace media_optimization {
namespace {

// Stands in for the packetizer's report: whatever protection is asked for, it answers with the
// three fixed rates it was built with.
class Rates : public VCMProtectionCallback {
 public:
  Rates(uint32_t v, uint32_t n, uint32_t f) : v_(v), n_(n), f_(f) {}
  int ProtectionRequest(const FecProtectionParams*, const FecProtectionParams*, uint32_t* v, uint32_t* n,
                        uint32_t* f) override {
    *v = v_;
    *n = n_;
    *f = f_;
    return 0;
  }

 private:
  uint32_t v_, n_, f_;
};

class MediaOptimizationTest : public ::testing::Test {
 protected:
  SimulatedClock clock_{3000000000};
  MediaOptimization mo_{1, &clock_};
};

// The share of NACK and FEC in the reported total is taken off the target. In the first row 200000
// of 800000 is overhead, a quarter, so 800000 becomes 600000. The second row reports 8/9 overhead
// yet keeps 400000, so the cut stops at one half. All zeros leave the target whole instead of
// dividing by zero.
TEST_F(MediaOptimizationTest, ProtectionOverheadTable) {
  const struct {
    uint32_t video, nack, fec, target, max_bps, want;
  } rows[] = {
      {600000, 60000, 140000, 800000, 0, 600000},
      {100000, 400000, 400000, 800000, 0, 400000},
      {0, 0, 0, 800000, 0, 800000},
      {600000, 60000, 140000, 900000, 800000, 600000},  // the maximum caps the target first
  };
  for (const auto& r : rows) {
    mo_.SetEncodingData(kVideoCodecVP8, static_cast<int32_t>(r.max_bps), 30, 300000, 640, 480, 1);
    Rates rates(r.video, r.nack, r.fec);
    mo_.RegisterProtectionCallback(&rates);
    mo_.EnableProtectionMethod(true, kNackFec);
    EXPECT_EQ(r.want, mo_.SetTargetRates(r.target, 0, 50)) << r.video << "/" << r.nack << "/" << r.fec;
    mo_.EnableProtectionMethod(false, kNackFec);
  }
  // No callback: the (capped) target as it is.
  mo_.RegisterProtectionCallback(nullptr);
  // The maximum of 800000 set by the last row is still in force, which is why 900000 comes back as
  // 800000.
  mo_.EnableProtectionMethod(true, kFec);
  EXPECT_EQ(800000u, mo_.SetTargetRates(900000, 0, 50));
}

TEST_F(MediaOptimizationTest, SentStatisticsCountPiecesOfOneFrameOnce) {
  mo_.SetEncodingData(kVideoCodecVP8, 0, 30, 300000, 640, 480, 1);
  const double psnr[3] = {40, 41, 42};
  mo_.UpdateWithEncodedData(1000, 90000, psnr, kVideoFrameDelta);
  clock_.AdvanceTimeMilliseconds(5);
  mo_.UpdateWithEncodedData(500, 90000, psnr, kVideoFrameDelta);
  // Both pieces carry timestamp 90000, so they make one frame.
  EXPECT_EQ(1u, mo_.SentFrameRate());
  clock_.AdvanceTimeMilliseconds(28);
  mo_.UpdateWithEncodedData(1500, 93000, psnr, kVideoFrameKey);
  // The rate comes from the timestamps, not the clock: 93000 - 90000 is 3000 ticks at 90 kHz, or
  // 33.3 ms.
  EXPECT_EQ(30u, mo_.SentFrameRate());
  // 3000 bytes over the 28 ms since the first frame was last completed.
  EXPECT_EQ(static_cast<uint32_t>(3000.0 * 8000.0 / 28.0 + 0.5), mo_.SentBitRate());
  clock_.AdvanceTimeMilliseconds(1500);
  EXPECT_EQ(0u, mo_.SentBitRate());
  VCMFrameCount count;
  mo_.SentFrameCount(&count);
  EXPECT_EQ(1u, count.numKeyFrames);
  // These counters go up with each update, unlike the frame rate above: the two pieces of the
  // delta frame count as two.
  EXPECT_EQ(2u, count.numDeltaFrames);
  double out[3];
  mo_.SendPSNR(out);
  EXPECT_EQ(42, out[2]);
}

TEST_F(MediaOptimizationTest, IncomingFrameRate) {
  for (int i = 0; i < 31; ++i) {
    clock_.AdvanceTimeMilliseconds(33);
    mo_.UpdateIncomingFrameRate();
  }
  // 31 arrivals enclose 30 gaps of 33 ms, 990 ms in all, which gives 30.3 and is reported as 30.
  EXPECT_EQ(30u, mo_.InputFrameRate());
  // Every arrival older than two seconds: the old rate stays.
  clock_.AdvanceTimeMilliseconds(5000);
  EXPECT_EQ(30u, mo_.InputFrameRate());
}

TEST(FrameDropperTest, RatioOfThreeQuartersDropsThreeKeepsOne) {
  FrameDropper dropper;
  dropper.SetRates(100.0f, 30.0f);  // bucket maximum 50 kbits
  // Keep the bucket between the maximum and 1.3 times it so that the drop
  // ratio climbs with alpha 0.9: 1 - 0.9^12 = 0.72.
  for (int i = 0; i < 12; ++i) {
    // Tops the bucket up to exactly 60 kbits whatever the last leak left, so each round starts
    // between 50 and 65.
    dropper.FillBucket(60.0f - dropper.accumulator(), 0.0f);
    dropper.Leak(30);
  }
  // Inside these bounds the drops per kept frame, r / (1 - r), round to 3: 0.714 gives 2.5 and
  // 0.778 gives 3.5. The ratio reached here, about 0.718, gives 2.54.
  ASSERT_GE(dropper.drop_ratio(), 0.714f);
  ASSERT_LT(dropper.drop_ratio(), 0.778f);
  std::string pattern;
  for (int i = 0; i < 8; ++i) pattern += dropper.DropFrame() ? 'D' : 'K';
  EXPECT_EQ("DDDKDDDK", pattern);
  EXPECT_NEAR(30.0f * (1.0f - dropper.drop_ratio()), dropper.ActualFrameRate(30), 1e-4);
  dropper.Enable(false);
  EXPECT_FALSE(dropper.DropFrame());
  EXPECT_EQ(30.0f, dropper.ActualFrameRate(30));
}

TEST(FrameDropperTest, LowRatioDropsOneInMany) {
  FrameDropper dropper;
  dropper.SetRates(100.0f, 30.0f);
  dropper.FillBucket(60.0f, 0.0f);
  dropper.Leak(30);  // ratio 0.1
  // Empties the bucket; the assertion below shows that this leaves the ratio at 0.1.
  dropper.FillBucket(-dropper.accumulator(), 0.0f);
  ASSERT_NEAR(0.1f, dropper.drop_ratio(), 1e-5);
  int dropped = 0;
  for (int i = 0; i < 30; ++i) dropped += dropper.DropFrame() ? 1 : 0;
  EXPECT_EQ(3, dropped);  // one in ten
}

TEST(FrameDropperSendSide, OvershootingEncoderLosesAboutHalf) {
  g_tv_fec = false;
  SimulatedClock clock(7000000000);
  // The encoder and the packetizer outlive the sender, which releases them.
  kovra::fakes::FakeVideoEncoder encoder;
  kovra::fakes::RecordingPacketizer packetizer;
  vcm::VideoSender sender(1, &clock);
  sender.RegisterExternalEncoder(&encoder, 100, false);
  sender.RegisterTransportCallback(&packetizer);
  VideoCodec codec = vcm_test::Vp8Codec(320, 240);
  codec.maxFramerate = 30;
  codec.startBitrate = 300;
  codec.maxBitrate = 2000;
  ASSERT_EQ(0, sender.RegisterSendCodec(&codec, 1, 1440));
  sender.EnableFrameDropper(true);
  // 300 kbit/s at 30 frames a second allows 1250 bytes a frame, and the encoder delivers 2500.
  // Losing about half of the frames brings the output back to the target.
  encoder.SetFrameBytes(2 * 300000 / 8 / 30);  // twice the per-frame budget
  const int kFrames = 600;
  for (int i = 0; i < kFrames; ++i) {
    if (i % 30 == 0) sender.SetChannelParameters(300000, 0, 50);
    I420VideoFrame frame;
    vcm_test::MakeFrame(&frame, 320, 240, 3000u * (i + 1));
    // A dropped frame is no error: the call has to return 0 for the frames that never reach the
    // encoder as well.
    ASSERT_EQ(0, sender.AddVideoFrame(frame, nullptr, nullptr));
    // Steps of 33, 33 and 34 ms make 100 ms for three frames, so the input runs at 30 frames a
    // second without drift.
    clock.AdvanceTimeMilliseconds(i % 3 == 2 ? 34 : 33);
  }
  const double lost = 1.0 - static_cast<double>(encoder.calls().size()) / kFrames;
  RecordProperty("lost_percent", static_cast<int>(lost * 100));
  EXPECT_GE(lost, 0.40);
  EXPECT_LE(lost, 0.60);
  g_tv_fec = true;
}

}  // namespace
}  // namespace media_optimization
}  // namespace KovraRTC
