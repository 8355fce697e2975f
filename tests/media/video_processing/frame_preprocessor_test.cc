/*
 * Drives the frame preprocessor, its frame rate decimator and the processing module that wraps
 * them, under a fake clock so that each frame's arrival time is exact. Turned and cropped pictures
 * are compared byte for byte with ffmpeg's output, while scaled ones only have to reach a PSNR. In
 * the calls checked here, 0 means the frame goes on, 1 that it was dropped, -3 a refused argument
 * and -4 failed scaling. A result of 0 with a null output frame tells the caller to go on with its
 * own input. Targets are set before frames are passed in.
 */
#include "media/video_processing/frame_preprocessor.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/base/system/tick_util.h"
#include "media/video_processing/video_decimator.h"
#include "media/video_processing/video_processing_module.h"
#include "media/video_processing/video_util.h"
#include "tests/media/video_processing/test_support.h"

namespace KovraRTC {
namespace {

using kovra_test::Contiguous;
using kovra_test::FixturePath;
using kovra_test::LoadI420File;
using kovra_test::ReadFile;

// The decimator reads the tick clock; the tests drive its fake mode.
class FakeClockTest : public ::testing::Test {
 protected:
  // The start value 100000 is subtracted again in AdvanceToFrame, so the two must change together.
  void SetUp() override { TickTime::UseFakeClock(100000); }
  void TearDown() override { TickTime::UseRealClock(); }
  // Frame i of a 30 frames per second stream.
  static void AdvanceToFrame(int i) {
    // Time already elapsed since SetUp. Advancing by the difference to the frame's absolute time
    // keeps rounding from adding up: frames 0 to 3 land on 0, 33, 66 and 100 ms. Calls must come
    // with rising i, or the step turns negative.
    const int64_t now = TickTime::MillisecondTimestamp() - 100000;
    TickTime::AdvanceFakeClock(i * 1000 / 30 - now);
  }
};

using VideoDecimatorTest = FakeClockTest;

TEST_F(VideoDecimatorTest, HalvesThirtyToFifteenByAlternating) {
  VPMVideoDecimator vd;
  ASSERT_EQ(0, vd.SetTargetframe_rate(15));
  std::string p;
  for (int i = 0; i < 120; ++i) {
    AdvanceToFrame(i);
    // The arrival is recorded before the decision, so DropFrame judges by a rate that includes the
    // current frame.
    vd.UpdateIncomingframe_rate();
    p += vd.DropFrame() ? 'D' : 'K';
  }
  // The first frame has no rate yet; from then on every second one goes.
  EXPECT_EQ('K', p[0]);
  // Starts at 2 because the pair p[0], p[1] is left open: the second frame may be kept as well.
  // From there on two equal neighbours are a failure, and the whole pattern is printed.
  for (size_t i = 2; i < p.size(); ++i) EXPECT_NE(p[i], p[i - 1]) << p;
  EXPECT_EQ(15u, vd.Decimatedframe_rate());
  EXPECT_EQ(30u, vd.Inputframe_rate());
}

TEST_F(VideoDecimatorTest, ThirtyToTwentyKeepsThreeThenTwo) {
  VPMVideoDecimator vd;
  ASSERT_EQ(0, vd.SetTargetframe_rate(20));
  std::string p;
  for (int i = 0; i < 31; ++i) {
    AdvanceToFrame(i);
    vd.UpdateIncomingframe_rate();
    p += vd.DropFrame() ? 'D' : 'K';
  }
  // The first frame has no rate yet; then keep 3, drop 1, and from then on
  // keep 2, drop 1 (30 mod 10 leaves no overshoot to carry).
  std::string want = "K" "KKKD";
  while (want.size() < p.size()) want += "KKD";
  // The expected string grows in threes from 5 characters and ends at 32, so it is cut to the 31
  // frames that were played.
  EXPECT_EQ(want.substr(0, p.size()), p);
}

// While decimation is off, the decimated rate is the incoming 30 although the target is 5. Once it
// is on again, the lowest of incoming rate, target and maximum counts: first 5, then 10, because a
// target of 25 is accepted but held down by the maximum of 10. The refused zeros leave the earlier
// target in force.
TEST_F(VideoDecimatorTest, OffNeverDropsAndZeroRatesAreRefused) {
  VPMVideoDecimator vd;
  ASSERT_EQ(0, vd.SetTargetframe_rate(5));
  vd.EnableTemporalDecimation(false);
  for (int i = 0; i < 60; ++i) {
    AdvanceToFrame(i);
    vd.UpdateIncomingframe_rate();
    EXPECT_FALSE(vd.DropFrame()) << i;
  }
  EXPECT_EQ(30u, vd.Decimatedframe_rate());
  EXPECT_EQ(-3, vd.SetTargetframe_rate(0));
  EXPECT_EQ(-3, vd.SetMaxFramerate(0));
  ASSERT_EQ(0, vd.SetMaxFramerate(10));
  vd.EnableTemporalDecimation(true);
  EXPECT_EQ(5u, vd.Decimatedframe_rate());
  ASSERT_EQ(0, vd.SetTargetframe_rate(25));
  EXPECT_EQ(10u, vd.Decimatedframe_rate());
}

TEST_F(VideoDecimatorTest, RateForgetsFramesOlderThanTwoSeconds) {
  VPMVideoDecimator vd;
  for (int i = 0; i < 30; ++i) {
    AdvanceToFrame(i);
    vd.UpdateIncomingframe_rate();
  }
  EXPECT_EQ(30u, vd.Inputframe_rate());
  // The newest frame arrived at 966 ms, so it is now 2500 ms old. No further frame is recorded,
  // which means that reading the rate must itself take the clock into account.
  TickTime::AdvanceFakeClock(2500);
  EXPECT_EQ(0u, vd.Inputframe_rate());
}

using PreprocessTest = FakeClockTest;

// One turn without scaling: the target asked for, ffmpeg's picture, and the size the output must
// have.
struct ExactCase {
  int rotation;
  int target_w, target_h;
  const char* ffmpeg_file;
  int out_w, out_h;
};

class PreprocessExactTest : public FakeClockTest, public ::testing::WithParamInterface<ExactCase> {};

// Targets that need no scaling: the turned and cropped picture is ffmpeg's
// crop/transpose/flip of the same frame, byte for byte, also from frames
// with padded rows.
TEST_P(PreprocessExactTest, MatchesFfmpegByteForByte) {
  const ExactCase c = GetParam();
  // 640 is a tight row; 672 leaves 32 bytes of padding after each luma row and 16 after each
  // chroma row. Code that steps by width instead of stride fails on the second pass. Each pass has
  // its own preprocessor, so no buffers carry over.
  for (int stride : {640, 672}) {
    VPMFramePreprocessor pre;
    ASSERT_EQ(0, pre.SetTargetResolution(c.target_w, c.target_h, 30));
    I420VideoFrame frame;
    ASSERT_TRUE(LoadI420File("src_640x480.yuv", 640, 480, &frame, stride, stride / 2));
    // The output is a separate frame, so both times must be carried over to it explicitly; the
    // values are arbitrary but not zero, which is what a new frame holds.
    frame.set_timestamp(4500);
    frame.set_render_time_ms(77);
    I420VideoFrame* out = nullptr;
    ASSERT_EQ(0, pre.PreprocessFrame(frame, &out, c.rotation, c.target_w, c.target_h));
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(c.out_w, out->width());
    EXPECT_EQ(c.out_h, out->height());
    EXPECT_EQ(ReadFile(FixturePath(c.ffmpeg_file)), Contiguous(*out)) << c.ffmpeg_file;
    EXPECT_EQ(4500u, out->timestamp());
    EXPECT_EQ(77, out->render_time_ms());
  }
}

// For 480x360 at 90 degrees, a 360x480 part of the source is cut out and turned. -270 is the same
// turn as 90 and therefore shares its picture, which checks that negative angles are brought into
// range.
INSTANTIATE_TEST_SUITE_P(
    Turns, PreprocessExactTest,
    ::testing::Values(ExactCase{0, 272, 480, "pre_crop_272x480.yuv", 272, 480},
                      ExactCase{90, 480, 360, "pre_rot90_480x360.yuv", 480, 360},
                      ExactCase{-270, 480, 360, "pre_rot90_480x360.yuv", 480, 360},
                      ExactCase{270, 480, 360, "pre_rot270_480x360.yuv", 480, 360},
                      ExactCase{180, 640, 480, "pre_rot180_640x480.yuv", 640, 480}));

struct ScaledCase {
  int rotation;
  int target_w, target_h;
  const char* ffmpeg_file;
};

class PreprocessScaledTest : public FakeClockTest, public ::testing::WithParamInterface<ScaledCase> {};

// Both targets are larger than the source in one direction (640 rows from 480, or 640 columns from
// a turned width of 480), so samples must be interpolated. Two bilinear scalers may round
// differently, hence a limit of 36 dB instead of equality.
TEST_P(PreprocessScaledTest, CloseToFfmpegBilinear) {
  const ScaledCase c = GetParam();
  VPMFramePreprocessor pre;
  ASSERT_EQ(0, pre.SetTargetResolution(c.target_w, c.target_h, 30));
  I420VideoFrame frame, ref;
  ASSERT_TRUE(LoadI420File("src_640x480.yuv", 640, 480, &frame));
  ASSERT_TRUE(LoadI420File(c.ffmpeg_file, c.target_w, c.target_h, &ref));
  I420VideoFrame* out = nullptr;
  ASSERT_EQ(0, pre.PreprocessFrame(frame, &out, c.rotation, c.target_w, c.target_h));
  ASSERT_NE(nullptr, out);
  // Sizes are asserted first because I420PSNR returns -1 for frames of different size, which would
  // look like a bad picture.
  ASSERT_EQ(c.target_w, out->width());
  ASSERT_EQ(c.target_h, out->height());
  EXPECT_GE(I420PSNR(&ref, out), 36.0);
}

INSTANTIATE_TEST_SUITE_P(
    Scales, PreprocessScaledTest,
    ::testing::Values(ScaledCase{0, 360, 640, "pre_scaled_360x640.yuv"},
                      ScaledCase{90, 640, 360, "pre_rot90_scaled_640x360.yuv"}));

TEST_F(PreprocessTest, SameSizeAndOrientationPassesTheInputOn) {
  VPMFramePreprocessor pre;
  ASSERT_EQ(0, pre.SetTargetResolution(640, 480, 30));
  I420VideoFrame frame;
  ASSERT_TRUE(LoadI420File("src_640x480.yuv", 640, 480, &frame));
  // Preset to a real frame, so the null check below proves that PreprocessFrame clears the pointer
  // itself.
  I420VideoFrame* out = &frame;
  EXPECT_EQ(0, pre.PreprocessFrame(frame, &out, 0, 640, 480));
  EXPECT_EQ(nullptr, out);
  // Content analysis was not switched on, so there are no metrics to hand out.
  EXPECT_EQ(nullptr, pre.ContentMetrics());
}

TEST_F(PreprocessTest, RefusesEmptyAndTinyFrames) {
  VPMFramePreprocessor pre;
  I420VideoFrame empty, narrow;
  // 15 columns with chroma strides of 8 make a valid frame, so the refusal below comes from the
  // preprocessor's own lower limit on size.
  ASSERT_EQ(0, narrow.CreateEmptyFrame(15, 480, 15, 8, 8));
  I420VideoFrame* out = nullptr;
  EXPECT_EQ(-3, pre.PreprocessFrame(empty, &out, 0, 640, 480));
  EXPECT_EQ(-3, pre.PreprocessFrame(narrow, &out, 0, 640, 480));
  EXPECT_EQ(-3, pre.SetTargetResolution(0, 480, 30));
  EXPECT_EQ(-3, pre.SetTargetResolution(640, 480, 0));
  EXPECT_EQ(-3, pre.SetMaxFramerate(0));
}

// Large screens and odd window sizes go through the same turn; checked
// against ffmpeg's transpose at run time (and under AddressSanitizer in CI).
struct LargeCase {
  // The stride is for luma; the chroma stride is half of it, rounded up, so 641 gives 321.
  int w, h, stride;
  int rotation;
  // The ffmpeg filter that makes the same turn as rotation. The two are paired by hand in the
  // table.
  const char* filter;
};

class PreprocessLargeTest : public FakeClockTest, public ::testing::WithParamInterface<LargeCase> {};

TEST_P(PreprocessLargeTest, TurnsLikeFfmpeg) {
  const LargeCase c = GetParam();
  const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
  // The name holds size and rotation but not the stride. Cases that differ only in stride would
  // write to the same file.
  const std::string want_path = kovra_test::TempPath("large_" + size + "_" + std::to_string(c.rotation) + ".yuv");
  std::string log;
  ASSERT_EQ(0, kovra_test::Run("ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt yuv420p -s " + size +
                                   " -i " + FixturePath("src_" + size + ".yuv") + " -vf " + c.filter +
                                   " -f rawvideo " + want_path,
                               &log))
      << log;
  // Quarter turns exchange width and height: 641x481 at 90 degrees becomes 481x641. As the target
  // equals the turned size, nothing is cropped or scaled and a byte comparison is possible.
  const bool turn = c.rotation % 180 != 0;
  const int out_w = turn ? c.h : c.w, out_h = turn ? c.w : c.h;
  VPMFramePreprocessor pre;
  ASSERT_EQ(0, pre.SetTargetResolution(out_w, out_h, 30));
  I420VideoFrame frame;
  ASSERT_TRUE(LoadI420File("src_" + size + ".yuv", c.w, c.h, &frame, c.stride, (c.stride + 1) / 2));
  I420VideoFrame* out = nullptr;
  ASSERT_EQ(0, pre.PreprocessFrame(frame, &out, c.rotation, out_w, out_h));
  ASSERT_NE(nullptr, out);
  ASSERT_EQ(out_w, out->width());
  ASSERT_EQ(out_h, out->height());
  EXPECT_EQ(ReadFile(want_path), Contiguous(*out));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PreprocessLargeTest,
    ::testing::Values(LargeCase{2560, 1440, 2560, 90, "transpose=clock"},
                      LargeCase{2560, 1440, 2576, 270, "transpose=cclock"},
                      LargeCase{2560, 1440, 2560, 180, "hflip,vflip"},
                      LargeCase{641, 481, 656, 90, "transpose=clock"},
                      LargeCase{641, 481, 641, 180, "hflip,vflip"}));

TEST_F(PreprocessTest, OddWidthCropIsNotLeftStale) {
  // 641 x 481 turned into a portrait target keeps an odd width.
  VPMFramePreprocessor pre;
  ASSERT_EQ(0, pre.SetTargetResolution(481, 641, 30));
  I420VideoFrame frame;
  ASSERT_TRUE(LoadI420File("src_641x481.yuv", 641, 481, &frame));
  I420VideoFrame* out = nullptr;
  ASSERT_EQ(0, pre.PreprocessFrame(frame, &out, 270, 481, 641));
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(481, out->width());
  EXPECT_EQ(641, out->height());
  // The chroma width of a 481 wide picture is (481 + 1) / 2 = 241. Rounding down to 240 would lose
  // the last chroma column.
  EXPECT_EQ(241, out->stride(kUPlane));
}

TEST_F(PreprocessTest, FailedScalingIsReturnedAsMinusFour) {
  // A target whose planes an int cannot count: the scaler cannot allocate.
  VPMFramePreprocessor pre;
  // The luma plane alone would need 3,000,000,000 bytes, above the int limit of 2,147,483,647. The
  // target is still accepted here; the failure comes with the first frame.
  ASSERT_EQ(0, pre.SetTargetResolution(100000, 30000, 30));
  I420VideoFrame frame;
  ASSERT_TRUE(LoadI420File("src_640x480.yuv", 640, 480, &frame));
  I420VideoFrame* out = &frame;
  EXPECT_EQ(-4, pre.PreprocessFrame(frame, &out, 0, 100000, 30000));
  EXPECT_EQ(nullptr, out);
}

// Every call returns the same frame object and the same luma buffer, so a steady stream allocates
// no new output. It also means that a result is overwritten by the next call, and a caller who
// needs it longer must copy it.
TEST_F(PreprocessTest, SteadyStreamReusesItsFrames) {
  VPMFramePreprocessor pre;
  ASSERT_EQ(0, pre.SetTargetResolution(640, 360, 30));
  I420VideoFrame frame;
  ASSERT_TRUE(LoadI420File("src_640x480.yuv", 640, 480, &frame));
  const uint8_t* first_buffer = nullptr;
  I420VideoFrame* first = nullptr;
  for (int i = 0; i < 10; ++i) {
    AdvanceToFrame(i);
    I420VideoFrame* out = nullptr;
    // The target rate equals the incoming 30, so no frame may be dropped; a 1 would stop the test
    // here.
    ASSERT_EQ(0, pre.PreprocessFrame(frame, &out, 90, 640, 360));
    ASSERT_NE(nullptr, out);
    if (i == 0) {
      first = out;
      first_buffer = out->buffer(kYPlane);
    }
    EXPECT_EQ(first, out);
    EXPECT_EQ(first_buffer, out->buffer(kYPlane));
  }
}

TEST_F(PreprocessTest, ModuleDropsForFrameRateAndAnalysesEverySecondFrame) {
  VideoProcessingModule* vpm = VideoProcessingModule::Create(3);
  ASSERT_EQ(0, vpm->SetTargetResolution(640, 480, 15));
  vpm->EnableContentAnalysis(true);
  I420VideoFrame a, b;
  ASSERT_TRUE(LoadI420File("src_640x480.yuv", 640, 480, &a));
  ASSERT_TRUE(LoadI420File("noisy_640x480.yuv", 640, 480, &b));
  int dropped = 0;
  for (int i = 0; i < 60; ++i) {
    AdvanceToFrame(i);
    I420VideoFrame* out = nullptr;
    // The pictures come in pairs, a a b b. With every second frame dropped, the kept ones still
    // alternate between a and b, whichever of each pair is kept.
    const int ret = vpm->PreprocessFrame(i % 4 < 2 ? a : b, &out, 0, 640, 480);
    ASSERT_TRUE(ret == 0 || ret == 1) << ret;
    dropped += ret;
  }
  // Half of 60 frames, give or take one for the start, where no rate is known yet.
  EXPECT_NEAR(30, dropped, 1);
  ASSERT_NE(nullptr, vpm->ContentMetrics());
  EXPECT_GT(vpm->ContentMetrics()->spatial_error, 0.0f);
  EXPECT_EQ(640u, vpm->DecimatedWidth());
  EXPECT_EQ(15u, vpm->Decimatedframe_rate());
  // The module has no periodic work, so both calls of the process interface answer -1.
  EXPECT_EQ(-1, vpm->TimeUntilNextProcess());
  EXPECT_EQ(-1, vpm->Process());
  // Reset discards the metrics and also the target size, so a new target is needed before the
  // module is used for scaling again.
  vpm->Reset();
  EXPECT_EQ(nullptr, vpm->ContentMetrics());
  EXPECT_EQ(0u, vpm->DecimatedWidth());
  // Texture frames: frame-rate control only.
  vpm->EnableTemporalDecimation(false);
  EXPECT_EQ(0, vpm->PerformFrameControl(a));
  VideoProcessingModule::Destroy(vpm);
}

}  // namespace
}  // namespace KovraRTC
