// The camera test of a real engine drawn into an X11 window of a private
// Xvfb: the video device manager's startDeviceTest with the window as its
// view goes through the native renderer, so the window shows the synthetic
// camera's frames (xwd against ffmpeg's picture of the camera's source), and
// stopDeviceTest stops the drawing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/rtc/api/i_device_manager.h"
#include "engine/rtc/front/rtc_engine.h"
#include "engine/rtc/media/chat_engine_lib.h"
#include "media/video_engine/capture/camera/camera_backend.h"
#include "media/video_engine/capture/camera/synthetic/synthetic_camera.h"
#include "media/video_engine/receive/external_render_factory.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/recording_rtc_event_handler.h"
#include "tests/media/audio_device/pulse_test_daemon.h"
#include "tests/media/video_engine/capture/xvfb_server.h"
// The X headers last: they define None, Status and Success as macros.
#include <X11/Xlib.h>

namespace kovra {
namespace rtc {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kSourceFrames = 10;
// Rows 0-31 carry the camera's stamp; a few more rows keep the chroma
// under the stamp's edge out of the comparison.
constexpr int kFirstPictureRow = 40;
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 3;

std::string runCommand(const std::string& command, int* status) {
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

std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// PSNR of two packed RGB pictures of kWidth x kHeight below the stamp.
double picturePsnr(const uint8_t* a, const uint8_t* b) {
  double sum = 0.0;
  size_t count = 0;
  for (size_t i = static_cast<size_t>(kFirstPictureRow) * kWidth * 3; i < kFrameBytes; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
    ++count;
  }
  const double mse = sum / count;
  return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The camera's frame index from the stamp of a mirrored picture: 32 blocks
// of 16x16 across rows 0-15, most significant bit at the camera's left,
// which the mirror puts at the right. Each block's inner 8x8 pixels are
// averaged, as the pages' frame reader does.
uint32_t mirroredStampIndex(const std::vector<uint8_t>& rgb) {
  uint32_t index = 0;
  for (int bit = 0; bit < 32; ++bit) {
    double sum = 0.0;
    for (int y = 4; y < 12; ++y) {
      for (int x = bit * 16 + 4; x < bit * 16 + 12; ++x) {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * kWidth + (kWidth - 1 - x)) * 3];
        sum += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      }
    }
    index = index * 2 + (sum >= 128.0 * 64 ? 1 : 0);
  }
  return index;
}

class DeviceManagerX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!KovraRTC::test::XvfbServer::Available()) return;
    const char* display = getenv("DISPLAY");
    savedDisplay_ = display != nullptr ? new std::string(display) : nullptr;
    xvfb_ = new KovraRTC::test::XvfbServer("1024x768x24");
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
    // The other suites of this program see the display they were given.
    if (savedDisplay_ != nullptr) setenv("DISPLAY", savedDisplay_->c_str(), 1);
    else unsetenv("DISPLAY");
    delete savedDisplay_;
    savedDisplay_ = nullptr;
  }

  void SetUp() override {
    if (!KovraRTC::test::XvfbServer::Available()) GTEST_SKIP() << "Xvfb is not installed";
    int status = 0;
    runCommand("command -v xwd && command -v ffmpeg", &status);
    if (status != 0) GTEST_SKIP() << "xwd or ffmpeg is not installed";
    ASSERT_FALSE(xvfb_->display().empty()) << "no Xvfb came up";
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    display_ = XOpenDisplay(xvfb_->display().c_str());
    ASSERT_NE(nullptr, display_);

    // The camera plays frames ffmpeg made; the same frames, mirrored as a
    // camera's preview is by default, are what the window should show.
    const std::string source = dir_.path() + "/camera.nv12";
    std::string out = runCommand(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" +
            std::to_string(kHeight) + ":rate=30 -frames:v " + std::to_string(kSourceFrames) +
            " -pix_fmt nv12 -f rawvideo " + source,
        &status);
    ASSERT_EQ(0, status) << out;
    const std::string rgb = dir_.path() + "/camera.rgb";
    out = runCommand("ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s " + std::to_string(kWidth) +
                         "x" + std::to_string(kHeight) + " -i " + source +
                         " -vf hflip,format=rgb24 -f rawvideo -pix_fmt rgb24 " + rgb,
                     &status);
    ASSERT_EQ(0, status) << out;
    mirrored_ = readAll(rgb);
    ASSERT_EQ(kFrameBytes * kSourceFrames, mirrored_.size());
    out = runCommand("ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s " + std::to_string(kWidth) +
                         "x" + std::to_string(kHeight) + " -i " + source +
                         " -vf format=rgb24 -f rawvideo -pix_fmt rgb24 " + rgb,
                     &status);
    ASSERT_EQ(0, status) << out;
    plain_ = readAll(rgb);
    ASSERT_EQ(kFrameBytes * kSourceFrames, plain_.size());
    KovraRTC::SyntheticCameraConfig camera;
    camera.pattern = false;
    camera.path = source;
    camera.width = kWidth;
    camera.height = kHeight;
    KovraRTC::CameraRegistry::SetBackendsForTesting(
        {std::make_shared<KovraRTC::SyntheticCameraBackend>(
            std::vector<KovraRTC::SyntheticCameraConfig>{camera})});
    // No external renderer: a window is drawn by the native renderer. The
    // product's media engine binding takes the view (other suites of this
    // program leave a table of their own installed).
    kovra::media::setExternalVideoRenderFactory(nullptr);
    ChatEngineLib::setEntriesForTesting(ChatEngineEntries::product());

    // The engine's audio side gets a private sound server, or none at all,
    // never the desktop's.
    std::string why;
    if (!daemon_.Start(&why)) {
      setenv("PULSE_SERVER", ("unix:" + dir_.path() + "/no-server").c_str(), 1);
    }
    ASSERT_EQ(mkdir((dir_.path() + "/data").c_str(), 0700), 0);
    RtcEngineContextEx c;
    c.eventHandler = &handler_;
    c.isExHandler = true;
    c.appId = "0123456789abcdef";
    c.configDir = dir_.path();
    c.dataDir = dir_.path() + "/data";
    c.pluginDir = dir_.path();
    ASSERT_EQ(engine_->initializeEx(c), 0);
    ASSERT_TRUE(fakes::wait_until([&] {
      for (const auto& call : handler_.calls())
        if (call == "onApiCallExecuted(\"rtc.api.start_engine\",0)") return true;
      return false;
    }));

    // The profile's 640x360 is the camera's size, and the window's: the
    // picture goes through capture and renderer uncropped and unscaled.
    ASSERT_EQ(0, engine_->setVideoProfile(VIDEO_PROFILE_DEFAULT, false));
    container_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, kWidth, kHeight,
                                     0, 0, WhitePixel(display_, 0));
    XMapWindow(display_, container_);
    XSync(display_, False);
  }

  void TearDown() override {
    if (engine_ != nullptr) engine_->release(true);
    engine_ = nullptr;
    KovraRTC::CameraRegistry::SetBackendsForTesting({});
    if (display_ != nullptr) {
      if (container_ != 0) XDestroyWindow(display_, container_);
      XCloseDisplay(display_);
    }
    unsetenv("PULSE_SERVER");
  }

  static void* handle(Window w) { return reinterpret_cast<void*>(static_cast<uintptr_t>(w)); }

  // The renderer's view inside the container (0 while there is none).
  Window renderView() {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XSync(display_, False);
    if (!XQueryTree(display_, container_, &root, &parent, &children, &count)) return 0;
    const Window child = count > 0 ? children[count - 1] : 0;
    if (children != nullptr) XFree(children);
    return child;
  }

  // A window's picture as packed RGB (xwd, decoded by ffmpeg); empty when
  // the window went away meanwhile (the reason in why).
  std::vector<uint8_t> screenshot(Window window, const std::string& name,
                                  std::string* why = nullptr) {
    const std::string xwd = dir_.path() + "/" + name + ".xwd";
    const std::string rgb = dir_.path() + "/" + name + ".rgb";
    char id[32];
    snprintf(id, sizeof(id), "0x%lx", window);
    int status = 0;
    std::string out = runCommand(
        "xwd -silent -display " + xvfb_->display() + " -id " + id + " -out " + xwd, &status);
    if (status == 0) {
      out = runCommand("ffmpeg -v error -y -i " + xwd + " -f rawvideo -pix_fmt rgb24 " + rgb,
                       &status);
    }
    if (status != 0) {
      if (why != nullptr) *why = out;
      return {};
    }
    return readAll(rgb);
  }

  // Waits until the view shows a camera frame; its PSNR against the
  // mirrored source frame of the stamp's index (and against the unmirrored
  // one in notMirrored). The view is looked up for every picture: a
  // screenshot may meet one that is just being made.
  double waitForCameraPicture(const std::string& name, uint32_t* index, double* notMirrored) {
    double best = -1.0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
      const Window view = renderView();
      const std::vector<uint8_t> shot = screenshot(view, name + std::to_string(i), &shotError_);
      if (shot.size() != kFrameBytes) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      *index = mirroredStampIndex(shot);
      const size_t offset = (*index % kSourceFrames) * kFrameBytes;
      best = picturePsnr(shot.data(), mirrored_.data() + offset);
      *notMirrored = picturePsnr(shot.data(), plain_.data() + offset);
      if (best >= 30.0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return best;
  }

  static KovraRTC::test::XvfbServer* xvfb_;
  static std::string* savedDisplay_;
  Display* display_ = nullptr;
  Window container_ = 0;
  std::vector<uint8_t> mirrored_;  // the source frames as the preview shows them
  std::vector<uint8_t> plain_;     // the source frames as the camera made them
  std::string shotError_;          // why the last screenshot failed
  kovra_test::PulseTestDaemon daemon_;
  fakes::scratch_dir dir_;
  fakes::RecordingRtcEventHandler handler_;
  RtcEngine* engine_ = new RtcEngine();
};

KovraRTC::test::XvfbServer* DeviceManagerX11Test::xvfb_ = nullptr;
std::string* DeviceManagerX11Test::savedDisplay_ = nullptr;

TEST_F(DeviceManagerX11Test, TheCameraTestDrawsTheCameraIntoTheWindowUntilStopped) {
  AVideoDeviceManager video(*engine_);
  ASSERT_TRUE(video);
  EXPECT_EQ(0, renderView());

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(0, video->startDeviceTest(handle(container_)));
    ASSERT_TRUE(fakes::wait_until([&] { return renderView() != 0; }, 20000))
        << "no view was made in the window";

    uint32_t first = 0, second = 0;
    double notMirrored = 0.0;
    const double psnr =
        waitForCameraPicture("shown" + std::to_string(round), &first, &notMirrored);
    EXPECT_GE(psnr, 30.0) << "frame " << first << "; " << shotError_;
    EXPECT_LT(notMirrored, 25.0) << "frame " << first << " is not mirrored";
    // The camera's later frames follow: the index moves on.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double later =
        waitForCameraPicture("later" + std::to_string(round), &second, &notMirrored);
    EXPECT_GE(later, 30.0) << "frame " << second << "; " << shotError_;
    EXPECT_GT(second, first);

    ASSERT_EQ(0, video->stopDeviceTest());
    // The view goes, and nothing is drawn into the window any more.
    EXPECT_TRUE(fakes::wait_until([&] { return renderView() == 0; }, 10000))
        << "the view stayed after the test stopped";
    const std::vector<uint8_t> stopped = screenshot(container_, "stopped" + std::to_string(round));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const std::vector<uint8_t> still = screenshot(container_, "still" + std::to_string(round));
    ASSERT_EQ(kFrameBytes, stopped.size());
    EXPECT_TRUE(stopped == still) << "the window still changes after the test stopped";
    EXPECT_LT(picturePsnr(still.data(), mirrored_.data() + (second % kSourceFrames) * kFrameBytes),
              20.0);
  }
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
