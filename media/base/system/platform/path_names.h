// How the systems spell absolute paths, for the guards that keep a path a
// page hands the engine inside the engine's own folders: "/a/b" on POSIX
// systems; "C:\a\b" or "C:/a/b" and "\\server\share\a" (either slash) on
// Windows. The rules are pure functions of the text, so both can be checked
// on either system; kSystemPathStyle is this system's.
#pragma once

#include <string>
#include <vector>

namespace KovraRTC {

enum class PathStyle { kPosix, kWindows };

#ifdef _WIN32
constexpr PathStyle kSystemPathStyle = PathStyle::kWindows;
#else
constexpr PathStyle kSystemPathStyle = PathStyle::kPosix;
#endif

struct AbsolutePath {
  // "/" (POSIX), "C:/" (the drive letter as written) or "//server/share/".
  std::string root;
  // The names below the root in order; empty ones and "." left out, ".."
  // kept (whether it may appear is the caller's rule).
  std::vector<std::string> names;
};

// Whether the path names a place without a current folder or drive: POSIX a
// leading '/'; Windows a drive letter, a colon and a slash or backslash, or
// "\\server\share". Not absolute on Windows: "C:x" (the drive's current
// folder), "\x" and "/x" (the current drive), and the system's device and
// verbatim name spaces ("\\.\", "\\?\").
bool IsAbsolutePath(const std::string& path, PathStyle style = kSystemPathStyle);

// Splits an absolute path into its root and names; false when it is not
// absolute or, on Windows, when a name would make the system open something
// other than the file written: a device name (CON, PRN, AUX, NUL, COM0-9,
// LPT0-9, CONIN$, CONOUT$; with any extension, any case), a colon (a stream
// of another file), a character the system does not allow in names, or a
// last character that is a dot or a space (which the system drops). The
// characters the style does not take as separators are parts of names.
bool SplitAbsolutePath(const std::string& path, AbsolutePath* out,
                       PathStyle style = kSystemPathStyle);

// Whether the path is absolute and names a root ("/", "C:\\", a share).
bool IsRootPath(const std::string& path, PathStyle style = kSystemPathStyle);

// The root and the names with '/' between them.
std::string JoinAbsolutePath(const AbsolutePath& path);

// Whether path lies strictly below folder, both real paths with '/' between
// names (as SystemRealPath gives them); on Windows letters compare without
// case, as the system's own names do.
bool IsPathInside(const std::string& folder, const std::string& path,
                  PathStyle style = kSystemPathStyle);

// Whether two real paths name the same place, compared as IsPathInside
// does.
bool IsSamePath(const std::string& a, const std::string& b, PathStyle style = kSystemPathStyle);

}  // namespace KovraRTC
