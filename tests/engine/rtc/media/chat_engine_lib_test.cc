// The media engine binding: the trace bridge, the version queries, the
// view and registration forwarders, the one-time binding (also when several
// threads bind at once) and the test entry table.
#include "engine/rtc/media/chat_engine_lib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/rtc/media/chat_engine_forwarders.h"
#include "media/chat_engine_api/i_chat_engine.h"
#include "media/base/system/trace/trace_service.h"
#include "tests/engine/rtc/media/chat_engine_test_support.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace rtc {
namespace {

class CollectingCallback : public media::ITraceCallback {
 public:
  // Lines of the engine core (module 256 lines carry our texts); the media
  // stack's own lines, such as its writer thread starting, are left out.
  std::vector<std::string> matching(const std::string& fragment) const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.find(fragment) != std::string::npos) out.push_back(l);
    return out;
  }
  void Print(int level, const char* message, int length) override {
    lines.emplace_back(message, length > 0 ? length - 1 : 0);
    levels.push_back(level);
  }
  std::vector<std::string> lines;
  std::vector<int> levels;
};

TEST(ChatEngineLib, VersionIsEmptyUntilBound) {
  // Runs first in this program: nothing has bound the table yet.
  if (!chatEngineLib.notLoaded) GTEST_SKIP() << "table already bound by an earlier test";
  int build = -5;
  EXPECT_STREQ(GetChatEngineVersion(&build), "");
  EXPECT_EQ(build, -5);
  EXPECT_STREQ(GetChatEngineSourceVersion(), "unknown");
}

TEST(ChatEngineLib, NoServiceMeansLinesAreRefused) {
  StopLogService();
  EXPECT_FALSE(LogToExternal(1, 256, -1, "nobody"));
  FlushLogFile();  // no effect, no crash
  SetLogFilterToExternal(15);
  SetLogFileToExternal("/tmp/never", 10);
}

TEST(ChatEngineLib, CallbackServiceReceivesLinesAndSecondStartKeepsIt) {
  CollectingCallback first, second;
  ASSERT_EQ(ChatEngineLib::startTraceService(&first, 15), 1);
  EXPECT_EQ(ChatEngineLib::startTraceService(&second, 15), 1);  // kept as it is
  EXPECT_TRUE(LogToExternal(2, 256, -1, "100% %s %n literal"));
  FlushLogFile();
  StopLogService();
  const auto got = first.matching("100% %s %n literal");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(second.lines.empty());
  EXPECT_EQ(got[0].rfind("WARN    ", 0), 0u);

  int build = 0;
  EXPECT_STREQ(GetChatEngineVersion(&build), "2.6.11_Unknown");
  EXPECT_EQ(build, 151);
  EXPECT_STREQ(GetChatEngineSourceVersion(), "Unknown");
}

TEST(ChatEngineLib, FilterChangesReachTheService) {
  CollectingCallback cb;
  ASSERT_EQ(ChatEngineLib::startTraceService(&cb, 1), 1);
  LogToExternal(2, 256, -1, "warn before");
  SetLogFilterToExternal(3);
  LogToExternal(2, 256, -1, "warn after");
  FlushLogFile();
  StopLogService();
  EXPECT_TRUE(cb.matching("warn before").empty());
  EXPECT_EQ(cb.matching("warn after").size(), 1u);
}

TEST(ChatEngineLib, TheProductBindsTheMediaEngine) {
  // The media library of this program creates media engines, and its video
  // engine takes the page's views (without them no video is rendered).
  ChatEngineLib::setEntriesForTesting(ChatEngineEntries::product());
  EXPECT_TRUE(chatEngineLib.initialize());
  EXPECT_NE(chatEngineLib.createTraceService, nullptr);
  EXPECT_NE(chatEngineLib.createChatEngine, nullptr);
  EXPECT_NE(chatEngineLib.findChatEngineProfile, nullptr);
  EXPECT_NE(chatEngineLib.registerAudioFrameObserver, nullptr);
  EXPECT_NE(chatEngineLib.userManagerPendingView, nullptr);
  EXPECT_NE(chatEngineLib.userManagerBindUserView, nullptr);
  EXPECT_NE(chatEngineLib.userManagerClearUserViews, nullptr);
  EXPECT_NE(chatEngineLib.registerVideoRenderFactory, nullptr);
  EXPECT_NE(chatEngineLib.registerVideoFrameObserver, nullptr);
  // A view bound through the forwarder reaches the participant table, and
  // clearing it takes it out again.
  int view = 0;
  EXPECT_EQ(bindUserView(3, &view, 1, nullptr), 0);
  EXPECT_EQ(clearUserViews(&view), 0);
  media::IChatEngine* engine = chatEngineLib.createChatEngine("{\"audioEngine\":{}}", nullptr);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->setParameters("{}"), -1);
  engine->release();
}

// The product's table without the video engine's entries, as a media
// library without a video engine would bind it.
ChatEngineEntries audioOnlyEntries() {
  ChatEngineEntries entries = ChatEngineEntries::product();
  entries.userManagerPendingView = nullptr;
  entries.userManagerClearUserViews = nullptr;
  entries.userManagerBindUserView = nullptr;
  entries.registerVideoRenderFactory = nullptr;
  entries.registerVideoFrameObserver = nullptr;
  return entries;
}

TEST(ChatEngineLib, ForwardersAnswerAsUnboundWithoutTheirEntries) {
  ChatEngineLib::setEntriesForTesting(audioOnlyEntries());
  int view = 0;
  EXPECT_EQ(RegisterVideoRenderFactory(nullptr), -7);
  EXPECT_EQ(RegisterVideoFrameObserver(nullptr), -7);
  EXPECT_EQ(pendingUserView(nullptr, &view, 3), -7);
  EXPECT_EQ(bindUserView(3, &view, 1, nullptr), -7);
  EXPECT_EQ(clearUserViews(&view), -7);
  // The audio side's entries are bound.
  EXPECT_EQ(RegisterAudioFrameObserver(nullptr), 0);
  EXPECT_EQ(FindChatEngineProfile("NoSuchModel"), nullptr);
}

TEST(ChatEngineLib, ForwardersGoThroughATestTable) {
  ChatEngineLib::setEntriesForTesting(testing_support::recordingEntries());
  EXPECT_TRUE(chatEngineLib.initialize());
  fakes::RecordingChatEngine::clearEntryCalls();
  int view = 0;
  int data = 0;
  auto* factory = reinterpret_cast<media::IExternalVideoRenderFactory*>(&data);
  EXPECT_EQ(RegisterVideoRenderFactory(factory), 0);
  EXPECT_EQ(RegisterAudioFrameObserver(nullptr), 0);
  EXPECT_EQ(RegisterVideoFrameObserver(nullptr), 0);
  EXPECT_EQ(pendingUserView(&data, &view, 3), 0);
  EXPECT_EQ(bindUserView(3, &view, 2, nullptr), 0);
  EXPECT_EQ(clearUserViews(&view), 0);
  EXPECT_STREQ(FindChatEngineProfile("MacBookPro11,1"), "{\"audioEngine\":{\"test\":true}}");
  EXPECT_EQ(fakes::RecordingChatEngine::entryCalls(),
            (std::vector<std::string>{
                "registerVideoRenderFactory(ptr)", "registerAudioFrameObserver(null)",
                "registerVideoFrameObserver(null)", "userManagerPendingView(ptr,ptr,3)",
                "userManagerBindUserView(3,ptr,2,null)", "userManagerClearUserViews(ptr)",
                "findChatEngineProfile(MacBookPro11,1)"}));

  ChatEngineLib::setEntriesForTesting(audioOnlyEntries());
  EXPECT_TRUE(chatEngineLib.initialize());
  EXPECT_EQ(RegisterVideoRenderFactory(factory), -7);
}

// The binding happens once per process, so these run in a fresh process
// each: the death-test machinery starts the test program again for them.
class ChatEngineLibFreshProcess : public ::testing::Test {
 protected:
  ChatEngineLibFreshProcess() { ::testing::GTEST_FLAG(death_test_style) = "threadsafe"; }
};

const char* testVersion(int* build) {
  if (build != nullptr) *build = 9;
  return "test-9";
}

TEST_F(ChatEngineLibFreshProcess, ATableInstalledBeforeTheFirstBindingIsBound) {
  EXPECT_EXIT(
      {
        fakes::scoped_log_recorder log;
        bool ok = chatEngineLib.notLoaded.load();
        int build = -1;
        ok = ok && std::string(GetChatEngineVersion(&build)).empty() && build == -1;
        ChatEngineEntries entries = testing_support::recordingEntries();
        entries.getChatEngineVersionEx = &testVersion;
        ChatEngineLib::setEntriesForTesting(entries);
        ok = ok && chatEngineLib.initialize();
        ok = ok && log->count("[che] Loading chat engine", commons::LOG_INFO) == 1;
        ok = ok && log->count("[che] Chat engine ver test-9 build 9 loaded", commons::LOG_INFO) == 1;
        ok = ok && std::string(GetChatEngineVersion(&build)) == "test-9" && build == 9;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ChatEngineLibFreshProcess, ConcurrentFirstBindingsBindOnce) {
  EXPECT_EXIT(
      {
        fakes::scoped_log_recorder log;
        std::atomic<bool> go{false};
        std::atomic<int> bad{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
          threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            if (i % 2 == 0) {
              // A binder (the application's trace start, the engine thread's
              // adapter) sees the entries it bound.
              if (!chatEngineLib.initialize()) ++bad;
              int build = 0;
              if (std::string(GetChatEngineVersion(&build)) != "2.6.11_Unknown" || build != 151)
                ++bad;
            } else {
              // A reader that does not bind sees nothing or everything.
              for (int n = 0; n < 1000; ++n) {
                const std::string v = GetChatEngineSourceVersion();
                if (v != "unknown" && v != "Unknown") ++bad;
              }
            }
          });
        }
        go = true;
        for (auto& t : threads) t.join();
        const bool ok = bad.load() == 0 && log->count("[che] Loading chat engine") == 1 &&
                        log->count("[che] Chat engine ver 2.6.11_Unknown build 151 loaded") == 1;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
