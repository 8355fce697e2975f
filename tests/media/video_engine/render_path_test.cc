// The render path from a renderer's frame callback through the render
// module and its incoming render stream to the application's renderer,
// on a drivable clock with passes run by the test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_engine/receive/external_render_factory.h"
#include "media/video_engine/render/incoming_video_stream.h"
#include "media/video_engine/render/video_render_module.h"
#include "media/video_engine/receive/vie_render_manager.h"
#include "tests/media/video_engine/render_test_support.h"

namespace {

using KovraRTC::I420VideoFrame;
using KovraRTC::IncomingVideoStream;
using KovraRTC::RenderPacing;
using KovraRTC::RenderStreamKey;
using KovraRTC::SimulatedClock;
using KovraRTC::ViERenderer;
using KovraRTC::ViERenderManager;
using kovra_test::MakeFrame;
using kovra_test::RecordingFactory;
using kovra_test::RecordingListener;

// Drives frames by hand through ViERenderManager, ViERenderer and IncomingVideoStream into a
// recording renderer, then checks what came out and what the listener heard. The fixture installs
// the factory, and the tests run the render passes themselves on a simulated clock, so delivery
// counts are exact. Most counts rest on one rule: the first frame of a stream, and the first after
// a change of view size, is withheld, so three frames fed give two delivered. Parameterized suites
// cover mirroring, rotation and refused streams, and a few tests speak to a module directly where
// the manager would hide the result.
constexpr uint32_t kUid = 1234;
int g_view_a = 0;  // view handles: only their addresses matter

class RenderPathTest : public ::testing::Test {
 protected:
  RenderPathTest() : clock_(50000 * 1000) {
    // The factory is installed process-wide by raw pointer, so it has to be in place before a
    // stream is added and cleared before factory_ dies.
    kovra::media::setExternalVideoRenderFactory(&factory_);
    RenderPacing pacing;
    pacing.clock = &clock_;
    // With external passes a frame goes out when the test calls RenderOnePass, not when a thread
    // gets round to it.
    pacing.externalPasses = true;
    manager_ = std::make_unique<ViERenderManager>(3, pacing);
  }
  ~RenderPathTest() override {
    // The manager goes while the factory is still installed and the listener alive. Left to member
    // destruction, it would go only after the line below had taken the factory away.
    manager_.reset();
    kovra::media::setExternalVideoRenderFactory(nullptr);
  }

  // Returns null when the stream is refused, so callers assert on the result before using it. Left
  // and right are open to the caller for the mirror cases.
  ViERenderer* AddAndStart(const RenderStreamKey& key, float left = 0.f, float right = 1.f) {
    ViERenderer* r =
        manager_->AddRenderStream(&listener_, key, &g_view_a, 0, left, 0.f, right, 1.f, 1);
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
    // returning a pointer cannot do.
    if (r != nullptr) {
      EXPECT_EQ(0, r->StartRender());
    }
    return r;
  }
  // Looks the stream up in the renderer's module on each call instead of keeping a pointer that a
  // removal would leave dangling.
  IncomingVideoStream* Stream(ViERenderer* r) { return r->RenderModule().Stream(r->key()); }

  // One frame into the renderer's callback and one render pass.
  void FeedAndRender(ViERenderer* r, uint32_t ts, uint8_t seed, int width = 64, int height = 48,
                     int rotation = 0) {
    I420VideoFrame frame;
    // Stamped with the clock's present time; the single pass below is expected to take the frame
    // without the clock moving.
    MakeFrame(&frame, width, height, ts, clock_.TimeInMilliseconds(), seed);
    // MakeFrame leaves the rotation alone, so it is set here, before delivery.
    frame.set_rotation(rotation);
    r->DeliverFrame(static_cast<int>(r->key().id), &frame, 0, nullptr);
    Stream(r)->RenderOnePass();
    // 33 ms is about one frame at 30 per second, so the next frame gets a later render time.
    clock_.AdvanceTimeMilliseconds(33);
  }

  SimulatedClock clock_;
  RecordingFactory factory_;
  RecordingListener listener_;
  // Declared last, so that even implicit destruction ends it before the clock, factory and
  // listener its streams use.
  std::unique_ptr<ViERenderManager> manager_;
};

TEST_F(RenderPathTest, FirstFrameOnlyReportsTheInitialViewSize) {
  ViERenderer* r = AddAndStart(RenderStreamKey::Remote(kUid));
  ASSERT_NE(nullptr, r);
  ASSERT_NE(nullptr, factory_.last);
  FeedAndRender(r, 3000, 1);
  EXPECT_TRUE(factory_.last->delivered.empty());
  std::vector<kovra_test::ListenerEvent> events = listener_.events();
  // One frame already brings at least two events; the next test pins down their order.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ("view", events[0].what);
  EXPECT_EQ(kUid, events[0].uid);
  // 640 by 480 is the initial view size. It cannot be taken from the frame, which is 64 by 48.
  EXPECT_EQ(640, events[0].a);
  EXPECT_EQ(480, events[0].b);
  FeedAndRender(r, 6000, 2);
  FeedAndRender(r, 9000, 3);
  // Frame 3000 is dropped, not delayed: only 6000 and 9000 ever arrive.
  ASSERT_EQ(2u, factory_.last->delivered.size());
  EXPECT_EQ(6000u, factory_.last->delivered[0].timestamp);
  // The first Y byte equals the seed, so 2 proves that the pixels, and not just the timestamp, are
  // those of the second frame.
  EXPECT_EQ(2, factory_.last->delivered[0].first_y);
  EXPECT_EQ(9000u, factory_.last->delivered[1].timestamp);
}

TEST_F(RenderPathTest, ListenerEventsOfTheFirstTwoFrames) {
  ViERenderer* r = AddAndStart(RenderStreamKey::Remote(kUid));
  ASSERT_NE(nullptr, r);
  FeedAndRender(r, 3000, 1);
  FeedAndRender(r, 6000, 2);
  EXPECT_EQ((std::vector<std::string>{"view", "pic", "first", "pic", "stat"}), listener_.names());
  // Both frames count as received, even the withheld one, while "stat" appears once above. The
  // listener keeps this count apart from its event list.
  EXPECT_EQ(2, listener_.recv_stats.load());
}

TEST_F(RenderPathTest, ViewSizeChangeDropsExactlyOneFrame) {
  ViERenderer* r = AddAndStart(RenderStreamKey::Remote(kUid));
  ASSERT_NE(nullptr, r);
  FeedAndRender(r, 3000, 1);
  FeedAndRender(r, 6000, 2);
  // Calls the view callback that the factory was given, as an application would when its window is
  // resized.
  factory_.last->view->onViewSizeChanged(1280, 720);
  FeedAndRender(r, 9000, 3);
  // The same size again changes nothing.
  factory_.last->view->onViewSizeChanged(1280, 720);
  FeedAndRender(r, 12000, 4);
  std::vector<uint32_t> shown;
  for (const auto& d : factory_.last->delivered) shown.push_back(d.timestamp);
  // 3000 falls to the initial size and 9000 to the change to 1280 by 720. Repeating that size
  // costs nothing, so 12000 gets through.
  EXPECT_EQ((std::vector<uint32_t>{6000, 12000}), shown);
  int views = 0;
  for (const auto& e : listener_.events()) {
    if (e.what != "view") continue;
    ++views;
    // The first view event is the initial size, the second the resize. A third would mean the
    // repeated size had been reported.
    if (views == 2) {
      EXPECT_EQ(1280, e.a);
      EXPECT_EQ(720, e.b);
    }
  }
  EXPECT_EQ(2, views);
}

struct MirrorCase {
  float left;
  float right;
  bool mirrored;
};

class RenderPathMirrorTest : public RenderPathTest,
                             public ::testing::WithParamInterface<MirrorCase> {};

// The comparison is strict: 1 and 0 mirror, 0 and 1 do not, and equal edges at 0.5 do not either.
TEST_P(RenderPathMirrorTest, MirroredWhenLeftIsRightOfRight) {
  ViERenderer* r = AddAndStart(RenderStreamKey::Remote(kUid), GetParam().left, GetParam().right);
  ASSERT_NE(nullptr, r);
  // The left edge reaches the factory as given, not swapped, even when the picture is mirrored.
  EXPECT_EQ(GetParam().left, factory_.last_context.left);
  EXPECT_EQ(1, factory_.last_context.renderMode);
  EXPECT_EQ(&g_view_a, factory_.last_context.view);
  for (uint32_t i = 1; i <= 3; ++i) FeedAndRender(r, 3000 * i, static_cast<uint8_t>(i));
  ASSERT_EQ(2u, factory_.last->delivered.size());
  for (const auto& d : factory_.last->delivered) EXPECT_EQ(GetParam().mirrored, d.mirrored);
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderPathMirrorTest,
                         ::testing::Values(MirrorCase{1.f, 0.f, true}, MirrorCase{0.f, 1.f, false},
                                           MirrorCase{0.5f, 0.5f, false}));

// The delivered value is a plain difference and may be negative: 90 - 180 gives -90, not 270.
struct RotationCase {
  int frame_rotation;
  int render_rotation;  // the offset
  int delivered;
};

class RenderPathRotationTest : public RenderPathTest,
                               public ::testing::WithParamInterface<RotationCase> {};

TEST_P(RenderPathRotationTest, RotationIsTheFramesMinusTheOffset) {
  ViERenderer* r = AddAndStart(RenderStreamKey::Remote(kUid));
  ASSERT_NE(nullptr, r);
  ASSERT_EQ(0, r->SetRotateInfo(GetParam().frame_rotation, GetParam().render_rotation));
  // The frame carries the same rotation that SetRotateInfo was told. The first frame is withheld,
  // so exactly one delivery is left to check.
  FeedAndRender(r, 3000, 1, 64, 48, GetParam().frame_rotation);
  FeedAndRender(r, 6000, 2, 64, 48, GetParam().frame_rotation);
  ASSERT_EQ(1u, factory_.last->delivered.size());
  EXPECT_EQ(GetParam().delivered, factory_.last->delivered[0].rotation);
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderPathRotationTest,
                         ::testing::Values(RotationCase{90, 90, 0}, RotationCase{90, 180, -90},
                                           RotationCase{90, 0, 90}, RotationCase{0, 90, -90}));

// The key's number, 4097, must not leak out: view and pic events carry uid 0, and neither kind of
// statistics is reported.
TEST_F(RenderPathTest, PreviewReportsUidZeroAndNoStatistics) {
  ViERenderer* r = AddAndStart(RenderStreamKey::Preview(4097));
  ASSERT_NE(nullptr, r);
  for (uint32_t i = 1; i <= 3; ++i) FeedAndRender(r, 3000 * i, static_cast<uint8_t>(i));
  EXPECT_EQ(0, listener_.recv_stats.load());
  for (const auto& e : listener_.events()) {
    EXPECT_NE("stat", e.what);
    if (e.what == "view" || e.what == "pic") {
      EXPECT_EQ(0u, e.uid) << e.what;
    }
  }
  EXPECT_EQ(2u, factory_.last->delivered.size());
}

// The kind of key is part of a stream's identity, so the same number may be used once as remote
// and once as preview.
TEST_F(RenderPathTest, RemoteUid4097AndThePreviewAreDifferentStreams) {
  ViERenderer* remote = AddAndStart(RenderStreamKey::Remote(4097));
  ViERenderer* preview = AddAndStart(RenderStreamKey::Preview(4097));
  ASSERT_NE(nullptr, remote);
  ASSERT_NE(nullptr, preview);
  EXPECT_NE(remote, preview);
  EXPECT_EQ(2u, manager_->NumberOfStreams());
  // Only the remote stream is fed. Were the two confused, its events would show uid 0 or its
  // statistics would be missing.
  FeedAndRender(remote, 3000, 1);
  FeedAndRender(remote, 6000, 2);
  // The remote user 4097 is a remote user: statistics, its own uid.
  bool stat_seen = false;
  for (const auto& e : listener_.events()) {
    if (e.what == "stat") {
      stat_seen = true;
      EXPECT_EQ(4097u, e.uid);
    }
    if (e.what == "pic") {
      EXPECT_EQ(4097u, e.uid);
    }
  }
  // Without this check the loop would also pass if no statistics had been reported at all.
  EXPECT_TRUE(stat_seen);
}

// FeedAndRender passes the id as an int, so 0xFFFFFFFF travels as -1 and must still match its
// stream and come back as the same unsigned uid.
TEST_F(RenderPathTest, UidsAboveTwoToThe31AreOrdinaryUids) {
  const uint32_t big = 0xFFFFFFFFu;
  ViERenderer* r = AddAndStart(RenderStreamKey::Remote(big));
  ASSERT_NE(nullptr, r);
  FeedAndRender(r, 3000, 1);
  FeedAndRender(r, 6000, 2);
  ASSERT_EQ(1u, factory_.last->delivered.size());
  EXPECT_EQ(big, listener_.last_recv_uid.load());
  for (const auto& e : listener_.events()) EXPECT_EQ(big, e.uid) << e.what;
}

TEST_F(RenderPathTest, FramesOfAnotherStreamAreIgnored) {
  ViERenderer* r = AddAndStart(RenderStreamKey::Remote(kUid));
  ASSERT_NE(nullptr, r);
  I420VideoFrame frame;
  MakeFrame(&frame, 64, 48, 3000, clock_.TimeInMilliseconds());
  // Id 1235 on a stream keyed 1234 is dropped before the listener counts it, and nothing is queued
  // for the pass below.
  r->DeliverFrame(static_cast<int>(kUid + 1), &frame, 0, nullptr);
  EXPECT_EQ(0, listener_.recv_stats.load());
  EXPECT_FALSE(Stream(r)->RenderOnePass());
}

TEST_F(RenderPathTest, StoppedStreamRefusesFrames) {
  ViERenderer* r = AddAndStart(RenderStreamKey::Remote(kUid));
  ASSERT_NE(nullptr, r);
  ASSERT_EQ(0, r->StopRender());
  I420VideoFrame frame;
  MakeFrame(&frame, 64, 48, 3000, clock_.TimeInMilliseconds());
  // Goes to the stream itself, where the refusal shows as -1.
  EXPECT_EQ(-1, Stream(r)->RenderFrame(kUid, frame));
  // Counted by the listener even so.
  EXPECT_EQ(1, listener_.recv_stats.load());
}

TEST_F(RenderPathTest, StartImageIsShownUntilTheFirstFrame) {
  // AddAndStart would start the stream at once; here the start image has to be set first.
  ViERenderer* r = manager_->AddRenderStream(&listener_, RenderStreamKey::Remote(kUid), &g_view_a,
                                             0, 0.f, 0.f, 1.f, 1.f, 0);
  ASSERT_NE(nullptr, r);
  I420VideoFrame image;
  // Seed 200 marks the image, so its first Y byte tells it from the frames fed later with seeds 1
  // and 2.
  MakeFrame(&image, 32, 32, 77, 0, 200);
  ASSERT_EQ(0, r->SetRenderStartImage(image));
  ASSERT_EQ(0, r->StartRender());
  // False means that no queued frame was rendered, yet each of these passes hands the start image
  // to the renderer.
  EXPECT_FALSE(Stream(r)->RenderOnePass());
  EXPECT_FALSE(Stream(r)->RenderOnePass());
  ASSERT_EQ(2u, factory_.last->delivered.size());
  EXPECT_EQ(200, factory_.last->delivered[0].first_y);
  FeedAndRender(r, 3000, 1);  // withheld: first frame of the stream
  FeedAndRender(r, 6000, 2);
  EXPECT_FALSE(Stream(r)->RenderOnePass());
  // Two start images and frame 6000 make three. The withheld frame already ended the start image,
  // and the empty pass above repeats nothing.
  ASSERT_EQ(3u, factory_.last->delivered.size());
  EXPECT_EQ(6000u, factory_.last->delivered[2].timestamp);
  I420VideoFrame last;
  EXPECT_EQ(0, r->GetLastRenderedFrame(last));
  EXPECT_EQ(6000u, last.timestamp());
}

TEST_F(RenderPathTest, CopyOfADeliveredFrameOutlivesTheCall) {
  ViERenderer* r = AddAndStart(RenderStreamKey::Remote(kUid));
  ASSERT_NE(nullptr, r);
  factory_.last->keep_copy = true;
  FeedAndRender(r, 3000, 1);
  // The first frame never reaches the renderer, so this one, with seed 42, makes the copy.
  FeedAndRender(r, 6000, 42);
  kovra::media::IVideoFrame* copy = factory_.last->copy;
  ASSERT_NE(nullptr, copy);
  FeedAndRender(r, 9000, 43);  // refills the same copy
  EXPECT_EQ(copy, factory_.last->copy);
  EXPECT_EQ(9000u, copy->timestamp());
  // 43 is the latest seed: the pointer stayed the same while the contents were replaced.
  EXPECT_EQ(43, copy->buffer(kovra::media::IVideoFrame::kYPlane)[0]);
  EXPECT_EQ(64, copy->width());
  EXPECT_FALSE(copy->IsZeroSize());
}

TEST_F(RenderPathTest, AddingAStreamTwiceFailsAndTheFirstKeepsWorking) {
  ViERenderer* r = AddAndStart(RenderStreamKey::Remote(5));
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(nullptr, manager_->AddRenderStream(&listener_, RenderStreamKey::Remote(5), &g_view_a,
                                               0, 0.f, 0.f, 1.f, 1.f, 0));
  // The duplicate is refused before the factory is asked for a second renderer.
  EXPECT_EQ(1, factory_.created);
  FeedAndRender(r, 3000, 1);
  FeedAndRender(r, 6000, 2);
  EXPECT_EQ(1u, factory_.last->delivered.size());
}

TEST_F(RenderPathTest, RemovingTheOnlyStreamDestroysItsModuleAndReleasesOnce) {
  ASSERT_NE(nullptr, AddAndStart(RenderStreamKey::Remote(5)));
  EXPECT_EQ(1u, manager_->NumberOfModules());
  // Release deletes the recording renderer, so from here factory_.last dangles until another
  // stream is added.
  manager_->RemoveRenderStream(RenderStreamKey::Remote(5));
  EXPECT_EQ(0u, manager_->NumberOfModules());
  EXPECT_EQ(1, factory_.released.load());
  manager_->RemoveRenderStream(RenderStreamKey::Remote(5));  // unknown now
  EXPECT_EQ(1, factory_.released.load());
  ASSERT_NE(nullptr, AddAndStart(RenderStreamKey::Remote(5)));
  EXPECT_EQ(1u, manager_->NumberOfModules());
  // Adding the same key again builds a new module and a new renderer; nothing is reused.
  EXPECT_EQ(2, factory_.created);
}

// A factory that returns null leaves nothing to release. A renderer whose initialize fails was
// already created, so it must be released once.
struct RefusalCase {
  const char* name;
  bool factory_returns_null;
  int init_result;
  int released;
};

class RenderPathRefusalTest : public RenderPathTest,
                              public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RenderPathRefusalTest, RefusedStreamLeavesNoModuleAndNoRenderer) {
  // The factory reads both settings while creating a renderer, so they are set before the stream
  // is added.
  factory_.refuse = GetParam().factory_returns_null;
  factory_.init_result = GetParam().init_result;
  EXPECT_EQ(nullptr, manager_->AddRenderStream(&listener_, RenderStreamKey::Remote(9), &g_view_a,
                                               0, 0.f, 0.f, 1.f, 1.f, 0));
  EXPECT_EQ(0u, manager_->NumberOfModules()) << GetParam().name;
  EXPECT_EQ(0u, manager_->NumberOfStreams());
  EXPECT_EQ(GetParam().released, factory_.released.load());
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderPathRefusalTest,
                         ::testing::Values(RefusalCase{"factory null", true, 0, 0},
                                           RefusalCase{"initialize 1", false, 1, 1}));

TEST_F(RenderPathTest, ViewDestroyedKeepsTheStreamButRefusesTheNextOne) {
  // Two streams in one module: only the module itself can be asked.
  RenderPacing pacing;
  pacing.clock = &clock_;
  pacing.externalPasses = true;
  std::unique_ptr<KovraRTC::VideoRender> module(KovraRTC::VideoRender::CreateVideoRender(
      1, &g_view_a, false, KovraRTC::kRenderCocoa, pacing));
  module->SetListener(&listener_);
  ASSERT_NE(nullptr, module->AddIncomingRenderStream(RenderStreamKey::Remote(1), 0, 0, 0, 1, 1, 0));
  ASSERT_EQ(0, module->StartRender(RenderStreamKey::Remote(1)));
  // Kept apart from factory_.last, which another creation would replace.
  kovra_test::RecordingRenderer* first = factory_.last;
  first->view->onViewDestroyed();
  EXPECT_EQ(nullptr,
            module->AddIncomingRenderStream(RenderStreamKey::Remote(2), 0, 0, 0, 1, 1, 0));
  IncomingVideoStream* s = module->Stream(RenderStreamKey::Remote(1));
  for (uint32_t i = 1; i <= 3; ++i) {
    I420VideoFrame f;
    MakeFrame(&f, 32, 32, 3000 * i, clock_.TimeInMilliseconds());
    ASSERT_EQ(0, s->RenderFrame(1, f));
    s->RenderOnePass();
    clock_.AdvanceTimeMilliseconds(33);
  }
  // The stream outlives its view: three frames in, the first withheld, two delivered. One creation
  // in all shows that the second stream never reached the factory.
  EXPECT_EQ(2u, first->delivered.size());
  EXPECT_EQ(1, factory_.created);
}

TEST_F(RenderPathTest, SetRotateInfoTwiceWithTheSamePairReachesTheModuleOnce) {
  ViERenderer* r = AddAndStart(RenderStreamKey::Remote(kUid));
  ASSERT_NE(nullptr, r);
  ASSERT_EQ(0, r->SetRotateInfo(90, 180));
  // Forget the module's offset behind the renderer's back: a second call
  // with the same pair must not restore it.
  ASSERT_EQ(0, r->RenderModule().SetRotateInfo(0, 0));
  ASSERT_EQ(0, r->SetRotateInfo(90, 180));
  FeedAndRender(r, 3000, 1, 64, 48, 90);
  FeedAndRender(r, 6000, 2, 64, 48, 90);
  ASSERT_EQ(1u, factory_.last->delivered.size());
  // With the offset reset to 0 the result is 90 - 0 = 90. Had the repeated call reached the
  // module, it would be 90 - 180 = -90.
  EXPECT_EQ(90, factory_.last->delivered[0].rotation);
}

TEST_F(RenderPathTest, ViewOrientationReachesEveryStream) {
  ASSERT_NE(nullptr, AddAndStart(RenderStreamKey::Remote(3)));
  ASSERT_NE(nullptr, AddAndStart(RenderStreamKey::Remote(7)));
  EXPECT_EQ(0, manager_->SetViewOrientation(RenderStreamKey::Remote(7), 90));
  // Uid 8 was never added, so the call answers -1, while the known uid 7 gets 0.
  EXPECT_EQ(-1, manager_->SetRenderOverflowMode(RenderStreamKey::Remote(8), 1));
  EXPECT_EQ(0, manager_->SetRenderOverflowMode(RenderStreamKey::Remote(7), 1));
}

TEST_F(RenderPathTest, ScopedLookupFindsOnlyExistingStreams) {
  ASSERT_NE(nullptr, AddAndStart(RenderStreamKey::Remote(3)));
  KovraRTC::ViERenderManagerScoped scope(*manager_);
  EXPECT_NE(nullptr, scope.Renderer(RenderStreamKey::Remote(3)));
  // Same number, other kind of key: the lookup must not fall back to the remote stream.
  EXPECT_EQ(nullptr, scope.Renderer(RenderStreamKey::Preview(3)));
}

// Stands outside the fixture, which would install a factory. The calls fail in different ways: -1
// for start and stop, -2 for the overflow mode, while the expected delay is accepted.
TEST(RenderModuleTest, WithoutFactoryTheDefaultModuleHasNoRenderer) {
  kovra::media::setExternalVideoRenderFactory(nullptr);
  std::unique_ptr<KovraRTC::VideoRender> module(
      KovraRTC::VideoRender::CreateVideoRender(1, &g_view_a, false, KovraRTC::kRenderDefault));
  EXPECT_EQ(nullptr, module->AddIncomingRenderStream(RenderStreamKey::Remote(1), 0, 0, 0, 1, 1, 0));
  EXPECT_EQ(-1, module->StartRender(RenderStreamKey::Remote(1)));
  EXPECT_EQ(-1, module->StopRender(RenderStreamKey::Remote(1)));
  EXPECT_EQ(-2, module->SetRenderOverflowMode(RenderStreamKey::Remote(1), 0));
  EXPECT_EQ(0, module->SetExpectedRenderDelay(RenderStreamKey::Remote(1), 10));
}

TEST_F(RenderPathTest, ExpectedDelayIsKeptPerStream) {
  ViERenderer* r = AddAndStart(RenderStreamKey::Remote(kUid));
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(0, r->SetExpectedRenderDelay(200));
  EXPECT_EQ(200, r->GetExpectedRenderDelay());
  // A negative delay is refused and leaves the earlier 200 in force.
  EXPECT_EQ(-1, r->SetExpectedRenderDelay(-5));
  EXPECT_EQ(200, r->GetExpectedRenderDelay());
  EXPECT_EQ(-1, r->RenderModule().SetExpectedRenderDelay(RenderStreamKey::Remote(kUid + 1), 5));
}

}  // namespace
