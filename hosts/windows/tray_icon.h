// The hidden window of the Windows program and its icon in the notification
// area, with the one-item menu ("&Quit"), and the free functions through
// which another process addresses the running instance.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <string>

namespace kovra {
namespace windows_host {

// The window class and the hidden window's title.
extern const wchar_t kTrayWindowClass[];
// The message of the icon's mouse events.
constexpr UINT kTrayCallbackMessage = WM_USER + 1;  // 1025
constexpr UINT kTrayIconId = 102;
// Pause between two rounds of "-kill", and the most rounds it waits.
constexpr DWORD kKillPauseMs = 2000;
constexpr int kKillMaxRounds = 10;

// The program's instance handle (resources, window class); set at entry.
extern HINSTANCE g_instance;

// Registered once per process: "Kovrant.ShowTrayIcon.Message" (wParam 1
// shows the icon, 0 hides it) and the shell's "TaskbarCreated".
UINT showTrayIconMessage();
UINT taskbarCreatedMessage();

// "Kovra Web Agent " and the engine version (null: nothing), cut so that
// the version keeps at most 63 bytes and the whole at most 127 characters,
// never inside a UTF-8 character.
std::wstring tray_tooltip(const char* version);

class TrayIcon {
 public:
  using shell_notify_fn = BOOL (*)(DWORD request, NOTIFYICONDATAW* data);
  using version_fn = const char* (*)();

  // Registers the class, creates the hidden window and posts it the
  // show-icon message (the icon is added when the loop delivers it).
  // notify and version are the shell and the engine version (tests put
  // recorders in their place).
  explicit TrayIcon(shell_notify_fn notify = nullptr, version_fn version = nullptr);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  bool create();
  bool createWindow();
  void show();
  void hide();
  BOOL refresh();
  BOOL notify(DWORD request, HICON icon);
  void onDestroy();

  HWND window() const { return window_; }
  bool iconAdded() const { return iconAdded_; }
  bool iconWanted() const { return iconWanted_ != 0; }
  HMENU menu() const { return menu_; }
  const NOTIFYICONDATAW& notifyData() const { return notifyData_; }

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  LRESULT onNotifyCallback(LPARAM lparam);

  shell_notify_fn shellNotify_;
  version_fn version_;
  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  HICON icon_ = nullptr;
  bool iconAdded_ = false;
  WPARAM iconWanted_ = 0;
  bool quitOnDestroy_ = false;
  NOTIFYICONDATAW notifyData_{};
};

// The running instance's window: the first top-level window of the class.
HWND findRunningInstance();

// What "-kill" does to the running instances, with the waits and the
// lookups in the caller's hands so that tests drive them.
struct kill_operations {
  HWND (*find)() = &findRunningInstance;
  BOOL (*post)(HWND, UINT, WPARAM, LPARAM) = &PostMessageW;
  void (*pause)(DWORD ms) = &Sleep;
};
// Posts the close message to the instance window, waits 2000 ms and looks
// again while one is left, for at most kKillMaxRounds rounds: 0 when none is
// left, 1 when a window still stands after the last round (a window that
// never closes must not keep "-kill" waiting forever).
int killRunningInstances(const kill_operations& operations = kill_operations());

// Posts the message to the instance window; false when there is none.
bool postToRunningInstance(UINT message, WPARAM wparam, LPARAM lparam);
// Posts the show-icon message; without an instance shows the warning box
// and returns false.
bool showTrayIconInRunningInstance(bool show);
// The warning box: "No existing instance could be contacted".
void showNoInstanceWarning();

}  // namespace windows_host
}  // namespace kovra
