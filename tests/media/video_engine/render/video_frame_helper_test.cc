/*
 * Checks frames used through the IVideoFrame interface: a helper that reads the frame it wraps,
 * and copies that live on their own until released. Passing copyFrame a null pointer variable
 * makes a new copy, while passing an earlier copy refills it in place.
 */
#include "media/video_engine/render/video_frame_helper.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/video_processing/video_types.h"
#include "media/video_processing/video_util.h"
#include "tests/media/video_engine/render_test_support.h"

namespace {

using KovraRTC::I420VideoFrame;
using KovraRTC::VideoFrameHelper;
using kovra::media::IVideoFrame;

TEST(VideoFrameHelperTest, ReadsTheWrappedFrame) {
  I420VideoFrame frame;
  kovra_test::MakeFrame(&frame, 34, 20, 4500, 777, 3, 6);
  VideoFrameHelper helper(&frame, false);
  EXPECT_EQ(34, helper.width());
  EXPECT_EQ(20, helper.height());
  EXPECT_EQ(4500u, helper.timestamp());
  EXPECT_EQ(777, helper.render_time_ms());
  // The row padding is part of the stride, 34 + 6 = 40, so returning the width by mistake would
  // fail.
  EXPECT_EQ(40, helper.stride(IVideoFrame::kYPlane));
  EXPECT_EQ(frame.allocated_size(IVideoFrame::kUPlane), helper.allocated_size(IVideoFrame::kUPlane));
  EXPECT_EQ(frame.buffer(IVideoFrame::kVPlane), helper.buffer(IVideoFrame::kVPlane));
  EXPECT_FALSE(helper.IsZeroSize());
  // The render path's frame: release leaves it alone.
  helper.release();
  EXPECT_EQ(34, frame.width());
}

TEST(VideoFrameHelperTest, CopiesAreIndependentAndRefilled) {
  I420VideoFrame frame;
  kovra_test::MakeFrame(&frame, 16, 16, 900, 10, 50);
  frame.set_rotation(90);
  VideoFrameHelper helper(&frame, false);
  // A null address leaves nowhere to store the copy and gives -1, unlike the pointer to null
  // below, which asks for a new frame.
  EXPECT_EQ(-1, helper.copyFrame(nullptr));
  IVideoFrame* copy = nullptr;
  ASSERT_EQ(0, helper.copyFrame(&copy));
  ASSERT_NE(nullptr, copy);
  EXPECT_NE(frame.buffer(IVideoFrame::kYPlane), copy->buffer(IVideoFrame::kYPlane));
  // Overwrites the source with 60. The copy still reading 50 shows that it shares no pixels with
  // the source.
  kovra_test::MakeFrame(&frame, 16, 16, 1800, 20, 60);
  EXPECT_EQ(50, copy->buffer(IVideoFrame::kYPlane)[0]);
  IVideoFrame* same = copy;
  ASSERT_EQ(0, helper.copyFrame(&copy));
  EXPECT_EQ(same, copy);
  EXPECT_EQ(60, copy->buffer(IVideoFrame::kYPlane)[0]);
  EXPECT_EQ(1800u, copy->timestamp());
  // Only copies made here can be refilled.
  IVideoFrame* foreign = &helper;
  EXPECT_EQ(-1, helper.copyFrame(&foreign));
  copy->release();
}

TEST(VideoFrameHelperTest, ConvertsLikeTheConversionRoutine) {
  I420VideoFrame frame;
  kovra_test::MakeFrame(&frame, 8, 4, 0, 0, 9);
  VideoFrameHelper helper(&frame, false);
  const int size = KovraRTC::CalcBufferSize(KovraRTC::kARGB, 8, 4);
  std::vector<uint8_t> ours(static_cast<size_t>(size)), direct(static_cast<size_t>(size));
  // Both the return value and the bytes must match a direct conversion of the same frame.
  EXPECT_EQ(KovraRTC::ConvertFromI420(frame, KovraRTC::kARGB, 0, direct.data()),
            helper.convertFrame(KovraRTC::kARGB, 0, ours.data()));
  EXPECT_EQ(direct, ours);
}

TEST(I420VideoFrameBridgeTest, CopyFrameMakesAFrameThatReleaseFrees) {
  I420VideoFrame frame;
  kovra_test::MakeFrame(&frame, 16, 8, 300, 5, 1);
  IVideoFrame* copy = nullptr;
  ASSERT_EQ(0, frame.copyFrame(&copy));
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(300u, copy->timestamp());
  // The pointer already holds a copy, so this call refills it, and one release at the end is still
  // enough.
  EXPECT_EQ(0, frame.copyFrame(&copy));
  IVideoFrame* by_value = &frame;
  EXPECT_EQ(-1, frame.copyFrame(&by_value));  // not a copy: never refilled
  frame.release();                            // owned by value: nothing happens
  EXPECT_EQ(16, frame.width());
  copy->release();  // ASan would see a leak or a double free here
}

}  // namespace
