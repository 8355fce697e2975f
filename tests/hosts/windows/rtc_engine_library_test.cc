// The engine library binding under wine, with fixture libraries built from
// the stand-in engine: both exports, the create entry point only, neither.
#include "hosts/windows/rtc_engine_library.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/rtc/api/i_rtc_engine.h"
#include "engine/rtc/api/i_rtc_engine_event_handler.h"
#include "tests/hosts/windows/windows_test_support.h"

namespace kovra {
namespace windows_host {
namespace {

using namespace kovra_windows_test;

std::string loaded_path(HMODULE module) {
  char path[MAX_PATH * 4] = {0};
  GetModuleFileNameA(module, path, sizeof(path));
  return path;
}

// A fixture library copied under a name of its own into a folder; removed
// again when the test ends.
class Planted {
 public:
  Planted(const std::string& fixture, const std::string& dir, const std::string& name)
      : path_(dir + "\\" + name) {
    EXPECT_TRUE(copy_file(fixture_path(fixture), path_)) << path_;
  }
  ~Planted() { DeleteFileA(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string unique_name(const char* tag) {
  static int n = 0;
  return std::string("kovra_fixture_") + tag + "_" + std::to_string(GetCurrentProcessId()) + "_" +
         std::to_string(++n) + ".dll";
}

class NullHandler : public rtc::IRtcEngineEventHandler {};

TEST(EngineLibraryTest, ExportsDecideWhatTheBindingOffers) {
  struct Case {
    const char* fixture;
    bool module;
    bool create;
    bool version;
  };
  const Case cases[] = {
      {"fixture_engine_both.dll", true, true, true},
      {"fixture_engine_create_only.dll", true, true, false},
      {"fixture_engine_none.dll", true, false, false},
      {nullptr, false, false, false},
  };
  for (const Case& c : cases) {
    const std::string name = unique_name("exports");
    std::unique_ptr<Planted> planted;
    if (c.fixture != nullptr) planted = std::make_unique<Planted>(c.fixture, exe_dir(), name);
    rtc_engine_library library(name);
    EXPECT_EQ(library.load(), c.create) << name;
    EXPECT_EQ(library.module != nullptr, c.module);
    EXPECT_EQ(library.createFn != nullptr, c.create);
    EXPECT_EQ(library.versionFn != nullptr, c.version);
    EXPECT_FALSE(library.loadPending);
    if (c.module) {
      EXPECT_EQ(loaded_path(library.module), exe_dir() + "\\" + name);
    }
    if (c.create) {
      rtc::IRtcEngine* engine = library.createFn();
      ASSERT_NE(engine, nullptr);
      NullHandler handler;
      struct Init {
        const char* app_id;
        rtc::IRtcEngineEventHandler* handler;
        int code;
      };
      const Init inits[] = {{"", &handler, -101}, {nullptr, &handler, -101}, {"0123", nullptr, -2},
                            {"0123", &handler, 0}};
      for (const Init& i : inits) {
        rtc::RtcEngineContext context;
        context.appId = i.app_id;
        context.eventHandler = i.handler;
        EXPECT_EQ(engine->initialize(context), i.code);
      }
      int build = 0;
      EXPECT_STREQ(engine->getVersion(&build), "1.9.1");
      EXPECT_EQ(build, 190);
      // What the stand-in can't do is refused at once (a page's join gets
      // code 4 instead of no answer).
      EXPECT_EQ(engine->joinChannel("key", "demo", "WebAgent", 0), -4);
      EXPECT_EQ(engine->leaveChannel(), -4);
      EXPECT_EQ(engine->enableVideo(), -4);
      EXPECT_EQ(engine->startPreview(), -4);
      engine->release(true);
    }
    if (c.version) {
      int build = 0;
      EXPECT_STREQ(library.versionFn(&build), "1.9.1");
      EXPECT_EQ(build, 190);
    }
    library.unload();
    EXPECT_EQ(library.module, nullptr);
    EXPECT_EQ(library.createFn, nullptr);
    // Never looked for again.
    EXPECT_FALSE(library.load());
    EXPECT_EQ(library.loadAttempts, 1);
  }
}

TEST(EngineLibraryTest, BesideTheProgramWinsOverThePath) {
  const std::string name = unique_name("beside");
  const std::string path_dir = make_temp_dir("path");
  Planted on_path("fixture_engine_create_only.dll", path_dir, name);
  Planted beside("fixture_engine_both.dll", exe_dir(), name);
  SetEnvironmentVariableA("PATH", (path_dir + ";" + std::string(getenv("PATH") ? getenv("PATH") : "")).c_str());
  rtc_engine_library library(name);
  ASSERT_TRUE(library.load());
  EXPECT_EQ(loaded_path(library.module), beside.path());
  EXPECT_NE(library.versionFn, nullptr);
  library.unload();
}

// A library found only where anyone may plant one (a folder on PATH, the
// current folder) is never loaded.
TEST(EngineLibraryTest, NeverFromThePathOrTheCurrentFolder) {
  char old_dir[MAX_PATH] = {0};
  GetCurrentDirectoryA(sizeof(old_dir), old_dir);
  const char* old_path = getenv("PATH");
  const std::string saved_path = old_path ? old_path : "";
  for (const char* where : {"path", "current"}) {
    const std::string name = unique_name(where);
    const std::string dir = make_temp_dir(where);
    Planted planted("fixture_engine_both.dll", dir, name);
    if (std::string(where) == "path") {
      SetEnvironmentVariableA("PATH", (dir + ";" + saved_path).c_str());
    } else {
      SetCurrentDirectoryA(dir.c_str());
    }
    rtc_engine_library library(name);
    EXPECT_FALSE(library.load()) << where;
    EXPECT_EQ(library.module, nullptr) << where << ": loaded " << loaded_path(library.module);
    library.unload();
    SetEnvironmentVariableA("PATH", saved_path.c_str());
    SetCurrentDirectoryA(old_dir);
  }
}

TEST(EngineLibraryTest, CopiedInAfterTheFirstLookChangesNothing) {
  const std::string name = unique_name("late");
  rtc_engine_library library(name);
  EXPECT_FALSE(library.load());
  Planted late("fixture_engine_both.dll", exe_dir(), name);
  EXPECT_FALSE(library.load());
  EXPECT_EQ(library.module, nullptr);
  EXPECT_EQ(library.loadAttempts, 1);
  // A new holder (a new start) finds it.
  rtc_engine_library restarted(name);
  EXPECT_TRUE(restarted.load());
  restarted.unload();
}

// The process-wide holder of kovrartc.dll: the tooltip and the servers'
// threads arrive together, and the library is looked for once.
TEST(EngineLibraryTest, ProcessWideHolderLoadsOnceForManyThreads) {
  Planted library_file("fixture_engine_both.dll", exe_dir(), "kovrartc.dll");
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::vector<const char*> versions(8, nullptr);
  std::vector<rtc_engine_library*> holders(8, nullptr);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) {
      }
      holders[i] = &get_rtc_engine_library();
      if (i % 2 == 0) {
        versions[i] = getEngineVersion();
      } else {
        rtc::IRtcEngine* engine = createEngine();
        versions[i] = engine != nullptr ? "created" : nullptr;
        if (engine) engine->release(true);
      }
    });
  }
  go.store(true);
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(holders[i], holders[0]);
    EXPECT_STREQ(versions[i], i % 2 == 0 ? "1.9.1" : "created");
  }
  EXPECT_EQ(get_rtc_engine_library().loadAttempts, 1);
  EXPECT_EQ(get_rtc_engine_library().fileName, "kovrartc.dll");
  EXPECT_EQ(loaded_path(get_rtc_engine_library().module), exe_dir() + "\\kovrartc.dll");
}

}  // namespace
}  // namespace windows_host
}  // namespace kovra
