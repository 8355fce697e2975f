// The X11 back-end under a private Xvfb, with a test X client drawing:
// screen pictures against xwd and ffmpeg's x11grab, damage as the updated
// region, window pictures through the composite extension.
// gtest first: Xlib's macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "media/video_engine/capture/screen_capturer_linux.h"
#include "media/video_engine/capture/x11/x11_display_source.h"
#include "tests/media/video_engine/capture/capture_test_support.h"
#include "tests/media/video_engine/capture/xvfb_server.h"

namespace KovraRTC {
namespace {

using test::FrameKeeper;
using test::TraceCollector;
using test::XvfbServer;

// Runs the command through the shell and gathers its standard output until end of file. A pipe
// that can't be opened gives an empty result, and the exit status is not looked at, so callers
// judge success by the number of bytes they get.
std::vector<uint8_t> RunAndRead(const std::string& command) {
  std::vector<uint8_t> out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
  pclose(pipe);
  return out;
}

// Bytes 00 00 07 80 give 0x780, that is 1920. The casts come before the shifts because a plain
// uint8_t would be promoted to a signed int, which a top byte of 0x80 or more shifted by 24 would
// overflow.
uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The test's X client.
class Painter {
 public:
  // When the display can't be opened, gc_ stays null as well and ok() is false; the drawing
  // methods need ok() to hold. The context is made for the root window and also serves the windows
  // of CreateWindow, which copy their depth from the root.
  explicit Painter(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (display_ != nullptr) gc_ = XCreateGC(display_, DefaultRootWindow(display_), 0, nullptr);
  }
  ~Painter() {
    if (display_ != nullptr) {
      XFreeGC(display_, gc_);
      XCloseDisplay(display_);
    }
  }
  bool ok() const { return display_ != nullptr; }

  // The colour is used directly as the pixel value, 0xRRGGBB on these 24-bit screens. XSync
  // returns only once the server has handled the requests; without it they could still sit in
  // Xlib's buffer when the capturer, on a connection of its own, takes its picture.
  void Fill(Drawable d, int x, int y, int w, int h, unsigned long rgb) {
    XSetForeground(display_, gc_, rgb);
    XFillRectangle(display_, d, gc_, x, y, w, h);
    XSync(display_, False);
  }
  Window root() { return DefaultRootWindow(display_); }
  // The server itself paints the background when the window is mapped, so no expose event has to
  // be handled. A new window is stacked above its siblings, which the tests use to cover an older
  // one. There is no border, so the picture is exactly w by h.
  Window CreateWindow(int x, int y, int w, int h, unsigned long background) {
    XSetWindowAttributes attributes;
    attributes.background_pixel = background;
    attributes.override_redirect = True;
    Window window = XCreateWindow(display_, root(), x, y, w, h, 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    XMapWindow(display_, window);
    XSync(display_, False);
    return window;
  }
  Display* display() { return display_; }

 private:
  Display* display_ = nullptr;
  GC gc_ = nullptr;
};

class X11CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
    painter_.reset(new Painter(xvfb_.display()));
    ASSERT_TRUE(painter_->ok());
  }

  // The display is named outright, so the DISPLAY variable plays no part. The cast is unchecked:
  // it relies on CreateWithSource making a ScreenCapturerLinux, whose snapshots_taken() the idle
  // test needs.
  std::unique_ptr<ScreenCapturerLinux> MakeScreenCapturer() {
    return std::unique_ptr<ScreenCapturerLinux>(static_cast<ScreenCapturerLinux*>(
        ScreenCapturer::CreateWithSource(std::unique_ptr<DisplaySource>(
            new X11DisplaySource(xvfb_.display().c_str())))));
  }

  // Captures until the collected updated regions hold 'expected' (damage
  // arrives on the event thread a little later than the drawing).
  DesktopRegion CollectUntil(ScreenCapturer* capturer, FrameKeeper* keeper,
                             const DesktopRect& expected) {
    // One drawing may be reported in pieces over several captures, so the regions are summed up.
    // After ten seconds the method returns whatever it has without failing, which is why callers
    // compare the result themselves.
    DesktopRegion collected;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      capturer->Capture(DesktopRegion());
      if (keeper->last) collected.AddRegion(keeper->last->updated_region());
      DesktopRegion missing(expected);
      DesktopRegion inside;
      // The loop ends once the part of 'expected' already collected equals all of it; area
      // collected outside 'expected' doesn't hold it up.
      inside.Intersect(collected, missing);
      if (inside.Equals(missing)) {
        // Let late notices of the same drawing come in as well.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // This capture also leaves the newest picture in keeper->last, from which the callers then
        // read pixels.
        capturer->Capture(DesktopRegion());
        collected.AddRegion(keeper->last->updated_region());
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return collected;
  }

  // Declared before painter_ and therefore destroyed after it: the client closes its connection
  // while the server still runs. The other way round, Xlib would meet a broken connection, and its
  // default handler for that ends the process.
  XvfbServer xvfb_;
  std::unique_ptr<Painter> painter_;
};

TEST_F(X11CaptureTest, ScreenPicturesEqualXwdAndX11grab) {
  painter_->Fill(painter_->root(), 0, 0, 1920, 1080, 0x203040);
  painter_->Fill(painter_->root(), 100, 200, 300, 150, 0xff8000);
  // Ends exactly at the bottom right corner (1800 + 120 = 1920, 1000 + 80 = 1080), so a picture
  // that loses its last rows or columns shows up as a difference.
  painter_->Fill(painter_->root(), 1800, 1000, 120, 80, 0x11ee77);
  painter_->CreateWindow(600, 300, 200, 100, 0x0000ff);

  std::unique_ptr<ScreenCapturerLinux> capturer = MakeScreenCapturer();
  ASSERT_TRUE(capturer);
  FrameKeeper keeper;
  capturer->Start(&keeper);
  capturer->Capture(DesktopRegion());
  ASSERT_TRUE(keeper.last);
  const DesktopFrame& frame = *keeper.last;
  ASSERT_EQ(1920, frame.size().width());
  ASSERT_EQ(1080, frame.size().height());
  // The first picture has nothing before it to differ from, so the whole screen counts as updated.
  EXPECT_TRUE(frame.updated_region().Equals(DesktopRegion(DesktopRect::MakeWH(1920, 1080))));

  // xwd: a big-endian header, the colour map, then the image as the server
  // holds it.
  const std::vector<uint8_t> xwd =
      RunAndRead("xwd -silent -root -display " + xvfb_.display() + " 2>/dev/null");
  // A failed xwd leaves little or nothing to read. The header fields used below end at byte 79, so
  // this check also keeps their reads within the buffer.
  ASSERT_GT(xwd.size(), 100u);
  const uint32_t header_size = BigEndian32(&xwd[0]);
  const uint32_t width = BigEndian32(&xwd[16]);
  const uint32_t height = BigEndian32(&xwd[20]);
  const uint32_t byte_order = BigEndian32(&xwd[28]);
  const uint32_t bits_per_pixel = BigEndian32(&xwd[44]);
  const uint32_t bytes_per_line = BigEndian32(&xwd[48]);
  const uint32_t ncolors = BigEndian32(&xwd[76]);
  ASSERT_EQ(1920u, width);
  ASSERT_EQ(1080u, height);
  ASSERT_EQ(32u, bits_per_pixel);
  ASSERT_EQ(0u, byte_order);  // least significant byte first: B, G, R, X
  // Each colour map entry takes 12 bytes; with 256 of them the image would start 3072 bytes after
  // the header.
  const size_t offset = header_size + ncolors * 12;
  ASSERT_GE(xwd.size(), offset + size_t{bytes_per_line} * height);
  int differing = 0;
  for (int y = 0; y < 1080; ++y) {
    const uint8_t* ours = frame.data() + static_cast<size_t>(y) * frame.stride();
    const uint8_t* theirs = &xwd[offset + static_cast<size_t>(y) * bytes_per_line];
    // Counts differing pixels. Just the first three bytes, blue, green and red, are compared,
    // since the fourth carries no colour. Each picture is stepped by its own row length, as rows
    // may be padded.
    for (int x = 0; x < 1920; ++x) differing += memcmp(ours + 4 * x, theirs + 4 * x, 3) != 0;
  }
  EXPECT_EQ(0, differing);

  // Without the pointer, which our pictures never hold.
  const std::vector<uint8_t> grab = RunAndRead(
      "ffmpeg -loglevel error -f x11grab -draw_mouse 0 -video_size 1920x1080 -i " + xvfb_.display() +
      "+0,0 -frames:v 1 -pix_fmt bgr0 -f rawvideo - 2>/dev/null");
  // Raw bgr0 video has neither header nor padding, so one picture is exactly 8294400 bytes and a
  // row is 7680. A missing or failed ffmpeg is caught here, before any indexing.
  ASSERT_EQ(size_t{1920} * 1080 * 4, grab.size());
  differing = 0;
  for (int y = 0; y < 1080; ++y) {
    const uint8_t* ours = frame.data() + static_cast<size_t>(y) * frame.stride();
    const uint8_t* theirs = &grab[static_cast<size_t>(y) * 1920 * 4];
    for (int x = 0; x < 1920; ++x) differing += memcmp(ours + 4 * x, theirs + 4 * x, 3) != 0;
  }
  EXPECT_EQ(0, differing);
}

TEST_F(X11CaptureTest, DrawnRectangleIsTheNextUpdatedRegion) {
  std::unique_ptr<ScreenCapturerLinux> capturer = MakeScreenCapturer();
  ASSERT_TRUE(capturer);
  FrameKeeper keeper;
  capturer->Start(&keeper);
  capturer->Capture(DesktopRegion());
  // Notices of what the server drew before we looked may still come in:
  // wait for a quiet screen.
  const auto quiet_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits before the first look, so notices already under way have time to arrive. Without this,
  // the server's early drawing could end up in the region that is compared exactly further down.
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    capturer->Capture(DesktopRegion());
  } while (!keeper.last->updated_region().is_empty() &&
           std::chrono::steady_clock::now() < quiet_deadline);
  // Idle: nothing updated, no snapshot.
  const int snapshots = capturer->snapshots_taken();
  capturer->Capture(DesktopRegion());
  ASSERT_TRUE(keeper.last);
  EXPECT_TRUE(keeper.last->updated_region().is_empty());
  EXPECT_EQ(snapshots, capturer->snapshots_taken());

  // Spans 321 to 371 across and 123 to 163 down. The odd edges matter: a region rounded out to
  // blocks would fail the Equals check below.
  const DesktopRect drawn = DesktopRect::MakeXYWH(321, 123, 50, 40);
  painter_->Fill(painter_->root(), drawn.left(), drawn.top(), drawn.width(), drawn.height(),
                 0xabcdef);
  const DesktopRegion collected = CollectUntil(capturer.get(), &keeper, drawn);
  EXPECT_TRUE(collected.Equals(DesktopRegion(drawn)));
  uint32_t pixel;
  // The point lies inside the drawn rectangle. Read as a little-endian number, the bytes B, G, R,
  // X become 0xXXRRGGBB, and the mask drops the unused top byte.
  memcpy(&pixel, keeper.last->GetFrameDataAtPos(DesktopVector(340, 140)), 4);
  EXPECT_EQ(0xabcdefu, pixel & 0xffffff);
}

TEST_F(X11CaptureTest, MovedWindowMarksItsDestination) {
  Window window = painter_->CreateWindow(50, 60, 80, 70, 0x00ff00);
  std::unique_ptr<ScreenCapturerLinux> capturer = MakeScreenCapturer();
  ASSERT_TRUE(capturer);
  FrameKeeper keeper;
  capturer->Start(&keeper);
  capturer->Capture(DesktopRegion());

  XMoveWindow(painter_->display(), window, 700, 500);
  XSync(painter_->display(), False);
  const DesktopRect destination = DesktopRect::MakeXYWH(700, 500, 80, 70);
  const DesktopRegion collected = CollectUntil(capturer.get(), &keeper, destination);
  // Checks coverage, not equality as in the previous test: moving the window also uncovers the
  // root at (50, 60), so the collected region may be larger than the destination.
  DesktopRegion covered;
  covered.Intersect(collected, DesktopRegion(destination));
  EXPECT_TRUE(covered.Equals(DesktopRegion(destination)));
  uint32_t pixel;
  memcpy(&pixel, keeper.last->GetFrameDataAtPos(DesktopVector(710, 510)), 4);
  EXPECT_EQ(0x00ff00u, pixel & 0xffffff);
}

TEST_F(X11CaptureTest, WindowPicturesClosedWindowsAndUnknownIds) {
  TraceCollector traces;
  Window window = painter_->CreateWindow(200, 100, 64, 32, 0x000000);
  std::unique_ptr<WindowCapturer> capturer(WindowCapturer::CreateWithSource(
      std::unique_ptr<WindowSource>(new X11WindowSource(xvfb_.display().c_str()))));
  // X resource ids keep their top three bits clear, so no window can have this one.
  EXPECT_FALSE(capturer->SelectWindow(0x7ffffff0));
  ASSERT_TRUE(capturer->SelectWindow(static_cast<long>(window)));
  // A pattern only this window holds; another window then covers half of
  // it, which the selected window's own picture does not show.
  for (int i = 0; i < 8; ++i) {
    // Eight stripes, each 8 pixels wide, from 0x101010 on the left to 0x808080 on the right. None
    // is the black of the window's background or the white of the window that covers it.
    painter_->Fill(window, i * 8, 0, 8, 32, 0x101010 * (i + 1));
  }
  // Covers screen columns 232 to 295, the selected window's own columns 32 to 63, and so stripes 4
  // to 7. A picture cut out of the screen would read 0xffffff there.
  painter_->CreateWindow(232, 100, 64, 32, 0xffffff);
  FrameKeeper keeper;
  capturer->Start(&keeper);
  capturer->Capture(DesktopRegion());
  ASSERT_TRUE(keeper.last);
  ASSERT_EQ(64, keeper.last->size().width());
  ASSERT_EQ(32, keeper.last->size().height());
  for (int i = 0; i < 8; ++i) {
    uint32_t pixel;
    // Samples the middle of each stripe: column 4 for the first, 60 for the last.
    memcpy(&pixel, keeper.last->GetFrameDataAtPos(DesktopVector(i * 8 + 4, 16)), 4);
    EXPECT_EQ(0x101010u * (i + 1), pixel & 0xffffff) << i;
  }
  EXPECT_EQ(64, capturer->GetFrameWidth());
  EXPECT_EQ(32, capturer->GetFrameHeight());

  // Closed meanwhile: null pictures, no end of the process.
  XDestroyWindow(painter_->display(), window);
  // The server must have destroyed the window before the capturer, on another connection, asks for
  // it.
  XSync(painter_->display(), False);
  capturer->Capture(DesktopRegion());
  EXPECT_EQ(nullptr, keeper.last);
  EXPECT_EQ(-1, capturer->GetFrameWidth());
  // An id that was selected before is refused as well once its window is gone.
  EXPECT_FALSE(capturer->SelectWindow(static_cast<long>(window)));
}

TEST(X11NoDisplayTest, ScreenCreationFailsWithOneErrorLine) {
  TraceCollector traces;
  const char* saved = getenv("DISPLAY");
  // Copied, because the pointer from getenv need not stay valid once the environment is changed.
  const std::string saved_display = saved != nullptr ? saved : "";
  unsetenv("DISPLAY");
  std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create());
  // Put back before the checks, so that later tests in this process find the environment as it
  // was; a variable that was unset stays unset.
  if (saved != nullptr) setenv("DISPLAY", saved_display.c_str(), 1);
  EXPECT_EQ(nullptr, capturer);
  EXPECT_EQ(1, traces.CountLevel(kTraceError));

  // A window capturer exists but finds nothing.
  std::unique_ptr<WindowCapturer> window(WindowCapturer::CreateWithSource(
      std::unique_ptr<WindowSource>(new X11WindowSource("/nonexistent/socket:9"))));
  // Here the unreachable display shows up when a window is selected, not as a null capturer as for
  // the screen above.
  EXPECT_FALSE(window->SelectWindow(1));
}

}  // namespace
}  // namespace KovraRTC
