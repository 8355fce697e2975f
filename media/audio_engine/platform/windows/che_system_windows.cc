// Windows: the system log is the debugger output; the documents directory
// is the user's known Documents folder.
#include <shlobj.h>
#include <stdarg.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "media/audio_engine/che_system.h"

namespace kovra {
namespace media {

void ns_log(const char* text) {
  if (text == nullptr) return;
  OutputDebugStringA(text);
}

void ns_logv(const char* format, ...) {
  if (format == nullptr) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  OutputDebugStringA(line);
}

}  // namespace media
}  // namespace kovra

int GetDocumentDirectory(char* out, int capacity) {
  if (out == nullptr || capacity < 2) return -1;
  out[0] = '\0';
  PWSTR wide = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &wide))) {
    CoTaskMemFree(wide);
    return -1;
  }
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string path(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide, -1, &path[0], n, nullptr, nullptr);
  CoTaskMemFree(wide);
  if (n <= 1) return -1;
  path.resize(static_cast<size_t>(n) - 1);
  for (char& c : path)
    if (c == '\\') c = '/';
  // Cut at the capacity, as the Linux form does.
  const size_t copied = std::min(path.size(), static_cast<size_t>(capacity - 1));
  std::memcpy(out, path.data(), copied);
  out[copied] = '\0';
  return 0;
}
