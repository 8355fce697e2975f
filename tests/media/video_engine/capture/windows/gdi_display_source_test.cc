/*
 * Checks the GDI display and window sources, and the capturers built on them, against a real
 * window of known content. A helper program shows a colour pattern at a fixed place, PatternWindow
 * owns its process for one test, and PatternMismatches compares sampled pixels with the pattern's
 * own formula. Frames from the capturers go through the same comparison by way of a small adapter.
 * The screen tests read the live desktop, so nothing may cover the pattern. Layout, refresh
 * notices and power assertions are tested without a window.
 */
#include "media/video_engine/capture/windows/gdi_display_source.h"

#include "media/video_engine/capture/desktop_capturer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "tests/media/video_engine/capture/windows/pattern.h"

namespace {

using KovraRTC::DisplayImage;
using KovraRTC::GdiDisplaySource;
using KovraRTC::GdiWindowSource;

// Handed to the program on its command line and used again as the origin in the screen checks, so
// the two cannot drift apart.
const int kLeft = 120;
const int kTop = 90;

// The pattern program, started for one test and ended with it.
class PatternWindow {
 public:
  // Does not report failure itself: window() stays null if the program does not start or show up
  // in time, which each test asserts on first. The title tells this window from those of other
  // tests.
  explicit PatternWindow(const std::wstring& title) : title_(title) {
    // The Linux side's paths as wine maps them (/ is Z:).
    std::string program = std::string("Z:") + KOVRA_FIXTURE_DIR + "/pattern_window.exe";
    for (char& ch : program) ch = ch == '/' ? '\\' : ch;
    // The quotes keep a path or title with spaces as one argument. The path is widened byte by
    // byte, which suits plain ASCII paths.
    std::wstring command = L"\"" + std::wstring(program.begin(), program.end()) + L"\" \"" + title + L"\" " +
                           std::to_wstring(kLeft) + L" " + std::to_wstring(kTop);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    // CreateProcessW may write into the command line, hence a writable buffer and not a constant
    // string.
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &process_)) return;
    // The window appears within a few seconds of the start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (window_ == nullptr && std::chrono::steady_clock::now() < deadline) {
      window_ = FindWindowW(L"KovraPatternWindow", title_.c_str());
      if (window_ == nullptr) Sleep(20);
    }
    // Drawn once the program has handled its first paint.
    if (window_ != nullptr) SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_BLOCK, 5000, nullptr);
  }
  ~PatternWindow() {
    // Also right after Close(), which leaves the handles open. The wait gives the process time to
    // go, so its window is not still on the desktop for the next test.
    if (process_.hProcess != nullptr) {
      TerminateProcess(process_.hProcess, 0);
      WaitForSingleObject(process_.hProcess, 5000);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
  }
  HWND window() const { return window_; }
  // Window handles carry 32 significant bits even in 64-bit programs, so the number loses nothing
  // and fits a Windows long.
  long id() const { return static_cast<long>(static_cast<int32_t>(reinterpret_cast<intptr_t>(window_))); }
  // Closes the window as its user would; true once the program has ended.
  bool Close() {
    // Posting returns at once, so the process handle tells when the program has really ended;
    // false after ten seconds.
    PostMessageW(window_, WM_CLOSE, 0, 0);
    return WaitForSingleObject(process_.hProcess, 10000) == WAIT_OBJECT_0;
  }

 private:
  std::wstring title_;
  PROCESS_INFORMATION process_ = {};
  HWND window_ = nullptr;
};

// Pixels of the pattern's cells (their centres and a pixel inside each
// corner) that differ from it by more than 2 in any colour, the pattern
// standing at (x0, y0) of the image.
int PatternMismatches(const DisplayImage& image, int x0, int y0) {
  int bad = 0;
  for (int y = 0; y < kovra_test::kPatternHeight; y += kovra_test::kPatternCell) {
    for (int x = 0; x < kovra_test::kPatternWidth; x += kovra_test::kPatternCell) {
      const int c = kovra_test::kPatternCell;
      // Each corner point lies two pixels in from its edges: c - 3 leaves c - 2 and c - 1 outside.
      // For a cell of 40 the coordinates would be 2, 20 and 37. The cell borders themselves are
      // not judged.
      const int points[5][2] = {{c / 2, c / 2}, {2, 2}, {c - 3, 2}, {2, c - 3}, {c - 3, c - 3}};
      for (const auto& p : points) {
        const int px = x0 + x + p[0];
        const int py = y0 + y + p[1];
        // Counted as wrong, not skipped, so a cropped or misplaced image fails and the read below
        // stays inside the buffer.
        if (px < 0 || py < 0 || px >= image.width() || py >= image.height()) {
          ++bad;
          continue;
        }
        // Reckons with four bytes per pixel in the order blue, green, red, while the pattern
        // function fills red first. The comparison below therefore crosses the indices.
        const uint8_t* pixel = image.data() + py * image.bytes_per_row() + px * 4;
        uint8_t r, g, b;
        kovra_test::PatternColour(x + p[0], y + p[1], &r, &g, &b);
        if (std::abs(pixel[0] - b) > 2 || std::abs(pixel[1] - g) > 2 || std::abs(pixel[2] - r) > 2) ++bad;
      }
    }
  }
  return bad;
}

TEST(GdiWindowSourceTest, AWindowsPictureIsItsPattern) {
  PatternWindow pattern(L"pattern one");
  ASSERT_NE(nullptr, pattern.window());
  std::unique_ptr<KovraRTC::WindowSource> source = GdiWindowSource::Create();
  ASSERT_TRUE(source->WindowExists(pattern.id()));
  std::unique_ptr<DisplayImage> image = source->CreateWindowImage(pattern.id());
  ASSERT_TRUE(image);
  EXPECT_EQ(kovra_test::kPatternWidth, image->width());
  EXPECT_EQ(kovra_test::kPatternHeight, image->height());
  EXPECT_EQ(32, image->bits_per_pixel());
  // Rows without padding, which the message of the next check relies on when it finds the centre
  // pixel from the width.
  EXPECT_EQ(image->width() * 4, image->bytes_per_row());
  EXPECT_EQ(0, PatternMismatches(*image, 0, 0)) << "first pixel " << int(image->data()[0]) << "," << int(image->data()[1]) << "," << int(image->data()[2]) << " centre " << int(image->data()[(20 * image->width() + 20) * 4]) << "," << int(image->data()[(20 * image->width() + 20) * 4 + 1]) << "," << int(image->data()[(20 * image->width() + 20) * 4 + 2]);
}

TEST(GdiWindowSourceTest, AMinimisedWindowHasNoPictureAndAClosedOneIsGone) {
  PatternWindow pattern(L"pattern two");
  ASSERT_NE(nullptr, pattern.window());
  std::unique_ptr<KovraRTC::WindowSource> source = GdiWindowSource::Create();
  // Returns before the other process has acted, so the state is polled until it changes or five
  // seconds have passed.
  ShowWindowAsync(pattern.window(), SW_MINIMIZE);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!IsIconic(pattern.window()) && std::chrono::steady_clock::now() < deadline) Sleep(20);
  ASSERT_TRUE(IsIconic(pattern.window()));
  // Existing and having a picture are separate questions: a minimised window answers yes to the
  // first and gives null for the second.
  EXPECT_TRUE(source->WindowExists(pattern.id()));
  EXPECT_FALSE(source->CreateWindowImage(pattern.id()));
  ShowWindowAsync(pattern.window(), SW_RESTORE);
  const auto restored = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (IsIconic(pattern.window()) && std::chrono::steady_clock::now() < restored) Sleep(20);
  EXPECT_TRUE(source->CreateWindowImage(pattern.id()));

  // Kept beyond the window's end to show that a number once valid is turned down afterwards.
  const long id = pattern.id();
  ASSERT_TRUE(pattern.Close());
  EXPECT_FALSE(source->WindowExists(id));
  EXPECT_FALSE(source->CreateWindowImage(id));
  EXPECT_FALSE(source->WindowExists(0));
  EXPECT_FALSE(source->CreateWindowImage(0));
}

TEST(GdiDisplaySourceTest, TheScreenHoldsTheWindowWhereItStands) {
  PatternWindow pattern(L"pattern three");
  ASSERT_NE(nullptr, pattern.window());
  GdiDisplaySource source;
  const std::vector<KovraRTC::ScreenDescription> screens = source.Screens();
  // Needs a desktop with a single monitor.
  ASSERT_EQ(1u, screens.size());
  EXPECT_EQ(1u, screens[0].display_id);
  EXPECT_EQ(0, screens[0].x);
  EXPECT_EQ(0, screens[0].y);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), screens[0].width);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), screens[0].height);
  std::unique_ptr<DisplayImage> image = source.CreateDisplayImage(1);
  ASSERT_TRUE(image);
  EXPECT_EQ(screens[0].width, image->width());
  EXPECT_EQ(screens[0].height, image->height());
  // The screen's image starts at the screen's corner, so the pattern is looked for at its desktop
  // position, whereas a window image has it at (0, 0).
  EXPECT_EQ(0, PatternMismatches(*image, kLeft, kTop));
  EXPECT_FALSE(source.CreateDisplayImage(2));

  // The desktop window's number is the whole screen (the window list's
  // "Screen" entry).
  std::unique_ptr<KovraRTC::WindowSource> windows = GdiWindowSource::Create();
  // The same narrowing as PatternWindow::id(), so the number has the form the window source takes.
  const long desktop = static_cast<long>(static_cast<int32_t>(reinterpret_cast<intptr_t>(GetDesktopWindow())));
  std::unique_ptr<DisplayImage> whole = windows->CreateWindowImage(desktop);
  ASSERT_TRUE(whole);
  EXPECT_EQ(image->width(), whole->width());
  EXPECT_EQ(0, PatternMismatches(*whole, kLeft, kTop));
}

TEST(GdiDisplaySourceTest, ScreensAreDescribedBottomUpFromTheFirst) {
  // Edges are left, top, right, bottom, with y growing downwards.
  const std::vector<GdiDisplaySource::Monitor> monitors = {
      {1, {0, 0, 1920, 1080}}, {2, {1920, -200, 3200, 824}}, {3, {-1280, 1080, 0, 2104}}};
  const std::vector<KovraRTC::ScreenDescription> s = GdiDisplaySource::Describe(monitors);
  ASSERT_EQ(3u, s.size());
  // The new y is the first monitor's bottom minus the monitor's own: 1080 - 824 = 256 for the
  // second and 1080 - 2104 = -1024 for the third. Sizes are edge differences, as in 824 - (-200) =
  // 1024. The x values stay.
  const double expected[3][4] = {{0, 0, 1920, 1080}, {1920, 256, 1280, 1024}, {-1280, -1024, 1280, 1024}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(monitors[i].id, s[i].display_id);
    EXPECT_EQ(expected[i][0], s[i].x) << i;
    EXPECT_EQ(expected[i][1], s[i].y) << i;
    EXPECT_EQ(expected[i][2], s[i].width) << i;
    EXPECT_EQ(expected[i][3], s[i].height) << i;
    EXPECT_EQ(1.0, s[i].scale);
  }
  EXPECT_TRUE(GdiDisplaySource::Describe({}).empty());
}

// A recording observer.
class Notices : public KovraRTC::DisplaySourceObserver {
 public:
  // Runs on another thread than the test, which is blocked in WaitFor meanwhile, so the count and
  // the rectangles change together under the lock.
  void OnScreenRefresh(const std::vector<KovraRTC::PointRect>& rects) override {
    std::lock_guard<std::mutex> lock(lock_);
    ++refreshes_;
    last_ = rects;
    changed_.notify_all();
  }
  void OnScreenMove(const std::vector<KovraRTC::PointRect>&, double, double) override {}
  void OnDisplayReconfiguration(uint32_t, uint32_t) override {}
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(lock_);
    // The condition is tested before sleeping, so notices that came earlier count too. False means
    // fewer than the wanted number within five seconds.
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return refreshes_ >= count; });
  }
  int refreshes() {
    std::lock_guard<std::mutex> lock(lock_);
    return refreshes_;
  }
  // Returns a copy made under the lock, since a later notice may replace the list.
  std::vector<KovraRTC::PointRect> last() {
    std::lock_guard<std::mutex> lock(lock_);
    return last_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int refreshes_ = 0;
  std::vector<KovraRTC::PointRect> last_;
};

TEST(GdiDisplaySourceTest, TheWholeDesktopIsReportedRedrawnEachPeriodUntilUnregistered) {
  // Declared before the source and so destroyed after it, as the source holds its address while
  // registered.
  Notices notices;
  GdiDisplaySource source(10);
  ASSERT_EQ(0, source.RegisterRefreshCallback(&notices));
  // Three notices, to show that they repeat and do not come just once on registration.
  ASSERT_TRUE(notices.WaitFor(3));
  const std::vector<KovraRTC::PointRect> rects = notices.last();
  ASSERT_EQ(1u, rects.size());
  EXPECT_EQ(0, rects[0].x);
  EXPECT_EQ(0, rects[0].y);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), rects[0].width);
  EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), rects[0].height);
  EXPECT_EQ(0, source.UnregisterRefreshCallback(&notices));
  // At most the notice under way when unregistering still arrives.
  const int after = notices.refreshes();
  Sleep(100);
  EXPECT_LE(notices.refreshes(), after + 1);
}

TEST(GdiDisplaySourceTest, PowerAssertionsOfTheTwoKindsAreTakenAndReleasedOnce) {
  GdiDisplaySource source;
  // Zero beforehand, so the check for non-zero numbers shows that they were really written.
  uint32_t a = 0, b = 0, c = 0;
  EXPECT_EQ(0, source.CreatePowerAssertion("NoDisplaySleepAssertion", "sharing", &a));
  EXPECT_EQ(0, source.CreatePowerAssertion("UserIsActive", "sharing", &b));
  EXPECT_NE(0u, a);
  EXPECT_NE(a, b);
  // A kind the source does not know is refused with a non-zero result.
  EXPECT_NE(0, source.CreatePowerAssertion("SomethingElse", "sharing", &c));
  EXPECT_EQ(0, source.ReleasePowerAssertion(a));
  // A number is good for one release, and the second try must report an error. The other assertion
  // is not affected and can still be released.
  EXPECT_NE(0, source.ReleasePowerAssertion(a));
  EXPECT_EQ(0, source.ReleasePowerAssertion(b));
}

}  // namespace

namespace {

// The engine's capturers as the screen-sharing device makes them, over GDI.
class FrameCatcher : public KovraRTC::DesktopCapturer::Callback {
 public:
  KovraRTC::SharedMemory* CreateSharedMemory(size_t) override { return nullptr; }
  void OnCaptureCompleted(KovraRTC::DesktopFrame* frame) override {
    ++calls;
    // Takes ownership of the frame and drops the one before. A null frame clears it, which is how
    // the test sees a failed capture.
    frame_.reset(frame);
  }
  KovraRTC::DesktopFrame* frame() const { return frame_.get(); }
  int calls = 0;

 private:
  std::unique_ptr<KovraRTC::DesktopFrame> frame_;
};

// A frame seen as a picture, for the pattern check.
class FrameImage : public DisplayImage {
 public:
  // Keeps a reference, so the frame has to outlive this object. The test uses it as a temporary
  // within a single call.
  explicit FrameImage(const KovraRTC::DesktopFrame& f) : f_(f) {}
  const uint8_t* data() const override { return f_.data(); }
  int bytes_per_row() const override { return f_.stride(); }
  // Matches the four bytes per pixel that the pattern check steps by.
  int bits_per_pixel() const override { return 32; }
  int width() const override { return f_.size().width(); }
  int height() const override { return f_.size().height(); }

 private:
  const KovraRTC::DesktopFrame& f_;
};

TEST(DesktopCapturersWindowsTest, TheScreenAndAWindowAreCapturedAndAClosedWindowGivesNoFrame) {
  PatternWindow pattern(L"pattern four");
  ASSERT_NE(nullptr, pattern.window());
  FrameCatcher screen_frames;
  std::unique_ptr<KovraRTC::ScreenCapturer> screen(KovraRTC::ScreenCapturer::Create());
  ASSERT_TRUE(screen);
  screen->Start(&screen_frames);
  screen->Capture(KovraRTC::DesktopRegion());
  // The count is right as soon as Capture returns, so the callback has been made within the call
  // and no waiting is needed.
  ASSERT_EQ(1, screen_frames.calls);
  ASSERT_NE(nullptr, screen_frames.frame());
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), screen_frames.frame()->size().width());
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), screen_frames.frame()->size().height());
  EXPECT_EQ(0, PatternMismatches(FrameImage(*screen_frames.frame()), kLeft, kTop));

  FrameCatcher window_frames;
  std::unique_ptr<KovraRTC::WindowCapturer> window(KovraRTC::WindowCapturer::Create());
  ASSERT_TRUE(window);
  window->Start(&window_frames);
  ASSERT_TRUE(window->SelectWindow(pattern.id()));
  window->Capture(KovraRTC::DesktopRegion());
  ASSERT_NE(nullptr, window_frames.frame());
  EXPECT_EQ(0, PatternMismatches(FrameImage(*window_frames.frame()), 0, 0));
  const long id = pattern.id();
  ASSERT_TRUE(pattern.Close());
  // The window was selected while it existed. The callback is still made, which brings the count
  // to 2, but it carries no frame.
  window->Capture(KovraRTC::DesktopRegion());
  EXPECT_EQ(2, window_frames.calls);
  EXPECT_EQ(nullptr, window_frames.frame());
  // The closed window cannot be selected again either.
  EXPECT_FALSE(window->SelectWindow(id));
}

}  // namespace
