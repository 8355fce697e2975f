// The real engine library under wine: loaded as Kovrant.exe loads it, its
// version and error texts as on Linux, and an engine made, started in a
// data folder of the test's own and released.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "engine/rtc/api/i_rtc_engine.h"
#include "engine/rtc/api/i_rtc_engine_event_handler.h"

namespace {

using create_fn = kovra::rtc::IRtcEngine* (*)();
using version_fn = const char* (*)(int*);
using error_fn = const char* (*)(int);

class EngineDll : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExA(KOVRA_ENGINE_DLL, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(nullptr, module_) << KOVRA_ENGINE_DLL << ": error " << GetLastError();
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  template <typename T>
  T entry(const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  HMODULE module_ = nullptr;
};

TEST_F(EngineDll, VersionAndErrorTextsAsOnLinux) {
  auto version = entry<version_fn>("getKovraRtcEngineVersion");
  ASSERT_NE(nullptr, version);
  int build = 0;
  EXPECT_STREQ("1.9.1", version(&build));
  EXPECT_EQ(190, build);
  EXPECT_STREQ("1.9.1", version(nullptr));
  auto error = entry<error_fn>("getKovraRtcEngineErrorDescription");
  ASSERT_NE(nullptr, error);
  EXPECT_STREQ("", error(-123456));
  // Decorated names are not what the host asks for.
  EXPECT_EQ(nullptr, GetProcAddress(module_, "_createKovraRtcEngine"));
}

TEST_F(EngineDll, AnEngineStartsAndIsReleased) {
  auto create = entry<create_fn>("createKovraRtcEngine");
  ASSERT_NE(nullptr, create);
  kovra::rtc::IRtcEngine* created = create();
  ASSERT_NE(nullptr, created);
  // As the agent takes it: the extended face across the library's border.
  auto* engine = dynamic_cast<kovra::rtc::IRtcEngineEx*>(created);
  ASSERT_NE(nullptr, engine);
  char temp[MAX_PATH] = {0};
  ASSERT_NE(0u, GetTempPathA(sizeof(temp), temp));
  const std::string base = std::string(temp) + "kovrartc-dll-test-" +
                           std::to_string(GetCurrentProcessId());
  CreateDirectoryA(base.c_str(), nullptr);
  kovra::rtc::IRtcEngineEventHandler handler;
  kovra::rtc::RtcEngineContextEx context;
  context.eventHandler = &handler;
  context.appId = "kovrartc-dll-test";
  context.configDir = base;
  context.dataDir = base;
  context.pluginDir = base;
  EXPECT_EQ(0, engine->initializeEx(context));
  engine->release(true);
}

}  // namespace
