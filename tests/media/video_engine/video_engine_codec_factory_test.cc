// The engine made by createVideoEngine brings its own codecs: init builds
// the VP8 encoder without anyone installing a codec factory first, and a
// factory already chosen stays in place.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "media/video_coding/codec_database.h"
#include "media/video_coding/codecs/factory/video_codec_factory.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_engine/video_engine.h"

namespace kovra {
namespace media {
namespace {

std::atomic<int> g_chosen_encoders{0};

KovraRTC::VideoEncoder* ChosenEncoder(KovraRTC::VideoCodecType type, bool hardware) {
  ++g_chosen_encoders;
  return KovraRTC::CreateVideoEncoder(type, hardware);
}

class VideoEngineCodecFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KovraRTC::UninstallVideoCodecFactories();
    g_chosen_encoders = 0;
  }
  void TearDown() override {
    if (engine_) engine_->terminate();
    engine_.reset();
    KovraRTC::UninstallVideoCodecFactories();
    KovraRTC::g_tv_fec = true;
  }
  std::unique_ptr<VideoEngine> engine_;
};

TEST_F(VideoEngineCodecFactoryTest, InitSucceedsWithoutInstalledFactories) {
  // Without factories the coding module cannot make the VP8 encoder: the
  // engine must put them in place itself.
  engine_.reset(createVideoEngine(nullptr, nullptr));
  ASSERT_NE(engine_, nullptr);
  EXPECT_EQ(engine_->init(), 0);
  EXPECT_TRUE(engine_->initialised());
  EXPECT_EQ(engine_->modulesBuilt(), 1);
}

TEST_F(VideoEngineCodecFactoryTest, AFactoryAlreadyChosenStays) {
  KovraRTC::SetVideoEncoderFactory(&ChosenEncoder);
  engine_.reset(createVideoEngine(nullptr, nullptr));
  ASSERT_NE(engine_, nullptr);
  ASSERT_EQ(engine_->init(), 0);
  EXPECT_GE(g_chosen_encoders.load(), 1);
}

TEST_F(VideoEngineCodecFactoryTest, DirectConstructionInstallsNothing) {
  // Only the program's factory function installs them; an engine built by
  // hand (as the fake-encoder tests do) leaves the database alone, so its
  // VP8 encoder cannot be made.
  engine_.reset(new VideoEngine(nullptr, nullptr));
  EXPECT_NE(engine_->init(), 0);
}

}  // namespace
}  // namespace media
}  // namespace kovra
