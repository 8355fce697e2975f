// The console's key wait: line input and echo off for one key, then as it
// was. Standard input that is no console (a pipe, a file) is read as it is.
// The data directory in the user's local application data, as the engine
// names it.
#include <stdio.h>
#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "media/audio_device/audio_device_utility.h"

namespace KovraRTC {

void AudioDeviceUtility::WaitForKey() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD old_mode = 0;
  const bool have_console = input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &old_mode);
  if (have_console) SetConsoleMode(input, old_mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
  int key = getchar();
  // A console gives Enter as "\r\n"; a second character after either.
  if (key == '\r' || key == '\n') key = getchar();
  if (have_console) SetConsoleMode(input, old_mode);
}

namespace {

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

}  // namespace

std::string AudioDeviceUtility::DataDirectory() {
  wchar_t app_data[MAX_PATH] = {0};
  if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, app_data) != S_OK)
    return std::string();
  // The program's file name without its extension (Kovrant.exe: Kovrant).
  std::vector<wchar_t> module(32768);
  const DWORD n = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
  if (n == 0 || n >= module.size()) return std::string();
  std::wstring name(module.data(), n);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos || dot == 0) return std::string();
  return Utf8(std::wstring(app_data) + L"\\Kovra\\" + name.substr(0, dot));
}

}  // namespace KovraRTC
