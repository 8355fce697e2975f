/*
 * Checks the format tables, buffer sizes, conversions to and from I420 and mirroring, for the most
 * part against pictures that ffmpeg made from the same source. A typical case loads a fixture,
 * often into a frame with padded strides, runs one conversion and compares the visible pixels
 * exactly or within a small tolerance. Destination frames for ConvertToI420 are created
 * beforehand, because the frame is the only argument that carries the wanted size. Refusals are
 * checked by their return code.
 */
#include "media/video_processing/video_util.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/media/video_processing/test_support.h"

namespace KovraRTC {
namespace {

using kovra_test::Contiguous;
using kovra_test::FixturePath;
using kovra_test::I420Size;
using kovra_test::LoadI420File;
using kovra_test::ReadFile;

// The first character lands in the lowest byte, so "I420" becomes 0x30323449.
uint32_t FourCC(const char* s) {
  return static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 |
         static_cast<uint32_t>(s[2]) << 16 | static_cast<uint32_t>(s[3]) << 24;
}

// The position in the list is the numeric value of the type, so a type inserted in the middle of
// the enum would shift the rows after it. The nullptr at 0 stands for a type without a code, which
// must give 0xFFFFFFFF.
TEST(VideoTypeTest, FourCCTable) {
  const char* expected[] = {nullptr, "I420", "YV12", "24BG", "ABGR", "ARGB", "R444", "RGBP", "RGBO",
                            "YUY2",  "YV12", "UYVY", "MJPG", "NV21", "NV12", "BGRA", "RGBA"};
  for (int t = 0; t <= 16; ++t) {
    const uint32_t want = expected[t] ? FourCC(expected[t]) : 0xFFFFFFFFu;
    EXPECT_EQ(want, ConvertVideoType(static_cast<VideoType>(t))) << t;
  }
  // The values just outside the table, on both sides, must give the same answer as an unknown
  // type.
  EXPECT_EQ(0xFFFFFFFFu, ConvertVideoType(static_cast<VideoType>(17)));
  EXPECT_EQ(0xFFFFFFFFu, ConvertVideoType(static_cast<VideoType>(-1)));
}

// The raw enum numbers its types in another order than the common one, so entry r holds the common
// type expected for raw value r. 14 is the first value past the list.
TEST(VideoTypeTest, RawVideoTypeMap) {
  const VideoType expected[] = {kI420, kYV12, kYUY2, kUYVY, kIYUV, kARGB, kRGB24,
                                kRGB565, kARGB4444, kARGB1555, kMJPG, kNV12, kNV21, kBGRA};
  for (int r = 0; r <= 13; ++r)
    EXPECT_EQ(expected[r], RawVideoTypeToCommonVideoVideoType(static_cast<RawVideoType>(r))) << r;
  EXPECT_EQ(kUnknown, RawVideoTypeToCommonVideoVideoType(static_cast<RawVideoType>(14)));
  EXPECT_EQ(kUnknown, RawVideoTypeToCommonVideoVideoType(kVideoUnknown));
}

// Odd sizes show the rounding: 5x3 in I420 takes 15 luma bytes and 2 * 3 * 2 = 12 chroma bytes, 27
// in all. Types for which no size is given return -1, so the result has to be tested before it is
// used as an unsigned size.
TEST(VideoTypeTest, CalcBufferSizeTable) {
  struct Case {
    VideoType type;
    int w, h, expected;
  } cases[] = {
      {kI420, 5, 3, 27},       {kIYUV, 5, 3, 27},      {kYV12, 4, 4, 24},
      {kNV12, 640, 480, 460800}, {kNV21, 1, 1, 3},     {kRGB24, 5, 3, 45},
      {kARGB, 5, 3, 60},       {kBGRA, 2, 2, 16},      {kARGB4444, 5, 3, 30},
      {kRGB565, 5, 3, 30},     {kARGB1555, 5, 3, 30},  {kYUY2, 5, 3, 30},
      {kUYVY, 5, 3, 30},       {kABGR, 5, 3, -1},      {kRGBA, 5, 3, -1},
      {kMJPG, 5, 3, -1},       {kUnknown, 5, 3, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, CalcBufferSize(c.type, c.w, c.h)) << c.type;
}

TEST(VideoTypeTest, SmallHelpers) {
  EXPECT_EQ(16, AlignInt(1, 16));
  EXPECT_EQ(16, AlignInt(16, 16));
  EXPECT_EQ(0, AlignInt(0, 64));
  int sy = 0, suv = 0;
  // Both strides are aligned on their own: 641 goes up to 656, and the half width 321 goes up to
  // 336. Halving 656 would give 328, which is not a multiple of 16.
  Calc16ByteAlignedStride(641, &sy, &suv);
  EXPECT_EQ(656, sy);
  EXPECT_EQ(336, suv);
  EXPECT_EQ(kRotate270, ConvertRotationMode(270));
  // An angle without a matching mode, negative ones included, falls back to no rotation and is not
  // reported as an error.
  EXPECT_EQ(kRotateNone, ConvertRotationMode(45));
  EXPECT_EQ(kRotateNone, ConvertRotationMode(-90));
}

// The strides leave 15 padding bytes after each luma and chroma row. LoadI420 fills them with
// 0xA5, so a copy that took whole strides would differ from the file.
TEST(ExtractBufferTest, SkipsStridePaddingAndChecksSize) {
  I420VideoFrame frame;
  ASSERT_TRUE(LoadI420File("src_641x481.yuv", 641, 481, &frame, 656, 336));
  const std::vector<uint8_t> expected = ReadFile(FixturePath("src_641x481.yuv"));
  std::vector<uint8_t> out(expected.size());
  // One byte too few must be refused; the exact size is accepted by the next call, which returns
  // the number of bytes written.
  EXPECT_EQ(-1, ExtractBuffer(frame, out.size() - 1, out.data()));
  ASSERT_EQ(static_cast<int>(expected.size()), ExtractBuffer(frame, out.size(), out.data()));
  EXPECT_EQ(expected, out);
  I420VideoFrame empty;
  EXPECT_EQ(-1, ExtractBuffer(empty, out.size(), out.data()));
}

TEST(PrintI420VideoFrameTest, WritesContiguousRows) {
  I420VideoFrame frame;
  ASSERT_TRUE(LoadI420File("src_176x144.yuv", 176, 144, &frame, 192, 96));
  const std::string path = kovra_test::TempPath("print.yuv");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(0, PrintI420VideoFrame(frame, f));
  // Closing writes out what stdio still buffers. ReadFile opens the path anew and could otherwise
  // see a shorter file.
  std::fclose(f);
  EXPECT_EQ(ReadFile(FixturePath("src_176x144.yuv")), ReadFile(path));
  EXPECT_EQ(-1, PrintI420VideoFrame(frame, nullptr));
}

// Planar and packed forms made by ffmpeg from testsrc2 convert to exactly
// ffmpeg's own yuv420p of them, also into frames with padded strides.
struct ToI420Case {
  const char* file;
  const char* ffmpeg_i420;
  VideoType type;
};

class ConvertToI420Test : public ::testing::TestWithParam<ToI420Case> {};

TEST_P(ConvertToI420Test, ByteExactWithFfmpeg) {
  const ToI420Case c = GetParam();
  const std::vector<uint8_t> src = ReadFile(FixturePath(c.file));
  const std::vector<uint8_t> want = ReadFile(FixturePath(c.ffmpeg_i420));
  ASSERT_FALSE(src.empty());
  // 640 leaves no padding, while 672 adds 32 bytes to each luma row and 16 to each chroma row. The
  // visible pixels must be the same for both.
  for (int stride : {640, 672}) {
    I420VideoFrame dst;
    ASSERT_EQ(0, dst.CreateEmptyFrame(640, 480, stride, stride / 2, stride / 2));
    ASSERT_EQ(0, ConvertToI420(c.type, src.data(), 0, 0, 640, 480, src.size(), kRotateNone, &dst));
    EXPECT_EQ(want, Contiguous(dst)) << c.file << " stride " << stride;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ConvertToI420Test,
    ::testing::Values(ToI420Case{"in_nv12.raw", "ff_nv12_to_i420.yuv", kNV12},
                      ToI420Case{"in_nv21.raw", "ff_nv21_to_i420.yuv", kNV21},
                      ToI420Case{"in_yuyv422.raw", "ff_yuyv422_to_i420.yuv", kYUY2},
                      ToI420Case{"in_uyvy422.raw", "ff_uyvy422_to_i420.yuv", kUYVY}));

// YV12 is I420 with the chroma planes exchanged.
TEST(ConvertToI420Test, YV12IsI420WithChromaExchanged) {
  for (const char* size : {"640x480", "641x481"}) {
    const int w = std::string(size) == "640x480" ? 640 : 641;
    const int h = w == 640 ? 480 : 481;
    const std::vector<uint8_t> i420 = ReadFile(FixturePath(std::string("src_") + size + ".yuv"));
    const size_t y = static_cast<size_t>(w) * h, c = static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
    std::vector<uint8_t> yv12(i420);
    // In I420, U starts at offset y and V at y + c. YV12 stores V first, so V moves to offset y
    // and U to y + c.
    std::memcpy(yv12.data() + y, i420.data() + y + c, c);
    std::memcpy(yv12.data() + y + c, i420.data() + y, c);
    I420VideoFrame dst;
    ASSERT_EQ(0, dst.CreateEmptyFrame(w, h, w + 16, (w + 1) / 2 + 8, (w + 1) / 2 + 8));
    ASSERT_EQ(0, ConvertToI420(kYV12, yv12.data(), 0, 0, w, h, yv12.size(), kRotateNone, &dst));
    EXPECT_EQ(i420, Contiguous(dst)) << size;
  }
}

// The sign of the source height only asks for a vertical flip; the destination still has a
// positive height. The odd size also covers the rounded-up chroma rows.
TEST(ConvertToI420Test, NegativeHeightIsFfmpegVflip) {
  for (int w : {640, 641}) {
    const int h = w == 640 ? 480 : 481;
    const std::string s = std::to_string(w) + "x" + std::to_string(h);
    const std::vector<uint8_t> src = ReadFile(FixturePath("src_" + s + ".yuv"));
    I420VideoFrame dst;
    ASSERT_EQ(0, dst.CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2));
    ASSERT_EQ(0, ConvertToI420(kI420, src.data(), 0, 0, w, -h, src.size(), kRotateNone, &dst));
    EXPECT_EQ(ReadFile(FixturePath("ff_" + s + "_vflip.yuv")), Contiguous(dst)) << s;
  }
}

TEST(ConvertToI420Test, MjpgDecodesCloseToFfmpeg) {
  const std::vector<uint8_t> jpeg = ReadFile(FixturePath("in.jpg"));
  ASSERT_FALSE(jpeg.empty());
  I420VideoFrame dst, ref;
  ASSERT_EQ(0, dst.CreateEmptyFrame(640, 480, 640, 320, 320));
  ASSERT_EQ(0, ConvertToI420(kMJPG, jpeg.data(), 0, 0, 640, 480, jpeg.size(), kRotateNone, &dst));
  ASSERT_TRUE(LoadI420File("ff_jpeg_decoded.yuv", 640, 480, &ref));
  // Two JPEG decoders may round differently, so the pictures are compared by PSNR and not by
  // bytes. 40 dB corresponds to a mean squared error of about 6.5.
  EXPECT_GE(I420PSNR(&ref, &dst), 40.0);
}

// libyuv trusts its arguments; these would read outside the source.
TEST(ConvertToI420Test, RefusesCropsAndSamplesOutsideTheSource) {
  const std::vector<uint8_t> src = ReadFile(FixturePath("src_640x480.yuv"));
  I420VideoFrame dst;
  ASSERT_EQ(0, dst.CreateEmptyFrame(320, 240, 320, 160, 160));
  // The 320x240 destination is the crop window, so crop_x 320 just fits a 640-wide source (320 +
  // 320 = 640) and 322 does not; in height, 240 + 240 = 480 fits and 242 does not. A quarter turn
  // swaps the window to 240x320, so a 240-wide source passes at x 0 and fails at x 2.
  struct Case {
    int crop_x, crop_y, src_w, src_h;
    size_t size;
    VideoRotationMode rot;
    int expected;
  } cases[] = {
      {0, 0, 640, 480, src.size(), kRotateNone, 0},
      {320, 240, 640, 480, src.size(), kRotateNone, 0},
      {322, 0, 640, 480, src.size(), kRotateNone, -1},
      {0, 242, 640, 480, src.size(), kRotateNone, -1},
      {-2, 0, 640, 480, src.size(), kRotateNone, -1},
      {0, 0, 640, 480, src.size() - 1, kRotateNone, -1},
      {0, 0, 240, 480, src.size(), kRotate90, 0},   // crop 240 x 320 of a 240-wide source
      {2, 0, 240, 480, src.size(), kRotate90, -1},
      {0, 0, 640, 480, src.size(), kRotate180, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, ConvertToI420(kI420, src.data(), c.crop_x, c.crop_y, c.src_w, c.src_h,
                                        c.size, c.rot, &dst))
        << c.crop_x << "," << c.crop_y << " size " << c.size;
  }
  // Packed 4:2:2 takes two bytes per pixel, 614400 here, and the buffer is one byte short of that.
  std::vector<uint8_t> yuy2(640 * 480 * 2 - 1);
  EXPECT_EQ(-1, ConvertToI420(kYUY2, yuy2.data(), 0, 0, 640, 480, yuy2.size(), kRotateNone, &dst));
  const std::vector<uint8_t> jpeg = ReadFile(FixturePath("in.jpg"));
  // The length of a JPEG does not follow from its dimensions, so the case tested is no data at
  // all.
  EXPECT_EQ(-1, ConvertToI420(kMJPG, jpeg.data(), 0, 0, 640, 480, 0, kRotateNone, &dst));
  I420VideoFrame empty;
  // A frame that was never created gives no size to convert into.
  EXPECT_EQ(-1, ConvertToI420(kI420, src.data(), 0, 0, 640, 480, src.size(), kRotateNone, &empty));
}

// The bytes are promoted to int before the subtraction, so differences do not wrap. The loop stops
// at the end of the shorter input, so a difference in length has to be checked separately.
int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int m = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
  return m;
}

class ConvertFromI420Test : public ::testing::TestWithParam<int> {};

TEST_P(ConvertFromI420Test, ArgbAndRgb24WithinThreeLevelsOfFfmpeg) {
  const int w = GetParam();
  const int h = w == 640 ? 480 : 144;
  const std::string s = std::to_string(w) + "x" + std::to_string(h);
  I420VideoFrame frame;
  ASSERT_TRUE(LoadI420File("src_" + s + ".yuv", w, h, &frame, w + 32, (w + 1) / 2 + 16));
  std::vector<uint8_t> argb(static_cast<size_t>(w) * h * 4);
  ASSERT_EQ(0, ConvertFromI420(frame, kARGB, 0, argb.data()));
  // kARGB names the order within a little-endian 32-bit word, so the bytes in memory run B, G, R,
  // A and match ffmpeg's bgra. In the same way kRGB24 is compared with bgr24.
  const std::vector<uint8_t> ff_bgra = ReadFile(FixturePath("ff_" + s + "_bgra.raw"));
  ASSERT_EQ(ff_bgra.size(), argb.size());
  EXPECT_LE(MaxDiff(argb, ff_bgra), 3);
  std::vector<uint8_t> rgb24(static_cast<size_t>(w) * h * 3);
  ASSERT_EQ(0, ConvertFromI420(frame, kRGB24, 0, rgb24.data()));
  EXPECT_LE(MaxDiff(rgb24, ReadFile(FixturePath("ff_" + s + "_bgr24.raw"))), 3);

  // RGB565: within one step of each channel after unpacking.
  std::vector<uint8_t> rgb565(static_cast<size_t>(w) * h * 2);
  ASSERT_EQ(0, ConvertFromI420(frame, kRGB565, 0, rgb565.data()));
  const std::vector<uint8_t> ff565 = ReadFile(FixturePath("ff_" + s + "_rgb565le.raw"));
  ASSERT_EQ(ff565.size(), rgb565.size());
  int worst = 0;
  for (size_t i = 0; i + 1 < rgb565.size(); i += 2) {
    // The low byte comes first. Red sits in bits 11..15, green in 5..10 and blue in 0..4, so
    // 0xF81F unpacks to 31, 0 and 31.
    const int a = rgb565[i] | rgb565[i + 1] << 8, b = ff565[i] | ff565[i + 1] << 8;
    worst = std::max({worst, std::abs((a >> 11) - (b >> 11)), std::abs(((a >> 5) & 63) - ((b >> 5) & 63)),
                      std::abs((a & 31) - (b & 31))});
  }
  EXPECT_LE(worst, 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ConvertFromI420Test, ::testing::Values(640, 176));

TEST(ConvertFromI420Test, Yv12FrameGivesTheSameRgb) {
  I420VideoFrame frame, yv12;
  ASSERT_TRUE(LoadI420File("src_176x144.yuv", 176, 144, &frame));
  ASSERT_EQ(0, yv12.CopyFrame(frame));
  std::memcpy(yv12.buffer(kUPlane), frame.buffer(kVPlane), frame.allocated_size(kVPlane));
  std::memcpy(yv12.buffer(kVPlane), frame.buffer(kUPlane), frame.allocated_size(kUPlane));
  std::vector<uint8_t> a(176 * 144 * 4), b(176 * 144 * 4);
  ASSERT_EQ(0, ConvertFromI420(frame, kARGB, 0, a.data()));
  // The chroma planes were exchanged by hand above, and ConvertFromYV12 has to exchange them back,
  // so the result must equal the plain I420 conversion exactly.
  ASSERT_EQ(0, ConvertFromYV12(yv12, kARGB, 0, b.data()));
  EXPECT_EQ(a, b);
}

TEST(ConvertHelpersTest, Nv12ToRgb565AndRgb24ToArgb) {
  const std::vector<uint8_t> nv12 = ReadFile(FixturePath("in_nv12.raw"));
  std::vector<uint8_t> rgb565(640 * 480 * 2), via_i420(640 * 480 * 2);
  ASSERT_EQ(0, ConvertNV12ToRGB565(nv12.data(), rgb565.data(), 640, 480));
  I420VideoFrame frame;
  ASSERT_TRUE(LoadI420File("ff_nv12_to_i420.yuv", 640, 480, &frame));
  ASSERT_EQ(0, ConvertFromI420(frame, kRGB565, 0, via_i420.data()));
  // The direct conversion must give the same bytes as the route through I420; no tolerance is
  // allowed here.
  EXPECT_EQ(via_i420, rgb565);

  const std::vector<uint8_t> bgr24 = ReadFile(FixturePath("ff_640x480_bgr24.raw"));
  // Each of the 480 output rows has 64 spare bytes, which makes the stride 2624.
  std::vector<uint8_t> argb(640 * 480 * 4 + 64 * 480);
  ASSERT_EQ(0, ConvertRGB24ToARGB(bgr24.data(), argb.data(), 640, 480, 640 * 4 + 64));
  // The first and last rows and columns are sampled along with one point between them. A wrong
  // stride would show on row 479 even if row 0 were right.
  for (int y : {0, 479}) {
    for (int x : {0, 333, 639}) {
      const uint8_t* p = &argb[y * (640 * 4 + 64) + x * 4];
      const uint8_t* q = &bgr24[(y * 640 + x) * 3];
      EXPECT_EQ(q[0], p[0]);
      EXPECT_EQ(q[1], p[1]);
      EXPECT_EQ(q[2], p[2]);
      // The source has no alpha channel, so the conversion must fill it with 255.
      EXPECT_EQ(255, p[3]);
    }
  }
}

TEST(MirrorTest, LeftRightAndUpDownMatchFfmpeg) {
  for (int w : {640, 641}) {
    const int h = w == 640 ? 480 : 481;
    const std::string s = std::to_string(w) + "x" + std::to_string(h);
    I420VideoFrame src, dst;
    ASSERT_TRUE(LoadI420File("src_" + s + ".yuv", w, h, &src, w + 16, (w + 1) / 2 + 8));
    ASSERT_EQ(0, dst.CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2));
    ASSERT_EQ(0, MirrorI420LeftRight(&src, &dst));
    EXPECT_EQ(ReadFile(FixturePath("ff_" + s + "_hflip.yuv")), Contiguous(dst)) << s;
    ASSERT_EQ(0, MirrorI420UpDown(&src, &dst));
    EXPECT_EQ(ReadFile(FixturePath("ff_" + s + "_vflip.yuv")), Contiguous(dst)) << s;
  }
  I420VideoFrame a, b;
  ASSERT_EQ(0, a.CreateEmptyFrame(16, 16, 16, 8, 8));
  // Only the heights differ, 16 against 18, and both mirror functions must refuse the pair.
  ASSERT_EQ(0, b.CreateEmptyFrame(16, 18, 16, 8, 8));
  EXPECT_EQ(-1, MirrorI420LeftRight(&a, &b));
  EXPECT_EQ(-1, MirrorI420UpDown(&a, &b));
}

}  // namespace
}  // namespace KovraRTC
