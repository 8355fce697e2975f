/*
 * Checks the system helpers against sources of their own where there are any: uname for the device
 * description, /proc/self/status for memory and pthread_getname_np for thread names. The rest run
 * mostly over tables of inputs and expected results. Directory tests change the process
 * environment, so their fixture saves it before each test and restores it afterwards. Tests that
 * also check logging create a recorder before the calls and count the matching lines.
 */
#include "engine/commons/system_util.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/commons/packet.h"
#include "tests/fakes/recording_log_bridge.h"

namespace kovra {
namespace commons {
namespace {

// --- identity ---

bool only_chars(const std::string& text, const char* allowed) {
  // The empty check is needed because find_first_not_of returns npos for empty text too, which
  // would let a missing version number pass as digits.
  return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
}

TEST(SystemUtilTest, UuidIsThirtyTwoUpperHexDigitsAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = uuid();
    ASSERT_EQ(32u, id.size()) << id;
    ASSERT_TRUE(only_chars(id, "0123456789ABCDEF")) << id;
    // Random (version 4) UUID of the RFC 4122 variant.
    ASSERT_EQ('4', id[12]) << id;
    // With no dashes, the version digit is at 8 + 4 = 12 and the variant digit at 16. The
    // variant's top two bits are 10, which leaves 8, 9, A and B.
    ASSERT_TRUE(only_chars(id.substr(16, 1), "89AB")) << id;
    seen.insert(id);
  }
  EXPECT_EQ(1000u, seen.size());
}

// --- directories ---

class SystemDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* v = getenv(name);
      // The value is copied, as a later setenv may invalidate the pointer from getenv. nullopt
      // keeps an unset variable apart from one set to empty.
      saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
  }
  // Runs after a failed assertion too, so later tests in the process don't inherit the changed
  // variables.
  void TearDown() override {
    for (const auto& s : saved_) {
      if (s.second) setenv(s.first.c_str(), s.second->c_str(), 1);
      else unsetenv(s.first.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SystemDirTest, FollowXdgVariables) {
  struct Case {
    const char* home;
    const char* config_home;  // null: unset
    const char* data_home;
    const char* config_dir;
    const char* data_dir;
  } cases[] = {
      {"/home/u", nullptr, nullptr, "/home/u/.config/Kovrant", "/home/u/.local/share/Kovrant"},
      {"/home/u", "/tmp/cfg", "/tmp/data", "/tmp/cfg/Kovrant", "/tmp/data/Kovrant"},
      {"/home/u", "/tmp/cfg/", "/tmp/data//", "/tmp/cfg/Kovrant", "/tmp/data/Kovrant"},
      // Relative and empty values are ignored, as XDG asks.
      {"/home/u", "rel/cfg", "", "/home/u/.config/Kovrant", "/home/u/.local/share/Kovrant"},
      {"/", nullptr, nullptr, "/.config/Kovrant", "/.local/share/Kovrant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.home) + " " + (c.config_home ? c.config_home : "(unset)"));
    setenv("HOME", c.home, 1);
    if (c.config_home) setenv("XDG_CONFIG_HOME", c.config_home, 1);
    else unsetenv("XDG_CONFIG_HOME");
    if (c.data_home) setenv("XDG_DATA_HOME", c.data_home, 1);
    else unsetenv("XDG_DATA_HOME");
    // The variables change from row to row within one process, so a directory remembered from an
    // earlier call would fail here.
    EXPECT_EQ(c.config_dir, get_config_dir());
    EXPECT_EQ(c.data_dir, get_data_dir());
  }
}

TEST_F(SystemDirTest, DataDirIsNotCreated) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/kovra_dirs_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  setenv("XDG_DATA_HOME", pattern, 1);
  std::string dir = get_data_dir();
  EXPECT_EQ(std::string(pattern) + "/Kovrant", dir);
  EXPECT_NE(0, access(dir.c_str(), F_OK));
  // rmdir succeeds only on an empty directory, so this cleans up and also shows that nothing was
  // created inside.
  EXPECT_EQ(0, rmdir(pattern));
}

// --- device description ---

TEST(SystemUtilTest, DeviceIdAndType) {
  fakes::scoped_log_recorder rec;
  struct utsname names;
  ASSERT_EQ(0, uname(&names));
  std::string type = device_type();
  std::string id = device_id();
  EXPECT_LE(id.size(), 255u);
  // model/machine
  ASSERT_GT(type.size(), std::strlen(names.machine) + 1);
  // For machine "x86_64" the last 7 characters must be "/x86_64". The strict length check before
  // it requires a non-empty model in front.
  EXPECT_EQ(std::string("/") + names.machine, type.substr(type.size() - std::strlen(names.machine) - 1));
  // model/machine/Linux/major.minor.patch, the numbers from the kernel release
  ASSERT_EQ(0u, id.find(type + "/Linux/")) << id;
  // 7 is the length of "/Linux/".
  std::string version = id.substr(type.size() + 7);
  size_t dot1 = version.find('.');
  // With no first dot this search finds none either, so the one check on dot2 covers a version
  // with no dot and one with a single dot.
  size_t dot2 = version.find('.', dot1 == std::string::npos ? 0 : dot1 + 1);
  ASSERT_NE(std::string::npos, dot2) << version;
  EXPECT_TRUE(only_chars(version.substr(0, dot1), "0123456789")) << version;
  EXPECT_TRUE(only_chars(version.substr(dot1 + 1, dot2 - dot1 - 1), "0123456789")) << version;
  EXPECT_TRUE(only_chars(version.substr(dot2 + 1), "0123456789")) << version;
  // The version must be a prefix of the release: "6.1.0" fits "6.1.0-18-amd64".
  EXPECT_EQ(0u, std::string(names.release).find(version)) << names.release;

  // Each call logs the model, or (as information, never as an error: a
  // machine without a firmware model is no fault) that there is none.
  EXPECT_EQ(2u, rec->count_containing(" Hardware model: "));
  EXPECT_EQ(0u, rec->count_containing("sysctlbyname"));
  const size_t none = rec->count_containing(" Hardware model: none named by the firmware", LOG_INFO);
  if (none > 0) {
    // device_type and device_id each look up the model, so both report it missing or neither does.
    // The type then begins with "Linux/" in place of a model.
    EXPECT_EQ(2u, none);
    EXPECT_EQ(0u, rec->count_containing(" Hardware model: ", LOG_ERROR));
    EXPECT_EQ(0u, type.find("Linux/"));
  }
}

TEST(SystemUtilTest, MemoryUsageMatchesProcStatus) {
  uint32_t bytes = 0;
  ASSERT_TRUE(getMemoryUsage(bytes));
  std::ifstream status("/proc/self/status");
  std::string line;
  long rss_kb = -1;
  while (std::getline(status, line)) {
    // rfind from position 0 is a starts-with test. stol skips the blanks after the 6 characters of
    // the label and stops before the unit.
    if (line.rfind("VmRSS:", 0) == 0) rss_kb = std::stol(line.substr(6));
  }
  ASSERT_GT(rss_kb, 0);
  const double expected = rss_kb * 1024.0;
  // The tolerance below is too wide to catch a wrong unit in a small process: at 6144 kB, a result
  // of 6144 would lie within 8 MiB of the expected value.
  EXPECT_GT(bytes, 1024u * 1024u);
  // The two readings are taken a moment apart: allow a few MiB of drift.
  EXPECT_NEAR(expected, static_cast<double>(bytes), 8.0 * 1024 * 1024);
}

// --- threads and errors ---

std::string thread_name_after(const char* name) {
  std::string result;
  // The name is set on a short-lived thread so that the test's own thread keeps its name. The
  // lambda writes to result by reference, so join must come before the return.
  std::thread t([&] {
    set_thread_name(name);
    char buffer[64] = {0};
    if (pthread_getname_np(pthread_self(), buffer, sizeof(buffer)) == 0) result = buffer;
  });
  t.join();
  return result;
}

TEST(SystemUtilTest, ThreadNameIsCutToFifteenBytes) {
  // The mask includes LOG_DEBUG because the lines about cut names are counted at that level.
  fakes::scoped_log_recorder rec(LOG_INFO | LOG_WARN | LOG_ERROR | LOG_DEBUG);
  struct Case {
    const char* given;
    const char* kept;
    bool logged;
  } cases[] = {
      {"engine", "engine", false},
      {"exactly15_chars", "exactly15_chars", false},
      {"kovra-engine-thread-main", "kovra-engine-th", true},
      // 14 ASCII bytes and a two-byte character: the character is not split.
      {"abcdefghijklmn\xc3\xa9", "abcdefghijklmn", true},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    rec->clear();
    EXPECT_EQ(c.kept, thread_name_after(c.given));
    // The search is for the name as given, so the log line must carry the uncut text.
    EXPECT_EQ(c.logged ? 1u : 0u, rec->count_containing(c.given, LOG_DEBUG));
  }
  EXPECT_EQ(0, set_thread_priority(kThreadPriorityRealtime));
  EXPECT_EQ(0, set_thread_priority(kThreadPriorityLow));
}

TEST(SystemUtilTest, SocketError) {
  // Cleared first so that a stale EBADF can't satisfy the check. socket_error is read straight
  // after close, before another call can overwrite errno.
  errno = 0;
  ASSERT_EQ(-1, close(-1));
  EXPECT_EQ(EBADF, socket_error());
  EXPECT_EQ("Bad file descriptor", socket_error_to_string(EBADF));
  EXPECT_EQ("Connection refused", socket_error_to_string(ECONNREFUSED));
  EXPECT_FALSE(socket_error_to_string(123456).empty());
}

// --- text helpers ---

TEST(SystemUtilTest, HexDigits) {
  const char digits[] = "0123456789ABCDEF";
  for (uint8_t v = 0; v < 16; ++v) {
    // from_hex turns a value into its digit and to_hex a digit into its value: 11 gives 'B', and
    // 'B' gives 11.
    EXPECT_EQ(digits[v], from_hex(v));
    EXPECT_EQ(v, to_hex(static_cast<uint8_t>(digits[v])));
  }
  EXPECT_EQ('B', from_hex(11));
  struct Case {
    char in;
    uint8_t out;
  } cases[] = {{'f', 15}, {'a', 10}, {'F', 15}, {'0', 0}, {'9', 9},
               {'Z', 35}, {'z', 35}, {'%', '%'}, {' ', ' '}};
  // Letters beyond F continue the scale, so 'Z' is 10 + 25 = 35 in either case. The characters
  // that are neither digit nor letter come back unchanged.
  for (const Case& c : cases) EXPECT_EQ(c.out, to_hex(static_cast<uint8_t>(c.in))) << c.in;
}

TEST(SystemUtilTest, UrlEncodeAndDecode) {
  struct Case {
    std::string plain;
    std::string encoded;
  } cases[] = {
      {"a b&c", "a+b%26c"},
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"+/=?", "%2B%2F%3D%3F"},
      {"\xc3\xa9\n", "%C3%A9%0A"},
      {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.encoded, url_encode(c.plain)) << c.plain;
    // A space travels as '+', so a real plus has to be written as %2B or it would decode to a
    // space.
    EXPECT_EQ(c.plain, url_decode(c.encoded)) << c.encoded;
  }
  struct DecodeCase {
    const char* in;
    const char* out;
  } decode_cases[] = {
      {"100%", "100"},       // '%' without two characters behind it: dropped
      {"5%4", "54"},         // the same with one character left
      {"%41%62", "Ab"},      //
      {"%c3%a9", "\xc3\xa9"},  // lower-case digits
      {"a+b", "a b"},
      {"plain", "plain"},
  };
  // Checked one way only: "%41%62" decodes to "Ab", but encoding "Ab" leaves the letters as they
  // are.
  for (const DecodeCase& c : decode_cases) EXPECT_EQ(c.out, url_decode(c.in)) << c.in;
}

TEST(SystemUtilTest, MakeStringOfNumbers) {
  struct Case {
    std::vector<uint32_t> list;
    std::string sep;
    std::string out;
  } cases[] = {
      {{1, 2, 3}, ", ", "1, 2, 3"},
      {{}, ", ", ""},
      {{7}, ", ", "7"},
      {{0, 4294967295u}, "-", "0-4294967295"},
      {{1, 2}, "", "12"},
  };
  // The separator goes between elements only. 4294967295 is the largest 32-bit value and would
  // print as -1 if handled as signed.
  for (const Case& c : cases) EXPECT_EQ(c.out, make_string(c.list, c.sep));
}

TEST(SystemUtilTest, MakeStringOfAddresses) {
  std::vector<address_info_v2> list = {
      address_info_v2("127.0.0.1", {8080, 9}),
      address_info_v2("10.1.2.3", {443}),
  };
  // The first address has two ports, 8080 and 9, and only the first is printed.
  EXPECT_EQ("127.0.0.1:8080, 10.1.2.3:443", make_string(list, ", "));
  EXPECT_EQ("", make_string(std::vector<address_info_v2>(), ", "));
}

}  // namespace
}  // namespace commons
}  // namespace kovra
