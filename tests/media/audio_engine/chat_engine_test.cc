// The media engine facade and its exported entry points: versions, the
// profile and large-group mode at creation, the lifecycle with its
// failures, the string results and the counter block.
#include "media/audio_engine/chat_engine.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "media/audio_engine/audio_engine_wrapper.h"
#include "media/audio_engine/chat_engine_entries.h"
#include "media/audio_engine/chat_video_engine_factory.h"
#include "media/video_engine/group_conf_streaming.h"
#include "media/audio_engine/raw_audio/raw_audio_handler.h"
#include "media/audio_engine/voice_engine/coding_module_file_observer.h"
#include "media/audio_engine/voice_engine/engine_event_data.h"
#include "media/audio_file/audio_file_path.h"
#include "media/base/data/device_profile.h"
#include "tests/fakes/recording_chat_audio_control.h"

namespace kovra {
namespace media {
namespace {

using testing::RecordingChatVideoEngine;

// The facade only hands the observer on.
class NullObserver : public IChatEngineObserver {
 public:
  void OnChatEngineEvent(int) override {}
  void OnChatEngineError(int) override {}
  void OnChatEngineWarning(int) override {}
  void OnChatEngineStatus(int) override {}
  void OnAudioDeviceStateChange(const char*, int, int) override {}
  void OnVideoDeviceStateChange(const char*, int, int) override {}
};

// The factory hooks are plain function pointers that carry no context, so what a factory received
// or made comes back through these globals. SetUp clears g_video but not g_sync or
// g_video_observer, so read those two only after the factory has run in the same test.
RecordingChatVideoEngine* g_video = nullptr;
KovraRTC::VoEVideoSync* g_sync = nullptr;
IChatEngineObserver* g_video_observer = nullptr;

ChatVideoEngine* MakeRecordingVideo(IChatEngineObserver* observer, KovraRTC::VoEVideoSync* sync) {
  g_video = new RecordingChatVideoEngine();
  g_video->result = 0;
  g_sync = sync;
  g_video_observer = observer;
  return g_video;
}

int g_wrappers = 0;
AudioEngineWrapper* CountingWrapper(IChatEngineObserver* observer) {
  ++g_wrappers;
  return createAudioEngine(observer);
}

AudioEngineWrapper* NoWrapper(IChatEngineObserver*) { return nullptr; }

// The two factories and the profile are process-wide. TearDown therefore sets all three back to
// null, or a failing factory or a bssOn profile from one test would reach the next.
class ChatEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No sound server: the voice engine falls back to its own devices.
    unsetenv("PULSE_SERVER");
    // Tests take a null g_video as proof that the factory did not run, so a pointer left by an
    // earlier test has to go first.
    g_video = nullptr;
    g_wrappers = 0;
  }
  void TearDown() override {
    SetChatVideoEngineFactoryForTesting(nullptr);
    ChatEngine::SetAudioEngineFactoryForTesting(nullptr);
    profile::SetProfile(static_cast<const char*>(nullptr));
  }
  // The tests need the concrete class to reach streaming() and audioEngine(). The cast is
  // unchecked, so it holds only while the entry point makes a ChatEngine.
  static ChatEngine* Create(const char* profile) {
    return static_cast<ChatEngine*>(createChatEngine(profile, nullptr));
  }
  NullObserver observer_;
};

TEST_F(ChatEngineTest, Versions) {
  EXPECT_STREQ(getChatEngineVersion(), "2.6.11_Unknown");
  EXPECT_STREQ(getChatEngineVersionEx(nullptr), "2.6.11_Unknown");
  int build = -1;
  EXPECT_STREQ(getChatEngineVersionEx(&build), "2.6.11_Unknown");
  EXPECT_EQ(build, 151);
  EXPECT_STREQ(getChatEngineSourceVersion(), "Unknown");
}

TEST_F(ChatEngineTest, CreationTakesTheProfileAndTheLargeGroupMode) {
  ChatEngine* engine = Create("{\"audioEngine\":{\"largeGroupCallMode\":true,\"magicId\":4}}");
  ASSERT_NE(engine, nullptr);
  EXPECT_TRUE(engine->streaming()->largeGroupCall());
  EXPECT_EQ(engine->streaming()->engine(), engine);
  EXPECT_EQ(profile::GetAudioEngineIntValue("magicId", 0), 4);
  destroyChatEngine(engine);

  // This profile has neither magicId nor largeGroupCallMode. The 4 and the true of the first
  // engine must be gone, so the lookup falls back to its default of 0.
  engine = Create("{\"audioEngine\":{}}");
  EXPECT_FALSE(engine->streaming()->largeGroupCall());
  EXPECT_EQ(profile::GetAudioEngineIntValue("magicId", 0), 0);  // replaced, not merged
  destroyChatEngine(engine);
  destroyChatEngine(nullptr);
}

TEST_F(ChatEngineTest, BeforeInitNothingRuns) {
  ChatEngine* engine = Create(nullptr);
  EXPECT_EQ(engine->startCall(), -1);
  EXPECT_EQ(engine->stopCall(), -1);
  EXPECT_FALSE(engine->isCalling());
  EXPECT_EQ(engine->getAudioEngine(), nullptr);
  EXPECT_EQ(engine->getVideoEngine(), nullptr);
  EXPECT_EQ(engine->setBoolParameter("che.audio.mute_me", true), -1);
  EXPECT_EQ(engine->setParameters("{\"che.audio.mute_me\":true}"), -1);
  // The bool and JSON setters above answer -1 before init, whereas this number key is expected to
  // answer -22.
  EXPECT_EQ(engine->setNumberParameter("che.audio.output.volume", 3), -22);
  // initVideo needs the audio engine; refusing it leaves a later call open.
  SetChatVideoEngineFactoryForTesting(&MakeRecordingVideo);
  EXPECT_EQ(engine->initVideo(), -1);
  EXPECT_EQ(g_video, nullptr);
  ASSERT_EQ(engine->init(&observer_), 0);
  EXPECT_EQ(engine->initVideo(), 0);
  engine->release();
}

TEST_F(ChatEngineTest, InitKeepsTheOriginalSettings) {
  ChatEngine* engine = Create("{\"audioEngine\":{\"audioSampleRate\":16000}}");
  ASSERT_EQ(engine->init(&observer_), 0);
  // The default of -1 differs from each expected value, so a pass means that the entry is present
  // in the profile. The 16000 comes from the sample rate given at creation; the creation profile
  // says nothing of the other two.
  EXPECT_EQ(profile::GetAudioEngineIntValue("originalAudioSampleRate", -1), 16000);
  EXPECT_EQ(profile::GetAudioEngineIntValue("originalRecordingDevice", -1), 7);
  EXPECT_EQ(profile::GetAudioEngineIntValue("originalAudioMode", -1), 3);
  ASSERT_NE(engine->getAudioEngine(), nullptr);
  EXPECT_EQ(engine->getAudioEngine(), engine->audioEngine());
  // A second init keeps the wrapper.
  IAudioEngine* first = engine->getAudioEngine();
  engine->init(&observer_);
  EXPECT_EQ(engine->getAudioEngine(), first);
  engine->release();
}

TEST_F(ChatEngineTest, InitFailsWithoutAWrapper) {
  ChatEngine::SetAudioEngineFactoryForTesting(&NoWrapper);
  ChatEngine* engine = Create(nullptr);
  EXPECT_EQ(engine->init(&observer_), -1);
  EXPECT_EQ(engine->getAudioEngine(), nullptr);
  engine->release();
}

ChatVideoEngine* NoVideo(IChatEngineObserver*, KovraRTC::VoEVideoSync*) { return nullptr; }

TEST_F(ChatEngineTest, InitVideoOnceAndNoVideoEngineMade) {
  SetChatVideoEngineFactoryForTesting(&NoVideo);
  ChatEngine* engine = Create(nullptr);
  ASSERT_EQ(engine->init(&observer_), 0);
  // -2 is the answer when the factory returns null, as distinct from the -1 that the second
  // attempt below gets.
  EXPECT_EQ(engine->initVideo(), -2);
  EXPECT_EQ(engine->getVideoEngine(), nullptr);
  // -19 is the answer to this video key while the audio engine exists but no video engine does.
  EXPECT_EQ(engine->setBoolParameter("che.video.local.capture", true), -19);
  // The flag stays set: a second call is refused and changes nothing.
  SetChatVideoEngineFactoryForTesting(&MakeRecordingVideo);
  EXPECT_EQ(engine->initVideo(), -1);
  EXPECT_EQ(g_video, nullptr);
  engine->release();
}

TEST_F(ChatEngineTest, InitVideoStartsTheVideoEngineAroundTheStreamingObject) {
  SetChatVideoEngineFactoryForTesting(&MakeRecordingVideo);
  ChatEngine* engine = Create(nullptr);
  ASSERT_EQ(engine->init(&observer_), 0);
  EXPECT_EQ(engine->initVideo(), 0);
  ASSERT_NE(g_video, nullptr);
  EXPECT_EQ(g_video_observer, &observer_);
  EXPECT_EQ(g_sync, engine->audioEngine()->videoSync());
  // The whole list is compared, so this has to come before the capture key below, which adds an
  // entry of its own.
  EXPECT_EQ(g_video->calls, std::vector<std::string>{"init()"});
  // Not in large-group mode: no worker.
  EXPECT_FALSE(engine->streaming()->running());
  // Video keys reach it now.
  EXPECT_EQ(engine->setBoolParameter("che.video.local.capture", true), 0);
  EXPECT_EQ(g_video->calls.back(), "EnableLocalVideoCapture(true)");
  EXPECT_EQ(engine->terminate(), 0);
  EXPECT_FALSE(engine->streaming()->hasAlgorithm());
  EXPECT_EQ(engine->getVideoEngine(), nullptr);
  EXPECT_EQ(engine->getAudioEngine(), nullptr);
  EXPECT_EQ(engine->terminate(), 0);
  // init may run again after terminate; initVideo does not.
  EXPECT_EQ(engine->init(&observer_), 0);
  EXPECT_EQ(engine->initVideo(), -1);
  engine->release();
}

TEST_F(ChatEngineTest, SourceSeparationRebuildsTheAudioEngine) {
  ChatEngine::SetAudioEngineFactoryForTesting(&CountingWrapper);
  SetChatVideoEngineFactoryForTesting(&MakeRecordingVideo);
  ChatEngine* engine = Create("{\"audioEngine\":{\"bssOn\":true}}");
  ASSERT_EQ(engine->init(&observer_), 0);
  EXPECT_EQ(g_wrappers, 1);
  EXPECT_EQ(engine->initVideo(), 0);
  // With bssOn, initVideo makes a second wrapper, so the count goes from 1 to 2. Pointers taken
  // from getAudioEngine() or videoSync() before initVideo are out of date afterwards and must be
  // fetched again, as the g_sync check does.
  EXPECT_EQ(g_wrappers, 2);
  EXPECT_NE(engine->getAudioEngine(), nullptr);
  EXPECT_EQ(g_sync, engine->audioEngine()->videoSync());
  engine->release();
}

TEST_F(ChatEngineTest, GetParameterReplacesTheHeldStringOnlyOnSuccess) {
  ChatEngine* engine = Create(nullptr);
  ASSERT_EQ(engine->init(&observer_), 0);
  util::AutoPtr<util::IString> result(new util::CheString("previous"));
  // The raw address is kept to tell the old string from a new one. The failed lookup must leave
  // the same object in place; after the successful one this pointer is compared but no longer
  // read, as the holder may have let the object go.
  util::IString* previous = result.get();
  EXPECT_EQ(engine->getParameter("che.audio.no_such_key", nullptr, result), -22);
  EXPECT_EQ(result.get(), previous);
  EXPECT_STREQ(result->c_str(), "previous");
  EXPECT_EQ(engine->getParameter("che.audio.game.sound.cancellation", nullptr, result), 0);
  ASSERT_NE(result.get(), previous);
  const std::string text = result->c_str();
  EXPECT_TRUE(text == "true" || text == "false") << text;
  EXPECT_EQ(result->length(), text.size());
  EXPECT_EQ(result->data(), result->c_str());
  EXPECT_FALSE(result->empty());
  engine->release();
}

TEST_F(ChatEngineTest, EngineEventsAreCopiedWhole) {
  ChatEngine* engine = Create(nullptr);
  EngineEventFields()[29].store(1234);
  // Field 29 shows a value being copied and field 3 a zero: the 99 put in data must be
  // overwritten, so a copy that skipped zero counters would fail.
  EngineEventFields()[3].store(0);
  ChatEngineEventData data;
  data.fields[3] = 99;
  EXPECT_EQ(engine->getEngineEvents(data), 0);
  EXPECT_EQ(data.fields[29], 1234);
  EXPECT_EQ(data.fields[3], 0);
  // The counters do not belong to one engine, so the value is cleared for later tests.
  EngineEventFields()[29].store(0);
  engine->release();
}

TEST_F(ChatEngineTest, ProcessWideObservers) {
  class FileObserver : public ICMFileObserver {
   public:
    IAudioFileSink* getFileSink(unsigned int) override { return nullptr; }
    int onAudioPacket(unsigned int, const uint8_t*, uint16_t, int, uint32_t, uint16_t) override {
      return 0;
    }
  } fileObserver;
  EXPECT_EQ(RegisterICMFileObserver(&fileObserver), 0);
  EXPECT_EQ(CodingModuleFileObserver(), &fileObserver);
  // fileObserver is a local and the registration keeps its address, so null must be registered
  // before the scope ends. The frame observer below follows the same rule.
  EXPECT_EQ(RegisterICMFileObserver(nullptr), 0);
  EXPECT_EQ(CodingModuleFileObserver(), nullptr);

  class FrameObserver : public IAudioFrameObserver {
   public:
    bool onCaptureFrame(AudioFrame&) override { return true; }
    bool onPlaybackFrame(AudioFrame&) override { return true; }
    bool onUserPlaybackFrame(unsigned int, AudioFrame&) override { return true; }
  } frameObserver;
  IAudioFrameObserver* frames = &frameObserver;
  EXPECT_EQ(registerAudioFrameObserver(frames), 0);
  EXPECT_EQ(ExternalAudioFrameObserver, frames);
  EXPECT_EQ(registerAudioFrameObserver(nullptr), 0);
  EXPECT_EQ(ExternalAudioFrameObserver, nullptr);
}

TEST_F(ChatEngineTest, DataDirectoryEntry) {
  const std::string dir = std::filesystem::temp_directory_path() / ("che_data_dir_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  EXPECT_EQ(setChatEngineDataDirectory(dir.c_str()), 0);
  // The entry stores the resolved path, hence canonical() here: a temp directory reached through a
  // symbolic link would not match dir itself.
  EXPECT_EQ(KovraRTC::AudioFileDataDirectory(), std::filesystem::canonical(dir).string());
  EXPECT_EQ(setChatEngineDataDirectory((dir + "/missing").c_str()), -1);
  // A failed call does not keep the earlier directory: after the -1 for the missing path the
  // stored one is empty. That also leaves no directory set for later tests.
  EXPECT_EQ(KovraRTC::AudioFileDataDirectory(), "");
  EXPECT_EQ(setChatEngineDataDirectory(nullptr), -1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace media
}  // namespace kovra
