// The window list's fixture program. Copies of it named explorer.exe and
// launcher.exe stand for the shell and for another program that starts
// programs; the windows it opens are those the list must take or leave out.
//
//   fixture_windows.exe spawn PROGRAM [ARGS...]   starts PROGRAM, stays alive
//   fixture_windows.exe window READY TITLE        one plain window
//   fixture_windows.exe set READY                 the set below
//
// READY is a file written once the windows exist.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND make(const std::wstring& title, DWORD style, int show) {
  HWND window = CreateWindowExW(0, L"KovraFixtureWindow", title.c_str(), style, 10, 10, 240, 160,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window != nullptr && show >= 0) ShowWindow(window, show);
  return window;
}

std::wstring quoted(const std::wstring& arg) { return L"\"" + arg + L"\""; }

int run_loop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

void ready(const wchar_t* path) {
  HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"spawn") {
    std::wstring line;
    for (int i = 2; i < argc; ++i) line += (i > 2 ? L" " : L"") + quoted(argv[i]);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(argv[2], &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 3;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Stays alive, as a shell does.
    Sleep(INFINITE);
    return 0;
  }
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"KovraFixtureWindow";
  RegisterClassExW(&wc);
  if (mode == L"window" && argc >= 4) {
    make(argv[3], WS_OVERLAPPEDWINDOW, SW_SHOWNOACTIVATE);
  } else if (mode == L"set") {
    make(L"Plain window", WS_OVERLAPPEDWINDOW, SW_SHOWNOACTIVATE);
    make(L"Popup window", WS_POPUP | WS_BORDER, SW_SHOWNOACTIVATE);
    make(L"Minimised window", WS_OVERLAPPEDWINDOW, SW_SHOWMINNOACTIVE);
    make(L"Hidden window", WS_OVERLAPPEDWINDOW, -1);
    make(L"No system menu", WS_OVERLAPPED | WS_CAPTION, SW_SHOWNOACTIVATE);
    make(L"", WS_OVERLAPPEDWINDOW, SW_SHOWNOACTIVATE);
    make(L"Gr\u00fc\u00dfe \u2713", WS_OVERLAPPEDWINDOW, SW_SHOWNOACTIVATE);
    // 127 characters of two UTF-8 bytes each.
    make(std::wstring(127, L'\u0436'), WS_OVERLAPPEDWINDOW, SW_SHOWNOACTIVATE);
  } else {
    return 2;
  }
  ready(argv[2]);
  return run_loop();
}
