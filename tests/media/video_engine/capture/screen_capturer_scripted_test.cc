// The screen and window capturers over scripted display sources: layouts
// Xvfb cannot show (several displays, mixed scales, a screen above the main
// one, reconfigurations), the change bookkeeping and the gate.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "media/video_engine/capture/scripted_display_source.h"
#include "media/video_engine/capture/screen_capturer_linux.h"
#include "tests/media/video_engine/capture/capture_test_support.h"

namespace KovraRTC {
namespace {

using test::FrameKeeper;
using test::TraceCollector;

// Takes the position as the display sources give it, with y growing upwards from the main screen's
// bottom. Paint and the frames count rows downwards.
ScreenDescription Screen(uint32_t id, double x, double y, double w, double h, double scale = 1.0) {
  ScreenDescription s;
  s.display_id = id;
  s.x = x;
  s.y = y;
  s.width = w;
  s.height = h;
  s.scale = scale;
  // A scale of 1.0 is described as a display without a backing scale, so the default argument
  // gives a plain screen.
  s.has_backing_scale = scale != 1.0;
  return s;
}

// Changes the picture without telling anyone, so a test can set what is on the display apart from
// what is reported. The rectangle must lie within a 32-bit picture, as nothing is clipped, and the
// caller must not hold the state's lock, which is taken here.
void Paint(ScriptedDisplaySource::State* state, uint32_t id, const DesktopRect& rect,
           uint32_t value) {
  std::lock_guard<std::mutex> lock(state->lock);
  auto& p = state->pictures[id];
  for (int y = rect.top(); y < rect.bottom(); ++y) {
    for (int x = rect.left(); x < rect.right(); ++x) {
      memcpy(&p.pixels[static_cast<size_t>(y) * p.bytes_per_row() + 4 * x], &value, 4);
    }
  }
}

// Copies the four bytes in the machine's own order, as Paint does, so a painted value reads back
// unchanged.
uint32_t PixelAt(const DesktopFrame& frame, int x, int y) {
  uint32_t v;
  memcpy(&v, frame.GetFrameDataAtPos(DesktopVector(x, y)), 4);
  return v;
}

// The snapshot count shows whether a capture really read the display or reused what it had.
int Snapshots(ScriptedDisplaySource::State* state) {
  std::lock_guard<std::mutex> lock(state->lock);
  return state->snapshots;
}

// The capturer is declared last and so destroyed first, while the keeper it calls back and the
// state its source uses are still there. The tests keep changing the display through the state
// after the source has gone to the capturer.
struct Rig {
  explicit Rig(const std::vector<ScreenDescription>& screens, uint32_t fill = 0x00112233) {
    state = std::make_shared<ScriptedDisplaySource::State>();
    ScriptedDisplaySource::SetScreens(state.get(), screens, fill);
    capturer.reset(static_cast<ScreenCapturerLinux*>(ScreenCapturer::CreateWithSource(
        std::unique_ptr<DisplaySource>(new ScriptedDisplaySource(state)))));
    // If creation failed, the pointer stays null for the test to assert on.
    if (capturer) capturer->Start(&keeper);
  }
  std::shared_ptr<ScriptedDisplaySource::State> state;
  FrameKeeper keeper;
  std::unique_ptr<ScreenCapturerLinux> capturer;
};

TEST(ScreenCapturerScriptedTest, FirstCaptureReadsAllThenOnlyChanges) {
  Rig rig({Screen(1, 0, 0, 64, 48)});
  ASSERT_TRUE(rig.capturer);

  rig.capturer->Capture(DesktopRegion());
  ASSERT_TRUE(rig.keeper.last);
  EXPECT_EQ(64, rig.keeper.last->size().width());
  EXPECT_EQ(48, rig.keeper.last->size().height());
  // No refresh has been sent yet, so the whole screen counts as updated on the capturer's own
  // account.
  EXPECT_TRUE(rig.keeper.last->updated_region().Equals(DesktopRegion(DesktopRect::MakeWH(64, 48))));
  EXPECT_EQ(0x00112233u, PixelAt(*rig.keeper.last, 63, 47));
  EXPECT_EQ(96, rig.keeper.last->dpi().x());
  EXPECT_EQ(1, Snapshots(rig.state.get()));

  // Idle: the same picture, nothing updated, no snapshot.
  rig.capturer->Capture(DesktopRegion());
  EXPECT_TRUE(rig.keeper.last->updated_region().is_empty());
  EXPECT_EQ(0x00112233u, PixelAt(*rig.keeper.last, 10, 10));
  EXPECT_EQ(1, Snapshots(rig.state.get()));

  // A change painted everywhere but reported only in one rectangle: only
  // that rectangle is read again.
  Paint(rig.state.get(), 1, DesktopRect::MakeWH(64, 48), 0x00ff0000);
  ScriptedDisplaySource::SendRefresh(rig.state.get(), {PointRect{8, 4, 10, 6}});
  rig.capturer->Capture(DesktopRegion());
  EXPECT_EQ(2, Snapshots(rig.state.get()));
  EXPECT_TRUE(rig.keeper.last->updated_region().Equals(
      DesktopRegion(DesktopRect::MakeXYWH(8, 4, 10, 6))));
  // The reported rectangle covers columns 8 to 17 and rows 4 to 9. These two are its first and
  // last pixel, and the two after them lie one step outside, at column 18 and at row 10.
  EXPECT_EQ(0x00ff0000u, PixelAt(*rig.keeper.last, 8, 4));
  EXPECT_EQ(0x00ff0000u, PixelAt(*rig.keeper.last, 17, 9));
  EXPECT_EQ(0x00112233u, PixelAt(*rig.keeper.last, 18, 9));
  EXPECT_EQ(0x00112233u, PixelAt(*rig.keeper.last, 8, 10));

  // The next capture (other buffer) carries the change on.
  rig.capturer->Capture(DesktopRegion());
  EXPECT_EQ(0x00ff0000u, PixelAt(*rig.keeper.last, 10, 5));
  // This pixel was painted too but not reported, so it still shows the old colour after two more
  // captures.
  EXPECT_EQ(0x00112233u, PixelAt(*rig.keeper.last, 40, 40));
}

TEST(ScreenCapturerScriptedTest, MoveMarksTheDestination) {
  Rig rig({Screen(1, 0, 0, 64, 48)});
  rig.capturer->Capture(DesktopRegion());
  // The rectangle at (0, 0) moves by (20, 5) and so lands at (20, 5) with its size kept. The place
  // it left is not expected in the updated region.
  ScriptedDisplaySource::SendMove(rig.state.get(), {PointRect{0, 0, 10, 10}}, 20, 5);
  rig.capturer->Capture(DesktopRegion());
  EXPECT_TRUE(rig.keeper.last->updated_region().Equals(
      DesktopRegion(DesktopRect::MakeXYWH(20, 5, 10, 10))));
}

TEST(ScreenCapturerScriptedTest, LayoutsOfSeveralDisplays) {
  // A second display above the main one (bottom-up y = 48), and a third of
  // another scale that is left out.
  Rig rig({Screen(1, 0, 0, 64, 48), Screen(2, 16, 48, 32, 16), Screen(3, 64, 0, 20, 20, 2.0)});
  ASSERT_TRUE(rig.capturer);
  // The second display spans columns 16 to 47, inside the main one's 64, and adds its 16 rows to
  // the 48. The third begins at column 64 and would widen the frame if it were counted.
  EXPECT_EQ(64, rig.capturer->GetFrameWidth());
  EXPECT_EQ(64, rig.capturer->GetFrameHeight());
  Paint(rig.state.get(), 2, DesktopRect::MakeWH(32, 16), 0x00abcdef);
  rig.capturer->Capture(DesktopRegion());
  ASSERT_TRUE(rig.keeper.last);
  // The upper display sits at the top of the picture, the main one below.
  EXPECT_EQ(0x00abcdefu, PixelAt(*rig.keeper.last, 16, 0));
  // Last pixel of the upper display: 16 + 32 - 1 = 47 across and 16 - 1 = 15 down. The main
  // display starts on the next row.
  EXPECT_EQ(0x00abcdefu, PixelAt(*rig.keeper.last, 47, 15));
  EXPECT_EQ(0x00112233u, PixelAt(*rig.keeper.last, 0, 16));
  EXPECT_EQ(0x00112233u, PixelAt(*rig.keeper.last, 63, 63));

  // A change on the upper display in top-down desktop points (its top is
  // -16 from the main screen's top).
  Paint(rig.state.get(), 2, DesktopRect::MakeWH(4, 4), 0x00000001);
  // Row -16 in desktop points becomes row 0 of the frame, because the frame starts at the highest
  // display's top and not at the main one's.
  ScriptedDisplaySource::SendRefresh(rig.state.get(), {PointRect{16, -16, 4, 4}});
  rig.capturer->Capture(DesktopRegion());
  EXPECT_TRUE(rig.keeper.last->updated_region().Equals(
      DesktopRegion(DesktopRect::MakeXYWH(16, 0, 4, 4))));
  EXPECT_EQ(0x00000001u, PixelAt(*rig.keeper.last, 19, 3));
}

TEST(ScreenCapturerScriptedTest, RetinaScaleDoublesPixelsAndResolution) {
  Rig rig({Screen(1, 0, 0, 32, 24, 2.0)});
  rig.capturer->Capture(DesktopRegion());
  ASSERT_TRUE(rig.keeper.last);
  // 32 x 24 points at scale 2 are 64 x 48 pixels, and the resolution goes from the 96 of an
  // unscaled screen to 192.
  EXPECT_EQ(64, rig.keeper.last->size().width());
  EXPECT_EQ(48, rig.keeper.last->size().height());
  EXPECT_EQ(192, rig.keeper.last->dpi().x());
  EXPECT_EQ(192, rig.keeper.last->dpi().y());
  // A refresh in points covers twice the pixels.
  rig.capturer->Capture(DesktopRegion());
  ScriptedDisplaySource::SendRefresh(rig.state.get(), {PointRect{1.5, 1, 2, 2}});
  rig.capturer->Capture(DesktopRegion());
  // Left 1.5 * 2 = 3 and top 1 * 2 = 2; the 2 x 2 points add 4 pixels each way, giving right 7 and
  // bottom 6. The half point falls on a whole pixel here.
  EXPECT_TRUE(rig.keeper.last->updated_region().Equals(
      DesktopRegion(DesktopRect::MakeLTRB(3, 2, 7, 6))));
}

TEST(ScreenCapturerScriptedTest, ReconfigurationRebuildsAtTheNewSize) {
  Rig rig({Screen(1, 0, 0, 64, 48)});
  rig.capturer->Capture(DesktopRegion());
  ScriptedDisplaySource::SendReconfiguration(rig.state.get(), 1,
                                             DisplaySourceObserver::kBeginConfiguration);
  // The screens change between the begin notice and the closing one with flags 0, the span in
  // which the capturer holds captures back.
  ScriptedDisplaySource::SetScreens(rig.state.get(), {Screen(1, 0, 0, 80, 40)}, 0x00445566);
  ScriptedDisplaySource::SendReconfiguration(rig.state.get(), 1, 0);
  rig.capturer->Capture(DesktopRegion());
  ASSERT_TRUE(rig.keeper.last);
  EXPECT_EQ(80, rig.keeper.last->size().width());
  EXPECT_EQ(40, rig.keeper.last->size().height());
  // No refresh was sent for the new layout: the reconfiguration itself must make all of it count
  // as changed.
  EXPECT_TRUE(rig.keeper.last->updated_region().Equals(DesktopRegion(DesktopRect::MakeWH(80, 40))));
  EXPECT_EQ(0x00445566u, PixelAt(*rig.keeper.last, 79, 39));
}

TEST(ScreenCapturerScriptedTest, GateKeepsCaptureAndReconfigurationApart) {
  // Declared before the rig, so it is still collecting while the capturer is torn down.
  TraceCollector traces;
  Rig rig({Screen(1, 0, 0, 64, 48)});
  // The refused capture below waits for the gate until this runs out, so a short limit keeps the
  // test quick.
  rig.capturer->set_gate_timeout_for_testing(50);
  rig.capturer->Capture(DesktopRegion());
  const int snapshots = Snapshots(rig.state.get());

  // While a reconfiguration is under way a capture reads nothing and
  // reports null.
  ScriptedDisplaySource::SendReconfiguration(rig.state.get(), 1,
                                             DisplaySourceObserver::kBeginConfiguration);
  ScriptedDisplaySource::SendRefresh(rig.state.get(), {PointRect{0, 0, 5, 5}});
  rig.capturer->Capture(DesktopRegion());
  // A refused capture still calls back, with a null frame, so each request gets an answer. The
  // null also replaces the first frame in the keeper.
  EXPECT_EQ(2, rig.keeper.calls);
  EXPECT_EQ(nullptr, rig.keeper.last);
  EXPECT_EQ(snapshots, Snapshots(rig.state.get()));
  EXPECT_EQ(1, traces.Count(kTraceError, "configuration still changing"));

  // Only the holder opens it: the end of the reconfiguration does.
  ScriptedDisplaySource::SendReconfiguration(rig.state.get(), 1, 0);
  rig.capturer->Capture(DesktopRegion());
  ASSERT_TRUE(rig.keeper.last);
  // The whole screen is due, not just the 5 x 5 refresh sent meanwhile, since the reconfiguration
  // outdates everything read before.
  EXPECT_TRUE(rig.keeper.last->updated_region().Equals(DesktopRegion(DesktopRect::MakeWH(64, 48))));
}

TEST(ScreenCapturerScriptedTest, OtherSnapshotDepthsAreSkippedWithAnErrorLine) {
  TraceCollector traces;
  Rig rig({Screen(1, 0, 0, 16, 8)});
  {
    // The lock ends with this block, before the capture needs the same state.
    std::lock_guard<std::mutex> lock(rig.state->lock);
    auto& p = rig.state->pictures[1];
    p.bits_per_pixel = 16;
    // Sized after the depth is set, so that the buffer is laid out for the 16-bit picture.
    p.pixels.assign(static_cast<size_t>(p.bytes_per_row()) * p.height, 0xee);
  }
  rig.capturer->Capture(DesktopRegion());
  // The screen capturer still delivers a frame when it has to skip a display. The window capturer,
  // tested further down, delivers null for the same depth.
  ASSERT_TRUE(rig.keeper.last);
  EXPECT_EQ(1, traces.Count(kTraceError, "Unsupported display image depth: 16"));
}

TEST(ScreenCapturerScriptedTest, ShortSnapshotsAreClipped) {
  // The display reports more than its picture holds (a mode change racing
  // the snapshot): only what exists is copied.
  Rig rig({Screen(1, 0, 0, 64, 48)}, 0x00777777);
  {
    std::lock_guard<std::mutex> lock(rig.state->lock);
    auto& p = rig.state->pictures[1];
    // The screen description keeps saying 64 x 48 while the picture shrinks to 20 x 10, so a copy
    // of the described size would run past the pixels.
    p.width = 20;
    p.height = 10;
    p.pixels.assign(static_cast<size_t>(p.bytes_per_row()) * p.height, 0x11);
  }
  rig.capturer->Capture(DesktopRegion());
  ASSERT_TRUE(rig.keeper.last);
  // The last pixel that exists, made of four 0x11 bytes. What the rest of the frame holds is left
  // open.
  EXPECT_EQ(0x11111111u, PixelAt(*rig.keeper.last, 19, 9));
}

TEST(ScreenCapturerScriptedTest, PowerAssertionsHeldWhileTheCapturerLives) {
  // Held by pointer so that the test can end the capturer midway, with a second reference to the
  // state to look at what is left.
  auto rig = std::make_unique<Rig>(std::vector<ScreenDescription>{Screen(1, 0, 0, 8, 8)});
  auto state = rig->state;
  {
    std::lock_guard<std::mutex> lock(state->lock);
    // The count is needed beside the set below, as a set would hide an assertion taken twice.
    ASSERT_EQ(2u, state->assertions.size());
    std::set<std::string> types;
    for (const auto& a : state->assertions) types.insert(a.second);
    EXPECT_EQ((std::set<std::string>{"NoDisplaySleepAssertion", "UserIsActive"}), types);
  }
  rig.reset();
  std::lock_guard<std::mutex> lock(state->lock);
  EXPECT_TRUE(state->assertions.empty());
  // Observers left registered would point at the destroyed capturer.
  EXPECT_EQ(nullptr, state->refresh_observer);
  EXPECT_EQ(nullptr, state->reconfiguration_observer);
}

TEST(ScreenCapturerScriptedTest, FailedRegistrationMeansNoCapturer) {
  TraceCollector traces;
  auto state = std::make_shared<ScriptedDisplaySource::State>();
  // Makes the source refuse registration with this code, so creation has to give up and return
  // null.
  state->register_error = 1001;
  std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::CreateWithSource(
      std::unique_ptr<DisplaySource>(new ScriptedDisplaySource(state))));
  EXPECT_EQ(nullptr, capturer);
  // One error line in all and one line holding the code: together they show that the only error
  // names it.
  EXPECT_EQ(1, traces.CountLevel(kTraceError));
  EXPECT_EQ(1, traces.Count(kTraceError, "1001"));
}

TEST(WindowCapturerScriptedTest, SelectionDepthAndClosedWindows) {
  TraceCollector traces;
  auto state = std::make_shared<ScriptedWindowSource::State>();
  ScriptedWindowSource::Window w;
  w.width = 6;
  w.height = 3;
  // Equal bytes throughout, so any pixel copied in full reads 0x42424242.
  w.pixels.assign(6 * 3 * 4, 0x42);
  // Stores a copy, so the same variable can be altered below for the second window.
  state->windows[77] = w;
  w.bits_per_pixel = 16;
  w.pixels.assign(6 * 3 * 2, 0x42);
  state->windows[78] = w;

  std::unique_ptr<WindowCapturer> capturer(WindowCapturer::CreateWithSource(
      std::unique_ptr<WindowSource>(new ScriptedWindowSource(state))));
  FrameKeeper keeper;
  EXPECT_TRUE(capturer->SelectWindow(77));
  EXPECT_FALSE(capturer->SelectWindow(12345));
  capturer->Start(&keeper);
  capturer->Capture(DesktopRegion());
  ASSERT_TRUE(keeper.last);  // still window 77
  EXPECT_EQ(6, keeper.last->size().width());
  EXPECT_EQ(0x42424242u, PixelAt(*keeper.last, 5, 2));
  EXPECT_EQ(6, capturer->GetFrameWidth());
  EXPECT_EQ(3, capturer->GetFrameHeight());

  // Selecting asks only whether the window is there; its depth matters first at the capture, which
  // then yields no frame.
  EXPECT_TRUE(capturer->SelectWindow(78));
  capturer->Capture(DesktopRegion());
  EXPECT_EQ(nullptr, keeper.last);
  EXPECT_EQ(1, traces.Count(kTraceError, "Unsupported window image depth: 16"));

  EXPECT_TRUE(capturer->SelectWindow(77));
  {
    std::lock_guard<std::mutex> lock(state->lock);
    // The window goes away after it was selected, so the capture has to notice by itself. Null and
    // a width of -1 are the expected answers.
    state->windows.erase(77);
  }
  capturer->Capture(DesktopRegion());
  EXPECT_EQ(nullptr, keeper.last);
  EXPECT_EQ(-1, capturer->GetFrameWidth());
}

}  // namespace
}  // namespace KovraRTC

namespace KovraRTC {
namespace {

// A display whose snapshot waits until the test lets it go: a capture that
// holds the gate for as long as the test wants.
class SlowSource : public ScriptedDisplaySource {
 public:
  // A shared future stays ready once the value is set, so the first snapshot waits and later ones
  // pass straight through.
  SlowSource(std::shared_ptr<State> state, std::shared_future<void> release)
      : ScriptedDisplaySource(std::move(state)), release_(std::move(release)) {}
  std::unique_ptr<DisplayImage> CreateDisplayImage(uint32_t id) override {
    // A promise takes its value once and throws on a second try, and the second capture comes
    // through here again.
    if (!told_) {
      told_ = true;
      entered.set_value();
    }
    // Waits after signalling: the other way round, the test would wait for the signal and this
    // thread for the test.
    release_.wait();
    return ScriptedDisplaySource::CreateDisplayImage(id);
  }
  // Public so that the test can take the future before the source is handed over.
  std::promise<void> entered;

 private:
  std::shared_future<void> release_;
  bool told_ = false;  // capture thread only
};

TEST(ScreenCapturerScriptedTest, ReconfigurationWaitsForALongCapture) {
  TraceCollector traces;
  auto state = std::make_shared<ScriptedDisplaySource::State>();
  ScriptedDisplaySource::SetScreens(state.get(), {Screen(1, 0, 0, 32, 16)}, 0x00010203);
  std::promise<void> release;
  // The plain pointer is there to reach the promise. Ownership passes to the capturer a few lines
  // down.
  auto* source = new SlowSource(state, release.get_future().share());
  std::future<void> entered = source->entered.get_future();
  std::unique_ptr<ScreenCapturerLinux> capturer(static_cast<ScreenCapturerLinux*>(
      ScreenCapturer::CreateWithSource(std::unique_ptr<DisplaySource>(source))));
  ASSERT_TRUE(capturer);
  // Each wait that runs out writes an error line, and the loop below counts those lines.
  capturer->set_gate_timeout_for_testing(20);
  FrameKeeper keeper;
  capturer->Start(&keeper);

  std::thread capture([&] { capturer->Capture(DesktopRegion()); });
  // Makes sure the capture is already inside the snapshot. Otherwise the reconfiguration could get
  // the gate first and there would be nothing to wait for.
  entered.wait();
  // The display changes while the capture reads it: the reconfiguration
  // says so and keeps waiting for the gate.
  std::atomic<bool> reconfigured{false};
  std::thread reconfiguration([&] {
    // Blocks until the capture has finished, so the new screens are set after the frame has been
    // read.
    ScriptedDisplaySource::SendReconfiguration(state.get(), 1,
                                               DisplaySourceObserver::kBeginConfiguration);
    ScriptedDisplaySource::SetScreens(state.get(), {Screen(1, 0, 0, 48, 16)}, 0x00040506);
    ScriptedDisplaySource::SendReconfiguration(state.get(), 1, 0);
    reconfigured = true;
  });
  // Two lines, not one, show that the reconfiguration goes on waiting after its first timeout.
  while (traces.Count(kTraceError, "capture still running") < 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(reconfigured);
  release.set_value();
  // Both threads are joined before the keeper is read, as it has no lock of its own.
  capture.join();
  reconfiguration.join();
  EXPECT_TRUE(reconfigured);
  ASSERT_TRUE(keeper.last);
  EXPECT_EQ(32, keeper.last->size().width());  // read before the change

  // The next capture sees the new configuration in full.
  capturer->Capture(DesktopRegion());
  ASSERT_TRUE(keeper.last);
  EXPECT_EQ(48, keeper.last->size().width());
  EXPECT_EQ(0x00040506u, PixelAt(*keeper.last, 47, 15));
}

}  // namespace
}  // namespace KovraRTC
