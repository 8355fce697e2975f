// Statistics, content analysis, deflickering, brightness alarm, denoising
// and colour enhancement.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/video_processing/brightness_detection.h"
#include "media/video_processing/content_analysis.h"
#include "media/video_processing/deflickering.h"
#include "media/video_processing/denoising.h"
#include "media/video_processing/video_processing_module.h"
#include "media/video_processing/video_util.h"
#include "tests/media/video_processing/test_support.h"

namespace KovraRTC {
namespace {

using kovra_test::Contiguous;
using kovra_test::FixturePath;
using kovra_test::LoadI420File;
using Stats = VideoProcessingModule::FrameStats;

// Averages the visible luma only: rows are stepped by stride but read up to the width, so padding
// has no influence.
double MeanY(const I420VideoFrame& f) {
  double sum = 0;
  for (int y = 0; y < f.height(); ++y)
    for (int x = 0; x < f.width(); ++x) sum += f.buffer(kYPlane)[y * f.stride(kYPlane) + x];
  return sum / (static_cast<double>(f.width()) * f.height());
}

// Population standard deviation, dividing by the count and not by count - 1. The vector must not
// be empty.
double StdDev(const std::vector<double>& v) {
  double m = 0, s = 0;
  for (double x : v) m += x;
  m /= v.size();
  for (double x : v) s += (x - m) * (x - m);
  return std::sqrt(s / v.size());
}

// Makes a uniform grey frame; a stride of 0 means no padding. The chroma stride is half the luma
// stride rounded up, so odd widths fit, and 128 is neutral chroma. The padding is filled as well
// because the whole allocation is set.
void Fill(I420VideoFrame* f, int w, int h, uint8_t y, int stride = 0) {
  if (stride == 0) stride = w;
  ASSERT_EQ(0, f->CreateEmptyFrame(w, h, stride, (stride + 1) / 2, (stride + 1) / 2));
  std::memset(f->buffer(kYPlane), y, f->allocated_size(kYPlane));
  std::memset(f->buffer(kUPlane), 128, f->allocated_size(kUPlane));
  std::memset(f->buffer(kVPlane), 128, f->allocated_size(kVPlane));
}

// step_log2 is the expected sampling step as a power of two, the same in both directions.
struct SamplingCase {
  int w, h;
  uint8_t step_log2;
};

class FrameStatsTest : public ::testing::TestWithParam<SamplingCase> {};

// The step doubles at 176x144, 352x288 and 640x480, and each pair of sizes sits one row below and
// exactly on such a limit.
TEST_P(FrameStatsTest, SamplingStepFollowsTheFrameSize) {
  const SamplingCase c = GetParam();
  I420VideoFrame f;
  Fill(&f, c.w, c.h, 100);
  Stats stats;
  ASSERT_EQ(0, VideoProcessingModule::GetFrameStats(&stats, f));
  EXPECT_EQ(c.step_log2, stats.subsampling_x);
  EXPECT_EQ(c.step_log2, stats.subsampling_y);
  // A step of 2^n keeps one pixel in 4^n: 176x144 has 25344 pixels and gives 6336, 640x480 has
  // 307200 and gives 4800.
  EXPECT_EQ(static_cast<uint32_t>(c.w * c.h) >> (2 * c.step_log2), stats.pixel_count);
  EXPECT_EQ(100u, stats.mean);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameStatsTest,
                         ::testing::Values(SamplingCase{176, 143, 0}, SamplingCase{176, 144, 1},
                                           SamplingCase{352, 287, 1}, SamplingCase{352, 288, 2},
                                           SamplingCase{640, 479, 2}, SamplingCase{640, 480, 3}));

TEST(FrameStatsTest, QcifMeanMatchesSignalstatsAlsoWithPaddedRows) {
  const double yavg = kovra_test::SignalStat(FixturePath("src_176x144.yuv"), 176, 144, "YAVG");
  ASSERT_GT(yavg, 0);
  // The second stride adds 16 bytes of padding to each row, which must change neither the count
  // nor the mean.
  for (int stride : {176, 192}) {
    I420VideoFrame f;
    ASSERT_TRUE(LoadI420File("src_176x144.yuv", 176, 144, &f, stride, stride / 2));
    Stats stats;
    ASSERT_EQ(0, VideoProcessingModule::GetFrameStats(&stats, f));
    EXPECT_EQ(6336u, stats.pixel_count);
    // The tolerance allows for sampling: the mean comes from a quarter of the pixels, while the
    // reference measures the picture itself.
    EXPECT_NEAR(yavg, stats.mean, 2.0) << stride;
    uint32_t total = 0;
    for (uint32_t h : stats.histogram) total += h;
    // Every sampled pixel falls into exactly one bin, so the bins add up to pixel_count.
    EXPECT_EQ(6336u, total);
  }
  I420VideoFrame empty;
  Stats stats;
  EXPECT_EQ(-3, VideoProcessingModule::GetFrameStats(&stats, empty));
  // Cleared statistics count as invalid, and the deflickering and brightness steps refuse them.
  VideoProcessingModule::ClearFrameStats(&stats);
  EXPECT_FALSE(VideoProcessingModule::ValidFrameStats(stats));
}

// Frames of 32x32 are too small to analyse and give null, while 33x33 is accepted. A refused frame
// also leaves no earlier metrics to read.
TEST(ContentAnalysisTest, SizeLimitsAndMotion) {
  VPMContentAnalysis ca(true);
  I420VideoFrame small, f33, a, b;
  ASSERT_TRUE(LoadI420File("src_32x32.yuv", 32, 32, &small));
  EXPECT_EQ(nullptr, ca.ComputeContentMetrics(small));
  EXPECT_EQ(-3, ca.Initialize(32, 32));
  EXPECT_EQ(nullptr, ca.ComputeContentMetrics(small));
  EXPECT_EQ(nullptr, ca.ContentMetrics());
  ASSERT_TRUE(LoadI420File("src_33x33.yuv", 33, 33, &f33));
  VideoContentMetrics* m = ca.ComputeContentMetrics(f33);
  ASSERT_NE(nullptr, m);
  EXPECT_GT(m->spatial_error, 0.0f);

  // Identical frames: no motion; a different frame: some; padded rows give
  // the same measures.
  ASSERT_TRUE(LoadI420File("src_640x480.yuv", 640, 480, &a));
  ASSERT_TRUE(LoadI420File("noisy_640x480.yuv", 640, 480, &b, 672, 336));
  // The frame size changes here, so this call only supplies the previous frame; motion is measured
  // against it by the next call.
  ASSERT_NE(nullptr, ca.ComputeContentMetrics(a));
  m = ca.ComputeContentMetrics(a);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(0.0f, m->motion_level);
  // The values are copied because m is set again by the next call.
  const float spatial = m->spatial_error, h_err = m->horizontal_error, v_err = m->vertical_error;
  EXPECT_GT(h_err, 0.0f);
  EXPECT_GT(v_err, 0.0f);
  m = ca.ComputeContentMetrics(b);
  ASSERT_NE(nullptr, m);
  EXPECT_GT(m->motion_level, 0.0f);
  EXPECT_GT(m->spatial_error, spatial);  // noise adds detail
  I420VideoFrame a_padded;
  ASSERT_TRUE(LoadI420File("src_640x480.yuv", 640, 480, &a_padded, 704, 352));
  // The second analyser runs without processor detection and on padded rows, so equal results
  // cover both differences at once.
  VPMContentAnalysis ca2(false);
  m = ca2.ComputeContentMetrics(a_padded);
  ASSERT_NE(nullptr, m);
  EXPECT_FLOAT_EQ(spatial, m->spatial_error);
  EXPECT_FLOAT_EQ(h_err, m->horizontal_error);
  EXPECT_FLOAT_EQ(v_err, m->vertical_error);
}

TEST(ContentAnalysisTest, BlackFrameGivesZerosNotNaN) {
  VPMContentAnalysis ca(true);
  I420VideoFrame black;
  Fill(&black, 64, 64, 0);
  // The first call provides the frame that motion is measured against.
  ASSERT_NE(nullptr, ca.ComputeContentMetrics(black));
  VideoContentMetrics* m = ca.ComputeContentMetrics(black);
  ASSERT_NE(nullptr, m);
  // These comparisons also reject NaN, which is equal to nothing, not even to itself.
  EXPECT_EQ(0.0f, m->spatial_error);
  EXPECT_EQ(0.0f, m->horizontal_error);
  EXPECT_EQ(0.0f, m->vertical_error);
  EXPECT_EQ(0.0f, m->motion_level);
  // After a release there are no metrics until another frame is analysed.
  ca.Release();
  EXPECT_EQ(nullptr, ca.ContentMetrics());
}

// Runs the deflickering over a raw file of 320 x 240 frames at 30 frames a
// second; the luma means before and after, and the frames it changed.
struct DeflickerRun {
  // The three vectors grow together, one element per frame, so an index means the same frame in
  // each.
  std::vector<double> before, after;
  std::vector<bool> changed;
};

// Uses one deflickering object for the whole file, because it decides from the history of frames.
DeflickerRun RunDeflicker(const std::string& file, int frames, int stride) {
  DeflickerRun run;
  VPMDeflickering deflicker;
  const std::vector<uint8_t> data = kovra_test::ReadFile(FixturePath(file));
  const size_t frame_size = kovra_test::I420Size(320, 240);
  // A function that returns a value cannot use the ASSERT macros, so a short file is only reported
  // here; the loop condition then keeps the reads inside the data.
  EXPECT_GE(data.size(), frame_size * frames);
  for (int i = 0; i < frames && data.size() >= frame_size * (i + 1); ++i) {
    I420VideoFrame f;
    EXPECT_TRUE(kovra_test::LoadI420(data.data() + frame_size * i, 320, 240, &f, stride, stride / 2));
    // Timestamps tick at 90 kHz, so 30 frames a second are 90000 / 30 = 3000 ticks apart.
    f.set_timestamp(3000 + 3000 * i);
    const std::vector<uint8_t> original = Contiguous(f);
    run.before.push_back(MeanY(f));
    Stats stats;
    // Statistics are taken anew for each frame, since a correction clears them.
    EXPECT_EQ(0, VideoProcessingModule::GetFrameStats(&stats, f));
    EXPECT_EQ(0, deflicker.ProcessFrame(&f, &stats));
    run.after.push_back(MeanY(f));
    // Any differing byte counts as a change, chroma included.
    const bool changed = Contiguous(f) != original;
    run.changed.push_back(changed);
    // A corrected frame's statistics are cleared.
    EXPECT_EQ(changed, !VideoProcessingModule::ValidFrameStats(stats));
  }
  return run;
}

TEST(DeflickeringTest, AliasedMainsFlickerIsDetectedAndFlattened) {
  for (int stride : {320, 336}) {
    const DeflickerRun run = RunDeflicker("flicker_320x240.yuv", 120, stride);
    int first = -1;
    for (size_t i = 0; i < run.changed.size(); ++i) {
      if (run.changed[i]) {
        first = static_cast<int>(i);
        break;
      }
    }
    ASSERT_GE(first, 0);
    // The buffer holds a second of frames before it decides.
    EXPECT_GE(first, 29);
    EXPECT_LE(first, 35);
    // Leaves out the first two seconds. Correction starts by frame 35 at the latest, so from frame
    // 60 on only the corrected stretch is compared.
    const std::vector<double> before(run.before.begin() + 60, run.before.end());
    const std::vector<double> after(run.after.begin() + 60, run.after.end());
    // The remaining flicker in mean brightness may be at most half of the original one.
    EXPECT_LE(StdDev(after), StdDev(before) / 2) << StdDev(before) << " -> " << StdDev(after);
  }
}

// 90 frames are three seconds, well past the point where flicker would be detected, so an
// untouched picture is a decision and not just missing history.
TEST(DeflickeringTest, SteadyPictureIsLeftByteExact) {
  const DeflickerRun run = RunDeflicker("steady_320x240.yuv", 90, 336);
  for (size_t i = 0; i < run.changed.size(); ++i) EXPECT_FALSE(run.changed[i]) << i;
}

TEST(DeflickeringTest, BadInputAndUnusableTimestamps) {
  VPMDeflickering deflicker;
  I420VideoFrame f, empty, one_row;
  Fill(&f, 64, 64, 100);
  Stats stats;
  EXPECT_EQ(-1, deflicker.ProcessFrame(&empty, &stats));
  EXPECT_EQ(-1, deflicker.ProcessFrame(&f, &stats));  // cleared statistics
  Fill(&one_row, 64, 1, 100);
  // The statistics are valid here, so the refusal below comes from the frame having a single row.
  ASSERT_EQ(0, VideoProcessingModule::GetFrameStats(&stats, one_row));
  EXPECT_EQ(-1, deflicker.ProcessFrame(&one_row, &stats));

  // Equal, going-back and very sparse timestamps: no decision, frame kept.
  const uint32_t cases[][4] = {{3000, 3000, 3000, 3000}, {9000, 6000, 3000, 1000},
                               {3000, 400000, 800000, 1200000}};
  for (const auto& ts : cases) {
    // Each case starts without history, so timestamps of the case before cannot affect it.
    VPMDeflickering d;
    for (int i = 0; i < 4; ++i) {
      // The brightness jumps between 200 and 40, so only the unusable timestamps keep the frames
      // from being corrected.
      Fill(&f, 64, 64, i % 2 ? 40 : 200);
      f.set_timestamp(ts[i]);
      const std::vector<uint8_t> original = Contiguous(f);
      ASSERT_EQ(0, VideoProcessingModule::GetFrameStats(&stats, f));
      EXPECT_EQ(0, d.ProcessFrame(&f, &stats));
      EXPECT_EQ(original, Contiguous(f));
    }
  }
}

// One or two frames beyond a limit give no warning, which keeps a short flash from raising it; the
// third in a row does.
TEST(BrightnessDetectionTest, WarnsOnTheThirdFrameInARow) {
  struct Case {
    uint8_t level;
    int warning;
  } cases[] = {{240, VideoProcessingModule::kBrightWarning},
               {8, VideoProcessingModule::kDarkWarning},
               {128, VideoProcessingModule::kNoWarning}};
  for (const Case& c : cases) {
    VPMBrightnessDetection bd;
    I420VideoFrame f;
    Fill(&f, 176, 144, c.level, 192);
    Stats stats;
    ASSERT_EQ(0, VideoProcessingModule::GetFrameStats(&stats, f));
    EXPECT_EQ(0, bd.ProcessFrame(f, stats));
    EXPECT_EQ(0, bd.ProcessFrame(f, stats));
    EXPECT_EQ(c.warning, bd.ProcessFrame(f, stats)) << int(c.level);
    // Reset clears the run, so the same frame counts as the first again.
    bd.Reset();
    EXPECT_EQ(0, bd.ProcessFrame(f, stats));
  }
  // A bright frame that is not 40 % saturated: the detailed path, with
  // padded rows read by their stride.
  VPMBrightnessDetection bd;
  I420VideoFrame f;
  // A level of 215 in rows of 200 bytes for 176 visible pixels; the verdict must still be bright,
  // and again only on the third frame.
  Fill(&f, 176, 144, 215, 200);
  Stats stats;
  ASSERT_EQ(0, VideoProcessingModule::GetFrameStats(&stats, f));
  EXPECT_EQ(0, bd.ProcessFrame(f, stats));
  EXPECT_EQ(0, bd.ProcessFrame(f, stats));
  EXPECT_EQ(VideoProcessingModule::kBrightWarning, bd.ProcessFrame(f, stats));
  I420VideoFrame empty;
  EXPECT_EQ(-3, bd.ProcessFrame(empty, stats));
  // Here the frame is good and only the statistics are cleared, so each of the two inputs is
  // refused on its own.
  VideoProcessingModule::ClearFrameStats(&stats);
  EXPECT_EQ(-3, bd.ProcessFrame(f, stats));
}

// The filter builds on earlier frames, so one object sees 20 noisy frames of a still picture and
// the last is judged against the first before filtering.
TEST(DenoisingTest, StaticGreyNoiseIsReduced) {
  const int w = 176, h = 144;
  I420VideoFrame clean;
  ASSERT_TRUE(LoadI420File("grey_176x144.yuv", w, h, &clean));
  VPMDenoising denoise;
  double first_psnr = 0, last_psnr = 0;
  int last_replaced = 0;
  for (int i = 0; i < 20; ++i) {
    I420VideoFrame f;
    ASSERT_TRUE(LoadI420File("noisy_grey_176x144.yuv", w, h, &f, 192, 96, i));
    // Measured before filtering, because ProcessFrame changes the frame in place.
    const double before = I420PSNR(&clean, &f);
    if (i == 0) first_psnr = before;
    last_replaced = denoise.ProcessFrame(&f);
    // The result is the number of replaced pixels, and a negative one is an error.
    ASSERT_GE(last_replaced, 0);
    last_psnr = I420PSNR(&clean, &f);
  }
  // A gain of 4 dB means the mean squared error has fallen to about 40 %.
  EXPECT_GE(last_psnr, first_psnr + 4.0) << first_psnr << " -> " << last_psnr;
  // In a still picture more than half of the pixels, over 12672 of 25344, must be taken from the
  // history.
  EXPECT_GT(last_replaced, w * h / 2);
  I420VideoFrame empty;
  EXPECT_EQ(-1, denoise.ProcessFrame(&empty));
}

TEST(ColorEnhancementTest, RaisesSaturation) {
  I420VideoFrame f;
  ASSERT_TRUE(LoadI420File("src_640x480.yuv", 640, 480, &f, 672, 336));
  ASSERT_EQ(0, VideoProcessingModule::ColorEnhancement(&f));
  // The frame has padded rows, so it is packed first; the measuring helper reads the file as plain
  // 640x480.
  const std::vector<uint8_t> out = Contiguous(f);
  const std::string path = kovra_test::TempPath("enhanced.yuv");
  ASSERT_TRUE(kovra_test::WriteFile(path, out.data(), out.size()));
  const double before = kovra_test::SignalStat(FixturePath("src_640x480.yuv"), 640, 480, "SATAVG");
  const double after = kovra_test::SignalStat(path, 640, 480, "SATAVG");
  ASSERT_GT(before, 0);
  EXPECT_GT(after, before);
  I420VideoFrame empty;
  EXPECT_EQ(-1, VideoProcessingModule::ColorEnhancement(&empty));
}

// Results are held to 0..255: 10 - 20 gives 0 and 250 + 20 gives 255 instead of wrapping round.
TEST(BrightenTest, ShiftsAndClamps) {
  struct Case {
    int delta;
    uint8_t in, out;
  } cases[] = {{-20, 10, 0}, {-20, 250, 230}, {20, 250, 255}, {20, 0, 20}, {0, 77, 77}};
  for (const Case& c : cases) {
    I420VideoFrame f;
    Fill(&f, 17, 9, c.in, 32);
    f.buffer(kYPlane)[20] = 1;  // padding beyond the width stays as it is
    ASSERT_EQ(0, VideoProcessingModule::Brighten(&f, c.delta));
    EXPECT_EQ(c.out, f.buffer(kYPlane)[0]);
    // The last visible pixel of a 17x9 picture with 32-byte rows: row 8, column 16.
    EXPECT_EQ(c.out, f.buffer(kYPlane)[8 * 32 + 16]);
    EXPECT_EQ(1, f.buffer(kYPlane)[20]);
  }
  I420VideoFrame empty;
  EXPECT_EQ(-3, VideoProcessingModule::Brighten(&empty, 5));
}

}  // namespace
}  // namespace KovraRTC

namespace KovraRTC {
namespace {

// The vector measures (processor detection on) and the plain ones agree.
TEST(ContentAnalysisTest, VectorAndPlainMeasuresAgree) {
  // Widths of 641 and 33 leave a remainder after whole vectors, and the strides of 656 and 48 add
  // padding, so the edge handling is compared as well.
  struct Case {
    const char* a;
    const char* b;
    int w, h, stride;
  } cases[] = {{"src_640x480.yuv", "noisy_640x480.yuv", 640, 480, 640},
               {"src_641x481.yuv", "src_641x481.yuv", 641, 481, 656},
               {"src_1280x720.yuv", "src_1280x720.yuv", 1280, 720, 1280},
               {"src_33x33.yuv", "src_33x33.yuv", 33, 33, 48}};
  for (const Case& c : cases) {
    VPMContentAnalysis vec(true), plain(false);
    I420VideoFrame a, b;
    ASSERT_TRUE(kovra_test::LoadI420File(c.a, c.w, c.h, &a, c.stride, (c.stride + 1) / 2));
    ASSERT_TRUE(kovra_test::LoadI420File(c.b, c.w, c.h, &b, c.stride, (c.stride + 1) / 2));
    // Make the second frame differ from the first everywhere.
    VideoProcessingModule::Brighten(&b, 7);
    // Both analysers see the frames in the same order, so their motion values refer to the same
    // pair.
    for (const I420VideoFrame* f : {&a, &b}) {
      VideoContentMetrics* mv = vec.ComputeContentMetrics(*f);
      VideoContentMetrics* mp = plain.ComputeContentMetrics(*f);
      ASSERT_NE(nullptr, mv);
      ASSERT_NE(nullptr, mp);
      EXPECT_FLOAT_EQ(mp->spatial_error, mv->spatial_error) << c.a;
      EXPECT_FLOAT_EQ(mp->horizontal_error, mv->horizontal_error) << c.a;
      EXPECT_FLOAT_EQ(mp->vertical_error, mv->vertical_error) << c.a;
      EXPECT_FLOAT_EQ(mp->motion_level, mv->motion_level) << c.a;
    }
    // Guards against agreement on nothing: in three cases both frames come from one file, and only
    // the brightening by 7 creates motion.
    EXPECT_GT(vec.ContentMetrics()->motion_level, 0.0f) << c.a;
  }
}

}  // namespace
}  // namespace KovraRTC
