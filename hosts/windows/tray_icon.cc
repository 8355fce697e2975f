/*
 * Runs the tray icon through a window whose class name also lets other processes find the running
 * instance. Creating the object posts a "show" message instead of adding the icon at once, so the
 * icon appears when the thread's message loop handles it. The window procedure reaches the object
 * through the window's user data and keeps two states apart: whether the icon is wanted and
 * whether the shell has it. The free functions at the end use the same class name and registered
 * message to show, hide or close an instance from outside.
 */
#include "hosts/windows/tray_icon.h"

#include <cstring>

#include "hosts/windows/resource.h"
#include "hosts/windows/rtc_engine_library.h"
#include "media/base/data/utf8_text.h"

namespace kovra {
namespace windows_host {

const wchar_t kTrayWindowClass[] = L"Kovra Web Agent";
HINSTANCE g_instance = nullptr;

namespace {

constexpr wchar_t kTooltipPrefix[] = L"Kovra Web Agent ";
constexpr size_t kMaxVersionBytes = 63;
constexpr size_t kTipUnits = sizeof(NOTIFYICONDATAW::szTip) / sizeof(wchar_t);  // 128

// The record sizes of 64-bit Windows.
static_assert(sizeof(NOTIFYICONDATAW) == 976, "NOTIFYICONDATAW of x86-64");
static_assert(sizeof(WNDCLASSEXW) == 80, "WNDCLASSEXW of x86-64");

BOOL shell_notify(DWORD request, NOTIFYICONDATAW* data) { return Shell_NotifyIconW(request, data); }

}  // namespace

// Windows returns the same number for the same string in every process of the session, so a second
// program can send this message to the first. The number is known only at run time, so it can't be
// a case label.
UINT showTrayIconMessage() {
  static const UINT message = RegisterWindowMessageW(L"Kovrant.ShowTrayIcon.Message");
  return message;
}

UINT taskbarCreatedMessage() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

// Builds the prefix plus the version, or the prefix alone when there is no version or it can't be
// converted. Up to 63 bytes of UTF-8 give at most 63 UTF-16 units, 79 with the 16-unit prefix,
// well within the 127 that fit before the terminator.
std::wstring tray_tooltip(const char* version) {
  std::wstring tip = kTooltipPrefix;
  if (version == nullptr) return tip;
  const size_t length = std::strlen(version);
  const size_t kept = KovraRTC::Utf8PrefixLength(version, length, kMaxVersionBytes);
  if (kept > 0) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, version, static_cast<int>(kept), nullptr, 0);
    if (units > 0) {
      std::wstring wide(static_cast<size_t>(units), L'\0');
      MultiByteToWideChar(CP_UTF8, 0, version, static_cast<int>(kept), &wide[0], units);
      tip += wide;
    }
  }
  if (tip.size() > kTipUnits - 1) tip.resize(kTipUnits - 1);
  return tip;
}

// Null arguments select the real shell call and the engine library's version. The message posted
// by create() is handled only after the constructor has loaded icon_.
TrayIcon::TrayIcon(shell_notify_fn notify, version_fn version)
    : shellNotify_(notify != nullptr ? notify : &shell_notify),
      version_(version != nullptr ? version : &getEngineVersion) {
  create();
  icon_ = LoadIconW(g_instance, MAKEINTRESOURCEW(IDI_KOVRANT));
  if (iconWanted_ && !iconAdded_) show();
}

TrayIcon::~TrayIcon() {
  iconWanted_ = 0;
  // The icon is removed while window_ still exists, as the shell identifies it by window and id.
  if (iconAdded_ && notify(NIM_DELETE, icon_)) iconAdded_ = false;
  if (menu_ != nullptr) {
    DestroyMenu(menu_);
    menu_ = nullptr;
  }
  // The window itself stays to the process's end; it must no longer reach
  // this object.
  if (window_ != nullptr && IsWindow(window_)) SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
}

bool TrayIcon::create() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &TrayIcon::windowProc;
  wc.hInstance = g_instance;
  wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wc.hIconSm = LoadIconW(nullptr, IDI_APPLICATION);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = kTrayWindowClass;
  RegisterClassExW(&wc);  // already registered by an earlier object: fine
  if (!createWindow()) {
    PostQuitMessage(0);
    return false;
  }
  // This normally finds the window just made, but it may be one of another process with the same
  // class; that instance then gets the message.
  HWND found = FindWindowW(kTrayWindowClass, nullptr);
  if (found != nullptr) {
    PostMessageW(found, showTrayIconMessage(), 1, 0);
  } else {
    showNoInstanceWarning();
  }
  return true;
}

bool TrayIcon::createWindow() {
  quitOnDestroy_ = true;
  window_ = CreateWindowExW(0, kTrayWindowClass, kTrayWindowClass, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                            CW_USEDEFAULT, 200, 200, nullptr, nullptr, g_instance, nullptr);
  // Messages sent during CreateWindowExW arrive before this line and find no object, so they get
  // default handling.
  if (window_ != nullptr) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return window_ != nullptr;
}

// Does nothing unless the icon is wanted and not yet added, so repeated requests are harmless. If
// the shell refuses, iconAdded_ stays false and a later request tries again.
void TrayIcon::show() {
  if (!iconWanted_ || iconAdded_) return;
  if (menu_ == nullptr) menu_ = LoadMenuW(g_instance, MAKEINTRESOURCEW(IDR_TRAY_MENU));
  if (notify(NIM_ADD, icon_)) iconAdded_ = true;
}

// The caller sets iconWanted_ to 0 first; otherwise the icon stays and only the menu goes. show()
// loads the menu again.
void TrayIcon::hide() {
  if (!iconWanted_ && iconAdded_ && notify(NIM_DELETE, icon_)) iconAdded_ = false;
  if (menu_ != nullptr) {
    DestroyMenu(menu_);
    menu_ = nullptr;
  }
}

BOOL TrayIcon::refresh() { return notify(NIM_MODIFY, LoadIconW(g_instance, MAKEINTRESOURCEW(IDI_KOVRANT))); }

// Fills the whole record anew for each request, so nothing of the last one remains. The tooltip
// asks for the engine version every time, and with the default version function the first call
// loads the engine library.
BOOL TrayIcon::notify(DWORD request, HICON icon) {
  std::memset(&notifyData_, 0, sizeof(notifyData_));
  notifyData_.cbSize = sizeof(NOTIFYICONDATAW);
  notifyData_.hWnd = window_;
  notifyData_.uID = kTrayIconId;
  notifyData_.hIcon = icon;
  notifyData_.uFlags = NIF_MESSAGE | NIF_ICON;
  notifyData_.uCallbackMessage = kTrayCallbackMessage;
  // The string resource only decides whether there is a tooltip; its text is replaced by the built
  // one.
  if (LoadStringW(g_instance, IDS_TRAY_TIP, notifyData_.szTip, kTipUnits) > 0) {
    const std::wstring tip = tray_tooltip(version_());
    std::memset(notifyData_.szTip, 0, sizeof(notifyData_.szTip));
    // tip has at most 127 units, so the zeroed array keeps its terminator.
    std::memcpy(notifyData_.szTip, tip.c_str(), tip.size() * sizeof(wchar_t));
    notifyData_.uFlags |= NIF_TIP;
  } else {
    std::memset(notifyData_.szTip, 0, sizeof(notifyData_.szTip));
  }
  return shellNotify_(request, &notifyData_);
}

void TrayIcon::onDestroy() {
  if (menu_ != nullptr) {
    DestroyMenu(menu_);
    menu_ = nullptr;
  }
  if (quitOnDestroy_) PostQuitMessage(0);
}

// Opens the menu on release of the right button and ignores other mouse events. The choice comes
// back to windowProc as WM_COMMAND.
LRESULT TrayIcon::onNotifyCallback(LPARAM lparam) {
  if (static_cast<UINT>(lparam) != WM_RBUTTONUP || menu_ == nullptr) return 0;
  HMENU popup = GetSubMenu(menu_, 0);
  if (popup == nullptr) return 0;
  SetMenuDefaultItem(popup, 0, TRUE);
  POINT cursor{};
  GetCursorPos(&cursor);
  // Without the foreground window the menu would not close on a click elsewhere. The WM_NULL
  // posted afterwards is the companion step Windows asks for with notification icon menus.
  SetForegroundWindow(window_);
  TrackPopupMenu(popup, TPM_LEFTBUTTON, cursor.x, cursor.y, 0, window_, nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
  return 0;
}

LRESULT CALLBACK TrayIcon::windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<TrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr) {
    if (message == WM_DESTROY) {
      self->onDestroy();
      return 0;
    }
    if (message == WM_COMMAND) {
      if (LOWORD(wparam) == ID_TRAY_QUIT) PostQuitMessage(0);
      return DefWindowProcW(window, message, wparam, lparam);
    }
    if (message == WM_INITMENUPOPUP) return 0;
    if (message == kTrayCallbackMessage) return self->onNotifyCallback(lparam);
    if (message == showTrayIconMessage()) {
      self->iconWanted_ = wparam;
      if (wparam == 0) {
        self->hide();
      } else {
        self->show();
      }
      return 0;
    }
    if (message == taskbarCreatedMessage()) {
      // The taskbar was created anew and has lost its icons. Without this reset show() would take
      // the icon as present and return.
      self->iconAdded_ = false;
      self->show();
      return 0;
    }
  }
  // WM_CLOSE ends here too: the default handling destroys the window, and the WM_DESTROY that
  // follows leads to onDestroy().
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND findRunningInstance() { return FindWindowW(kTrayWindowClass, nullptr); }

// Each round closes one window and waits, so several instances go one after another and a slow one
// is asked again. 0 means none is left, 1 that one was still found after the last round.
int killRunningInstances(const kill_operations& operations) {
  for (int round = 0; round < kKillMaxRounds; ++round) {
    HWND window = operations.find();
    if (window == nullptr) return 0;
    operations.post(window, WM_CLOSE, 0, 0);
    operations.pause(kKillPauseMs);
  }
  return operations.find() == nullptr ? 0 : 1;
}

// True means that a window was found, not that the message was handled.
bool postToRunningInstance(UINT message, WPARAM wparam, LPARAM lparam) {
  HWND window = findRunningInstance();
  if (window == nullptr) return false;
  PostMessageW(window, message, wparam, lparam);
  return true;
}

bool showTrayIconInRunningInstance(bool show) {
  if (postToRunningInstance(showTrayIconMessage(), show ? 1 : 0, 0)) return true;
  showNoInstanceWarning();
  return false;
}

void showNoInstanceWarning() {
  MessageBoxW(nullptr, L"No existing instance could be contacted", kTrayWindowClass,
              MB_OK | MB_ICONWARNING);
}

}  // namespace windows_host
}  // namespace kovra
