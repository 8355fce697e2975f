#include "hosts/windows/window_list.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "engine/commons/platform/windows/system_util_windows.h"
#include "media/base/data/utf8_text.h"

namespace kovra {
namespace windows_host {

namespace {

// Rebuilt by every request, read by the enumeration callback.
std::vector<DWORD>* s_explorerProcessIds = nullptr;

std::vector<DWORD>& explorer_ids() {
  if (s_explorerProcessIds == nullptr) {
    s_explorerProcessIds = new std::vector<DWORD>();
    std::atexit([] {
      delete s_explorerProcessIds;
      s_explorerProcessIds = nullptr;
    });
  }
  return *s_explorerProcessIds;
}

// Titles reach the page in at most 127 bytes of UTF-8.
constexpr size_t kMaxTitleBytes = 127;
constexpr int kTitleUnits = 128;

}  // namespace

int32_t window_number_of(HWND window) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(window));
}

HWND window_of_number(int32_t number) {
  return reinterpret_cast<HWND>(static_cast<intptr_t>(static_cast<uint32_t>(number)));
}

void addDesktopWindow(agent::EnumWindowInfo& info) {
  agent::add_window_entry(info, window_number_of(GetDesktopWindow()), "Screen");
}

const std::vector<DWORD>& explorerProcessIds() { return explorer_ids(); }

size_t collectExplorerProcesses() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  std::vector<DWORD>& ids = explorer_ids();
  ids.clear();
  std::vector<PROCESSENTRY32W> entries;
  std::vector<DWORD> shells;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  if (!Process32FirstW(snapshot, &entry)) {
    CloseHandle(snapshot);
    return 0;
  }
  do {
    entries.push_back(entry);
    if (std::wcscmp(entry.szExeFile, L"explorer.exe") == 0) {
      shells.push_back(entry.th32ProcessID);
      ids.push_back(entry.th32ProcessID);
    }
    entry.dwSize = sizeof(entry);
  } while (Process32NextW(snapshot, &entry));
  CloseHandle(snapshot);
  // Direct children only: what the user started from the shell.
  for (const PROCESSENTRY32W& e : entries) {
    for (DWORD shell : shells) {
      if (e.th32ParentProcessID == shell) ids.push_back(e.th32ProcessID);
    }
  }
  return ids.size();
}

BOOL CALLBACK enumWindowsProc(HWND window, LPARAM param) {
  auto& info = *reinterpret_cast<agent::EnumWindowInfo*>(param);
  const LONG style = GetWindowLongW(window, GWL_STYLE);
  if ((style & WS_VISIBLE) == 0 || (style & (WS_POPUP | WS_SYSMENU)) == 0) return TRUE;
  if (IsIconic(window)) return TRUE;
  wchar_t title[kTitleUnits] = {0};
  const int units = GetWindowTextW(window, title, kTitleUnits);
  if (units <= 0) return TRUE;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  const std::vector<DWORD>& ids = explorer_ids();
  if (std::find(ids.begin(), ids.end(), process) == ids.end()) return TRUE;
  std::string text = commons::wideToUtf8(title, units);
  // 127 wide characters may need up to three times as many bytes: cut
  // where a character ends.
  text.resize(KovraRTC::Utf8PrefixLength(text.data(), text.size(), kMaxTitleBytes));
  agent::add_window_entry(info, window_number_of(window), text);
  return TRUE;
}

bool enum_desktop_windows(agent::EnumWindowInfo& info) {
  addDesktopWindow(info);
  collectExplorerProcesses();
  EnumWindows(&enumWindowsProc, reinterpret_cast<LPARAM>(&info));
  return true;
}

}  // namespace windows_host
}  // namespace kovra
