// Confines file paths that arrive as parameter values to the engine's own
// directories. Whoever reaches the parameters API (a web page through the
// agent included) could otherwise make the engine create, append to or
// delete files anywhere the user may write.
#pragma once

#include <string>
#include <vector>

namespace kovra {
namespace rtc {

class ParameterPathGuard {
 public:
  // The engine's data directory and its log folder (data directory +
  // "/Logs").
  ParameterPathGuard();
  // Other directories, for tests and special hosts. Empty entries and the
  // root directory are ignored.
  explicit ParameterPathGuard(std::vector<std::string> allowedDirectories);

  // 0 when the path names a file strictly inside one of the allowed
  // directories, with the path resolved (symlinks followed) in *resolved;
  // -2 otherwise. Absolute is the system's own form ("/x", on Windows
  // "C:\x", "C:/x" or "\\server\share\x"). Refused: relative paths, ".."
  // components, names Windows would take for something else (devices,
  // streams; media/base/system/platform/path_names.h), anything
  // whose existing part resolves outside (a symlink out, also a dangling
  // one), an existing path that is not a regular file or has other hard
  // links, and paths longer than the system allows.
  int check(const std::string& path, std::string* resolved) const;

  const std::vector<std::string>& allowedDirectories() const { return allowed_; }

 private:
  std::vector<std::string> allowed_;
};

}  // namespace rtc
}  // namespace kovra
