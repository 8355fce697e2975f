// The facade's platform services: the documents directory from the XDG
// user directories, and the trace service's system-log lines.
#include "media/audio_engine/che_system.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/audio_engine/chat_engine_entries.h"
#include "media/base/system/trace/trace.h"
#include "media/base/system/trace/trace_service.h"
#include "media/base/system/trace/trace_service_impl.h"

namespace kovra {
namespace media {
namespace {

// Sets or clears an environment variable for one test and restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

class DocumentDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() / ("che_home_" + std::to_string(getpid()));
    std::filesystem::create_directories(home_ + "/.config");
  }
  void TearDown() override { std::filesystem::remove_all(home_); }
  std::string Get(int capacity = 512) {
    std::vector<char> out(capacity > 0 ? capacity : 1, 'x');
    result_ = GetDocumentDirectory(out.data(), capacity);
    return std::string(out.data(), strnlen(out.data(), out.size()));
  }
  std::string home_;
  int result_ = 0;
};

TEST_F(DocumentDirectoryTest, FromTheUserDirectoriesFile) {
  ScopedEnv home("HOME", home_.c_str());
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  ScopedEnv documents("XDG_DOCUMENTS_DIR", nullptr);
  std::ofstream(home_ + "/.config/user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Papers/\"\n";
  EXPECT_EQ(Get(), home_ + "/Papers");
  EXPECT_EQ(result_, 0);
}

TEST_F(DocumentDirectoryTest, EnvironmentAndFallbacks) {
  ScopedEnv home("HOME", home_.c_str());
  {
    ScopedEnv documents("XDG_DOCUMENTS_DIR", "~/Docs");
    EXPECT_EQ(Get(), home_ + "/Docs");
  }
  {
    // A configuration directory elsewhere, with no documents line.
    ScopedEnv config("XDG_CONFIG_HOME", home_.c_str());
    ScopedEnv documents("XDG_DOCUMENTS_DIR", nullptr);
    std::ofstream(home_ + "/user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Music\"\n";
    EXPECT_EQ(Get(), home_ + "/Documents");
    EXPECT_EQ(result_, 0);
  }
}

TEST_F(DocumentDirectoryTest, CapacityIsRespected) {
  ScopedEnv home("HOME", "/home/someone");
  ScopedEnv config("XDG_CONFIG_HOME", "/nonexistent");
  ScopedEnv documents("XDG_DOCUMENTS_DIR", nullptr);
  EXPECT_EQ(Get(), "/home/someone/Documents");
  // At most capacity - 1 bytes, always terminated.
  EXPECT_EQ(Get(6), "/home");
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(Get(2), "/");
  EXPECT_EQ(result_, 0);
  Get(1);
  EXPECT_EQ(result_, -1);
  EXPECT_EQ(GetDocumentDirectory(nullptr, 10), -1);
}

// The trace's system-log output reaches the installed writer one line at a
// time, without its newline.
std::vector<std::string>* g_lines = nullptr;
void CaptureLine(const char* line) {
  if (g_lines != nullptr) g_lines->push_back(line);
}

TEST(SystemLogTest, TraceLinesReachTheWriter) {
  std::vector<std::string> lines;
  g_lines = &lines;
  ITraceService* service = createTraceService();  // the entry: installs ns_log
  SetSystemLogWriter(&CaptureLine);
  ASSERT_TRUE(service->startTrace("", -1, 0xFFFF));
  service->setTraceFilter(0xFFFF);  // 0x8000: echo to the system log
  service->addTrace(KovraRTC::kTraceWarning, KovraRTC::kTraceChatEngine, 0, "system log line");
  service->flushTrace();
  service->stopTrace();
  service->release();
  SetSystemLogWriter(nullptr);
  g_lines = nullptr;
  bool found = false;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find('\n'), std::string::npos);
    found = found || line.find("system log line") != std::string::npos;
  }
  EXPECT_TRUE(found);
  // The platform writer takes any text.
  ns_log("kovrant media engine test line");
  ns_logv("kovrant media engine test %d", 2);
}

}  // namespace
}  // namespace media
}  // namespace kovra
