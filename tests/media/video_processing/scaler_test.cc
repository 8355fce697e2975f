/*
 * Checks that scaling refuses unusable setups by return code, and that the resampler works out
 * from its mode and target whether a frame needs work at all. The scaler cases call Set first and
 * Scale second, since Scale answers -2 until a Set has succeeded. Pictures come from the fixture
 * folder through LoadI420File. The last test uses the process-wide trace, so it clears the
 * callback and calls ReturnTrace before it ends.
 */
#include "media/video_processing/scaler.h"

#include <gtest/gtest.h>

#include "media/video_processing/spatial_resampler.h"
#include "media/video_processing/texture_video_frame.h"
#include "media/video_processing/video_util.h"
#include "tests/media/base/system/trace/trace_test_util.h"
#include "tests/media/video_processing/test_support.h"

namespace KovraRTC {
namespace {

// Source and target type must match: kI420 to kYV12 fails although each passes with itself. kNV12
// fails even when both sides agree, and a zero or negative size fails on either side.
TEST(ScalerTest, SetChecksSizesAndTypes) {
  Scaler scaler;
  struct Case {
    int sw, sh, dw, dh;
    VideoType st, dt;
    int expected;
  } cases[] = {{640, 480, 320, 240, kI420, kI420, 0},   {640, 480, 320, 240, kIYUV, kIYUV, 0},
               {640, 480, 320, 240, kYV12, kYV12, 0},   {640, 480, 320, 240, kI420, kYV12, -1},
               {640, 480, 320, 240, kNV12, kNV12, -1},  {0, 480, 320, 240, kI420, kI420, -1},
               {640, 480, 320, -1, kI420, kI420, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, scaler.Set(c.sw, c.sh, c.dw, c.dh, c.st, c.dt, kScaleBilinear));
}

TEST(ScalerTest, ScaleRefusesWhatItWouldReadPast) {
  Scaler scaler;
  I420VideoFrame src, small, dst, empty;
  ASSERT_TRUE(kovra_test::LoadI420File("src_640x480.yuv", 640, 480, &src));
  ASSERT_TRUE(kovra_test::LoadI420File("src_176x144.yuv", 176, 144, &small));
  EXPECT_EQ(-2, scaler.Scale(src, &dst));
  ASSERT_EQ(0, scaler.Set(640, 480, 320, 240, kI420, kI420, kScaleBilinear));
  EXPECT_EQ(-1, scaler.Scale(empty, &dst));
  // The size given to Set, not the frame's, is what libyuv reads.
  EXPECT_EQ(-1, scaler.Scale(small, &dst));
  // The two refusals above leave the setup usable, so the same scaler still takes a frame of the
  // right size.
  ASSERT_EQ(0, scaler.Scale(src, &dst));
  EXPECT_EQ(320, dst.width());
  EXPECT_EQ(160, dst.stride(kUPlane));
  // A failed Set leaves the scaler unset.
  EXPECT_EQ(-1, scaler.Set(640, 480, 0, 240, kI420, kI420, kScaleBilinear));
  EXPECT_EQ(-2, scaler.Scale(src, &dst));
}

TEST(SpatialResamplerTest, ModesAndTargets) {
  VPMSimpleSpatialResampler rs;
  EXPECT_TRUE(rs.ApplyResample(640, 480));
  EXPECT_EQ(-3, rs.SetTargetFrameSize(0, 480));
  ASSERT_EQ(0, rs.SetTargetFrameSize(320, 240));
  EXPECT_FALSE(rs.ApplyResample(320, 240));
  EXPECT_TRUE(rs.ApplyResample(640, 480));
  I420VideoFrame in, out;
  ASSERT_TRUE(kovra_test::LoadI420File("src_640x480.yuv", 640, 480, &in));
  in.set_timestamp(900);
  in.set_render_time_ms(5);
  ASSERT_EQ(0, rs.ResampleFrame(in, &out));
  EXPECT_EQ(320, out.width());
  EXPECT_EQ(900u, out.timestamp());
  EXPECT_EQ(5, out.render_time_ms());

  // In this mode SetTargetFrameSize returns 0 but keeps the old target, so the width stays 320 and
  // does not become 100.
  rs.SetInputFrameResampleMode(kNoRescaling);
  EXPECT_EQ(0, rs.SetTargetFrameSize(100, 100));
  EXPECT_EQ(320, rs.TargetWidth());
  EXPECT_FALSE(rs.ApplyResample(640, 480));
  I420VideoFrame untouched;
  EXPECT_EQ(0, rs.ResampleFrame(in, &untouched));
  // ResampleFrame reports success yet leaves the output empty here, so a 0 alone does not mean
  // that a picture was written.
  EXPECT_TRUE(untouched.IsZeroSize());
  rs.Reset();
  EXPECT_EQ(0, rs.TargetWidth());
  EXPECT_TRUE(rs.ApplyResample(640, 480));
}

TEST(TextureVideoFrameTest, PlaneOperationsTraceNotReached) {
  testing_util::ScopedLevelFilter filter(kTraceError);
  Trace::CreateTrace();
  testing_util::RecordingCallback recorder;
  ASSERT_EQ(0, Trace::SetTraceCallback(&recorder));
  {
    TextureVideoFrame frame(nullptr, 16, 16, 0, 0);
    frame.buffer(kYPlane);
    frame.ResetSize();
  }
  Trace::Flush();
  EXPECT_EQ(2u, recorder.TextsWith("Not reached").size());
  // The recorder is a local object, so the trace must let go of it before the test returns.
  Trace::SetTraceCallback(nullptr);
  Trace::ReturnTrace();
}

}  // namespace
}  // namespace KovraRTC
