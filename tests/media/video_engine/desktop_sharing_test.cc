// Moving a running share: the window key keeps the window to share and,
// while the screen or a window is shared, moves the capture there, with
// what stopDesktopCapture restores left as it was before sharing began.
// The engine captures a synthetic camera and the screen and windows of an
// Xvfb of the test's own (:71 to :79); the codec size tells what is
// captured (a screen or window is sent at its own size).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "media/chat_engine_api/i_chat_engine.h"
#include "media/base/data/device_profile.h"
#include "media/video_coding/codec_database.h"
#include "media/video_coding/codecs/vp8/vp8_decoder_impl.h"
#include "media/video_coding/codecs/vp8/vp8_encoder_impl.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_engine/capture/camera/camera_backend.h"
#include "media/video_engine/capture/camera/synthetic/synthetic_camera.h"
#include "media/video_engine/participant_manager.h"
#include "media/video_engine/video_engine.h"
#include "tests/hosts/linux/x_session.h"
#include "tests/media/video_engine/vie_trace_lines.h"

namespace kovra {
namespace media {
namespace {

class NullObserver : public IChatEngineObserver {
 public:
  void OnChatEngineEvent(int) override {}
  void OnChatEngineError(int) override {}
  void OnChatEngineWarning(int) override {}
  void OnChatEngineStatus(int) override {}
  void OnAudioDeviceStateChange(const char*, int, int) override {}
  void OnVideoDeviceStateChange(const char*, int, int) override {}
};

class DesktopSharingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v xeyes >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "Xvfb or xeyes is missing (scripts/install-deps installs them)";
    x_ = std::make_unique<test::x_session>("1280x800x24");
    ASSERT_FALSE(x_->display().empty()) << "no Xvfb came up on :71 to :79";
    const char* old = getenv("DISPLAY");
    had_display_ = old != nullptr;
    if (had_display_) old_display_ = old;
    setenv("DISPLAY", x_->display().c_str(), 1);
    x_->spawn({"xeyes", "-geometry", "400x300+10+10"});
    window_ = x_->wait_window("xeyes");
    ASSERT_NE(window_, 0u);

    KovraRTC::SetVideoEncoderFactory([](KovraRTC::VideoCodecType type, bool) {
      return type == KovraRTC::kVideoCodecVP8 ? KovraRTC::VP8Encoder::Create() : nullptr;
    });
    KovraRTC::SetVideoDecoderFactory([](KovraRTC::VideoCodecType type, bool) {
      return type == KovraRTC::kVideoCodecVP8 ? KovraRTC::VP8Decoder::Create() : nullptr;
    });
    KovraRTC::CameraRegistry::SetBackendsForTesting({std::make_shared<KovraRTC::SyntheticCameraBackend>(
        std::vector<KovraRTC::SyntheticCameraConfig>{{true, "", 320, 240}})});
    profile::SetProfile("{\"audioEngine\":{\"videoCodecIndex\":0}}");
    engine_.reset(new VideoEngine(&observer_, nullptr));
    ASSERT_EQ(0, engine_->init()) << trace_.Text(KovraRTC::kTraceError);
    engine_->setCodecResolution(320, 240);
    ASSERT_EQ(0, engine_->setCaptureDevice(0));
    ASSERT_EQ(0, engine_->startCapture(nullptr)) << trace_.Text(KovraRTC::kTraceError);
    camera_width_ = engine_->codecWidth();
    camera_height_ = engine_->codecHeight();
  }
  void TearDown() override {
    if (engine_) {
      engine_->stopCapture();
      engine_->terminate();
    }
    engine_.reset();
    gParticipantsManager().Clear(nullptr);
    KovraRTC::SetVideoEncoderFactory(nullptr);
    KovraRTC::SetVideoDecoderFactory(nullptr);
    profile::SetProfile("");
    KovraRTC::CameraRegistry::SetBackendsForTesting({});
    if (had_display_) {
      setenv("DISPLAY", old_display_.c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
    x_.reset();
  }

  std::pair<int, int> codec() const { return {engine_->codecWidth(), engine_->codecHeight()}; }
  int starts() { return trace_.Count(KovraRTC::kTraceInfo, "startCapture: startCapture success"); }
  int window_id() const { return static_cast<int>(window_); }

  test::VieTraceLines trace_;
  NullObserver observer_;
  std::unique_ptr<test::x_session> x_;
  unsigned long window_ = 0;
  bool had_display_ = false;
  std::string old_display_;
  std::unique_ptr<VideoEngine> engine_;
  int camera_width_ = 0;
  int camera_height_ = 0;
};

TEST_F(DesktopSharingTest, TheWindowKeyMovesARunningShareAndStopRestoresTheCamera) {
  ASSERT_EQ(0, engine_->startDesktopCapture(false)) << trace_.Text(KovraRTC::kTraceError);
  EXPECT_EQ(codec(), std::make_pair(1280, 800));

  // To the window, at its own size; the same window again restarts nothing.
  EXPECT_EQ(0, engine_->setScreenCaptureWindow(window_id())) << trace_.Text(KovraRTC::kTraceError);
  EXPECT_TRUE(engine_->isCapturing());
  EXPECT_EQ(codec(), std::make_pair(400, 300));
  EXPECT_EQ(1, trace_.Count(KovraRTC::kTraceInfo, "device_unique_id: Window Capture"));
  const int started = starts();
  EXPECT_EQ(0, engine_->setScreenCaptureWindow(window_id()));
  EXPECT_EQ(started, starts());

  // No window: the whole screen again.
  EXPECT_EQ(0, engine_->setScreenCaptureWindow(0));
  EXPECT_EQ(codec(), std::make_pair(1280, 800));

  // The end of sharing brings back the camera as it was.
  EXPECT_EQ(0, engine_->stopDesktopCapture());
  EXPECT_TRUE(engine_->isCapturing());
  EXPECT_EQ(codec(), std::make_pair(camera_width_, camera_height_));
  EXPECT_EQ(2, trace_.Count(KovraRTC::kTraceInfo, "device_unique_id: synthetic:"))
      << trace_.Text(KovraRTC::kTraceInfo);
}

TEST_F(DesktopSharingTest, WithoutAShareTheWindowIsKeptForTheNextOne) {
  const int started = starts();
  EXPECT_EQ(0, engine_->setScreenCaptureWindow(window_id()));
  EXPECT_EQ(started, starts());
  EXPECT_EQ(codec(), std::make_pair(camera_width_, camera_height_));
  ASSERT_EQ(0, engine_->startDesktopCapture(true)) << trace_.Text(KovraRTC::kTraceError);
  EXPECT_EQ(codec(), std::make_pair(400, 300));
  EXPECT_EQ(0, engine_->stopDesktopCapture());
  EXPECT_EQ(codec(), std::make_pair(camera_width_, camera_height_));
}

}  // namespace
}  // namespace media
}  // namespace kovra
