// Helpers of the Windows tests, which run under wine.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "engine/commons/platform/windows/system_util_windows.h"

namespace kovra_windows_test {

// A path of the Linux side as this program sees it (wine maps / to Z:).
inline std::string from_unix_path(const std::string& path) {
  std::string out = "Z:" + path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

inline std::string fixture_path(const std::string& name) {
  return from_unix_path(KOVRA_FIXTURE_DIR) + "\\" + name;
}

inline std::string exe_dir() {
  const std::string path = kovra::commons::module_path();
  return path.substr(0, path.rfind('\\'));
}

// A new empty folder under the system's temporary folder.
inline std::string make_temp_dir(const std::string& tag) {
  char base[MAX_PATH];
  GetTempPathA(sizeof(base), base);
  // Process ids repeat from one wine session to the next: the counter's
  // reading keeps folders of earlier runs apart.
  static int counter = 0;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const std::string dir = std::string(base) + "kovra-" + tag + "-" + std::to_string(now.QuadPart) + "-" +
                          std::to_string(++counter);
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

inline bool copy_file(const std::string& from, const std::string& to) {
  return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

inline bool file_exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline bool wait_for_file(const std::wstring& path, DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  while (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount() - start > timeout_ms) return false;
    Sleep(20);
  }
  return true;
}

// Standard Base64 read back by the system's own decoder (crypt32); empty
// when the text is not Base64.
inline std::string base64_decode(const std::string& text) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr,
                            &size, nullptr, nullptr))
    return std::string();
  std::string out(size, '\0');
  if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            reinterpret_cast<BYTE*>(&out[0]), &size, nullptr, nullptr))
    return std::string();
  out.resize(size);
  return out;
}

inline std::wstring widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

}  // namespace kovra_windows_test
