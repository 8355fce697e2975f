// The Windows system helpers under wine.
#include "engine/commons/platform/windows/system_util_windows.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "engine/commons/cpu_usage.h"
#include "engine/commons/system_util.h"
#include "tests/hosts/windows/windows_test_support.h"

namespace kovra {
namespace commons {
namespace {

using kovra_windows_test::file_exists;

TEST(WindowsUuidTest, ThirtyTwoUpperCaseHexDigitsAndNeverTwice) {
  std::set<std::string> seen;
  // regex_match compares the whole string, so dashes, braces, lower case or a 33rd digit fail.
  const std::regex form("[0-9A-F]{32}");
  for (int i = 0; i < 200; ++i) {
    const std::string id = uuid();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    EXPECT_TRUE(seen.insert(id).second) << "repeated " << id;
  }
}

// The generator is passed as a plain function pointer and can't capture anything, so the case's
// status reaches it through this variable.
long status_of_next_generator = 0;
long fixed_generator(unsigned char (&bytes)[16]) {
  // Sixteen different bytes, A0 to AF, so that any swapped pair shows in the text. They are filled
  // in whatever the status is, so an empty id can only come from the status check.
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(0xA0 + i);
  return status_of_next_generator;
}

TEST(WindowsUuidTest, OnlyAFullySuccessfulResultCounts) {
  struct Case {
    long status;
    bool expect_id;
  };
  // UuidCreate also hands out a UUID with RPC_S_UUID_LOCAL_ONLY, but one unique to this computer
  // only; uuid() must turn it down.
  const Case cases[] = {
      {RPC_S_OK, true},
      {RPC_S_UUID_LOCAL_ONLY, false},
      {RPC_S_UUID_NO_ADDRESS, false},
  };
  for (const Case& c : cases) {
    status_of_next_generator = c.status;
    set_uuid_generator_for_testing(&fixed_generator);
    const std::string id = uuid();
    // Taken out before the checks, because a failing ASSERT leaves the test at once and would keep
    // the fixed generator in place for later tests.
    set_uuid_generator_for_testing(nullptr);
    if (c.expect_id) {
      // The system's own text of the same GUID, without braces and dashes.
      unsigned char bytes[16];
      fixed_generator(bytes);
      GUID guid;
      // A GUID's first three fields are little-endian integers in memory, so A0 A1 A2 A3 prints as
      // A3A2A1A0, followed by A5A4 and A7A6; the last eight bytes keep their order. A plain dump
      // of the bytes would not match.
      std::memcpy(&guid, bytes, sizeof(guid));
      wchar_t text[40] = {0};
      // 32 digits, 4 dashes and 2 braces are 38 characters, and the returned count includes the
      // terminator: 39.
      ASSERT_EQ(StringFromGUID2(guid, text, 40), 39);
      std::string expected;
      for (const wchar_t* p = text; *p != L'\0'; ++p)
        if (*p != L'{' && *p != L'}' && *p != L'-') expected += static_cast<char>(*p);
      EXPECT_EQ(id, expected) << c.status;
    } else {
      EXPECT_EQ(id, "") << c.status;
    }
  }
}

TEST(WindowsPathTest, JoinPath) {
  struct Case {
    const char* first;
    const char* second;
    const char* joined;
  };
  // An empty side brings no separator, and a slash of either kind at the end of the first part is
  // kept as the separator. Otherwise a forward slash goes in, even after backslashes.
  const Case cases[] = {
      {"", "b", "b"},
      {"a", "", "a"},
      {"", "", ""},
      {"C:\\Data\\", "file", "C:\\Data\\file"},
      {"C:/Data/", "file", "C:/Data/file"},
      {"C:\\Data", "file", "C:\\Data/file"},
  };
  for (const Case& c : cases) EXPECT_EQ(joinPath(c.first, c.second), c.joined) << c.first << " + " << c.second;
}

TEST(WindowsPathTest, DataDirectoryRule) {
  struct Case {
    const char* app_data;
    const char* module;
    const char* dir;
  };
  // The folder is the app data path, then "\Kovra/", then the module's file name without its
  // extension. The last three cases each lack one piece (the app data path, a backslash in the
  // module path, a dot in the file name) and give an empty string rather than a partial path.
  const Case cases[] = {
      {"C:\\Users\\u\\AppData\\Local", "C:\\Program Files\\Kovrant\\Kovrant.exe",
       "C:\\Users\\u\\AppData\\Local\\Kovra/Kovrant"},
      // The base name is cut at the last dot only.
      {"C:\\L", "C:\\a.b\\Kovrant.test.exe", "C:\\L\\Kovra/Kovrant.test"},
      {"", "C:\\Kovrant\\Kovrant.exe", ""},
      {"C:\\L", "Kovrant.exe", ""},
      {"C:\\L", "C:\\Kovrant\\Kovrant", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(data_dir_of(c.app_data, c.module), c.dir) << c.module;
}

TEST(WindowsPathTest, DataDirectoryIsMadeUnderLocalAppData) {
  char app_data[MAX_PATH] = {0};
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, app_data), S_OK);
  const std::string dir = get_data_dir();
  // The last part comes from the running module, so it is this test program's own name.
  EXPECT_EQ(dir, std::string(app_data) + "\\Kovra/kovra_windows_tests");
  const DWORD attributes = GetFileAttributesA(dir.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without this check a missing folder would pass
  // the directory test below.
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(get_log_dir(), dir + "/Logs");
}

// A module path longer than MAX_PATH, through GetModuleFileNameA's
// contract: cut to the buffer, the buffer's size returned.
std::string g_long_path;
uint32_t long_path_reader(char* buffer, uint32_t size) {
  // One place is kept for the terminator. A path of exactly 260 characters in a buffer of 260 is
  // cut to 259 and reported as 260, which tells the caller to try a larger buffer.
  const size_t n = std::min<size_t>(g_long_path.size(), size - 1);
  std::memcpy(buffer, g_long_path.data(), n);
  buffer[n] = '\0';
  return g_long_path.size() >= size ? size : static_cast<uint32_t>(n);
}

TEST(WindowsPathTest, ModulePathPastMaxPathIsReadWhole) {
  for (size_t length : {20u, 259u, 260u, 261u, 300u, 1000u}) {
    // The fixed parts take 3 + 12 characters, so the path has length - 1 and length counts the
    // terminator. 260 gives the longest path that fits MAX_PATH, 261 the first that doesn't.
    g_long_path = "C:\\" + std::string(length - 16, 'd') + "\\Kovrant.exe";
    ASSERT_EQ(g_long_path.size(), length - 1);
    EXPECT_EQ(module_path_from(&long_path_reader), g_long_path) << length;
  }
  const std::string own = module_path();
  EXPECT_EQ(own.substr(own.rfind('\\') + 1), "kovra_windows_tests.exe");
}

TEST(WindowsClockTest, CurrentTimeAgreesWithTheSystemClock) {
  for (int i = 0; i < 20; ++i) {
    // Our reading is taken between two of the system clock's, so a pause of this thread widens the
    // range instead of failing the test. The 2 ms allow for rounding.
    const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    const int64_t ours = current_time_ms();
    const int64_t after = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    EXPECT_GE(ours, before - 2);
    EXPECT_LE(ours, after + 2);
  }
  time_of_day tv;
  time_zone_of_day tz;
  ASSERT_EQ(get_time_of_day(&tv, &tz), 0);
  const int64_t ms = current_time_ms();
  EXPECT_NEAR(static_cast<double>(tv.seconds) * 1000 + tv.microseconds / 1000, static_cast<double>(ms), 2);
  EXPECT_GE(tv.microseconds, 0);
  EXPECT_LT(tv.microseconds, 1000000);
  // Both outputs are optional: null for each still succeeds.
  EXPECT_EQ(get_time_of_day(nullptr, nullptr), 0);
}

TEST(WindowsClockTest, TickCountFollowsTheSteadyClockAndNeverGoesBack) {
  // The steady clock is read before the first tick and again after the last, so its span encloses
  // the one measured in ticks.
  const auto steady0 = std::chrono::steady_clock::now();
  const int64_t tick0 = tick_count_ms();
  int64_t last = tick0;
  for (int i = 0; i < 2000; ++i) {
    const int64_t now = tick_count_ms();
    // Readings this close together often fall in the same millisecond, so equal values are fine
    // and only a step back fails.
    ASSERT_GE(now, last);
    last = now;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  const int64_t tick1 = tick_count_ms();
  const int64_t steady_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - steady0).count();
  EXPECT_GE(tick1 - tick0, 115);
  EXPECT_NEAR(static_cast<double>(tick1 - tick0), static_cast<double>(steady_ms), 3);
}

TEST(WindowsCpuUsageTest, UsageFromReadings) {
  struct Case {
    cpu_times previous;
    cpu_times now;
    uint32_t system;
    uint32_t process;
  };
  // Each reading holds the process's time, the system's total with idle time included, and the
  // idle time. Results are in hundredths of a percent of the total's growth: for 2500, 10000 and
  // 6000 the system is (10000 - 6000) / 10000, giving 4000, and the process 2500 / 10000, giving
  // 2500.
  const Case cases[] = {
      // No system time passed: both 0.
      {{100, 5000, 2000}, {100, 5000, 2000}, 0, 0},
      {{100, 5000, 2000}, {150, 5000, 2000}, 0, 0},
      // A quarter of the time this process, 40 % idle.
      {{0, 0, 0}, {2500, 10000, 6000}, 4000, 2500},
      // Everything busy with this process.
      {{1000, 1000, 1000}, {11000, 11000, 1000}, 10000, 10000},
      // Idle all through.
      {{0, 0, 0}, {0, 7000, 7000}, 0, 0},
      // Large counters (days of 100 ns units) do not overflow.
      {{0, 0, 0}, {1ULL << 40, 1ULL << 42, 1ULL << 41}, 5000, 2500},
  };
  for (const Case& c : cases) {
    // Start values outside the valid range, so an output left unwritten fails even where 0 is
    // expected.
    uint32_t system = 99999, process = 99999;
    cpu_usage_between(c.previous, c.now, system, process);
    EXPECT_EQ(system, c.system);
    EXPECT_EQ(process, c.process);
  }
}

TEST(WindowsCpuUsageTest, SamplerReadsTheSystem) {
  cpu_times times;
  ASSERT_TRUE(read_cpu_times(times));
  EXPECT_GE(times.system, times.idle);
  cpu_usage sampler;
  EXPECT_GT(sampler.get_cores(), 0);
  EXPECT_EQ(sampler.get_online_cores(), sampler.get_cores());
  // Busy for a while on this thread: the process's share shows.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  // volatile keeps the additions from being optimised away.
  volatile uint64_t spin = 0;
  while (std::chrono::steady_clock::now() < until) spin = spin + 1;
  uint32_t system = 0, process = 0;
  ASSERT_TRUE(sampler.get_usage(system, process));
  EXPECT_LE(system, 10000u);
  EXPECT_LE(process, 10000u);
  // No exact share is asked for, since it depends on the machine and on what else is running.
  EXPECT_GT(process, 0u);
}

TEST(WindowsTextTest, WideToNarrowMeasuresFirst) {
  // A length of -1 reads up to the terminator; any other length is a count of characters, so 3
  // cuts "Screen" to "Scr". A null pointer gives an empty string even with a count.
  EXPECT_EQ(wideToNarrow(L"Screen", -1), "Screen");
  EXPECT_EQ(wideToNarrow(L"Screen", 3), "Scr");
  EXPECT_EQ(wideToNarrow(L"", -1), "");
  EXPECT_EQ(wideToNarrow(nullptr, 4), "");
  const std::wstring long_text(5000, L'x');
  EXPECT_EQ(wideToNarrow(long_text.c_str(), static_cast<int>(long_text.size())), std::string(5000, 'x'));
  // The expected literal is split because a hex escape takes in every hex digit after it: unsplit,
  // the "e" would become part of \x9f.
  EXPECT_EQ(wideToUtf8(L"Gr\u00fc\u00dfe \u2713", -1), "Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93");
}

// What wine's own WMI tool says about the machine, read apart from our
// query. One run of the tool is given a deadline: it reads its pipe only
// when bytes are waiting, and a tool still running at the deadline is
// ended and counted as failed, so a stuck tool can't hold the suite up.
struct wmic_run {
  // True only when the tool ended by itself in time; otherwise out may hold just part of its
  // output.
  bool finished = false;
  std::string out;
};

wmic_run run_wmic_once(const char* property, DWORD deadline_ms) {
  wmic_run run;
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) return run;
  // The child inherits every inheritable handle, and only the write end is meant for it.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  si.hStdError = write_end;
  PROCESS_INFORMATION pi{};
  std::string line = std::string("wmic computersystem get ") + property;
  const BOOL started =
      CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  // As long as we hold a write end ourselves the pipe never breaks, and the loop below would run
  // to its deadline even after the tool had ended.
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    return run;
  }
  const ULONGLONG until = GetTickCount64() + deadline_ms;
  // Stops at 0 once the deadline has passed; the unsigned subtraction would otherwise wrap to a
  // huge wait.
  auto left_ms = [until]() -> DWORD {
    const ULONGLONG now = GetTickCount64();
    return now < until ? static_cast<DWORD>(until - now) : 0;
  };
  bool exited = false;
  for (;;) {
    DWORD waiting = 0;
    // Peeking returns at once where ReadFile on an empty pipe would block, and it fails once the
    // pipe is empty and broken.
    if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &waiting, nullptr)) {
      // Every writer closed its end: all the output is read.
      exited = WaitForSingleObject(pi.hProcess, left_ms()) == WAIT_OBJECT_0;
      break;
    }
    if (waiting > 0) {
      char buffer[512];
      DWORD n = 0;
      // Asks for no more than is already there, so the read doesn't block. With 1300 bytes
      // waiting, three passes take 512, 512 and 276.
      if (!ReadFile(read_end, buffer, std::min<DWORD>(waiting, sizeof(buffer)), &n, nullptr)) {
        exited = WaitForSingleObject(pi.hProcess, left_ms()) == WAIT_OBJECT_0;
        break;
      }
      run.out.append(buffer, n);
      continue;
    }
    if (left_ms() == 0) {
      // A zero wait only asks whether the process has ended, so a tool that finished right at the
      // deadline still counts.
      exited = WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0;
      break;
    }
    // Waiting on the process rather than sleeping cuts the pause short when the tool exits.
    WaitForSingleObject(pi.hProcess, 20);
  }
  if (!exited) {
    TerminateProcess(pi.hProcess, 1);
    // TerminateProcess only starts the ending, so the process is given up to 5 s to be gone.
    WaitForSingleObject(pi.hProcess, 5000);
  }
  run.finished = exited;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(read_end);
  return run;
}

// The value wmic gives, or "" when it gave none. Wine's wmic is the
// yardstick here, not the code under test: a run that misses its deadline
// is tried again (at most three runs), and each miss is reported.
std::string wmic_value(const char* property) {
  std::string out;
  bool finished = false;
  for (int attempt = 1; attempt <= 3 && !finished; ++attempt) {
    const wmic_run run = run_wmic_once(property, 30000);
    finished = run.finished;
    // Only a finished run's output is taken; one cut off at the deadline could end in the middle
    // of the value.
    if (finished) {
      out = run.out;
    } else {
      std::printf("wmic computersystem get %s: no end within 30 s (run %d of 3)\n", property, attempt);
      std::fflush(stdout);
    }
  }
  if (!finished) return "";
  // wmic writes UTF-16 (with a byte order mark) into a pipe.
  if (out.find('\0') != std::string::npos) {
    // Plain letters in UTF-16 carry a zero byte each, which is what told this text from narrow
    // text. wchar_t has two bytes on Windows, so half the byte count is the number of units.
    const wchar_t* wide = reinterpret_cast<const wchar_t*>(out.data());
    int units = static_cast<int>(out.size() / 2);
    if (units > 0 && wide[0] == 0xFEFF) {
      ++wide;
      --units;
    }
    // The count is passed instead of -1 because the bytes need not end in a wide terminator.
    out = wideToNarrow(wide, units);
  }
  // The header line, then the value; trailing blanks and line ends go.
  const size_t first_end = out.find('\n');
  if (first_end == std::string::npos) return "";
  // For example, "Model  \r\r\nX1  \r\r\n" leaves "X1  \r\r\n" here and "X1" after trimming.
  // Blanks inside the value stay.
  std::string value = out.substr(first_end + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' '))
    value.pop_back();
  while (!value.empty() && (value.front() == ' ' || value.front() == '\r' || value.front() == '\n'))
    value.erase(value.begin());
  return value;
}

// Our own query, given a deadline too: a query that never answers fails
// the case by name instead of running into the suite's timeout.
std::string bounded_query(std::string (*query)(), const char* name) {
  struct shared_result {
    std::mutex lock;
    std::condition_variable done_cv;
    bool done = false;
    std::string text;
  };
  // Owned by both this function and the thread, since the detached thread may still need it after
  // this function has returned.
  auto result = std::make_shared<shared_result>();
  std::thread([result, query] {
    // The query runs without the lock; holding it would keep the waiter below from waking at its
    // deadline.
    std::string text = query();
    std::lock_guard<std::mutex> hold(result->lock);
    result->text = std::move(text);
    result->done = true;
    result->done_cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> hold(result->lock);
  // The predicate covers an answer that came before the wait began, as well as spurious wake-ups.
  if (!result->done_cv.wait_for(hold, std::chrono::seconds(60), [&] { return result->done; })) {
    ADD_FAILURE() << name << "() gave no answer within 60 s";
    // TerminateProcess skips the C library's flushing at exit, so the failure's text has to be
    // written out first.
    std::fflush(stdout);
    // The query's thread is still inside WMI; leave without waiting for it.
    TerminateProcess(GetCurrentProcess(), 1);
  }
  return result->text;
}

TEST(WindowsDeviceTest, DeviceTypeIsWhatWmiSays) {
  const std::string expected =
      wmic_value("manufacturer") + "/" + wmic_value("model") + "/" + wmic_value("systemtype");
  // Two slashes are all that is left when the three values come back empty, so anything usable is
  // longer than 2.
  ASSERT_GT(expected.size(), 2u) << "wmic gave nothing";
  EXPECT_EQ(bounded_query(&device_type, "device_type"), expected);
  EXPECT_EQ(bounded_query(&query_computer_system, "query_computer_system"), expected);

  OSVERSIONINFOW info{};
  // The structure's size must be set before the call.
  info.dwOSVersionInfoSize = sizeof(info);
  using rtl_get_version = LONG(WINAPI*)(OSVERSIONINFOW*);
  // RtlGetVersion gives the real version, whereas GetVersionEx may answer according to the
  // program's manifest. It is looked up in ntdll at run time.
  auto get = reinterpret_cast<rtl_get_version>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlGetVersion")));
  ASSERT_NE(get, nullptr);
  ASSERT_EQ(get(&info), 0);
  char windows[64];
  std::snprintf(windows, sizeof(windows), "Windows %lu.%lu.%lu", info.dwMajorVersion, info.dwMinorVersion,
                info.dwBuildNumber);
  EXPECT_EQ(device_id(), expected + "/" + windows);
  EXPECT_EQ(windows_version_text(10, 0, 19045), "Windows 10.0.19045");
}

TEST(WindowsDeviceTest, CurrentDirectoryAndMemory) {
  char expected[MAX_PATH] = {0};
  GetCurrentDirectoryA(sizeof(expected), expected);
  EXPECT_EQ(current_directory(), expected);
  uint32_t bytes = 0;
  ASSERT_TRUE(getMemoryUsage(bytes));
  // 1 << 20 is 1 MiB. A running process uses more than that, so a figure given in KiB or MiB by
  // mistake would normally fall short.
  EXPECT_GT(bytes, 1u << 20);
}

}  // namespace
}  // namespace commons
}  // namespace kovra
