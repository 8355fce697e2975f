#include "engine/rtc/core/parameter_path_guard.h"

#include <climits>
#include <filesystem>
#include <system_error>

#include <errno.h>

#include "engine/commons/system_util.h"
#include "engine/rtc/core/rtc_parameters.h"
#include "media/base/system/platform/file_calls.h"

namespace kovra {
namespace rtc {

namespace {

std::string joined(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// The directory as the system will see it: symlinks in its existing part
// resolved, "." and ".." folded. Empty when it cannot be worked out.
std::string canonicalDirectory(const std::string& dir) {
  if (dir.empty() || dir[0] != '/') return std::string();
  std::error_code ec;
  std::string canonical = std::filesystem::weakly_canonical(dir, ec).string();
  if (ec) return std::string();
  while (canonical.size() > 1 && canonical.back() == '/') canonical.pop_back();
  return canonical == "/" ? std::string() : canonical;
}

}  // namespace

ParameterPathGuard::ParameterPathGuard() {
  const std::string data = commons::get_data_dir();
  if (!data.empty()) {
    allowed_.push_back(data);
    allowed_.push_back(commons::log_dir_of(data));
  }
}

ParameterPathGuard::ParameterPathGuard(std::vector<std::string> allowedDirectories)
    : allowed_(std::move(allowedDirectories)) {}

int ParameterPathGuard::check(const std::string& path, std::string* resolved) const {
  if (path.empty() || path[0] != '/' || path.size() >= PATH_MAX) return kParameterInvalid;

  std::vector<std::string> parts;
  for (size_t start = 1; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") return kParameterInvalid;
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty()) return kParameterInvalid;

  // The longest part of the path that exists, without following links, so
  // that a dangling link is seen as existing (and then fails to resolve).
  std::string existing = "/";
  size_t i = 0;
  for (; i < parts.size(); ++i) {
    const std::string next = joined(existing, parts[i]);
    KovraRTC::PathStatus st;
    const int status = KovraRTC::SystemPathStatus(next.c_str(), false, &st);
    if (status != 0) {
      if (status == ENOENT) break;
      return kParameterInvalid;
    }
    existing = next;
  }

  std::string real;
  if (!KovraRTC::SystemRealPath(existing, &real)) return kParameterInvalid;
  KovraRTC::PathStatus st;
  if (KovraRTC::SystemPathStatus(real.c_str(), true, &st) != 0) return kParameterInvalid;
  if (i == parts.size()) {
    // An existing file: a plain file with no second name elsewhere, since
    // appending through a hard link writes to that other file too.
    if (st.kind != KovraRTC::PathKind::kRegular || st.links != 1) return kParameterInvalid;
  } else {
    if (st.kind != KovraRTC::PathKind::kDirectory) return kParameterInvalid;
    for (; i < parts.size(); ++i) real = joined(real, parts[i]);
  }
  if (real.size() >= PATH_MAX) return kParameterInvalid;

  for (const std::string& dir : allowed_) {
    const std::string canonical = canonicalDirectory(dir);
    if (canonical.empty()) continue;
    if (real.size() > canonical.size() + 1 && real.compare(0, canonical.size(), canonical) == 0 &&
        real[canonical.size()] == '/') {
      if (resolved != nullptr) *resolved = real;
      return 0;
    }
  }
  return kParameterInvalid;
}

}  // namespace rtc
}  // namespace kovra
