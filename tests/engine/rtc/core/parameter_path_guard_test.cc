// File paths from the parameters API stay inside the engine's own data and
// log directories; "rtc.log_file" moves the log only there.
#include "engine/rtc/core/parameter_path_guard.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/commons/log.h"
#include "engine/rtc/core/log_file_budget.h"
#include "engine/rtc/core/log_file_parameter.h"
#include "tests/fakes/recording_api_call_reporter.h"

namespace kovra {
namespace rtc {
namespace {

std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A scratch tree:
//   root/data/            allowed (the data directory)
//   root/Logs/            allowed (data/../Logs)
//   root/outside/victim   a file that must never be touched
class PathGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "kovra_path_guard_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = realPath(pattern);
    ASSERT_FALSE(root.empty());
    for (const char* dir : {"/data", "/Logs", "/outside", "/data/sub"})
      ASSERT_EQ(mkdir((root + dir).c_str(), 0700), 0);
    writeFile(root + "/outside/victim", "victim");
    writeFile(root + "/Logs/kovrasdk.log", "log");
    ASSERT_EQ(symlink((root + "/outside/victim").c_str(), (root + "/data/out.log").c_str()), 0);
    ASSERT_EQ(symlink((root + "/outside/missing.log").c_str(),
                      (root + "/data/dangling.log").c_str()), 0);
    ASSERT_EQ(symlink((root + "/outside").c_str(), (root + "/data/outdir").c_str()), 0);
    ASSERT_EQ(symlink((root + "/Logs/kovrasdk.log").c_str(), (root + "/data/in.log").c_str()), 0);
    ASSERT_EQ(link((root + "/outside/victim").c_str(), (root + "/data/hard.log").c_str()), 0);
    ASSERT_EQ(symlink((root + "/data").c_str(), (root + "/datalink").c_str()), 0);
  }
  void TearDown() override {
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }

  ParameterPathGuard guard() const {
    return ParameterPathGuard({root + "/data", root + "/data/../Logs"});
  }

  std::string root;
};

TEST_F(PathGuardTest, ConfinesPathsToTheAllowedDirectories) {
  struct Case {
    std::string path;
    int result;
    std::string resolved;  // expected when accepted
  };
  const std::string longName(PATH_MAX, 'a');
  const std::vector<Case> cases = {
      // inside
      {root + "/data/kovrasdk.log", 0, root + "/data/kovrasdk.log"},
      {root + "/Logs/kovrasdk.log", 0, root + "/Logs/kovrasdk.log"},
      {root + "/data/sub/new.log", 0, root + "/data/sub/new.log"},
      {root + "/data/later/dir/new.log", 0, root + "/data/later/dir/new.log"},
      {root + "/data/./x.log", 0, root + "/data/x.log"},
      {root + "//data//x.log", 0, root + "/data/x.log"},
      {root + "/data/in.log", 0, root + "/Logs/kovrasdk.log"},  // a link that stays inside
      {root + "/datalink/x.log", 0, root + "/data/x.log"},
      // outside
      {root + "/outside/x.log", -2, ""},
      {root + "/outside/victim", -2, ""},
      {"/etc/passwd", -2, ""},
      {"/tmp/kovrasdk.log", -2, ""},
      {root + "/data", -2, ""},  // the directory itself
      {root + "/data/", -2, ""},
      {root + "/data/sub", -2, ""},
      {"/", -2, ""},
      {"", -2, ""},
      {"kovrasdk.log", -2, ""},  // relative to wherever the engine runs
      {"data/kovrasdk.log", -2, ""},
      // dot-dot, even when it would land inside again
      {root + "/data/../outside/x.log", -2, ""},
      {root + "/data/../Logs/kovrasdk.log", -2, ""},
      {root + "/data/sub/../../outside/victim", -2, ""},
      // links out
      {root + "/data/out.log", -2, ""},
      {root + "/data/dangling.log", -2, ""},
      {root + "/data/outdir/x.log", -2, ""},
      {root + "/data/outdir/victim", -2, ""},
      // a second name of a file elsewhere
      {root + "/data/hard.log", -2, ""},
      // a file in the way of a directory
      {root + "/Logs/kovrasdk.log/x.log", -2, ""},
      {root + "/data/" + longName, -2, ""},
  };
  const ParameterPathGuard g = guard();
  for (const Case& c : cases) {
    std::string resolved = "unchanged";
    EXPECT_EQ(g.check(c.path, &resolved), c.result) << c.path;
    EXPECT_EQ(resolved, c.result == 0 ? c.resolved : "unchanged") << c.path;
  }
}

TEST_F(PathGuardTest, EmptyOrRootAllowedDirectoriesAllowNothing) {
  for (const std::vector<std::string>& dirs :
       {std::vector<std::string>{}, std::vector<std::string>{""}, std::vector<std::string>{"/"},
        std::vector<std::string>{"relative"}}) {
    ParameterPathGuard g(dirs);
    EXPECT_EQ(g.check(root + "/data/kovrasdk.log", nullptr), -2);
    EXPECT_EQ(g.check("/etc/passwd", nullptr), -2);
  }
}

TEST_F(PathGuardTest, DefaultDirectoriesAreTheDataDirectoryAndItsLogFolder) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> savedValue =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("XDG_DATA_HOME", root.c_str(), 1);
  ParameterPathGuard g;
  if (savedValue)
    setenv("XDG_DATA_HOME", savedValue->c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");

  ASSERT_EQ(g.allowedDirectories(),
            (std::vector<std::string>{root + "/Kovrant", root + "/Kovrant/Logs"}));
  ASSERT_EQ(mkdir((root + "/Kovrant").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/Kovrant/Logs").c_str(), 0700), 0);
  std::string resolved;
  EXPECT_EQ(g.check(root + "/Kovrant/Logs/kovrasdk.log", &resolved), 0);
  EXPECT_EQ(resolved, root + "/Kovrant/Logs/kovrasdk.log");
  // The folder beside the data directory is shared with other programs.
  EXPECT_EQ(g.check(root + "/Logs/kovrasdk.log", nullptr), -2);
  EXPECT_EQ(g.check(root + "/Kovrant/cache.log", &resolved), 0);
  EXPECT_EQ(g.check(root + "/data/kovrasdk.log", nullptr), -2);
  EXPECT_EQ(g.check(root + "/outside/victim", nullptr), -2);
}

// --- "rtc.log_file" ---

class LogFileTest : public PathGuardTest {
 protected:
  void SetUp() override {
    PathGuardTest::SetUp();
    // The log directory only, and a small bound on the files made.
    handler = std::make_unique<LogFileParameter>(
        ParameterPathGuard({root + "/data/../Logs"}),
        [this](const std::string& path, int limit) {
          applied.emplace_back(path, limit);
          writeFile(path, "log");  // as the log service creates it
        });
    LogFileBudget::instance().clear();
    registry.setDefaultHandler(handler.get());
  }

  int set(const std::string& valueJson) {
    reporter.clear();
    registry.onSetParameters(("{\"rtc.log_file\":" + valueJson + "}").c_str(), false, false);
    return reporter.reports().empty() ? 1 : reporter.reports()[0].second;
  }

  fakes::recording_api_call_reporter reporter;
  RtcParameters registry{reporter};
  std::unique_ptr<LogFileParameter> handler;
  std::vector<std::pair<std::string, int>> applied;
};

TEST_F(LogFileTest, MovesTheLogOnlyInsideTheEngineDirectories) {
  EXPECT_EQ(set("\"" + root + "/Logs/Kovrant.log\""), 0);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0], std::make_pair(root + "/Logs/Kovrant.log", 262144));

  for (const std::string& bad :
       {root + "/outside/victim", root + "/data/out.log", root + "/data/../outside/victim",
        root + "/data/outdir/victim", root + "/data/hard.log", std::string("relative.log"),
        std::string("")}) {
    EXPECT_EQ(set("\"" + bad + "\""), -2) << bad;
  }
  for (const char* wrong : {"5", "true", "null", "[\"x\"]", "{}"}) EXPECT_EQ(set(wrong), -2) << wrong;

  EXPECT_EQ(applied.size(), 1u);
  EXPECT_EQ(readFile(root + "/outside/victim"), "victim");
  struct stat st;
  EXPECT_NE(stat((root + "/outside/missing.log").c_str(), &st), 0);
}

TEST_F(LogFileTest, OnlyLogFilesInsideTheLogDirectory) {
  writeFile(root + "/Logs/kovrasdk.json", "{\"data\":1}");
  writeFile(root + "/data/kovrasdk.log.json", "{}");
  struct Case {
    std::string path;
    int result;
  };
  const Case cases[] = {
      {root + "/Logs/page.log", 0},
      {root + "/Logs/kovrasdk.log", 0},             // an existing log file
      {root + "/Logs/kovrasdk.json", -2},           // the engine's data beside it
      {root + "/Logs/page.txt", -2},
      {root + "/Logs/.log", -2},
      {root + "/Logs/page.log/", -2},
      {root + "/Logs/page.LOG", -2},
      {root + "/data/page.log", -2},                // the data directory
      {root + "/data/in.log", 0},                   // a link to a log file in it
      {root + "/data/kovrasdk.log.json", -2},
      {root + "/outside/page.log", -2},
      {root + "/Logs/../outside/page.log", -2},
      {"page.log", -2},
  };
  for (const auto& c : cases) {
    applied.clear();
    EXPECT_EQ(set("\"" + c.path + "\""), c.result) << c.path;
    EXPECT_EQ(applied.size(), c.result == 0 ? 1u : 0u) << c.path;
  }
  EXPECT_EQ(readFile(root + "/Logs/kovrasdk.json"), "{\"data\":1}");
}

TEST_F(LogFileTest, DistinctFilesMadeInOneRunAreBoundedOldestRemoved) {
  auto exists = [](const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  };
  // Each name made takes two files of the budget: the log and the older
  // generation its roll-over leaves.
  const size_t n = LogFileBudget::kMaxFiles / 2;
  auto name = [&](size_t i) { return root + "/Logs/f" + std::to_string(i) + ".log"; };
  for (size_t i = 0; i < n + 2; ++i) ASSERT_EQ(set("\"" + name(i) + "\""), 0);
  EXPECT_FALSE(exists(name(0)));
  EXPECT_FALSE(exists(name(1)));
  for (size_t i = 2; i < n + 2; ++i) EXPECT_TRUE(exists(name(i))) << i;
  // The engine's own log existed before: never counted, never removed.
  EXPECT_TRUE(exists(root + "/Logs/kovrasdk.log"));
  EXPECT_EQ(LogFileBudget::instance().made().size(), LogFileBudget::kMaxFiles);

  // Back to f2 (the oldest kept): it becomes the newest, so the next new
  // file removes f3, not the file in use.
  ASSERT_EQ(set("\"" + name(2) + "\""), 0);
  ASSERT_EQ(set("\"" + name(n + 2) + "\""), 0);
  EXPECT_TRUE(exists(name(2)));
  EXPECT_FALSE(exists(name(3)));
  ASSERT_EQ(set("\"" + root + "/Logs/kovrasdk.log\""), 0);
  EXPECT_TRUE(exists(root + "/Logs/kovrasdk.log"));
  LogFileBudget::instance().clear();
}

// The roll-over's "<name>_1.log" is a file the engine writes too: with it,
// 30 names leave no more files in the folder than the budget allows, and
// their bytes stay under the cap.
TEST_F(LogFileTest, RollOversCountAndTheFilesStayUnderTheByteCap) {
  handler = std::make_unique<LogFileParameter>(
      ParameterPathGuard({root + "/data/../Logs"}), [this](const std::string& path, int limit) {
        applied.emplace_back(path, limit);
        // A log that filled up once: a full older generation and a new file.
        const std::string rolled = path.substr(0, path.size() - 4) + "_1.log";
        writeFile(rolled, std::string(static_cast<size_t>(limit), 'r'));
        writeFile(path, std::string(static_cast<size_t>(limit) / 2, 'l'));
      });
  registry.setDefaultHandler(handler.get());
  for (int i = 0; i < 30; ++i)
    ASSERT_EQ(set("\"" + root + "/Logs/page" + std::to_string(i) + ".log\""), 0) << i;
  size_t files = 0;
  uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(root + "/Logs")) {
    if (entry.path().filename() == "kovrasdk.log") continue;  // the engine's own
    ++files;
    bytes += entry.file_size();
  }
  EXPECT_LE(files, LogFileBudget::kMaxFiles);
  EXPECT_LE(bytes, LogFileBudget::kMaxBytes);
  EXPECT_GE(files, 2u);  // the newest name and its older generation are kept
  LogFileBudget::instance().clear();
}

// Another program's log in the folder, or a file the engine did not make
// this run, is never taken over: not truncated, rolled or removed.
TEST_F(LogFileTest, ForeignLogFilesAreRefusedAndKeepTheirBytes) {
  writeFile(root + "/Logs/other.log", "other program");
  writeFile(root + "/Logs/mine_1.log", "other program's generation");
  EXPECT_EQ(set("\"" + root + "/Logs/other.log\""), -2);
  // A new name whose roll-over would replace a file not made here.
  EXPECT_EQ(set("\"" + root + "/Logs/mine.log\""), -2);
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(readFile(root + "/Logs/other.log"), "other program");
  EXPECT_EQ(readFile(root + "/Logs/mine_1.log"), "other program's generation");
  struct stat st;
  EXPECT_NE(stat((root + "/Logs/mine.log").c_str(), &st), 0);
  // A name made this run may be used again; the engine's own names too.
  ASSERT_EQ(set("\"" + root + "/Logs/page.log\""), 0);
  EXPECT_EQ(set("\"" + root + "/Logs/page.log\""), 0);
  EXPECT_EQ(set("\"" + root + "/Logs/Kovrant.log\""), 0);
  LogFileBudget::instance().clear();
}

TEST_F(LogFileTest, OtherKeysAreNotItsBusiness) {
  JsonWrapper value("\"x\"");
  EXPECT_EQ(handler->onSetParameter("rtc.log_filter", value.node()), -4);
  JsonWrapper out;
  EXPECT_EQ(handler->onGetParameter("rtc.log_file", nullptr, out), -4);
  EXPECT_TRUE(applied.empty());
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
