#include "engine/rtc/core/parameter_path_guard.h"

#include <climits>
#include <filesystem>
#include <system_error>

#include <errno.h>

#include "engine/commons/system_util.h"
#include "engine/rtc/core/rtc_parameters.h"
#include "media/base/system/platform/file_calls.h"
#include "media/base/system/platform/path_names.h"

namespace kovra {
namespace rtc {

namespace {

std::string joined(const std::string& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The directory as the system will see it: symlinks in its existing part
// resolved, "." and ".." folded, '/' between names (and, where it exists,
// the names as the system spells them). Empty when it cannot be worked out
// or is a root.
std::string canonicalDirectory(const std::string& dir) {
  if (!KovraRTC::IsAbsolutePath(dir)) return std::string();
  std::error_code ec;
  std::string canonical = std::filesystem::weakly_canonical(dir, ec).generic_string();
  if (ec) return std::string();
  std::string real;
  if (KovraRTC::SystemRealPath(canonical, &real)) canonical = real;
  KovraRTC::AbsolutePath split;
  if (!KovraRTC::SplitAbsolutePath(canonical, &split) || split.names.empty()) return std::string();
  return KovraRTC::JoinAbsolutePath(split);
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
  if (path.size() >= PATH_MAX) return kParameterInvalid;
  KovraRTC::AbsolutePath split;
  if (!KovraRTC::SplitAbsolutePath(path, &split)) return kParameterInvalid;
  const std::vector<std::string>& parts = split.names;
  for (const std::string& part : parts)
    if (part == "..") return kParameterInvalid;
  if (parts.empty()) return kParameterInvalid;

  // The longest part of the path that exists, without following links, so
  // that a dangling link is seen as existing (and then fails to resolve).
  std::string existing = split.root;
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
    if (KovraRTC::IsPathInside(canonical, real)) {
      if (resolved != nullptr) *resolved = real;
      return 0;
    }
  }
  return kParameterInvalid;
}

}  // namespace rtc
}  // namespace kovra
