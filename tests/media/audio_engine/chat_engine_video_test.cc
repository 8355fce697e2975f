// The facade with the real video engine behind it: initVideo creates and
// starts it for the voice engine's synchronisation view, and the
// "che.video." keys land on that engine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cjson/cJSON.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/audio_engine/audio_engine_wrapper.h"
#include "media/audio_engine/chat_engine.h"
#include "media/audio_engine/chat_engine_entries.h"
#include "media/audio_engine/chat_video_engine_factory.h"
#include "media/video_engine/group_conf_streaming.h"
#include "media/base/data/device_profile.h"
#include "media/video_coding/codec_database.h"
#include "media/video_coding/codecs/factory/video_codec_factory.h"
#include "media/video_coding/video_coding_globals.h"
#include "media/video_engine/chat_video_engine_adapter.h"
#include "media/video_engine/video_engine.h"
#include "tests/media/video_engine/vie_trace_lines.h"

namespace kovra {
namespace media {
namespace {

class QuietObserver : public IChatEngineObserver {
 public:
  void OnChatEngineEvent(int) override {}
  void OnChatEngineError(int) override {}
  void OnChatEngineWarning(int) override {}
  void OnChatEngineStatus(int) override {}
  void OnAudioDeviceStateChange(const char*, int, int) override {}
  void OnVideoDeviceStateChange(const char*, int, int) override {}
};

// The real factory, with what it was handed kept for the test.
KovraRTC::VoEVideoSync* chat_engine_video_g_sync = nullptr;
IChatEngineObserver* g_observer = nullptr;
int g_made = 0;
ChatVideoEngine* RealAndRecorded(IChatEngineObserver* observer, KovraRTC::VoEVideoSync* sync) {
  chat_engine_video_g_sync = sync;
  g_observer = observer;
  ++g_made;
  return createRealChatVideoEngine(observer, sync);
}

class ChatEngineVideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("PULSE_SERVER");
    setenv("KOVRANT_SYNTHETIC_CAMERA", "pattern@640x480", 1);
    // The codecs come from the engine itself, not from this test.
    KovraRTC::UninstallVideoCodecFactories();
    chat_engine_video_g_sync = nullptr;
    g_observer = nullptr;
    g_made = 0;
    engine_ = static_cast<ChatEngine*>(createChatEngine(nullptr, nullptr));
    ASSERT_NE(engine_, nullptr);
    ASSERT_EQ(engine_->init(&observer_), 0);
  }
  void TearDown() override {
    if (engine_ != nullptr) {
      engine_->terminate();
      engine_->release();
    }
    SetChatVideoEngineFactoryForTesting(nullptr);
    KovraRTC::UninstallVideoCodecFactories();
    KovraRTC::g_tv_fec = true;
    profile::SetProfile(static_cast<const char*>(nullptr));
    unsetenv("KOVRANT_SYNTHETIC_CAMERA");
  }
  VideoEngine* Video() { return dynamic_cast<VideoEngine*>(engine_->getVideoEngine()); }

  QuietObserver observer_;
  ChatEngine* engine_ = nullptr;
};

TEST_F(ChatEngineVideoTest, InitVideoStartsTheRealEngineOnce) {
  SetChatVideoEngineFactoryForTesting(&RealAndRecorded);
  // Before initVideo the video keys have no engine to reach.
  EXPECT_EQ(engine_->setBoolParameter("che.video.local.capture", true), -19);
  EXPECT_EQ(engine_->getVideoEngine(), nullptr);

  EXPECT_EQ(engine_->initVideo(), 0);
  EXPECT_EQ(g_made, 1);
  EXPECT_EQ(g_observer, &observer_);
  ASSERT_NE(chat_engine_video_g_sync, nullptr);
  EXPECT_EQ(chat_engine_video_g_sync, queryVideoSyncInterface(engine_->getAudioEngine()));
  VideoEngine* video = Video();
  ASSERT_NE(video, nullptr);
  EXPECT_TRUE(video->initialised());
  EXPECT_FALSE(engine_->streaming()->running());  // large-group mode is off

  // A second call is refused and builds nothing more.
  EXPECT_EQ(engine_->initVideo(), -1);
  EXPECT_EQ(g_made, 1);
  EXPECT_EQ(Video(), video);
  EXPECT_EQ(video->modulesBuilt(), 1);

  // The keys now reach the engine.
  EXPECT_NE(engine_->setBoolParameter("che.video.local.capture", true), -19);
  EXPECT_NE(engine_->setIntParameter("che.video.local.max_bitrate", 500000), -19);

  EXPECT_EQ(engine_->terminate(), 0);
  EXPECT_EQ(engine_->getVideoEngine(), nullptr);
}

TEST_F(ChatEngineVideoTest, TheDefaultFactoryMakesTheRealEngine) {
  // No test factory at all: the program's own path.
  SetChatVideoEngineFactoryForTesting(nullptr);
  EXPECT_EQ(engine_->initVideo(), 0);
  ASSERT_NE(Video(), nullptr);
  EXPECT_TRUE(Video()->initialised());
}

KovraRTC::VideoEncoder* NoEncoder(KovraRTC::VideoCodecType, bool) { return nullptr; }

TEST_F(ChatEngineVideoTest, InitVideoAnswersTheEnginesOwnInitResult) {
  // An embedder's factory that makes no encoder stays in place, so the
  // engine's init fails; the facade hands that result on unchanged.
  SetChatVideoEngineFactoryForTesting(&RealAndRecorded);
  KovraRTC::SetVideoEncoderFactory(&NoEncoder);
  std::unique_ptr<VideoEngine> reference(createVideoEngine(nullptr, nullptr));
  const int expected = reference->init();
  ASSERT_NE(expected, 0);
  reference.reset();
  KovraRTC::g_tv_fec = true;

  EXPECT_EQ(engine_->initVideo(), expected);
  EXPECT_EQ(g_made, 1);
  ASSERT_NE(Video(), nullptr);
  EXPECT_FALSE(Video()->initialised());
  // Failed or not, initVideo runs once.
  EXPECT_EQ(engine_->initVideo(), -1);
  EXPECT_EQ(g_made, 1);
}

struct KeyCase {
  const char* name;
  std::function<int(ChatEngine*)> set;
  std::function<bool(VideoEngine*)> reached;
};

TEST_F(ChatEngineVideoTest, VideoKeysReachTheEngine) {
  ASSERT_EQ(engine_->initVideo(), 0);
  VideoEngine* video = Video();
  ASSERT_NE(video, nullptr);
  // The switches turn whichever way they are not yet.
  const bool mirror = !video->localMirror();
  const bool dual = !video->dualStream();
  ASSERT_NE(video->liveVideoDelay(), 1500);
  ASSERT_FALSE(video->codecWidth() == 320 && video->codecHeight() == 240);

  const std::vector<KeyCase> cases = {
      {"che.video.enableLocalViewMirror",
       [mirror](ChatEngine* e) {
         return e->setBoolParameter("che.video.enableLocalViewMirror", mirror);
       },
       [mirror](VideoEngine* v) { return v->localMirror() == mirror; }},
      {"che.video.enableLowBitRateStream",
       [dual](ChatEngine* e) {
         return e->setBoolParameter("che.video.enableLowBitRateStream", dual);
       },
       [dual](VideoEngine* v) { return v->dualStream() == dual; }},
      {"che.video.live.default_min_delay",
       [](ChatEngine* e) { return e->setIntParameter("che.video.live.default_min_delay", 1500); },
       [](VideoEngine* v) { return v->liveVideoDelay() == 1500; }},
      {"che.video.local.resolution",
       [](ChatEngine* e) {
         return e->setObjectParameter("che.video.local.resolution",
                                      "{\"width\":320,\"height\":240}");
       },
       [](VideoEngine* v) { return v->codecWidth() == 320 && v->codecHeight() == 240; }},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(c.set(engine_), 0) << c.name;
    EXPECT_TRUE(c.reached(video)) << c.name;
  }
}

TEST_F(ChatEngineVideoTest, UserParamsComeFromTheEngine) {
  ASSERT_EQ(engine_->initVideo(), 0);
  VideoEngine* video = Video();
  ASSERT_NE(video, nullptr);
  util::AutoPtr<util::IString> result;
  ASSERT_EQ(engine_->getParameter("che.video.user.params", "0", result), 0);
  ASSERT_NE(result.get(), nullptr);
  // The answer is the engine's report as a JSON string.
  cJSON* parsed = cJSON_Parse(result->c_str());
  ASSERT_NE(parsed, nullptr) << result->c_str();
  ASSERT_TRUE(cJSON_IsString(parsed));
  const std::string text = parsed->valuestring;
  cJSON_Delete(parsed);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text, video->getUserParams(0));
}

TEST_F(ChatEngineVideoTest, LargeGroupModeFromTheProfileRunsStreamingBesideTheEngine) {
  test::VieTraceLines trace;
  engine_->terminate();
  engine_->release();
  engine_ = static_cast<ChatEngine*>(
      createChatEngine("{\"audioEngine\":{\"largeGroupCallMode\":true}}", nullptr));
  ASSERT_NE(engine_, nullptr);
  EXPECT_TRUE(engine_->streaming()->largeGroupCall());
  ASSERT_EQ(engine_->init(&observer_), 0);
  EXPECT_FALSE(engine_->streaming()->running());

  EXPECT_EQ(engine_->initVideo(), 0);
  ASSERT_NE(Video(), nullptr);
  // Many-parties mode reached the real engine before its start, and the
  // worker runs after it.
  EXPECT_EQ(trace.Count(KovraRTC::kTraceInfo, "Large group video call mode: 1"), 1);
  EXPECT_TRUE(engine_->streaming()->running());
  // The mode is fixed while the engines exist.
  engine_->streaming()->enableLargeGroupCall(false);
  EXPECT_TRUE(engine_->streaming()->largeGroupCall());

  EXPECT_EQ(engine_->terminate(), 0);
  EXPECT_FALSE(engine_->streaming()->running());
  EXPECT_FALSE(engine_->streaming()->hasAlgorithm());
  EXPECT_EQ(trace.Count(KovraRTC::kTraceInfo, "[MYDEBUG] Stop thread streaming module done"), 1);
}

}  // namespace
}  // namespace media
}  // namespace kovra
