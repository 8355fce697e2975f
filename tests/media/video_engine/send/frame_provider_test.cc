/*
 * Delivers frames to a provider and checks who receives them, in what order, and whether each
 * receiver gets the frame itself or the provider's copy. The callbacks of a test write to one
 * shared log, so the order of its entries is the order of delivery across callbacks. A callback
 * used as an encoder is also asked to accept the frame first, and it alters a luma sample when
 * asked, which shows whether a delivered picture was taken before or after that question. The
 * routing cases use the same fixture with a uid as the target.
 */
#include "media/video_engine/send/vie_frame_provider_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/video_processing/i420_video_frame.h"
#include "tests/media/video_engine/render_test_support.h"

namespace {

using KovraRTC::FrameCallbackTarget;
using KovraRTC::I420VideoFrame;

// One delivery as the callback saw it. The pointer is kept only to tell the frame itself from a
// copy, while the luma sample is read at once, so later writes to the frame don't alter the entry.
struct Received {
  std::string who;
  int id;
  const I420VideoFrame* frame;
  uint8_t first_y;
};

class Provider : public KovraRTC::ViEFrameProviderBase {
 public:
  // The first argument comes back as the id of a frame that isn't routed to a uid; the preview
  // test expects 4097.
  Provider() : ViEFrameProviderBase(4097, 1) {}
  // Counts before returning, so the result is never 0 here, yet a registration that triggers it is
  // still expected to return 0.
  int FrameCallbackChanged() override { return ++changes; }
  int changes = 0;
};

class Callback : public KovraRTC::ViEFrameCallback {
 public:
  // The log isn't owned and must outlive the callback. The last argument is the fixed answer to
  // ProcessVideoFrame.
  Callback(std::string name, std::vector<Received>* log, bool accept = true)
      : name_(std::move(name)), log_(log), accept_(accept) {}
  void DeliverFrame(int id, I420VideoFrame* frame, int, const uint32_t*) override {
    log_->push_back({name_, id, frame, frame->buffer(I420VideoFrame::kYPlane)[0]});
  }
  bool ProcessVideoFrame(I420VideoFrame* frame) override {
    ++asked;
    // The encoding path may change the frame before the copy.
    frame->buffer(I420VideoFrame::kYPlane)[0] = 99;
    return accept_;
  }
  void DelayChanged(int, int delay) override { last_delay = delay; }
  int GetPreferedFrameSettings(int* w, int* h, int* r) override {
    // A negative width stands for no wish: the call fails and leaves the three outputs untouched.
    if (wish_w < 0) return -1;
    *w = wish_w;
    *h = wish_h;
    *r = wish_r;
    return 0;
  }
  void ProviderDestroyed(int) override { ++destroyed; }
  int asked = 0;
  int last_delay = -1;
  int destroyed = 0;
  int wish_w = -1, wish_h = 0, wish_r = 0;

 private:
  std::string name_;
  std::vector<Received>* log_;
  bool accept_;
};

class FrameProviderTest : public ::testing::Test {
 protected:
  FrameProviderTest() { kovra_test::MakeFrame(&frame_, 32, 16, 3000, 1000, 7); }
  void TearDown() override {
    for (Callback* c : registered_) provider_.DeregisterFrameCallback(c);
  }
  // A failed ASSERT leaves only this helper, not the calling test. A callback is remembered only
  // once its registration has succeeded.
  void Register(FrameCallbackTarget t, Callback* c) {
    ASSERT_EQ(0, provider_.RegisterFrameCallback(t, c));
    registered_.push_back(c);
  }
  Provider provider_;
  I420VideoFrame frame_;
  std::vector<Received> log_;
  std::vector<Callback*> registered_;
};

TEST_F(FrameProviderTest, PreviewAloneGetsTheFrameItselfAndNoCopyIsMade) {
  Callback preview("preview", &log_);
  Register(FrameCallbackTarget::Preview(), &preview);
  provider_.DeliverFrame(&frame_);
  ASSERT_EQ(1u, log_.size());
  EXPECT_EQ(&frame_, log_[0].frame);
  EXPECT_EQ(4097, log_[0].id);
  EXPECT_EQ(0, preview.asked);
}

// Delivery follows registration order: encoder, preview, second encoder. Only the first encoder is
// asked. Both encoders then share one copy, taken after the 99 was written, while the preview gets
// the original.
TEST_F(FrameProviderTest, EncoderGetsTheOneSpareCopyMadeAfterItsVeto) {
  Callback encoder("encoder", &log_);
  Callback second("encoder2", &log_);
  Callback preview("preview", &log_);
  Register(FrameCallbackTarget::Encoder(), &encoder);
  Register(FrameCallbackTarget::Preview(), &preview);
  Register(FrameCallbackTarget::Encoder(), &second);
  provider_.DeliverFrame(&frame_);
  ASSERT_EQ(3u, log_.size());
  EXPECT_EQ("encoder", log_[0].who);
  EXPECT_NE(&frame_, log_[0].frame);
  EXPECT_EQ(99, log_[0].first_y);  // the copy carries the change
  EXPECT_EQ(&frame_, log_[1].frame);
  EXPECT_EQ(log_[0].frame, log_[2].frame);
  EXPECT_EQ(1, encoder.asked);
  EXPECT_EQ(0, second.asked);
  EXPECT_EQ(1, provider_.spareCopies());
}

// With nobody else to serve, the encoding path takes the frame itself (its
// queue takes the frame's buffers), so a frame it drops was never copied.
TEST_F(FrameProviderTest, LoneEncoderGetsTheFrameItselfAndNoCopyIsMade) {
  Callback encoder("encoder", &log_);
  Register(FrameCallbackTarget::Encoder(), &encoder);
  for (int i = 0; i < 3; ++i) provider_.DeliverFrame(&frame_);
  ASSERT_EQ(3u, log_.size());
  for (const Received& r : log_) {
    EXPECT_EQ(&frame_, r.frame);
    EXPECT_EQ(99, r.first_y);  // after the veto's change
  }
  EXPECT_EQ(3, encoder.asked);
  EXPECT_EQ(0, provider_.spareCopies());
}

// The preview is registered first and still gets nothing, so the encoder must be asked before
// anyone is served.
TEST_F(FrameProviderTest, EncoderVetoDropsTheFrameForEveryone) {
  Callback encoder("encoder", &log_, false);
  Callback preview("preview", &log_);
  Register(FrameCallbackTarget::Preview(), &preview);
  Register(FrameCallbackTarget::Encoder(), &encoder);
  provider_.DeliverFrame(&frame_);
  EXPECT_TRUE(log_.empty());
}

struct RouteCase {
  uint32_t registered_uid;
  uint32_t target_uid;
  bool delivered;
};

class FrameProviderRouteTest : public FrameProviderTest,
                               public ::testing::WithParamInterface<RouteCase> {};

TEST_P(FrameProviderRouteTest, RoutedFramesReachOnlyTheirUid) {
  Callback user("user", &log_);
  Callback encoder("encoder", &log_);
  Callback preview("preview", &log_);
  Register(FrameCallbackTarget::User(GetParam().registered_uid), &user);
  Register(FrameCallbackTarget::Encoder(), &encoder);
  Register(FrameCallbackTarget::Preview(), &preview);
  // Encoder and preview are registered only to show that a routed frame passes them by: the log
  // holds one entry or none.
  provider_.DeliverFrameTo(&frame_, GetParam().target_uid);
  ASSERT_EQ(GetParam().delivered ? 1u : 0u, log_.size());
  if (GetParam().delivered) {
    EXPECT_EQ("user", log_[0].who);
    // The uid travels as an int, so 0xFFFFFFFF arrives as -1 and has to be cast back before
    // comparing.
    EXPECT_EQ(GetParam().target_uid, static_cast<uint32_t>(log_[0].id));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameProviderRouteTest,
    ::testing::Values(RouteCase{55, 55, true}, RouteCase{55, 56, false},
                      // 0 and 0xFFFFFFFF are uids, not the encoder or a broadcast.
                      RouteCase{0, 0, true}, RouteCase{0xFFFFFFFFu, 0xFFFFFFFFu, true},
                      RouteCase{0x80000000u, 0x80000000u, true}, RouteCase{7, 0xFFFFFFFFu, false}));

TEST_F(FrameProviderTest, RegistersOnceAndTellsTheDelay) {
  Callback c("c", &log_);
  provider_.SetFrameDelay(42);
  Register(FrameCallbackTarget::Preview(), &c);
  EXPECT_EQ(42, c.last_delay);
  // A callback holds one registration whatever the target: the second try fails and changes
  // neither the number of callbacks nor the count of change notices.
  EXPECT_EQ(-1, provider_.RegisterFrameCallback(FrameCallbackTarget::Encoder(), &c));
  EXPECT_EQ(1, provider_.NumberOfRegisteredFrameCallbacks());
  EXPECT_EQ(1, provider_.changes);
  Callback other("other", &log_);
  EXPECT_EQ(-1, provider_.DeregisterFrameCallback(&other));
  provider_.SetFrameDelay(7);
  EXPECT_EQ(7, c.last_delay);
}

TEST_F(FrameProviderTest, BestFormatIsTheLargestOfEachWish) {
  Callback a("a", &log_), b("b", &log_), silent("silent", &log_);
  a.wish_w = 640, a.wish_h = 360, a.wish_r = 15;
  b.wish_w = 320, b.wish_h = 480, b.wish_r = 30;
  Register(FrameCallbackTarget::Encoder(), &a);
  Register(FrameCallbackTarget::Preview(), &b);
  Register(FrameCallbackTarget::User(3), &silent);
  int w = -1, h = -1, r = -1;
  // Each field is maximised by itself: width 640 from a, height 480 and rate 30 from b. The
  // result, 640 x 480 at 30, is a format neither asked for. The silent callback fails its query
  // and is passed over.
  EXPECT_EQ(0, provider_.GetBestFormat(&w, &h, &r));
  EXPECT_EQ(640, w);
  EXPECT_EQ(480, h);
  EXPECT_EQ(30, r);
}

TEST(FrameProviderLifetimeTest, CallbacksLeftAtDestructionAreNotCalled) {
  std::vector<Received> log;
  Callback a("a", &log), b("b", &log);
  {
    Provider provider;
    ASSERT_EQ(0, provider.RegisterFrameCallback(FrameCallbackTarget::Encoder(), &a));
    ASSERT_EQ(0, provider.RegisterFrameCallback(FrameCallbackTarget::Preview(), &b));
  }
  // The provider has died in the inner scope while both callbacks were still registered and alive,
  // so a call to ProviderDestroyed would show in these counters.
  EXPECT_EQ(0, a.destroyed + b.destroyed);
  EXPECT_TRUE(log.empty());
}

}  // namespace
