#include "media/base/system/platform/path_names.h"

#include <cstring>

namespace KovraRTC {

namespace {

bool IsSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The reserved device names of Windows, which name a device in every folder
// and with any extension ("nul.log" is NUL).
bool IsDeviceName(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = Upper(c);
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kNames)
    if (base == device) return true;
  if (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0) return false;
  const std::string number = base.substr(3);
  // A digit, or the superscript one, two or three (in UTF-8) the system
  // also takes.
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

// A name Windows stores as written and opens as a file of that name.
bool IsPlainWindowsName(const std::string& name) {
  if (name == "..") return true;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>:\"|?*", c) != nullptr) return false;
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  return !IsDeviceName(name);
}

// The root of a Windows path and where its names start; false when the path
// has no root of its own.
bool WindowsRoot(const std::string& path, std::string* root, size_t* rest) {
  const PathStyle w = PathStyle::kWindows;
  if (path.size() >= 3 && IsLetter(path[0]) && path[1] == ':' && IsSeparator(path[2], w)) {
    *root = path.substr(0, 2) + "/";
    *rest = 3;
    return true;
  }
  if (path.size() < 2 || !IsSeparator(path[0], w) || !IsSeparator(path[1], w)) return false;
  // "\\server\share": both named, the server not the device or verbatim
  // name space's "." or "?".
  size_t start = 2;
  std::string parts[2];
  for (std::string& part : parts) {
    if (start >= path.size()) return false;
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end], w)) ++end;
    part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "?" || part == ".." || !IsPlainWindowsName(part))
      return false;
    start = end + 1;
  }
  *root = "//" + parts[0] + "/" + parts[1] + "/";
  *rest = start;
  return true;
}

}  // namespace

bool IsAbsolutePath(const std::string& path, PathStyle style) {
  if (style == PathStyle::kPosix) return !path.empty() && path[0] == '/';
  std::string root;
  size_t rest = 0;
  return WindowsRoot(path, &root, &rest);
}

bool SplitAbsolutePath(const std::string& path, AbsolutePath* out, PathStyle style) {
  AbsolutePath split;
  size_t start = 0;
  if (style == PathStyle::kPosix) {
    if (path.empty() || path[0] != '/') return false;
    split.root = "/";
    start = 1;
  } else if (!WindowsRoot(path, &split.root, &start)) {
    return false;
  }
  // A string may hold a zero byte that the system calls would end the path
  // at.
  if (path.find('\0') != std::string::npos) return false;
  while (start < path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end], style)) ++end;
    const std::string name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (style == PathStyle::kWindows && !IsPlainWindowsName(name)) return false;
    split.names.push_back(name);
  }
  *out = std::move(split);
  return true;
}

bool IsRootPath(const std::string& path, PathStyle style) {
  AbsolutePath split;
  return SplitAbsolutePath(path, &split, style) && split.names.empty();
}

std::string JoinAbsolutePath(const AbsolutePath& path) {
  std::string joined = path.root;
  for (size_t i = 0; i < path.names.size(); ++i) {
    if (i > 0) joined += '/';
    joined += path.names[i];
  }
  return joined;
}

namespace {

bool SameText(const std::string& a, const std::string& b, size_t n, PathStyle style) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (style == PathStyle::kWindows && Upper(a[i]) == Upper(b[i])) continue;
    return false;
  }
  return true;
}

}  // namespace

bool IsPathInside(const std::string& folder, const std::string& path, PathStyle style) {
  if (folder.empty()) return false;
  const bool ends_in_slash = folder.back() == '/';
  const size_t prefix = folder.size();
  if (path.size() <= prefix + (ends_in_slash ? 0 : 1)) return false;
  if (!ends_in_slash && path[prefix] != '/') return false;
  return SameText(folder, path, prefix, style);
}

bool IsSamePath(const std::string& a, const std::string& b, PathStyle style) {
  return a.size() == b.size() && SameText(a, b, a.size(), style);
}

}  // namespace KovraRTC
