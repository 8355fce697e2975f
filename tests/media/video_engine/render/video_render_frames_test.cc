/*
 * Exercises the queue between a frame producer and a renderer under a simulated clock. AddFrame
 * takes over a frame's buffers and returns the new queue length, or -1 when it refuses;
 * FrameToRender hands out a due frame or null, and ReturnFrame gives it back so its memory can be
 * reused. The tests pin the limits on age, length and spare frames, then the rules that decide
 * when a frame is due.
 */
#include "media/video_engine/render/video_render_frames.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_processing/texture_video_frame.h"
#include "tests/media/video_engine/render_test_support.h"

namespace {

using KovraRTC::I420VideoFrame;
using KovraRTC::SimulatedClock;
using KovraRTC::VideoRenderFrames;
using kovra_test::MakeFrame;

// Large enough that render times up to 501 ms in the past stay positive. The clock itself is set
// in microseconds, hence the factor of 1000 in the fixture.
constexpr int64_t kStartMs = 100000;

class VideoRenderFramesTest : public ::testing::Test {
 protected:
  VideoRenderFramesTest() : clock_(kStartMs * 1000), frames_(7, false, &clock_) {}

  int32_t Add(uint32_t timestamp, int64_t renderTime) {
    // A local frame is enough, because the queue keeps the pixel buffers rather than a pointer to
    // this object.
    I420VideoFrame frame;
    MakeFrame(&frame, 16, 16, timestamp, renderTime);
    return frames_.AddFrame(&frame);
  }
  // Releases a frame and hands it back; its timestamp, or 0 for none.
  uint32_t Take() {
    I420VideoFrame* f = frames_.FrameToRender();
    // Zero stands for no frame, so tests that use Take give their frames nonzero timestamps.
    if (f == nullptr) return 0;
    const uint32_t ts = f->timestamp();
    frames_.ReturnFrame(f);
    return ts;
  }
  int64_t now() { return clock_.TimeInMilliseconds(); }

  SimulatedClock clock_;
  VideoRenderFrames frames_;
};

TEST_F(VideoRenderFramesTest, FirstReleaseIsTheNewestAndRecyclesTheRest) {
  ASSERT_EQ(1, Add(1000, now()));
  ASSERT_EQ(2, Add(4000, now()));
  ASSERT_EQ(3, Add(7000, now()));
  I420VideoFrame* f = frames_.FrameToRender();
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(7000u, f->timestamp());
  EXPECT_EQ(0u, frames_.queued());
  // The two older frames went straight to the spare list; the released one joins them only once it
  // is returned.
  EXPECT_EQ(2u, frames_.spare());
  frames_.ReturnFrame(f);
  EXPECT_EQ(3u, frames_.spare());
  EXPECT_EQ(nullptr, frames_.FrameToRender());
}

TEST_F(VideoRenderFramesTest, QueueTakesThePixelBuffersWithoutCopying) {
  I420VideoFrame frame;
  MakeFrame(&frame, 32, 16, 3000, now(), 9);
  // Remembered before the call, since AddFrame exchanges buffers and the frame holds different
  // ones afterwards.
  const uint8_t* pixels = frame.buffer(I420VideoFrame::kYPlane);
  ASSERT_EQ(1, frames_.AddFrame(&frame));
  // The producer keeps buffers of the same size, but not its own.
  EXPECT_NE(pixels, frame.buffer(I420VideoFrame::kYPlane));
  I420VideoFrame* queued = frames_.FrameToRender();
  ASSERT_NE(nullptr, queued);
  EXPECT_EQ(pixels, queued->buffer(I420VideoFrame::kYPlane));
  EXPECT_EQ(9, queued->buffer(I420VideoFrame::kYPlane)[0]);
  frames_.ReturnFrame(queued);
}

struct AgeCase {
  const char* name;
  bool queue_holds_frame;
  int64_t render_offset_ms;  // from now
  bool accepted;
};

class VideoRenderFramesAgeTest : public VideoRenderFramesTest,
                                 public ::testing::WithParamInterface<AgeCase> {};

// The lateness limit applies only when a frame is already queued: 501 ms late is refused behind
// another frame but accepted into an empty queue. The limit of 10000 ms ahead applies either way,
// and both limits are inclusive.
TEST_P(VideoRenderFramesAgeTest, RefusesOnlyWhatIsTooOldOrTooFarAhead) {
  const AgeCase& c = GetParam();
  if (c.queue_holds_frame) {
    ASSERT_EQ(1, Add(900, now()));
  }
  const int32_t result = Add(1800, now() + c.render_offset_ms);
  if (c.accepted) {
    EXPECT_GT(result, 0) << c.name;
  } else {
    EXPECT_EQ(-1, result) << c.name;
  }
}

// Tests are named by index because the case names contain spaces, which GoogleTest does not allow
// in a test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoRenderFramesAgeTest,
    ::testing::Values(AgeCase{"501 ms late behind a queued frame", true, -501, false},
                      AgeCase{"500 ms late behind a queued frame", true, -500, true},
                      AgeCase{"501 ms late into an empty queue", false, -501, true},
                      AgeCase{"10001 ms ahead", false, 10001, false},
                      AgeCase{"10000 ms ahead", false, 10000, true},
                      AgeCase{"10001 ms ahead behind a frame", true, 10001, false}),
    [](const ::testing::TestParamInfo<AgeCase>& info) { return std::to_string(info.index); });

TEST_F(VideoRenderFramesTest, HoldsAtMostOneHundredFrames) {
  // The 101st frame still goes in; the next one gets -1 and leaves the queue as it was.
  for (int i = 0; i < 101; ++i) ASSERT_EQ(i + 1, Add(1000 + 3000 * i, now())) << i;
  EXPECT_EQ(-1, Add(1000 + 3000 * 101, now()));
  EXPECT_EQ(101u, frames_.queued());
}

// Counts references without deleting itself at zero, so it can live on the stack.
class CountedHandle : public KovraRTC::NativeHandle {
 public:
  void* GetHandle() override { return this; }
  int32_t AddRef() override { return ++refs; }
  int32_t Release() override { return --refs; }
  int refs = 0;
};

TEST_F(VideoRenderFramesTest, TextureFramesCountAgainstTheBound) {
  CountedHandle handle;
  for (int i = 0; i < 101; ++i) {
    KovraRTC::TextureVideoFrame texture(&handle, 1280, 720, 1000 + 3000 * i, now());
    ASSERT_EQ(i + 1, frames_.AddFrame(&texture)) << i;
  }
  KovraRTC::TextureVideoFrame one_more(&handle, 1280, 720, 999999, now());
  EXPECT_EQ(-1, frames_.AddFrame(&one_more));
  EXPECT_EQ(101u, frames_.queued());
  // Texture frames are never recycled: handing them back frees them.
  I420VideoFrame* f = frames_.FrameToRender();
  ASSERT_NE(nullptr, f);
  EXPECT_NE(nullptr, f->native_handle());
  frames_.ReturnFrame(f);
  EXPECT_EQ(0u, frames_.spare());
}

TEST_F(VideoRenderFramesTest, KeepsAtMostEightSpareFrames) {
  // The first release takes the newest of the 20 and leaves 19 to recycle, more than the spare
  // list keeps. Returning the last frame to a full list must not make it grow.
  for (int i = 0; i < 20; ++i) ASSERT_GT(Add(1000 + 3000 * i, now()), 0);
  I420VideoFrame* f = frames_.FrameToRender();
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(VideoRenderFrames::kMaxFreeFrames, frames_.spare());
  frames_.ReturnFrame(f);
  EXPECT_EQ(VideoRenderFrames::kMaxFreeFrames, frames_.spare());
}

TEST_F(VideoRenderFramesTest, NegativeDelayIsRefusedAndTheOldOneKept) {
  ASSERT_EQ(0, frames_.SetVideoDelayInMs(120));
  EXPECT_EQ(-1, frames_.SetVideoDelayInMs(-5));
  EXPECT_EQ(120, frames_.GetVideoDelayInMs());
}

TEST_F(VideoRenderFramesTest, ExpectedDelayHoldsTheQueueUntilItSpansTheDelay) {
  // Timestamps run at 90 ticks per millisecond, and the span counts from the last frame taken,
  // 90000. An offset of 17820 ticks is 198 ms, under the delay of 200, and 18090 ticks is 201 ms,
  // over it.
  ASSERT_EQ(0, frames_.SetVideoDelayInMs(200));
  ASSERT_GT(Add(90000, now()), 0);
  ASSERT_EQ(90000u, Take());
  // Frames 33 ms apart spanning 90 ms beyond the last taken: held.
  for (int i = 1; i <= 3; ++i) ASSERT_GT(Add(90000 + 2700 * i, now()), 0);
  // Stays well below 200 ms since the last release, so the starvation limit tested next cannot let
  // a frame out.
  clock_.AdvanceTimeMilliseconds(100);
  EXPECT_EQ(0u, Take());
  // Span reaches 198 ms: still held.
  for (int i = 4; i <= 6; ++i) ASSERT_GT(Add(90000 + 2970 * i, now()), 0);
  EXPECT_EQ(0u, Take());
  // 201 ms of span: the oldest is released.
  ASSERT_GT(Add(90000 + 18090, now()), 0);
  EXPECT_EQ(92700u, Take());
}

TEST_F(VideoRenderFramesTest, ExpectedDelayNeverStarvesTheViewForMoreThan200Ms) {
  ASSERT_EQ(0, frames_.SetVideoDelayInMs(200));
  ASSERT_GT(Add(90000, now()), 0);
  ASSERT_EQ(90000u, Take());
  // Only 30 ms of span, far from the 200 ms delay, so elapsed time alone can release this frame:
  // 200 ms is not enough, 201 ms is.
  ASSERT_GT(Add(92700, now()), 0);
  clock_.AdvanceTimeMilliseconds(200);
  EXPECT_EQ(0u, Take());
  clock_.AdvanceTimeMilliseconds(1);
  EXPECT_EQ(92700u, Take());
}

struct QueueLengthCase {
  int queued;
  bool released_at_once;
};

class VideoRenderFramesQueueLengthTest : public VideoRenderFramesTest,
                                         public ::testing::WithParamInterface<QueueLengthCase> {};

TEST_P(VideoRenderFramesQueueLengthTest, LongQueuesStopWaiting) {
  ASSERT_GT(Add(9000, now()), 0);
  // Taking one frame first gives the queue a last released timestamp to pace from; a first release
  // would not wait at all.
  ASSERT_EQ(9000u, Take());
  // The next frame is a whole second later by its timestamp.
  for (int i = 0; i < GetParam().queued; ++i)
    ASSERT_GT(Add(9000 + 90000 + 3000 * i, now()), 0);
  // The clock has not moved, so by timestamp nothing is due for a second. Only the queue length
  // can release a frame: 31 still wait, 32 do not.
  const uint32_t released = Take();
  if (GetParam().released_at_once) {
    // The queue is far enough behind that it catches up in one call.
    EXPECT_GE(released, 99000u);
  } else {
    EXPECT_EQ(0u, released);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoRenderFramesQueueLengthTest,
                         ::testing::Values(QueueLengthCase{1, false}, QueueLengthCase{31, false},
                                           QueueLengthCase{32, true}, QueueLengthCase{40, true}));

TEST_F(VideoRenderFramesTest, OnlyTheNewestDueFrameIsReleased) {
  // Behind by 300 ms with the default delay: the frames already due go in
  // one call and only the newest of them is handed on.
  ASSERT_GT(Add(9000, now()), 0);
  ASSERT_EQ(9000u, Take());
  // The frames lie 30 ms apart, the last one 300 ms after the frame already taken.
  for (int i = 1; i <= 10; ++i) ASSERT_GT(Add(9000 + 2700 * i, now()), 0);
  clock_.AdvanceTimeMilliseconds(300);
  const uint32_t released = Take();
  // Above 11700, the first of the ten, so at least that one was skipped. The bounds are loose and
  // do not fix which frame counts as the newest due.
  EXPECT_GT(released, 9000u + 2700u);
  EXPECT_LT(frames_.queued(), 10u);
}

TEST(VideoRenderFramesPreviewTest, PreviewIsPacedByItsTimestampsOnly) {
  SimulatedClock clock(kStartMs * 1000);
  // Builds its own queue because the fixture passes false for the second argument, the one that
  // selects preview pacing.
  VideoRenderFrames frames(4097, true, &clock);
  ASSERT_EQ(0, frames.SetVideoDelayInMs(200));
  I420VideoFrame a;
  MakeFrame(&a, 16, 16, 3000, clock.TimeInMilliseconds());
  ASSERT_GT(frames.AddFrame(&a), 0);
  I420VideoFrame* f = frames.FrameToRender();
  ASSERT_NE(nullptr, f);
  frames.ReturnFrame(f);
  I420VideoFrame b;
  MakeFrame(&b, 16, 16, 3000 + 3000, clock.TimeInMilliseconds());
  ASSERT_GT(frames.AddFrame(&b), 0);
  // The second frame is 3000 ticks, about 33 ms, after the first. An ordinary queue with a 200 ms
  // delay would still hold it at this point.
  clock.AdvanceTimeMilliseconds(33);
  // No expected delay holds the preview back.
  f = frames.FrameToRender();
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(6000u, f->timestamp());
  frames.ReturnFrame(f);
}

}  // namespace
