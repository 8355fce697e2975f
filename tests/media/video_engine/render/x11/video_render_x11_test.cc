// The native renderer under a private Xvfb (GLX on Mesa's software
// rasteriser): pictures of the child window (xwd) against ffmpeg's crop,
// scale, pad, transpose and flip of the source frame; view sizes; limits;
// context ownership; the render module's choice of renderer.
// gtest before the X headers: X.h defines None, which gtest uses as a name.
#include <gtest/gtest.h>
// clang-format off
#include <GL/glx.h>
#include <X11/Xlib.h>
// clang-format on
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/base/system/clock.h"
#include "media/video_engine/receive/external_render_factory.h"
#include "media/video_engine/render/incoming_video_stream.h"
#include "media/video_engine/render/video_render_module.h"
#include "media/video_engine/render/x11/video_render_glx.h"
#include "media/video_engine/render/x11/video_render_x11_impl.h"
#include "media/video_engine/render/x11/x11_render_view.h"
#include "media/video_processing/i420_video_frame.h"
#include "tests/media/video_engine/capture/xvfb_server.h"
#include "tests/media/video_engine/render_test_support.h"
#include "tests/media/video_engine/vie_trace_lines.h"

namespace {

using KovraRTC::I420VideoFrame;
using KovraRTC::VideoRenderCallback;
using KovraRTC::VideoRenderX11Impl;

// A smooth picture that differs under every turn and flip: gradients in
// both directions and a bright spot off centre.
void MakePattern(I420VideoFrame* frame, int width, int height, int rotation = 0) {
  // Chroma sizes round up, so a 45-row picture gets 23 chroma rows. The strides passed below equal
  // the plane widths, which is what lets the loops index with y * width + x and y * cw + x.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  frame->CreateEmptyFrame(width, height, width, cw, cw);
  const double sigma = 0.08 * width;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double dx = x - 0.25 * width, dy = y - 0.3 * height;
      const double spot = 60.0 * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
      // The terms add up to less than 40 + 110 + 40 + 60 = 250, so the cast to uint8_t cannot
      // overflow. Keep that bound when changing a gradient: a wrapped value would put a hard edge
      // into the picture.
      const double v = 40.0 + 110.0 * x / width + 40.0 * y / height + spot;
      frame->buffer(I420VideoFrame::kYPlane)[y * width + x] = static_cast<uint8_t>(v);
    }
  }
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      // U rises from 93 at the left towards 163, and V does the same from top to bottom, so a swap
      // of the two planes or a turn changes the colours as well as the brightness.
      frame->buffer(I420VideoFrame::kUPlane)[y * cw + x] =
          static_cast<uint8_t>(128 + 70.0 * (static_cast<double>(x) / cw - 0.5));
      frame->buffer(I420VideoFrame::kVPlane)[y * cw + x] =
          static_cast<uint8_t>(128 + 70.0 * (static_cast<double>(y) / ch - 0.5));
    }
  }
  // The rotation is only a tag on the frame; the pixels stay unturned. Expected() therefore writes
  // the upright picture, and the turn has to come from its filter string.
  frame->set_rotation(rotation);
}

// Runs a shell command and returns its output with stderr mixed in, so a failing tool's message
// ends up in the test log. The status is the raw value from pclose: 0 means a clean exit, and -1
// also stands for a pipe that could not be opened.
std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
  *status = pclose(pipe);
  return out;
}

// A file that cannot be opened gives an empty vector, not an error; callers notice it by comparing
// sizes.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Peak signal-to-noise ratio in dB over all bytes. A mean squared error of 65.025 gives 10 *
// log10(65025 / 65.025) = 30, a typical error of about 8 levels. Identical input gives 99 instead
// of a division by zero. Empty or unequal input gives -1, which would satisfy an upper limit, so
// check the sizes before testing for a low value.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return -1.0;
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  const double mse = sum / a.size();
  return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Polls every 5 ms until the predicate holds or the time is up. The predicate can run many times,
// so its side effects must bear repeating.
template <typename Predicate>
bool WaitFor(Predicate done, int seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last try after the deadline, so a condition met during the final sleep still counts, and
  // the predicate runs at least once even with zero seconds.
  return done();
}

// One X server serves a whole suite, while each test has its own display connection, containers
// and scratch directory.
class X11RendererTest : public ::testing::Test {
 protected:
  // The picture suite inherits this pair of functions and the static pointer, so each suite starts
  // its own server and the teardown must reset the pointer. Without Xvfb the pointer stays null,
  // and SetUp skips before using it.
  static void SetUpTestSuite() {
    if (!KovraRTC::test::XvfbServer::Available()) return;
    xvfb_ = new KovraRTC::test::XvfbServer("1280x1024x24");
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    if (!KovraRTC::test::XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_FALSE(xvfb_->display().empty()) << "no Xvfb came up";
    // The renderer is handed a window id but no display name, so the environment variable is what
    // leads it to this server. It has to be set before a renderer is initialised.
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    display_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(nullptr, display_);
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/kovra_glx_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    dir_ = dir;
  }

  // Also runs after a skipped or failed SetUp, hence the checks for a null display and an empty
  // directory name. Renderers are locals of the test bodies, so they are gone before their
  // containers are destroyed here.
  void TearDown() override {
    for (Window w : windows_) XDestroyWindow(display_, w);
    if (display_ != nullptr) XCloseDisplay(display_);
    // KOVRA_KEEP_RENDER_SHOTS keeps the pictures for a look.
    if (!dir_.empty() && getenv("KOVRA_KEEP_RENDER_SHOTS") == nullptr) {
      std::system(("rm -rf " + dir_).c_str());
    }
  }

  Window MakeContainer(int width, int height) {
    const Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width,
                                         height, 0, 0, WhitePixel(display_, 0));
    XMapWindow(display_, w);
    // Xlib buffers requests. Without the sync, the id could reach the renderer, which does not get
    // this connection, before the server has created the window.
    XSync(display_, False);
    windows_.push_back(w);
    return w;
  }

  // The handle carries the window id itself as a pointer value. It is not the address of anything
  // and must not be dereferenced.
  static void* Handle(Window w) { return reinterpret_cast<void*>(static_cast<uintptr_t>(w)); }

  // Gives the frame to the channel and waits until a redraw showed it (the
  // redraw clears the channel's updated flag and shows the result under the
  // renderer's lock).
  void Show(VideoRenderX11Impl& renderer, VideoRenderCallback* callback, I420VideoFrame& frame) {
    // The assertions here end only this helper on failure; the calling test goes on. The downcast
    // below is unchecked, so pass only channels that came from an X11 renderer.
    ASSERT_EQ(0, callback->RenderFrame(1, frame));
    ASSERT_TRUE(WaitShown(renderer, static_cast<KovraRTC::VideoChannelGLX*>(callback)));
  }
  static bool WaitShown(VideoRenderX11Impl& renderer, KovraRTC::VideoChannelGLX* channel) {
    // The section is opened inside the predicate so that the lock is released during each sleep.
    // Holding it across the whole wait would keep the redraw from ever clearing the flag.
    return WaitFor([&] {
      KovraRTC::VideoRenderGLX::ScopedGLSection section(renderer.openGLRenderer());
      return !channel->IsUpdated();
    });
  }

  // The child window's picture as packed RGB (xwd, decoded by ffmpeg).
  std::vector<uint8_t> Screenshot(Window window, const std::string& name) {
    // The name becomes part of the file names, so two shots in one test need different names or
    // the second replaces the first.
    const std::string xwd = dir_ + "/" + name + ".xwd";
    const std::string rgb = dir_ + "/" + name + ".shot.rgb";
    char id[32];
    snprintf(id, sizeof(id), "0x%lx", window);
    int status = 0;
    std::string out = RunCommand("xwd -silent -display " + xvfb_->display() + " -id " + id + " -out " +
                              xwd, &status);
    EXPECT_EQ(0, status) << out;
    out = RunCommand("ffmpeg -v error -y -i " + xwd + " -f rawvideo -pix_fmt rgb24 " + rgb, &status);
    EXPECT_EQ(0, status) << out;
    // A failed command is recorded as a test failure but does not stop here; the result is then
    // likely empty, and the size or PSNR check in the caller fails too.
    return ReadAll(rgb);
  }

  // The source frame through ffmpeg's filters, as packed RGB.
  std::vector<uint8_t> Expected(const I420VideoFrame& frame, const std::string& filters,
                                const std::string& name) {
    const std::string yuv = dir_ + "/" + name + ".yuv";
    const std::string rgb = dir_ + "/" + name + ".ref.rgb";
    {
      // The stream lives in its own block so that it is flushed and closed before ffmpeg opens the
      // file.
      std::ofstream out(yuv, std::ios::binary);
      for (int p = 0; p < 3; ++p) {
        const auto plane = static_cast<I420VideoFrame::PlaneType>(p);
        const int w = p == 0 ? frame.width() : (frame.width() + 1) / 2;
        const int h = p == 0 ? frame.height() : (frame.height() + 1) / 2;
        for (int y = 0; y < h; ++y) {
          // Written row by row because ffmpeg's raw input expects planes without padding, while a
          // frame's stride may be larger than its width.
          out.write(reinterpret_cast<const char*>(frame.buffer(plane) + y * frame.stride(plane)),
                    w);
        }
      }
    }
    int status = 0;
    // The filter string is always followed by a comma and the format filter, so it must not be
    // empty: a picture that needs no change passes "null". Bilinear scaling replaces ffmpeg's
    // default, which is bicubic.
    const std::string out =
        RunCommand("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s " +
                std::to_string(frame.width()) + "x" + std::to_string(frame.height()) + " -i " +
                yuv + " -sws_flags bilinear -vf '" + filters +
                ",format=rgb24' -f rawvideo -pix_fmt rgb24 " + rgb,
            &status);
    EXPECT_EQ(0, status) << out;
    return ReadAll(rgb);
  }

  static KovraRTC::test::XvfbServer* xvfb_;
  Display* display_ = nullptr;
  std::vector<Window> windows_;
  std::string dir_;
};

KovraRTC::test::XvfbServer* X11RendererTest::xvfb_ = nullptr;

struct PictureCase {
  // Serves as the gtest parameter name without any clean-up, and as a file name, so it may hold
  // only letters, digits and underscores and must be unique among the cases.
  const char* name;
  int width, height, rotation;
  float left, top, right, bottom;
  int viewWidth, viewHeight, mode;
  const char* filters;  // ffmpeg's picture of the expected view
  const char* wrong;    // a near miss the picture must not match, or null
};

// Takes the parameter through WithParamInterface because the fixture already derives from Test;
// TestWithParam would bring in a second Test base.
class X11RendererPictureTest : public X11RendererTest,
                               public ::testing::WithParamInterface<PictureCase> {};

// Checks from two sides: at least 30 dB against the right picture and, where a near miss is given,
// less than 25 dB against that. The second check proves that the pattern can tell the two apart.
TEST_P(X11RendererPictureTest, MatchesFfmpeg) {
  const PictureCase& c = GetParam();
  const Window container = MakeContainer(c.viewWidth, c.viewHeight);
  VideoRenderX11Impl renderer(1, KovraRTC::kRenderCocoa, Handle(container), false);
  ASSERT_EQ(0, renderer.Init());
  VideoRenderCallback* channel =
      renderer.AddIncomingRenderStream(1, 0, c.left, c.top, c.right, c.bottom, c.mode);
  ASSERT_NE(nullptr, channel);
  I420VideoFrame frame;
  MakePattern(&frame, c.width, c.height, c.rotation);
  Show(renderer, channel, frame);

  const std::vector<uint8_t> shot = Screenshot(renderer.childView(), c.name);
  // Three bytes per pixel without row padding. This also rules out an empty shot, which Psnr could
  // not judge.
  ASSERT_EQ(static_cast<size_t>(c.viewWidth) * c.viewHeight * 3, shot.size());
  const std::vector<uint8_t> expected = Expected(frame, c.filters, c.name);
  ASSERT_EQ(shot.size(), expected.size()) << c.filters;
  const double psnr = Psnr(shot, expected);
  RecordProperty("psnr_db", std::to_string(psnr));
  EXPECT_GE(psnr, 30.0) << c.name << ": " << c.filters;
  if (c.wrong != nullptr) {
    // The suffix keeps the near miss from overwriting the files of the expected picture.
    const std::vector<uint8_t> wrong = Expected(frame, c.wrong, std::string(c.name) + "_wrong");
    ASSERT_EQ(shot.size(), wrong.size());
    const double miss = Psnr(shot, wrong);
    RecordProperty("near_miss_psnr_db", std::to_string(miss));
    EXPECT_LT(miss, 25.0) << c.name << " also matches " << c.wrong;
  }
}

// The filter numbers follow from the sizes. Crop: (640 - 360) / 2 = 140 columns go on each side.
// Fit: 640 x 360 in a 320 x 320 view scales by 0.5 to 320 x 180, leaving bars of (320 - 180) / 2 =
// 70 rows. Auto fit: (512 - 480) / 2 = 16 rows. For the turned crop, ffmpeg crops first and turns
// afterwards, so its offset is in columns of the unturned picture.
INSTANTIATE_TEST_SUITE_P(
    Cases, X11RendererPictureTest,
    ::testing::Values(
        PictureCase{"crop", 640, 360, 0, 0, 0, 1, 1, 360, 360, 1, "crop=360:360:140:0",
                    "scale=360:360"},
        PictureCase{"fit", 640, 360, 0, 0, 0, 1, 1, 320, 320, 2,
                    "scale=320:180,pad=320:320:0:70", "scale=320:320"},
        PictureCase{"auto_crop", 640, 360, 0, 0, 0, 1, 1, 360, 360, 3, "crop=360:360:140:0",
                    nullptr},
        PictureCase{"auto_fit", 640, 480, 0, 0, 0, 1, 1, 640, 512, 3, "pad=640:512:0:16",
                    "scale=640:512"},
        PictureCase{"crop_rows", 640, 480, 0, 0, 0, 1, 1, 640, 360, 1, "crop=640:360:0:60",
                    nullptr},
        PictureCase{"scaled", 640, 360, 0, 0, 0, 1, 1, 320, 180, 1, "scale=320:180", nullptr},
        PictureCase{"rotation_90", 640, 360, 90, 0, 0, 1, 1, 360, 640, 1, "transpose=clock",
                    "transpose=cclock"},
        PictureCase{"rotation_180", 640, 360, 180, 0, 0, 1, 1, 640, 360, 1, "hflip,vflip",
                    "hflip"},
        PictureCase{"rotation_270", 640, 360, 270, 0, 0, 1, 1, 360, 640, 1, "transpose=cclock",
                    "transpose=clock"},
        PictureCase{"rotation_90_crop", 640, 360, 90, 0, 0, 1, 1, 360, 360, 1,
                    "crop=360:360:140:0,transpose=clock", nullptr},
        PictureCase{"mirrored", 640, 360, 0, 1, 0, 0, 1, 640, 360, 1, "hflip", "null"},
        // At its own size the picture is copied rather than drawn: rows must
        // not come out turned over, nor the copy land in the wrong corner.
        PictureCase{"own_size", 640, 360, 0, 0, 0, 1, 1, 640, 360, 1, "null", "vflip"},
        PictureCase{"own_size_in_area", 320, 180, 0, 0.5f, 0.5f, 1, 1, 640, 360, 1,
                    "pad=640:360:320:180", "pad=640:360:320:0"}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

TEST_F(X11RendererTest, ViewFollowsTheContainerAndTheResizeIsReportedOnce) {
  // The whole module path: the render module makes the native renderer
  // for the default type when no external factory is registered.
  kovra::media::setExternalVideoRenderFactory(nullptr);
  // Declared before the module because the pacing holds a pointer to it. Time moves only when a
  // pass advances it.
  KovraRTC::SimulatedClock clock(1000000);
  KovraRTC::RenderPacing pacing;
  pacing.clock = &clock;
  pacing.externalPasses = true;
  const Window container = MakeContainer(320, 240);
  std::unique_ptr<KovraRTC::VideoRender> module(KovraRTC::VideoRender::CreateVideoRender(
      7, Handle(container), false, KovraRTC::kRenderDefault, pacing));
  auto* impl = static_cast<KovraRTC::ModuleVideoRenderImpl*>(module.get())->platform();
  ASSERT_NE(nullptr, impl);
  // The default type must have resolved to the native renderer; this check has to come before the
  // unchecked downcast below.
  ASSERT_EQ(KovraRTC::kRenderCocoa, impl->RenderType());
  auto* renderer = static_cast<VideoRenderX11Impl*>(impl);
  kovra_test::RecordingListener listener;
  module->SetListener(&listener);
  const auto key = KovraRTC::RenderStreamKey::Remote(5);
  ASSERT_NE(nullptr, module->AddIncomingRenderStream(key, 0, 0, 0, 1, 1, 1));
  ASSERT_EQ(0, module->StartRender(key));
  KovraRTC::IncomingVideoStream* stream = module->Stream(key);
  ASSERT_NE(nullptr, stream);

  uint32_t timestamp = 0;
  // Feeds one frame that is due right now and renders it on the test's own thread. The timestamp
  // and the clock both move on with each pass, so no two frames carry the same time.
  auto pass = [&] {
    I420VideoFrame frame;
    MakePattern(&frame, 320, 240);
    timestamp += 3000;
    frame.set_timestamp(timestamp);
    frame.set_render_time_ms(clock.TimeInMilliseconds());
    ASSERT_EQ(0, stream->RenderFrame(5, frame));
    stream->RenderOnePass();
    clock.AdvanceTimeMilliseconds(33);
  };
  auto viewEvents = [&] {
    std::vector<kovra_test::ListenerEvent> views;
    for (const auto& e : listener.events())
      if (e.what == "view") views.push_back(e);
    return views;
  };
  // Three passes but one event: the first size is reported once, not once per frame.
  for (int i = 0; i < 3; ++i) pass();
  std::vector<kovra_test::ListenerEvent> views = viewEvents();
  ASSERT_EQ(1u, views.size());
  EXPECT_EQ(320, views[0].a);
  EXPECT_EQ(240, views[0].b);

  XResizeWindow(display_, container, 400, 300);
  XSync(display_, False);
  // Each poll feeds another frame, because the passes made here are the only ones and it is not
  // known after how many of them the new size is noticed.
  ASSERT_TRUE(WaitFor([&] {
    pass();
    return viewEvents().size() >= 2;
  }));
  // Further passes at an unchanged size would bring out a repeated report.
  for (int i = 0; i < 5; ++i) pass();
  views = viewEvents();
  ASSERT_EQ(2u, views.size());
  EXPECT_EQ(400, views[1].a);
  EXPECT_EQ(300, views[1].b);

  // The child window has the container's new size, and the next frame
  // fills it.
  Window root = 0;
  int x = 0, y = 0;
  unsigned int w = 0, h = 0, border = 0, depth = 0;
  ASSERT_TRUE(XGetGeometry(display_, renderer->childView(), &root, &x, &y, &w, &h, &border,
                           &depth));
  EXPECT_EQ(400u, w);
  EXPECT_EQ(300u, h);
  pass();
  ASSERT_TRUE(WaitShown(*renderer, renderer->openGLRenderer()->Channel(5)));
  I420VideoFrame frame;
  MakePattern(&frame, 320, 240);
  const std::vector<uint8_t> shot = Screenshot(renderer->childView(), "resized");
  // 320 x 240 and 400 x 300 are both 4:3, so mode 1 crops nothing and a plain scale is the whole
  // expected change.
  EXPECT_GE(Psnr(shot, Expected(frame, "scale=400:300", "resized")), 30.0);
}

TEST_F(X11RendererTest, TextureAboveTheLimitIsRefusedAndThePreviousPictureStays) {
  const Window container = MakeContainer(160, 90);
  VideoRenderX11Impl renderer(1, KovraRTC::kRenderCocoa, Handle(container), false);
  ASSERT_EQ(0, renderer.Init());
  VideoRenderCallback* channel = renderer.AddIncomingRenderStream(1, 0, 0, 0, 1, 1, 1);
  ASSERT_NE(nullptr, channel);
  // The limit depends on the GL implementation, so the test asks for it instead of assuming a
  // number.
  const int limit = renderer.openGLRenderer()->MaxTextureSize();
  ASSERT_GT(limit, 0);
  I420VideoFrame good;
  MakePattern(&good, 160, 90);
  Show(renderer, channel, good);

  kovra::test::VieTraceLines trace;
  I420VideoFrame wide, tall;
  // Each frame breaks the limit in one direction only, so width and height are checked separately.
  // With a limit of 16384 the wide frame is 16386 x 16 and its chroma stride 8193.
  ASSERT_EQ(0, wide.CreateEmptyFrame(limit + 2, 16, limit + 2, limit / 2 + 1, limit / 2 + 1));
  ASSERT_EQ(0, tall.CreateEmptyFrame(16, limit + 2, 16, 8, 8));
  EXPECT_EQ(-1, channel->RenderFrame(1, wide));
  // The same frame again: one refusal must not make the next attempt pass. The trace check below
  // asks for at least one line, not one per refusal.
  EXPECT_EQ(-1, channel->RenderFrame(1, wide));
  EXPECT_EQ(-1, channel->RenderFrame(1, tall));
  EXPECT_GE(trace.Count(KovraRTC::kTraceError, "GL_MAX_TEXTURE_SIZE"), 1);
  // Nothing was drawn over the last good picture.
  const std::vector<uint8_t> shot = Screenshot(renderer.childView(), "kept");
  EXPECT_GE(Psnr(shot, Expected(good, "null", "kept")), 30.0);
  // A frame of a drawable size is shown again.
  I420VideoFrame next;
  // Both a new size and an odd height, with (45 + 1) / 2 = 23 chroma rows, so the channel has to
  // recover and change its texture size at once.
  MakePattern(&next, 80, 45);
  Show(renderer, channel, next);
}

TEST_F(X11RendererTest, GLContextIsReleasedAfterEachSectionAndServesOneThreadAtATime) {
  const Window container = MakeContainer(320, 180);
  VideoRenderX11Impl renderer(1, KovraRTC::kRenderCocoa, Handle(container), false);
  ASSERT_EQ(0, renderer.Init());
  VideoRenderCallback* left = renderer.AddIncomingRenderStream(1, 0, 0, 0, 0.5f, 1, 1);
  VideoRenderCallback* right = renderer.AddIncomingRenderStream(2, 1, 0.5f, 0, 1, 1, 1);
  ASSERT_NE(nullptr, left);
  ASSERT_NE(nullptr, right);
  // Two stream threads and the screen update thread share one context.
  std::atomic<int> failures{0};
  std::atomic<int> leftCurrent{0};
  // Runs on the feeding threads, so results go into atomics and are judged on the main thread
  // after the joins.
  auto feed = [&](VideoRenderCallback* channel, int size) {
    I420VideoFrame frame;
    MakePattern(&frame, size, size * 9 / 16);
    for (int i = 0; i < 60; ++i) {
      if (channel->RenderFrame(1, frame) != 0) failures.fetch_add(1);
      // The current context is a per-thread state, so it must be asked on the thread that called
      // RenderFrame. A context can be current in only one thread at a time; one left bound here
      // would lock the other threads out.
      if (glXGetCurrentContext() != nullptr) leftCurrent.fetch_add(1);
    }
  };
  std::thread a(feed, left, 320);
  std::thread b(feed, right, 160);
  a.join();
  b.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(0, leftCurrent.load());
  // The main thread did the setup calls, so it too must have let go of the context.
  EXPECT_EQ(nullptr, glXGetCurrentContext());
  // The screen update thread still draws after the contention.
  I420VideoFrame frame;
  MakePattern(&frame, 320, 180);
  Show(renderer, left, frame);
}

TEST_F(X11RendererTest, PropertiesDuplicatesScreenAndPause) {
  const Window container = MakeContainer(200, 100);
  VideoRenderX11Impl renderer(3, KovraRTC::kRenderCocoa, Handle(container), false);
  ASSERT_EQ(0, renderer.Init());
  ASSERT_NE(nullptr, renderer.AddIncomingRenderStream(9, 4, 0.1f, 0.2f, 0.7f, 0.9f, 2));
  // A stream id can be added once. The refused call uses other values, so the properties read next
  // also show that the first entry was left alone.
  EXPECT_EQ(nullptr, renderer.AddIncomingRenderStream(9, 1, 0, 0, 1, 1, 1));
  uint32_t z = 0;
  float l = 0, t = 0, r = 0, b = 0;
  ASSERT_EQ(0, renderer.GetIncomingRenderStreamProperties(9, z, l, t, r, b));
  EXPECT_EQ(4u, z);
  EXPECT_FLOAT_EQ(0.1f, l);
  EXPECT_FLOAT_EQ(0.2f, t);
  EXPECT_FLOAT_EQ(0.7f, r);
  EXPECT_FLOAT_EQ(0.9f, b);
  EXPECT_EQ(-1, renderer.GetIncomingRenderStreamProperties(8, z, l, t, r, b));
  EXPECT_EQ(2, renderer.openGLRenderer()->Channel(9)->RenderMode());

  uint32_t width = 0, height = 0;
  // Matches the screen size given to the X server in SetUpTestSuite.
  ASSERT_EQ(0, renderer.GetScreenResolution(width, height));
  EXPECT_EQ(1280u, width);
  EXPECT_EQ(1024u, height);

  // The child view is a child of the container, and a second renderer of
  // the same container reuses it.
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  ASSERT_TRUE(XQueryTree(display_, renderer.childView(), &root, &parent, &children, &count));
  // XQueryTree allocates the list, which the caller has to free; it is null for a window without
  // children.
  if (children != nullptr) XFree(children);
  EXPECT_EQ(container, parent);
  {
    // The second renderer ends with this block while the first lives on. The Show further down
    // then proves that the first can still draw in the shared child window.
    VideoRenderX11Impl second(4, KovraRTC::kRenderCocoa, Handle(container), false);
    ASSERT_EQ(0, second.Init());
    EXPECT_EQ(renderer.childView(), second.childView());
  }

  EXPECT_EQ(0, renderer.StopRender());
  EXPECT_TRUE(renderer.openGLRenderer()->RenderingIsPaused());
  EXPECT_EQ(0, renderer.StartRender());
  I420VideoFrame frame;
  MakePattern(&frame, 64, 36);
  Show(renderer, renderer.openGLRenderer()->Channel(9), frame);
  EXPECT_EQ(0, renderer.DeleteIncomingRenderStream(9));
  EXPECT_EQ(nullptr, renderer.openGLRenderer()->Channel(9));
}

TEST_F(X11RendererTest, ChangeWindowMovesTheViewAndTheStreamToTheNewContainer) {
  const Window first = MakeContainer(320, 160);
  const Window second = MakeContainer(200, 100);
  VideoRenderX11Impl renderer(1, KovraRTC::kRenderCocoa, Handle(first), false);
  ASSERT_EQ(0, renderer.Init());
  VideoRenderCallback* channel = renderer.AddIncomingRenderStream(1, 0, 0, 0, 1, 1, 1);
  ASSERT_NE(nullptr, channel);
  I420VideoFrame frame;
  MakePattern(&frame, 320, 160);
  Show(renderer, channel, frame);
  int width = 0, height = 0;
  // Reading the size also consumes the change, so the call after the move can only succeed because
  // of the new container.
  ASSERT_TRUE(channel->CheckViewSizeChanged(width, height));
  EXPECT_EQ(320, width);

  // A null window is refused, and the renderer must still be able to move afterwards.
  EXPECT_EQ(-1, renderer.ChangeWindow(nullptr));
  ASSERT_EQ(0, renderer.ChangeWindow(Handle(second)));
  // Returns the number of child windows and, if asked, the parent.
  auto children = [&](Window w, Window* parentOut) {
    Window root = 0, parent = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    XQueryTree(display_, w, &root, &parent, &list, &count);
    if (list != nullptr) XFree(list);
    if (parentOut != nullptr) *parentOut = parent;
    return count;
  };
  Window parent = 0;
  children(renderer.childView(), &parent);
  EXPECT_EQ(second, parent);
  // Nothing may be left behind in the old container.
  EXPECT_EQ(0u, children(first, nullptr));
  // The channel pointer from before the move is still in use here: callers keep their callback
  // across a change of window.
  ASSERT_TRUE(channel->CheckViewSizeChanged(width, height));
  EXPECT_EQ(200, width);
  EXPECT_EQ(100, height);
  EXPECT_FALSE(channel->CheckViewSizeChanged(width, height));

  // The texture of the old context went with it; the next frame makes one.
  Show(renderer, channel, frame);
  const std::vector<uint8_t> shot = Screenshot(renderer.childView(), "moved");
  // 320 x 160 and 200 x 100 share the ratio 2:1, so again nothing is cropped.
  EXPECT_GE(Psnr(shot, Expected(frame, "scale=200:100", "moved")), 30.0);
}

TEST_F(X11RendererTest, WindowThatIsNoXWindowFailsClearly) {
  kovra::test::VieTraceLines trace;
  // A pointer is not a window id; an id nobody made is no window.
  int not_a_window = 0;
  // The first handle is the usual mistake of passing an address; the second has the form of an id
  // but names no window.
  for (void* handle : {static_cast<void*>(&not_a_window), reinterpret_cast<void*>(0x1234567)}) {
    VideoRenderX11Impl renderer(1, KovraRTC::kRenderCocoa, handle, false);
    EXPECT_EQ(-1, renderer.Init());
    EXPECT_EQ(nullptr, renderer.AddIncomingRenderStream(1, 0, 0, 0, 1, 1, 1));
  }
  // One line per handle: Init reports the bad window, and the refused stream adds no second
  // report.
  EXPECT_EQ(2, trace.Count(KovraRTC::kTraceError, "container.frame.size is invalid"));
}

// Uses no fixture, so it also runs on machines without Xvfb.
TEST(X11RendererNoDisplayTest, WithoutDisplayTheRendererAndTheModuleFailClearly) {
  const char* saved = getenv("DISPLAY");
  // Copied because the pointer from getenv need not stay valid once the variable is removed.
  const std::string keep = saved != nullptr ? saved : "";
  unsetenv("DISPLAY");
  {
    kovra::test::VieTraceLines trace;
    VideoRenderX11Impl renderer(1, KovraRTC::kRenderCocoa, reinterpret_cast<void*>(0x200001),
                                false);
    EXPECT_EQ(-1, renderer.Init());
    EXPECT_EQ(1, trace.Count(KovraRTC::kTraceError, "no X display"));
    kovra::media::setExternalVideoRenderFactory(nullptr);
    // Creating the module succeeds even without a display; the failure appears only as a null
    // stream below.
    std::unique_ptr<KovraRTC::VideoRender> module(KovraRTC::VideoRender::CreateVideoRender(
        1, reinterpret_cast<void*>(0x200001), false, KovraRTC::kRenderDefault));
    EXPECT_EQ(nullptr, module->AddIncomingRenderStream(KovraRTC::RenderStreamKey::Remote(1), 0, 0,
                                                       0, 1, 1, 0));
    EXPECT_EQ(1, trace.Count(KovraRTC::kTraceError, "the native renderer could not start"));
  }
  // Restored only after the block above has destroyed the renderer and the module, so that no part
  // of them sees a display. Later tests in the same process get the old value back.
  if (!keep.empty()) setenv("DISPLAY", keep.c_str(), 1);
}

}  // namespace
