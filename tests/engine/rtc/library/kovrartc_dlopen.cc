// The engine library as an application that loads it at run time sees it:
// the five entry points resolve by name, an engine can be created, started
// and released through them, and nothing else of the engine is exported.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "engine/rtc/api/i_rtc_engine.h"
#include "engine/rtc/api/i_packet_observer.h"
#include "engine/rtc/api/i_rtc_engine_event_handler.h"

namespace {

using CreateFn = kovra::rtc::IRtcEngine* (*)();
using VersionFn = const char* (*)(int*);
using ErrorFn = const char* (*)(int);
using LoaderFn = void (*)(void* (*)(const char*));
using RegisterFn = int (*)(kovra::rtc::IRtcEngine*, kovra::rtc::IPacketObserver*);

class CountingHandler : public kovra::rtc::IRtcEngineEventHandler {
 public:
  void onApiCallExecuted(const char* api, int error) override {
    if (api != nullptr && std::strcmp(api, "rtc.api.start_engine") == 0 && error == 0)
      startEngine.fetch_add(1);
  }
  std::atomic<int> startEngine{0};
};

class NullObserver : public kovra::rtc::IPacketObserver {
 public:
  bool onOutgoingAudioPacket(kovra::rtc::PacketBuffer&) override { return true; }
  bool onOutgoingVideoPacket(kovra::rtc::PacketBuffer&) override { return true; }
  bool onIncomingAudioPacket(kovra::rtc::PacketBuffer&) override { return true; }
  bool onIncomingVideoPacket(kovra::rtc::PacketBuffer&) override { return true; }
};

void* testLoader(const char*) { return nullptr; }

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtimes keep allocations that only the library's own data
// points to; unmapping it would make them look leaked. Keep it mapped there.
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
#else
// Unloading also shows that no engine thread outlives release: it would run
// code that is gone.
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
#endif

class KovraRtcLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(KOVRA_RTC_LIBRARY, kOpenFlags);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }
  template <class Fn>
  Fn entry(const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle_, name));
  }
  void* handle_ = nullptr;
};

TEST_F(KovraRtcLibrary, ExportsTheFiveEntryPointsOnly) {
  for (const char* name : {"createKovraRtcEngine", "getKovraRtcEngineVersion",
                           "getKovraRtcEngineErrorDescription",
                           "setKovraRtcEngineExternalSymbolLoader",
                           "registerKovraPacketObserver"}) {
    EXPECT_NE(dlsym(handle_, name), nullptr) << name;
  }
  // Engine internals stay inside the library.
  for (const char* name : {"_ZN5kovra3rtc9RtcEngine3runEv", "_ZN5kovra3rtc19getErrorDescriptionEi",
                           "_ZN5kovra7commons3logENS0_11log_filtersEPKcz"}) {
    EXPECT_EQ(dlsym(handle_, name), nullptr) << name;
  }
}

TEST_F(KovraRtcLibrary, AnswersVersionAndErrorTextsWithoutAnEngine) {
  auto version = entry<VersionFn>("getKovraRtcEngineVersion");
  auto describe = entry<ErrorFn>("getKovraRtcEngineErrorDescription");
  ASSERT_NE(version, nullptr);
  ASSERT_NE(describe, nullptr);
  int build = 0;
  EXPECT_STREQ(version(&build), "1.9.1");
  EXPECT_EQ(build, 190);
  EXPECT_STREQ(version(nullptr), "1.9.1");
  EXPECT_STREQ(describe(1021), "audio recording device is malfunctioning");
  EXPECT_STREQ(describe(19), "");
}

TEST_F(KovraRtcLibrary, CreatesInitialisesAndReleasesAnEngine) {
  auto create = entry<CreateFn>("createKovraRtcEngine");
  auto setLoader = entry<LoaderFn>("setKovraRtcEngineExternalSymbolLoader");
  auto registerObserver = entry<RegisterFn>("registerKovraPacketObserver");
  ASSERT_NE(create, nullptr);
  ASSERT_NE(setLoader, nullptr);
  ASSERT_NE(registerObserver, nullptr);
  setLoader(&testLoader);

  char dirTemplate[] = "/tmp/kovrartc_dlopen_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string root = dirTemplate;
  const std::string dataDir = root + "/data";
  ASSERT_EQ(mkdir(dataDir.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dataDir + "/Logs").c_str(), 0700), 0);

  kovra::rtc::IRtcEngine* engine = create();
  ASSERT_NE(engine, nullptr);
  NullObserver observer;
  EXPECT_EQ(registerObserver(engine, &observer), -7);  // not started yet

  CountingHandler handler;
  kovra::rtc::RtcEngineContext plain;
  plain.eventHandler = &handler;
  plain.appId = "";
  EXPECT_EQ(engine->initialize(plain), -101);

  // The extended interface, to start with directories of this test.
  kovra::rtc::RtcEngineContextEx context;
  context.eventHandler = &handler;
  context.appId = "0123456789abcdef";
  context.configDir = root;
  context.dataDir = dataDir;
  context.pluginDir = root;
  void* ex = nullptr;
  EXPECT_EQ(engine->queryInterface(kovra::rtc::INTERFACE_ID_RTC_ENGINE_EX, &ex), -7);
  auto* engineEx = static_cast<kovra::rtc::IRtcEngineEx*>(engine);
  ASSERT_EQ(engineEx->initializeEx(context), 0);
  ASSERT_EQ(engine->queryInterface(kovra::rtc::INTERFACE_ID_RTC_ENGINE_EX, &ex), 0);
  EXPECT_EQ(ex, static_cast<void*>(engineEx));
  EXPECT_EQ(registerObserver(engine, &observer), 0);
  EXPECT_EQ(registerObserver(nullptr, &observer), -2);

  // The engine thread runs: the start reaches the application.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (handler.startEngine.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(handler.startEngine.load(), 1);

  engine->release(true);
  // The engine log went to the directory beside the data directory.
  std::ifstream log(dataDir + "/Logs/kovrasdk.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Kovra Rtc Engine SDK ver 1.9.1 build 190"), std::string::npos);
  std::string cleanup = "rm -rf '" + root + "'";
  EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

}  // namespace
