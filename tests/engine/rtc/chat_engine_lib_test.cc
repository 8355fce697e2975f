// The media engine binding's trace bridge and version queries.
#include "engine/rtc/chat_engine_lib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/base/trace_service.h"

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

TEST(ChatEngineLib, NoMediaEngineYet) {
  // The trace service binds without a creatable media engine.
  EXPECT_FALSE(chatEngineLib.initialize());
  EXPECT_NE(chatEngineLib.createTraceService, nullptr);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
