// The tray window and its icon under wine, with the shell's notification
// call recorded instead of made.
#include "hosts/windows/tray_icon.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hosts/windows/resource.h"

namespace kovra {
namespace windows_host {
namespace {

struct Notified {
  DWORD request;
  NOTIFYICONDATAW data;
};
std::vector<Notified> g_notified;
BOOL g_shell_answer = TRUE;

BOOL record_notify(DWORD request, NOTIFYICONDATAW* data) {
  g_notified.push_back({request, *data});
  return g_shell_answer;
}

const char* g_version = "1.9.1";
const char* version() { return g_version; }

// Delivers what is queued for this thread's windows; true when a quit
// message was among it (its code in quit_code).
bool pump(int* quit_code = nullptr) {
  MSG message;
  bool quit = false;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      quit = true;
      if (quit_code) *quit_code = static_cast<int>(message.wParam);
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return quit;
}

class TrayIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_instance = GetModuleHandleW(nullptr);
    g_notified.clear();
    g_shell_answer = TRUE;
    g_version = "1.9.1";
    pump();
  }
  void TearDown() override { pump(); }
};

TEST_F(TrayIconTest, HiddenWindowAndIconAddedByTheShowMessage) {
  auto tray = std::make_unique<TrayIcon>(&record_notify, &version);
  HWND window = tray->window();
  ASSERT_NE(window, nullptr);
  // Nothing before the loop delivers the show-icon message.
  EXPECT_TRUE(g_notified.empty());
  EXPECT_FALSE(pump());
  ASSERT_EQ(g_notified.size(), 1u);
  const Notified& added = g_notified[0];
  EXPECT_EQ(added.request, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(added.data.cbSize, 976u);
  EXPECT_EQ(added.data.hWnd, window);
  EXPECT_EQ(added.data.uID, 102u);
  EXPECT_EQ(added.data.uCallbackMessage, 1025u);
  EXPECT_EQ(added.data.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
  EXPECT_NE(added.data.hIcon, nullptr);
  EXPECT_STREQ(added.data.szTip, L"Kovra Web Agent 1.9.1");
  EXPECT_TRUE(tray->iconAdded());
  ASSERT_NE(tray->menu(), nullptr);

  // The menu: "WebAgent" holding "&Quit" (32771).
  wchar_t text[64] = {0};
  GetMenuStringW(tray->menu(), 0, text, 64, MF_BYPOSITION);
  EXPECT_STREQ(text, L"WebAgent");
  HMENU popup = GetSubMenu(tray->menu(), 0);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(GetMenuItemCount(popup), 1);
  EXPECT_EQ(GetMenuItemID(popup, 0), static_cast<UINT>(ID_TRAY_QUIT));
  GetMenuStringW(popup, 0, text, 64, MF_BYPOSITION);
  EXPECT_STREQ(text, L"&Quit");

  // The window: class and title "Kovra Web Agent", 200 x 200, hidden.
  EXPECT_EQ(FindWindowW(L"Kovra Web Agent", nullptr), window);
  GetWindowTextW(window, text, 64);
  EXPECT_STREQ(text, L"Kovra Web Agent");
  RECT rect;
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.right - rect.left, 200);
  EXPECT_EQ(rect.bottom - rect.top, 200);
  EXPECT_FALSE(IsWindowVisible(window));

  tray.reset();
  ASSERT_EQ(g_notified.size(), 2u);
  EXPECT_EQ(g_notified[1].request, static_cast<DWORD>(NIM_DELETE));
  DestroyWindow(window);
}

TEST_F(TrayIconTest, ShowIconMessagesAndANewTaskbar) {
  TrayIcon tray(&record_notify, &version);
  pump();
  ASSERT_EQ(g_notified.size(), 1u);
  struct Step {
    UINT message;
    WPARAM wparam;
    bool added;
    bool menu;
    std::vector<DWORD> requests;  // shell requests this step makes
  };
  const Step steps[] = {
      {showTrayIconMessage(), 0, false, false, {NIM_DELETE}},
      // Hidden already: only the menu (none) is freed.
      {showTrayIconMessage(), 0, false, false, {}},
      {showTrayIconMessage(), 1, true, true, {NIM_ADD}},
      // Shown already: nothing.
      {showTrayIconMessage(), 1, true, true, {}},
      // A restarted shell holds no icon: added again.
      {taskbarCreatedMessage(), 0, true, true, {NIM_ADD}},
  };
  for (const Step& step : steps) {
    const size_t before = g_notified.size();
    EXPECT_EQ(SendMessageW(tray.window(), step.message, step.wparam, 0), 0);
    std::vector<DWORD> requests;
    for (size_t i = before; i < g_notified.size(); ++i) requests.push_back(g_notified[i].request);
    EXPECT_EQ(requests, step.requests) << step.message << " " << step.wparam;
    EXPECT_EQ(tray.iconAdded(), step.added);
    EXPECT_EQ(tray.menu() != nullptr, step.menu);
  }
  // Another process's call reaches this window the same way.
  EXPECT_TRUE(showTrayIconInRunningInstance(false));
  pump();
  EXPECT_FALSE(tray.iconAdded());
  EXPECT_EQ(tray.menu(), nullptr);
  EXPECT_TRUE(showTrayIconInRunningInstance(true));
  pump();
  EXPECT_TRUE(tray.iconAdded());
  DestroyWindow(tray.window());
  pump();
}

TEST_F(TrayIconTest, ARefusedIconIsTriedAgain) {
  g_shell_answer = FALSE;
  TrayIcon tray(&record_notify, &version);
  pump();
  EXPECT_FALSE(tray.iconAdded());
  g_shell_answer = TRUE;
  SendMessageW(tray.window(), taskbarCreatedMessage(), 0, 0);
  EXPECT_TRUE(tray.iconAdded());
  EXPECT_EQ(g_notified.size(), 2u);
  DestroyWindow(tray.window());
  pump();
}

TEST_F(TrayIconTest, QuitCommandAndCloseEndTheLoopWithZero) {
  for (UINT how : {static_cast<UINT>(WM_COMMAND), static_cast<UINT>(WM_CLOSE)}) {
    TrayIcon tray(&record_notify, &version);
    pump();
    if (how == WM_COMMAND) {
      // Other commands do nothing.
      SendMessageW(tray.window(), WM_COMMAND, MAKEWPARAM(40000, 0), 0);
      EXPECT_FALSE(pump());
      SendMessageW(tray.window(), WM_COMMAND, MAKEWPARAM(ID_TRAY_QUIT, 0), 0);
    } else {
      SendMessageW(tray.window(), WM_CLOSE, 0, 0);
      EXPECT_FALSE(IsWindow(tray.window()));
    }
    int code = -5;
    EXPECT_TRUE(pump(&code)) << how;
    EXPECT_EQ(code, 0);
    if (IsWindow(tray.window())) DestroyWindow(tray.window());
    pump();
  }
}

TEST_F(TrayIconTest, LeftClicksDoNothing) {
  TrayIcon tray(&record_notify, &version);
  pump();
  for (UINT mouse : {static_cast<UINT>(WM_LBUTTONUP), static_cast<UINT>(WM_LBUTTONDBLCLK),
                     static_cast<UINT>(WM_MOUSEMOVE)}) {
    EXPECT_EQ(SendMessageW(tray.window(), 1025, 102, mouse), 0);
    EXPECT_FALSE(pump());
  }
  EXPECT_EQ(g_notified.size(), 1u);
  DestroyWindow(tray.window());
  pump();
}

TEST(TrayTooltipTest, VersionCutAtACharacterBoundary) {
  struct Case {
    std::string version;
    std::wstring tip;
  };
  const std::string e_acute = "\xc3\xa9";  // two bytes
  std::string many_e;
  for (int i = 0; i < 40; ++i) many_e += e_acute;  // 80 bytes
  std::string ascii_70(70, 'v');
  std::string three_byte;
  for (int i = 0; i < 30; ++i) three_byte += "\xe2\x9c\x93";  // 90 bytes
  const Case cases[] = {
      {"1.9.1", L"Kovra Web Agent 1.9.1"},
      {"", L"Kovra Web Agent "},
      {std::string(63, 'x'), L"Kovra Web Agent " + std::wstring(63, L'x')},
      {ascii_70, L"Kovra Web Agent " + std::wstring(63, L'v')},
      // 63 bytes would end inside the 32nd character: 31 are kept.
      {many_e, L"Kovra Web Agent " + std::wstring(31, L'\u00e9')},
      {three_byte, L"Kovra Web Agent " + std::wstring(21, L'\u2713')},
  };
  for (const Case& c : cases) EXPECT_EQ(tray_tooltip(c.version.c_str()), c.tip) << c.version;
  EXPECT_EQ(tray_tooltip(nullptr), L"Kovra Web Agent ");
}

TEST_F(TrayIconTest, NoEngineVersionLeavesThePrefix) {
  g_version = nullptr;
  TrayIcon tray(&record_notify, &version);
  pump();
  ASSERT_EQ(g_notified.size(), 1u);
  EXPECT_STREQ(g_notified[0].data.szTip, L"Kovra Web Agent ");
  EXPECT_TRUE(g_notified[0].data.uFlags & NIF_TIP);
  DestroyWindow(tray.window());
  pump();
}

// "-kill" on a drivable clock: finds, posts and pauses are recorded.
int g_close_after = 0;  // rounds until the window is gone; -1 never
int g_finds = 0, g_posts = 0;
DWORD g_paused_ms = 0;
HWND fake_find() {
  ++g_finds;
  // A guard so that an unbounded loop ends the test instead of hanging it.
  if (g_finds > 1000) return nullptr;
  if (g_close_after >= 0 && g_posts >= g_close_after) return nullptr;
  return reinterpret_cast<HWND>(0x1234);
}
BOOL fake_post(HWND window, UINT message, WPARAM, LPARAM) {
  EXPECT_EQ(window, reinterpret_cast<HWND>(0x1234));
  EXPECT_EQ(message, static_cast<UINT>(WM_CLOSE));
  ++g_posts;
  return TRUE;
}
void fake_pause(DWORD ms) { g_paused_ms += ms; }

TEST(KillRunningInstancesTest, BoundedRoundsOfCloseAndPause) {
  struct Case {
    int close_after;
    int code;
    int posts;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1, 0, 1},
      // Two windows of the class: one after the other.
      {2, 0, 2},
      {10, 0, 10},
      // A window that never closes: ten rounds, then 1.
      {-1, 1, 10},
  };
  for (const Case& c : cases) {
    g_close_after = c.close_after;
    g_finds = g_posts = 0;
    g_paused_ms = 0;
    kill_operations ops;
    ops.find = &fake_find;
    ops.post = &fake_post;
    ops.pause = &fake_pause;
    EXPECT_EQ(killRunningInstances(ops), c.code) << c.close_after;
    EXPECT_EQ(g_posts, c.posts) << c.close_after;
    EXPECT_EQ(g_paused_ms, 2000u * static_cast<DWORD>(c.posts)) << c.close_after;
  }
}

TEST(KillRunningInstancesTest, ClosesARealWindowOfTheClass) {
  g_instance = GetModuleHandleW(nullptr);
  // In another thread, as in another process: its loop must run while this
  // one waits.
  std::thread instance([] {
    TrayIcon tray(&record_notify, &version);
    if (tray.window() == nullptr) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  });
  for (int i = 0; i < 1000 && findRunningInstance() == nullptr; ++i) Sleep(10);
  ASSERT_NE(findRunningInstance(), nullptr);
  kill_operations ops;
  ops.pause = [](DWORD) { Sleep(50); };
  EXPECT_EQ(killRunningInstances(ops), 0);
  instance.join();
  EXPECT_EQ(findRunningInstance(), nullptr);
}

}  // namespace
}  // namespace windows_host
}  // namespace kovra
