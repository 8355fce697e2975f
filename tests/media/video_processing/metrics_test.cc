// I420PSNR and I420SSIM against ffmpeg's psnr and ssim filters.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "media/video_processing/video_util.h"
#include "tests/media/video_processing/test_support.h"

namespace KovraRTC {
namespace {

using kovra_test::FixturePath;
using kovra_test::LoadI420File;

// The number after key in ffmpeg's summary line.
double Field(const std::string& text, const std::string& key) {
  // Searches from the end, so the summary after any earlier output is found. atof stops at the
  // first character that is not part of the number. A missing key gives -100, which fails the
  // callers' checks for a value above 0.
  const size_t pos = text.rfind(key);
  if (pos == std::string::npos) return -100;
  return std::atof(text.c_str() + pos + key.size());
}

std::string FfmpegCompare(const std::string& filter, const std::string& a, const std::string& b) {
  const std::string in = " -f rawvideo -pix_fmt yuv420p -s 640x480 -i ";
  std::string out;
  // Run's result is not looked at: if ffmpeg fails, the key is absent from the log and Field
  // reports it. The log level stays at its default because the summary is printed at info level.
  kovra_test::Run("ffmpeg -hide_banner -nostats" + in + a + in + b + " -lavfi \"[0:v][1:v]" + filter +
                      "\" -f null -",
                  &out);
  return out;
}

struct MetricCase {
  const char* file;
  double ssim_tolerance;
};

class MetricsTest : public ::testing::TestWithParam<MetricCase> {};

TEST_P(MetricsTest, PsnrAndSsimAgreeWithFfmpeg) {
  const std::string test_file = GetParam().file;
  I420VideoFrame ref, test;
  // The reference has padded rows and the test picture tight ones, so the metrics must step
  // through each frame by its own strides.
  ASSERT_TRUE(LoadI420File("src_640x480.yuv", 640, 480, &ref, 672, 336));
  ASSERT_TRUE(LoadI420File(test_file, 640, 480, &test));
  const std::string psnr_log =
      FfmpegCompare("psnr", FixturePath("src_640x480.yuv"), FixturePath(test_file));
  const double ff_psnr = Field(psnr_log, "average:");
  ASSERT_GT(ff_psnr, 0.0) << psnr_log;
  EXPECT_NEAR(ff_psnr, I420PSNR(&ref, &test), 0.02);

  const std::string ssim_log =
      FfmpegCompare("ssim", FixturePath("src_640x480.yuv"), FixturePath(test_file));
  const double y = Field(ssim_log, "SSIM Y:"), u = Field(ssim_log, " U:"), v = Field(ssim_log, " V:");
  ASSERT_GT(y, 0.0) << ssim_log;
  // I420SSIM weights luma 0.8 and each chroma plane 0.1. ffmpeg's combined figure weights planes
  // by their sample count, so the expected value is built from the three plane results.
  EXPECT_NEAR(0.8 * y + 0.1 * (u + v), I420SSIM(&ref, &test), GetParam().ssim_tolerance) << ssim_log;
}

INSTANTIATE_TEST_SUITE_P(Pictures, MetricsTest,
                         // The two SSIMs window the picture differently; they part
                         // by a few thousandths only on heavy noise (SSIM 0.4).
                         ::testing::Values(MetricCase{"noisy_640x480.yuv", 0.002},
                                           MetricCase{"blurred_640x480.yuv", 0.002},
                                           MetricCase{"pre_rot180_640x480.yuv", 0.002},
                                           MetricCase{"very_noisy_640x480.yuv", 0.005}));

TEST(MetricsTest, IdenticalFramesCapAt48AndBadInputIsMinusOne) {
  I420VideoFrame a, b, small, empty;
  ASSERT_TRUE(LoadI420File("src_176x144.yuv", 176, 144, &a));
  ASSERT_TRUE(LoadI420File("src_176x144.yuv", 176, 144, &b, 200, 100));
  // Equal pictures have no error and so an infinite PSNR; the function returns its cap of 48
  // instead. The different strides show that padding is not compared.
  EXPECT_DOUBLE_EQ(48.0, I420PSNR(&a, &b));
  EXPECT_NEAR(1.0, I420SSIM(&a, &b), 1e-9);
  ASSERT_TRUE(LoadI420File("src_32x32.yuv", 32, 32, &small));
  EXPECT_EQ(-1, I420PSNR(&a, &small));
  EXPECT_EQ(-1, I420SSIM(&a, &small));
  EXPECT_EQ(-1, I420PSNR(nullptr, &a));
  EXPECT_EQ(-1, I420SSIM(&a, nullptr));
  // Both sizes agree here, so it is the lack of samples that must be refused, not a mismatch.
  EXPECT_EQ(-1, I420PSNR(&empty, &empty));
}

}  // namespace
}  // namespace KovraRTC
