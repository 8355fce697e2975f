// The program's log of failed starts, under wine: lines appended with their
// time, the file started anew past its size limit, a file that can't be
// written reported.
#include "hosts/windows/windows_entry.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "tests/hosts/windows/windows_test_support.h"

namespace kovra {
namespace windows_host {
namespace {

using kovra_windows_test::make_temp_dir;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::regex kStamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");

TEST(StartLogTest, LinesAreAppendedWithTheirTime) {
  const std::string file = make_temp_dir("start-log") + "\\" + kStartLogFileName;
  ASSERT_TRUE(append_start_log(file, "first reason"));
  ASSERT_TRUE(append_start_log(file, "second reason"));
  const std::string text = read_all(file);
  const std::regex lines(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d first reason\n)"
                         R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d second reason\n)");
  EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

TEST(StartLogTest, AFileAtItsLimitStartsAnew) {
  const std::string dir = make_temp_dir("start-log-limit");
  struct Case {
    uint64_t size;
    bool kept;
  };
  for (const Case& c : {Case{kStartLogSizeLimit - 1, true}, Case{kStartLogSizeLimit, false},
                        Case{kStartLogSizeLimit + 4096, false}}) {
    const std::string file = dir + "\\log-" + std::to_string(c.size);
    {
      std::ofstream out(file, std::ios::binary);
      out << std::string(c.size, 'x');
    }
    ASSERT_TRUE(append_start_log(file, "reason"));
    const std::string text = read_all(file);
    const size_t old = c.kept ? c.size : 0;
    ASSERT_GE(text.size(), old) << c.size;
    EXPECT_EQ(text.substr(0, old), std::string(old, 'x')) << c.size;
    const std::string added = text.substr(old);
    EXPECT_TRUE(std::regex_search(added, kStamped, std::regex_constants::match_continuous)) << added;
    EXPECT_EQ(added.substr(added.size() - 7), "reason\n") << c.size;
    EXPECT_EQ(added.size(), std::string("YYYY-MM-DD HH:MM:SS reason\n").size()) << c.size;
  }
}

TEST(StartLogTest, AFileThatCannotBeWrittenIsReported) {
  const std::string dir = make_temp_dir("start-log-missing");
  EXPECT_FALSE(append_start_log(dir + "\\no such folder\\" + kStartLogFileName, "reason"));
  // A folder where the file would be.
  const std::string taken = dir + "\\" + kStartLogFileName;
  ASSERT_NE(CreateDirectoryA(taken.c_str(), nullptr), 0);
  EXPECT_FALSE(append_start_log(taken, "reason"));
}

}  // namespace
}  // namespace windows_host
}  // namespace kovra
