// The engine log end to end: the filter mask, the line cut, and the road
// through the media engine binding into the trace facility's log file with
// its roll-over.
#include "engine/commons/log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/commons/system_util.h"
#include "engine/rtc/media/chat_engine_lib.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace commons {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

off_t file_size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(LogFilter, DebugLinesNeedTheirBit) {
  fakes::scoped_log_recorder rec(LOG_INFO | LOG_WARN | LOG_ERROR | LOG_FATAL);
  log(LOG_DEBUG, "debug %d", 1);
  EXPECT_EQ(rec.bridge().size(), 0u);
  log_config::set_log_filters(2063);
  EXPECT_EQ(rec.bridge().filter(), 2063u);  // the trace service hears of the change
  log(LOG_DEBUG, "debug %d", 2);
  ASSERT_EQ(rec.bridge().size(), 1u);
  EXPECT_EQ(rec.bridge().lines()[0].text, "debug 2");
  EXPECT_EQ(rec.bridge().lines()[0].level, 2048);
  EXPECT_EQ(rec.bridge().lines()[0].module, kLogModuleEngine);
}

TEST(LogFilter, LongLinesAreCutAt254Characters) {
  fakes::scoped_log_recorder rec(15);
  std::string text(300, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  log(LOG_WARN, "%s", text.c_str());
  ASSERT_EQ(rec.bridge().size(), 1u);
  EXPECT_EQ(rec.bridge().lines()[0].text, text.substr(0, 254));
}

TEST(LogFilter, NoBridgeLosesLinesQuietly) {
  log_bridge* old = set_log_bridge(nullptr);
  log(LOG_ERROR, "nobody listens");
  print_log(LOG_ERROR, "nobody listens");
  flush_log();
  close_log();
  EXPECT_EQ(open_log("/nonexistent/kovrasdk.log", kLogFileSizeLimit), 0);
  set_log_bridge(old);
}

// The real road: engine log -> media engine binding -> trace service -> file.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kovra_log_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    previous_ = set_log_bridge(rtc::GetChatEngineLogBridge());
    previous_filters_ = log_config::enabled_filters.load();
    log_config::enabled_filters = 15;
  }
  void TearDown() override {
    close_log();
    set_log_bridge(previous_);
    log_config::enabled_filters = previous_filters_;
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string dir_;
  log_bridge* previous_ = nullptr;
  uint32_t previous_filters_ = 15;
};

TEST_F(LogFileTest, LinesReachTheFileWithLevelWordTimeAndThread) {
  const std::string path = dir_ + "/kovrasdk.log";
  log(LOG_INFO, "before the log is open");
  ASSERT_EQ(open_log(path.c_str(), kLogFileSizeLimit), 1);
  log(LOG_WARN, "[wa] hello %s", "world");
  log(LOG_DEBUG, "filtered out");
  flush_log();
  const std::string text = read_file(path);
  EXPECT_EQ(text.find("before the log is open"), std::string::npos);
  EXPECT_EQ(text.find("filtered out"), std::string::npos);
  const size_t at = text.find("[wa] hello world\n");
  ASSERT_NE(at, std::string::npos) << text;
  const size_t line_start = text.rfind('\n', at) + 1;
  EXPECT_EQ(text.compare(line_start, 8, "WARN    "), 0) << text.substr(line_start, 60);
  EXPECT_EQ(text[line_start + 8], '(');  // the time stamp follows the level word
}

// Text from outside (a channel name with a line break, say) must not make a
// line of its own in the file.
TEST_F(LogFileTest, ControlCharactersInTextStayOnOneLine) {
  const std::string path = dir_ + "/kovrasdk.log";
  ASSERT_EQ(open_log(path.c_str(), kLogFileSizeLimit), 1);
  log(LOG_INFO, "join channel '%s' uid %u", "demo\nERROR   (forged) line\r\x1b[2J", 7u);
  print_log(LOG_INFO, "[wa] ends with its own newline\n");
  flush_log();
  const std::string text = read_file(path);
  EXPECT_NE(text.find("join channel 'demo\\nERROR   (forged) line\\r\\x1b[2J' uid 7\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("\nERROR   (forged)"), std::string::npos) << text;
  EXPECT_NE(text.find("[wa] ends with its own newline\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("newline\\n"), std::string::npos) << text;
}

TEST_F(LogFileTest, SecondOpenKeepsTheRunningServiceAndFile) {
  const std::string first = dir_ + "/first.log";
  const std::string second = dir_ + "/second.log";
  ASSERT_EQ(open_log(first.c_str(), kLogFileSizeLimit), 1);
  EXPECT_EQ(open_log(second.c_str(), kLogFileSizeLimit), 1);
  log(LOG_INFO, "which file");
  flush_log();
  EXPECT_NE(read_file(first).find("which file"), std::string::npos);
  EXPECT_FALSE(file_exists(second));
}

TEST_F(LogFileTest, ClosedLogLosesLines) {
  const std::string path = dir_ + "/kovrasdk.log";
  ASSERT_EQ(open_log(path.c_str(), kLogFileSizeLimit), 1);
  log(LOG_INFO, "kept line");
  flush_log();
  close_log();
  log(LOG_INFO, "lost line");
  flush_log();
  const std::string text = read_file(path);
  EXPECT_NE(text.find("kept line"), std::string::npos);
  EXPECT_EQ(text.find("lost line"), std::string::npos);
}

TEST_F(LogFileTest, SetLogFileRetargetsTheRunningService) {
  const std::string first = dir_ + "/a.log";
  const std::string second = dir_ + "/b.log";
  ASSERT_EQ(open_log(first.c_str(), kLogFileSizeLimit), 1);
  log_config::set_log_file(second.c_str(), kLogFileSizeLimit);
  log(LOG_INFO, "goes to b");
  flush_log();
  EXPECT_NE(read_file(second).find("goes to b"), std::string::npos);
  EXPECT_EQ(read_file(first).find("goes to b"), std::string::npos);
}

TEST_F(LogFileTest, RollsOverToOnePreviousGeneration) {
  // The engine's own log location: the program's own log folder.
  const std::string data_home = dir_ + "/data";
  ASSERT_EQ(::setenv("XDG_DATA_HOME", data_home.c_str(), 1), 0);
  const std::string logs = get_log_dir();
  ASSERT_EQ(logs, data_home + "/Kovrant/Logs");
  ASSERT_EQ(std::system(("mkdir -p '" + logs + "'").c_str()), 0);
  const std::string path = logs + "/kovrasdk.log";
  const std::string rolled = logs + "/kovrasdk_1.log";
  ASSERT_EQ(open_log(path.c_str(), kLogFileSizeLimit), 1);
  // About 250 bytes a line: the size is checked every 1000 rows, so 3500
  // lines (~870 KiB) roll over at least twice and leave exactly two files.
  const std::string filler(200, 'z');
  for (int i = 0; i < 3500; ++i) {
    log(LOG_INFO, "line %05d %s", i, filler.c_str());
    if (i % 400 == 399) flush_log();  // keep the queue banks from overflowing
  }
  flush_log();
  ASSERT_TRUE(file_exists(rolled));
  EXPECT_GE(file_size(rolled), kLogFileSizeLimit);
  EXPECT_LT(file_size(path), 2 * kLogFileSizeLimit);
  EXPECT_FALSE(file_exists(logs + "/kovrasdk_2.log"));
  EXPECT_NE(read_file(path).find("line 03499"), std::string::npos);
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace commons
}  // namespace kovra
