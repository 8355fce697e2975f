/*
 * Checks the frame class that carries I420 pictures, the plane class that holds its samples, and
 * the texture frame that has a native handle instead of planes. A frame becomes usable through
 * CreateEmptyFrame, CreateFrame or CopyFrame, which validate sizes and strides and return -1 on
 * bad input. Plane buffers grow but do not shrink, so a frame can be used again for later pictures
 * without new allocation. Several tests compare buffer addresses to tell reuse or a swap from a
 * copy.
 */
#include "media/video_processing/i420_video_frame.h"

#include <climits>
#include <cstring>

#include <gtest/gtest.h>

#include "media/video_processing/texture_video_frame.h"
#include "media/video_processing/video_util.h"

namespace KovraRTC {
namespace {

TEST(I420VideoFrameTest, StartsEmptyWithZeroFields) {
  I420VideoFrame frame;
  EXPECT_TRUE(frame.IsZeroSize());
  EXPECT_EQ(0, frame.width());
  EXPECT_EQ(0, frame.height());
  EXPECT_EQ(0u, frame.timestamp());
  EXPECT_EQ(0, frame.render_time_ms());
  EXPECT_EQ(0, frame.get_rotation());
  EXPECT_EQ(nullptr, frame.buffer(kYPlane));
  EXPECT_EQ(nullptr, frame.native_handle());
  // Reference counting is passed to the native handle; a frame without one has nothing to count
  // and answers -1.
  EXPECT_EQ(-1, frame.AddRef());
  EXPECT_EQ(-1, frame.Release());
}

TEST(I420VideoFrameTest, CreateEmptyFrameSizesPlanesWithHalfHeightRoundedUp) {
  I420VideoFrame frame;
  // A plane takes stride times rows. Luma needs 5 * 3 = 15 bytes; chroma has (3 + 1) / 2 = 2 rows
  // of 3 bytes, so 6.
  ASSERT_EQ(0, frame.CreateEmptyFrame(5, 3, 5, 3, 3));
  EXPECT_EQ(15, frame.allocated_size(kYPlane));
  EXPECT_EQ(6, frame.allocated_size(kUPlane));
  EXPECT_EQ(6, frame.allocated_size(kVPlane));
  // Plane buffers start on a 64 byte boundary.
  EXPECT_EQ(0, reinterpret_cast<uintptr_t>(frame.buffer(kYPlane)) % 64);
  EXPECT_EQ(0, reinterpret_cast<uintptr_t>(frame.buffer(kVPlane)) % 64);
  EXPECT_FALSE(frame.IsZeroSize());
}

struct DimCase {
  int w, h, sy, su, sv;
  int expected;
};

class CheckDimensionsTest : public ::testing::TestWithParam<DimCase> {};

TEST_P(CheckDimensionsTest, CreateEmptyFrameAcceptsOnlyFittingStrides) {
  const DimCase c = GetParam();
  I420VideoFrame frame;
  EXPECT_EQ(c.expected, frame.CreateEmptyFrame(c.w, c.h, c.sy, c.su, c.sv));
  // A refused size must not leave the frame half set up.
  if (c.expected < 0) {
    EXPECT_TRUE(frame.IsZeroSize());
  }
}

// A width of 5 needs chroma strides of at least 3, so 2 is refused for either plane. 65536 * 40000
// is 2,621,440,000, more than an int holds. In the last case each stride fits its width, and
// INT_MAX / 2 + 1 is the rounded up half written without overflow, so only the plane size can be
// the reason to refuse.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckDimensionsTest,
    ::testing::Values(DimCase{5, 3, 5, 3, 3, 0}, DimCase{5, 3, 5, 2, 3, -1},
                      DimCase{5, 3, 5, 3, 2, -1}, DimCase{5, 3, 4, 3, 3, -1},
                      DimCase{0, 3, 5, 3, 3, -1}, DimCase{5, 0, 5, 3, 3, -1},
                      DimCase{-2, 3, 5, 3, 3, -1}, DimCase{1, 1, 1, 1, 1, 0},
                      DimCase{641, 481, 656, 336, 336, 0},
                      // Plane sizes an int cannot count.
                      DimCase{65536, 40000, 65536, 32768, 32768, -1},
                      DimCase{INT_MAX, 2, INT_MAX, INT_MAX / 2 + 1, INT_MAX / 2 + 1, -1}));

TEST(I420VideoFrameTest, PlanesNeverShrinkAndEqualFramesReuseBuffers) {
  I420VideoFrame frame;
  ASSERT_EQ(0, frame.CreateEmptyFrame(64, 48, 64, 32, 32));
  const uint8_t* y = frame.buffer(kYPlane);
  frame.set_timestamp(9);
  // ResetSize clears the dimensions but keeps the memory, which is why the next CreateEmptyFrame
  // finds the same luma address.
  frame.ResetSize();
  EXPECT_TRUE(frame.IsZeroSize());
  ASSERT_EQ(0, frame.CreateEmptyFrame(64, 48, 64, 32, 32));
  EXPECT_EQ(y, frame.buffer(kYPlane));
  EXPECT_EQ(0u, frame.timestamp());
  ASSERT_EQ(0, frame.CreateEmptyFrame(16, 16, 16, 8, 8));
  EXPECT_EQ(y, frame.buffer(kYPlane));
  // A 16x16 picture needs only 256 bytes, yet the plane keeps its 3072. allocated_size is
  // therefore capacity and not the size of the current picture.
  EXPECT_EQ(64 * 48, frame.allocated_size(kYPlane));
  ASSERT_EQ(0, frame.CreateEmptyFrame(128, 96, 128, 64, 64));
  EXPECT_EQ(128 * 96, frame.allocated_size(kYPlane));
}

TEST(I420VideoFrameTest, CopyFrameTakesPlanesAndEveryField) {
  I420VideoFrame a;
  // A width of 7 in rows of 16 leaves padding. The luma plane is 16 * 5 = 80 bytes, so the loop
  // below gives each byte its own value, and the later memcmp covers the padding too.
  ASSERT_EQ(0, a.CreateEmptyFrame(7, 5, 16, 8, 8));
  for (int i = 0; i < a.allocated_size(kYPlane); ++i) a.buffer(kYPlane)[i] = static_cast<uint8_t>(i);
  std::memset(a.buffer(kUPlane), 1, a.allocated_size(kUPlane));
  std::memset(a.buffer(kVPlane), 2, a.allocated_size(kVPlane));
  a.set_timestamp(90000);
  a.set_render_time_ms(1234);
  a.set_origin_time_ms(77);
  a.set_rotation(270);
  a.set_decodeQuality(2);
  int ctx = 0;
  // The context is an opaque pointer. The copy receives the same address, not a copy of what it
  // points to.
  a.set_texture(5, &ctx);
  I420VideoFrame b;
  ASSERT_EQ(0, b.CopyFrame(a));
  EXPECT_EQ(7, b.width());
  EXPECT_EQ(5, b.height());
  EXPECT_EQ(16, b.stride(kYPlane));
  EXPECT_EQ(0, std::memcmp(a.buffer(kYPlane), b.buffer(kYPlane), a.allocated_size(kYPlane)));
  EXPECT_EQ(2, b.buffer(kVPlane)[0]);
  EXPECT_EQ(90000u, b.timestamp());
  EXPECT_EQ(1234, b.render_time_ms());
  EXPECT_EQ(77, b.origin_time_ms());
  EXPECT_EQ(270, b.get_rotation());
  EXPECT_EQ(2, b.decodeQuality());
  EXPECT_EQ(5, b.texture_id());
  EXPECT_EQ(&ctx, b.texture_context());
}

TEST(I420VideoFrameTest, CopyOfEmptyFrameFails) {
  I420VideoFrame empty, target;
  EXPECT_EQ(-1, target.CopyFrame(empty));
}

TEST(I420VideoFrameTest, SwapFrameExchangesPlanesAndFields) {
  I420VideoFrame a, b;
  ASSERT_EQ(0, a.CreateEmptyFrame(16, 16, 16, 8, 8));
  a.set_timestamp(1);
  const uint8_t* a_y = a.buffer(kYPlane);
  // The luma address moves to b, so buffers are exchanged and no samples are copied. a ends up
  // empty because b was.
  a.SwapFrame(&b);
  EXPECT_TRUE(a.IsZeroSize());
  EXPECT_EQ(a_y, b.buffer(kYPlane));
  EXPECT_EQ(16, b.width());
  EXPECT_EQ(1u, b.timestamp());
}

TEST(I420VideoFrameTest, SettersCheckAgainstStrides) {
  I420VideoFrame frame;
  ASSERT_EQ(0, frame.CreateEmptyFrame(16, 16, 16, 8, 8));
  // 17 exceeds the luma stride of 16, so the call fails and the old width stays. 15 fits, as its
  // chroma width of 8 equals the chroma stride.
  EXPECT_EQ(-1, frame.set_width(17));
  EXPECT_EQ(16, frame.width());
  EXPECT_EQ(0, frame.set_width(15));
  EXPECT_EQ(-1, frame.set_height(0));
  // 3 and 7 name no plane; the accessors must answer with -1 or null instead of indexing past the
  // last one.
  EXPECT_EQ(-1, frame.stride(static_cast<PlaneType>(3)));
  EXPECT_EQ(nullptr, frame.buffer(static_cast<PlaneType>(3)));
  EXPECT_EQ(nullptr, frame.GetPlane(static_cast<PlaneType>(7)));
}

TEST(I420VideoFrameTest, IsTheRendererBridgeFrame) {
  I420VideoFrame frame;
  ASSERT_EQ(0, frame.CreateEmptyFrame(32, 16, 48, 24, 24));
  // Read through the base class, which has its own plane constants. They must select the same
  // planes as the frame's own enum.
  const kovra::media::IVideoFrame& bridge = frame;
  EXPECT_EQ(32, bridge.width());
  EXPECT_EQ(48, bridge.stride(kovra::media::IVideoFrame::kYPlane));
  EXPECT_EQ(frame.buffer(kUPlane), bridge.buffer(kovra::media::IVideoFrame::kUPlane));
}

TEST(PlaneTest, GrowsKeepingSamplesAndRefusesNonPositiveSizes) {
  Plane plane;
  EXPECT_EQ(-1, plane.CreateEmptyPlane(0, 4, 4));
  EXPECT_EQ(-1, plane.CreateEmptyPlane(16, 0, 16));
  EXPECT_EQ(-1, plane.CreateEmptyPlane(16, 4, -1));
  EXPECT_EQ(-1, plane.MaybeResize(0));
  EXPECT_EQ(nullptr, plane.buffer());
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(0, plane.Copy(8, 4, data));
  // Growing must carry the existing samples over. plane_size stays at the 8 bytes in use while
  // allocated_size becomes 4096; a smaller request further down changes nothing.
  ASSERT_EQ(0, plane.MaybeResize(4096));
  EXPECT_EQ(4096, plane.allocated_size());
  EXPECT_EQ(8, plane.plane_size());
  EXPECT_EQ(0, std::memcmp(data, plane.buffer(), 8));
  const uint8_t* grown = plane.buffer();
  ASSERT_EQ(0, plane.MaybeResize(16));
  EXPECT_EQ(grown, plane.buffer());
  Plane other;
  // Copying a plane takes over its capacity and stride as well as its samples.
  ASSERT_EQ(0, other.Copy(plane));
  EXPECT_EQ(4096, other.allocated_size());
  EXPECT_EQ(4, other.stride());
  EXPECT_EQ(0, std::memcmp(data, other.buffer(), 8));
  other.Swap(plane);
  EXPECT_EQ(grown, other.buffer());
}

TEST(I420VideoFrameTest, CreateFrameCopiesBuffersAndChecksSizes) {
  const uint8_t y[6] = {1, 2, 3, 4, 5, 6}, u[2] = {7, 8}, v[2] = {9, 10};
  I420VideoFrame frame;
  frame.set_timestamp(5);
  // For 3x2, luma is 3 * 2 = 6 bytes and chroma one row of 2. The first call fails on a luma size
  // of 0, the second on a U stride of 1, below the chroma width of 2.
  EXPECT_EQ(-1, frame.CreateFrame(0, y, 2, u, 2, v, 3, 2, 3, 2, 2));
  EXPECT_EQ(-1, frame.CreateFrame(6, y, 2, u, 2, v, 3, 2, 3, 1, 2));
  ASSERT_EQ(0, frame.CreateFrame(6, y, 2, u, 2, v, 3, 2, 3, 2, 2));
  // Neither the failed calls nor the successful one touches the timestamp set beforehand.
  EXPECT_EQ(5u, frame.timestamp());
  EXPECT_EQ(6, frame.buffer(kYPlane)[5]);
  EXPECT_EQ(10, frame.buffer(kVPlane)[1]);
  EXPECT_EQ(3, frame.width());
}

// Counts references and does not delete itself at zero, so it can live on the stack and be read
// after the frame is gone.
class CountingHandle : public NativeHandle {
 public:
  void* GetHandle() override { return this; }
  int32_t AddRef() override { return ++refs; }
  int32_t Release() override { return --refs; }
  int refs = 0;
};

TEST(TextureVideoFrameTest, HoldsItsHandleAndRefusesPlaneOperations) {
  CountingHandle handle;
  {
    // The inner scope ends the frame's life before the last check: the constructor takes one
    // reference and the destructor must give it back.
    TextureVideoFrame frame(&handle, 1920, 1080, 3000, 40);
    EXPECT_EQ(1, handle.refs);
    EXPECT_EQ(&handle, frame.native_handle());
    EXPECT_EQ(1920, frame.width());
    EXPECT_EQ(1080, frame.height());
    EXPECT_EQ(3000u, frame.timestamp());
    EXPECT_EQ(40, frame.render_time_ms());
    EXPECT_EQ(-1, frame.CreateEmptyFrame(16, 16, 16, 8, 8));
    EXPECT_EQ(nullptr, frame.buffer(kYPlane));
    EXPECT_EQ(-1, frame.stride(kYPlane));
    EXPECT_EQ(-1, frame.allocated_size(kUPlane));
    // Width and height are known, yet there are no planes, so the frame still counts as zero size.
    // Code that uses IsZeroSize to detect missing content must look at native_handle as well.
    EXPECT_TRUE(frame.IsZeroSize());
    I420VideoFrame plain;
    EXPECT_EQ(-1, frame.CopyFrame(plain));
  }
  EXPECT_EQ(0, handle.refs);
}

TEST(TextureVideoFrameTest, NullHandleAcceptsAnySize) {
  TextureVideoFrame frame(nullptr, 3, 5, 0, 0);
  // With no planes there are no strides to check against, so a width that a plain frame would
  // refuse is accepted.
  EXPECT_EQ(0, frame.set_width(100000));
  EXPECT_EQ(0, frame.set_height(1));
  EXPECT_EQ(100000, frame.width());
  EXPECT_EQ(nullptr, frame.native_handle());
}

}  // namespace
}  // namespace KovraRTC
