// Texture input: with "useExternalTextureInput" the capture path hands the
// engine texture frames (a native handle, no planes). They bypass the
// pre-processing and the raw-frame observer, are reported at the codec size
// and reach the wire through the hardware H.264 encoder; with a VP8 send
// codec they are refused with the configuration error and send nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/chat_engine_api/i_chat_engine.h"
#include "media/base/system/clock.h"
#include "media/base/data/device_profile.h"
#include "media/platform/video_toolbox/pixel_buffer_texture.h"
#include "media/platform/video_toolbox/video_toolbox.h"
#include "media/video_coding/codec_database.h"
#include "media/video_coding/codecs/factory/video_codec_factory.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_engine/send/external_video_source.h"
#include "media/video_engine/participant_manager.h"
#include "media/video_engine/video_engine.h"
#include "media/video_processing/texture_video_frame.h"
#include "tests/fakes/recording_video_listener.h"
#include "tests/media/video_engine/vie_trace_lines.h"

namespace kovra {
namespace media {
namespace {

// Runs a whole video engine on synthetic texture frames and judges it by what its listener
// receives and what the trace records. Start writes the profile, builds and initialises the
// engine, then sets codec and capture; DeliverTextures then plays the capture path from the test
// thread. Packets and size reports land in the listener, whose mutex guards both lists, so the
// tests take it before reading either. Profile, codec factories, participants and the frame
// observer are process-wide, so TearDown puts them back for the next test.
class NoObserver : public IChatEngineObserver {
 public:
  void OnChatEngineEvent(int) override {}
  void OnChatEngineError(int) override {}
  void OnChatEngineWarning(int) override {}
  void OnChatEngineStatus(int) override {}
  void OnAudioDeviceStateChange(const char*, int, int) override {}
  void OnVideoDeviceStateChange(const char*, int, int) override {}
};

class CountingObserver : public IVideoFrameObserver {
 public:
  bool onCapturedFrame(ObservedFrame&) override {
    ++captured;
    return true;
  }
  bool onFrameToRender(uint32_t, ObservedFrame&) override { return true; }
  std::atomic<int> captured{0};
};

// Adds size reports to the recording listener under the base class's mutex, so one lock gives a
// consistent view of sizes and packets.
class SizeListener : public test::RecordingVideoListener {
 public:
  void onVideoSizeChanged(unsigned int uid, int width, int height, int rotation) override {
    std::lock_guard<std::mutex> lock(mutex);
    sizes.push_back({uid, width, height, rotation});
  }
  struct Size {
    unsigned uid;
    int width, height, rotation;
  };
  std::vector<Size> sizes;
};

class VideoEngineTextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KovraRTC::video_toolbox::SetMode(KovraRTC::video_toolbox::Mode::kAvailable);
    KovraRTC::InstallVideoCodecFactories();
  }
  void TearDown() override {
    // The registration is global and would outlast the fixture, so it is dropped before the engine
    // stops; clearing it when none was set is fine.
    registerVideoFrameObserver(nullptr);
    if (engine_) {
      engine_->stopCapture();
      engine_->deregisterTransport();
      engine_->terminate();
    }
    engine_.reset();
    gParticipantsManager().Clear(nullptr);
    KovraRTC::UninstallVideoCodecFactories();
    profile::SetProfile("");
    KovraRTC::g_tv_fec = true;
    KovraRTC::gApplicationMode = 0;
  }
  // The index goes into both the profile and setCodec, and the two must agree: the tests pass 1
  // for H.264 and 0 for VP8. The profile is set before the engine is constructed.
  void Start(int codecIndex) {
    const std::string text = "{\"audioEngine\":{\"videoCodecIndex\":" + std::to_string(codecIndex) +
                             ",\"standardVP8\":true,\"h264HardwareEncoding\":true,"
                             "\"useExternalTextureInput\":true}}";
    profile::SetProfile(text.c_str());
    engine_.reset(new VideoEngine(&observer_, nullptr));
    ASSERT_EQ(0, engine_->init()) << trace_.Text(KovraRTC::kTraceError);
    ASSERT_FALSE(KovraRTC::g_tv_fec);
    engine_->setListener(&listener_);
    ASSERT_EQ(0, engine_->setCodec(codecIndex, 320, 176));
    ASSERT_EQ(0, engine_->startCapture(nullptr)) << trace_.Text(KovraRTC::kTraceError);
    ASSERT_TRUE(engine_->isCapturing());
    EXPECT_EQ(1025, engine_->captureDevice());
    // Textures carry no rotation: whatever the camera's orientation says.
    EXPECT_EQ(0, engine_->SourceRotation());
  }
  // Texture frames of a moving picture, w x h, 66 ms apart.
  void DeliverTextures(int count, int w, int h) {
    // I420 layout: each chroma plane is a quarter of the luma, so w and h must be even.
    std::vector<uint8_t> y(w * h), u(w * h / 4, 100), v(w * h / 4, 160);
    for (int i = 0; i < count; ++i) {
      // Each frame shifts the pattern four pixels left, so the encoder sees motion: at r = 2, c =
      // 3, frame 1 gives (3 + 4) ^ 2 = 5.
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) y[r * w + c] = static_cast<uint8_t>((c + 4 * i) ^ r);
      KovraRTC::PixelBufferTexture* texture =
          KovraRTC::PixelBufferTexture::FromI420(y.data(), w, u.data(), w / 2, v.data(), w / 2, w, h);
      ASSERT_NE(texture, nullptr);
      KovraRTC::TextureVideoFrame frame(texture, w, h, 0, 5000 + 66 * i);
      // Drops the creator's reference; the frame is still used below and relies on its own.
      texture->Release();
      // A frame that ProcessVideoFrame turns down is not delivered.
      if (engine_->ProcessVideoFrame(&frame)) engine_->DeliverFrame(-1, &frame, 0, nullptr);
      // Keeps real time in step with the timestamps, which run 5000, 5066, 5132 and so on.
      std::this_thread::sleep_for(std::chrono::milliseconds(66));
    }
  }
  // Waits (bounded) for the session thread's packets.
  size_t WaitForPackets(size_t atLeast) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> lock(listener_.mutex);
        if (listener_.packets.size() >= atLeast) return listener_.packets.size();
      }
      // Sleeps with the lock released, so listener callbacks can get in.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(listener_.mutex);
    return listener_.packets.size();
  }

  test::VieTraceLines trace_;
  NoObserver observer_;
  SizeListener listener_;
  // Declared last so that it is destroyed first, ahead of the observer and listener it points to.
  std::unique_ptr<VideoEngine> engine_;
};

TEST_F(VideoEngineTextureTest, H264TexturesReachTheWireAtTheCodecSize) {
  Start(1);
  CountingObserver frames;
  registerVideoFrameObserver(&frames);
  // Twice the codec size each way, so a reported 320x176 cannot be the texture's own size.
  DeliverTextures(4, 640, 352);
  ASSERT_GE(WaitForPackets(1), 1u) << trace_.Text(KovraRTC::kTraceError);
  // The textures have no planes to show the observer.
  EXPECT_EQ(0, frames.captured.load());
  {
    std::lock_guard<std::mutex> lock(listener_.mutex);
    bool key = false;
    for (const auto& p : listener_.packets) {
      // A fixed RTP header is 12 bytes, so 13 means at least one byte follows it.
      ASSERT_GE(p.bytes.size(), 13u);
      EXPECT_EQ(2, p.bytes[0] >> 6);  // RTP version 2
      // One packet with frame type 0 is enough; later packets may be of other types.
      key = key || p.info.frameType == 0;
    }
    EXPECT_TRUE(key);
    // Reported at the codec size, unrotated, whatever the texture's size.
    ASSERT_FALSE(listener_.sizes.empty());
    EXPECT_EQ(0u, listener_.sizes.back().uid);
    EXPECT_EQ(320, listener_.sizes.back().width);
    EXPECT_EQ(176, listener_.sizes.back().height);
    EXPECT_EQ(0, listener_.sizes.back().rotation);
  }
  EXPECT_EQ(0, trace_.Count(KovraRTC::kTraceError, "Error Config for encoder"));
  EXPECT_EQ(0, trace_.Count(KovraRTC::kTraceError, "Not reached"));
}

TEST_F(VideoEngineTextureTest, VP8RefusesTexturesAndSendsNothing) {
  Start(0);
  // The textures match the codec size here, so a size mismatch cannot explain the refusal.
  DeliverTextures(2, 320, 176);
  EXPECT_GE(trace_.Count(KovraRTC::kTraceError, "DeliverTexture: Error Config for encoder, usedCodec type = "), 1);
  // DeliverTextures slept 66 ms after its last frame, so that is how long a stray packet had to
  // appear.
  std::lock_guard<std::mutex> lock(listener_.mutex);
  EXPECT_TRUE(listener_.packets.empty());
}

}  // namespace
}  // namespace media
}  // namespace kovra
