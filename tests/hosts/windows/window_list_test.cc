// The window list under wine. A fixture launcher named explorer.exe stands
// for the shell (wine's own has no children) and starts the fixture windows;
// a launcher of another name, a program started from the shell's child, and
// this test program itself (started from Linux) stand for what stays out.
#include "hosts/windows/window_list.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/commons/json_wrapper.h"
#include "engine/commons/platform/windows/system_util_windows.h"
#include "tests/hosts/windows/windows_test_support.h"

namespace kovra {
namespace windows_host {
namespace {

using namespace kovra_windows_test;
using commons::cjson::JsonWrapper;

struct Entry {
  std::string id;
  std::string title;  // decoded
  std::string base64;
};

std::vector<Entry> entries_of(JsonWrapper& array) {
  std::vector<Entry> out;
  const std::string text = array.toString(false);
  // Walk the compact JSON text: [{"windowId":"...","title":"..."},...]
  size_t pos = 0;
  while ((pos = text.find("{\"windowId\":\"", pos)) != std::string::npos) {
    pos += 13;
    const size_t id_end = text.find('"', pos);
    Entry e;
    e.id = text.substr(pos, id_end - pos);
    const size_t title = text.find("\"title\":\"", id_end) + 9;
    const size_t title_end = text.find('"', title);
    e.base64 = text.substr(title, title_end - title);
    e.title = base64_decode(e.base64);
    out.push_back(e);
    pos = title_end;
  }
  return out;
}

class Fixtures {
 public:
  Fixtures() {
    job_ = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    dir_ = widen(make_temp_dir("windows"));
    const std::wstring fixture = widen(fixture_path("fixture_windows.exe"));
    program_ = dir_ + L"\\fixture_windows.exe";
    CopyFileW(fixture.c_str(), program_.c_str(), FALSE);
    CopyFileW(fixture.c_str(), (dir_ + L"\\explorer.exe").c_str(), FALSE);
    CopyFileW(fixture.c_str(), (dir_ + L"\\launcher.exe").c_str(), FALSE);
  }
  ~Fixtures() {
    // Ends every fixture process, grandchildren included.
    TerminateJobObject(job_, 0);
    CloseHandle(job_);
  }

  // launcher spawn PROGRAM ARGS...; waits for ready.
  bool start(const std::wstring& launcher, const std::vector<std::wstring>& args, const std::wstring& ready) {
    std::wstring line = L"\"" + dir_ + L"\\" + launcher + L"\" spawn \"" + program_ + L"\"";
    for (const auto& a : args) line += L" \"" + a + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW((dir_ + L"\\" + launcher).c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                        nullptr, nullptr, &si, &pi))
      return false;
    AssignProcessToJobObject(job_, pi.hProcess);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return wait_for_file(ready, 20000);
  }
  std::wstring file(const std::wstring& name) const { return dir_ + L"\\" + name; }

 private:
  HANDLE job_ = nullptr;
  std::wstring dir_;
  std::wstring program_;
};

LRESULT CALLBACK plain_proc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

class WindowListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixtures_ = new Fixtures();
    ASSERT_TRUE(fixtures_->start(L"explorer.exe", {L"set", fixtures_->file(L"set.ready")}, fixtures_->file(L"set.ready")));
    // The shell's child starts a program in turn: a grandchild.
    ASSERT_TRUE(fixtures_->start(L"explorer.exe",
                                 {L"spawn", fixtures_->file(L"fixture_windows.exe"), L"window",
                                  fixtures_->file(L"grand.ready"), L"Grandchild window"},
                                 fixtures_->file(L"grand.ready")));
    ASSERT_TRUE(fixtures_->start(L"launcher.exe",
                                 {L"window", fixtures_->file(L"other.ready"), L"Other launcher window"},
                                 fixtures_->file(L"other.ready")));
    // This program's own window: its parent is no shell.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &plain_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KovraTestOwnWindow";
    RegisterClassExW(&wc);
    own_ = CreateWindowExW(0, wc.lpszClassName, L"Test program window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                           100, 100, nullptr, nullptr, wc.hInstance, nullptr);
  }
  static void TearDownTestSuite() {
    DestroyWindow(own_);
    delete fixtures_;
    fixtures_ = nullptr;
  }

  static std::vector<Entry> list(std::unordered_map<std::string, agent::WindowInfo>& map) {
    JsonWrapper array;
    array.setArrayType();
    agent::EnumWindowInfo info;
    info.windows = &map;
    info.array = &array;
    EXPECT_TRUE(enum_desktop_windows(info));
    return entries_of(array);
  }

  static Fixtures* fixtures_;
  static HWND own_;
};
Fixtures* WindowListTest::fixtures_ = nullptr;
HWND WindowListTest::own_ = nullptr;

std::string utf8(const std::wstring& w) { return commons::wideToUtf8(w.c_str(), static_cast<int>(w.size())); }

TEST_F(WindowListTest, ScreenFirstThenTheShellsProgramsFrontToBack) {
  std::unordered_map<std::string, agent::WindowInfo> map;
  const std::vector<Entry> entries = list(map);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].base64, "U2NyZWVu");
  EXPECT_EQ(entries[0].title, "Screen");
  EXPECT_EQ(window_of_number(map[entries[0].id].window_number), GetDesktopWindow());

  std::vector<std::string> titles;
  for (size_t i = 1; i < entries.size(); ++i) titles.push_back(entries[i].title);
  const std::string long_title = utf8(std::wstring(63, L'\u0436'));  // 126 bytes: cut where a character ends
  for (const std::string& wanted : {std::string("Plain window"), std::string("Popup window"),
                                    utf8(L"Gr\u00fc\u00dfe \u2713"), long_title}) {
    EXPECT_EQ(std::count(titles.begin(), titles.end(), wanted), 1) << wanted;
  }
  for (const char* unwanted : {"Minimised window", "Hidden window", "No system menu", "", "Grandchild window",
                                      "Other launcher window", "Test program window"}) {
    EXPECT_EQ(std::count(titles.begin(), titles.end(), std::string(unwanted)), 0) << unwanted;
  }
  // Every id: 32 upper-case hex digits, mapped to the window of that title.
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    EXPECT_EQ(e.id.size(), 32u);
    EXPECT_EQ(e.id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << e.id;
    EXPECT_EQ(e.base64.find('\n'), std::string::npos);
    ASSERT_EQ(map.count(e.id), 1u);
    if (i == 0) continue;
    HWND window = window_of_number(map[e.id].window_number);
    wchar_t text[128] = {0};
    GetWindowTextW(window, text, 128);
    EXPECT_EQ(utf8(text).substr(0, e.title.size()), e.title);
  }
  EXPECT_EQ(map.size(), entries.size());

  // Front to back: the order of the z-order walk from the top.
  std::vector<HWND> z_order;
  for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) z_order.push_back(w);
  size_t last = 0;
  for (size_t i = 1; i < entries.size(); ++i) {
    const HWND w = window_of_number(map[entries[i].id].window_number);
    const size_t at = std::find(z_order.begin(), z_order.end(), w) - z_order.begin();
    ASSERT_LT(at, z_order.size());
    EXPECT_GE(at, last) << entries[i].title;
    last = at;
  }
}

TEST_F(WindowListTest, TheShellAndItsDirectChildrenOnly) {
  const size_t count = collectExplorerProcesses();
  const std::vector<DWORD> ids = explorerProcessIds();
  EXPECT_EQ(count, ids.size());
  EXPECT_EQ(std::find(ids.begin(), ids.end(), GetCurrentProcessId()), ids.end());
  // The grandchild's and the other launcher's windows belong to processes
  // outside the list; the fixture set's to one inside.
  for (const auto& [title, inside] : std::map<std::wstring, bool>{{L"Plain window", true},
                                                                  {L"Grandchild window", false},
                                                                  {L"Other launcher window", false}}) {
    HWND w = FindWindowW(nullptr, title.c_str());
    ASSERT_NE(w, nullptr) << utf8(title);
    DWORD process = 0;
    GetWindowThreadProcessId(w, &process);
    EXPECT_EQ(std::find(ids.begin(), ids.end(), process) != ids.end(), inside) << utf8(title);
  }
}

TEST_F(WindowListTest, EachRequestHandsOutNewIds) {
  std::unordered_map<std::string, agent::WindowInfo> first_map, second_map;
  const std::vector<Entry> first = list(first_map);
  const std::vector<Entry> second = list(second_map);
  ASSERT_EQ(first.size(), second.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].title, second[i].title);
    EXPECT_NE(first[i].id, second[i].id);
    EXPECT_EQ(second_map.count(first[i].id), 0u);
  }
}

long failing_uuid(unsigned char (&)[16]) { return RPC_S_UUID_NO_ADDRESS; }

// Without an id a window cannot be named later: an entry with the empty id
// would stand for the whole desktop in the sharing command. It is left out.
TEST_F(WindowListTest, AWindowWithoutAnIdIsLeftOut) {
  commons::set_uuid_generator_for_testing(&failing_uuid);
  std::unordered_map<std::string, agent::WindowInfo> map;
  JsonWrapper array;
  array.setArrayType();
  agent::EnumWindowInfo info;
  info.windows = &map;
  info.array = &array;
  addDesktopWindow(info);
  commons::set_uuid_generator_for_testing(nullptr);
  EXPECT_EQ(array.getArraySize(), 0);
  EXPECT_TRUE(map.empty());
}

}  // namespace
}  // namespace windows_host
}  // namespace kovra
