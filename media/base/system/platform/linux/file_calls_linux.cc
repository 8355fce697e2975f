/*
 * Puts the POSIX file calls behind functions that callers can use without system headers. The
 * status functions and SystemMakeDirectory return 0 or an error number, SystemOpenFile and
 * SystemReadAt pass on the system's result with -1 for failure, and the rest return true or false.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/base/system/platform/file_calls.h"

namespace KovraRTC {

namespace {

void FromStat(const struct stat& st, PathStatus* status) {
  status->kind = S_ISREG(st.st_mode)   ? PathKind::kRegular
                 : S_ISDIR(st.st_mode) ? PathKind::kDirectory
                 : S_ISLNK(st.st_mode) ? PathKind::kLink
                                       : PathKind::kOther;
  status->size = static_cast<uint64_t>(st.st_size);
  status->links = static_cast<uint64_t>(st.st_nlink);
}

}  // namespace

int SystemPathStatus(const char* path, bool follow, PathStatus* status) {
  struct stat st;
  // Without follow, a link is reported as kLink instead of its target. The EIO fallback keeps a
  // failure from coming back as 0, which means success.
  if ((follow ? ::stat(path, &st) : ::lstat(path, &st)) != 0) return errno ? errno : EIO;
  FromStat(st, status);
  return 0;
}

int SystemFileStatus(int fd, PathStatus* status) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno ? errno : EIO;
  FromStat(st, status);
  return 0;
}

bool SystemRealPath(const std::string& path, std::string* out) {
  char buffer[PATH_MAX];
  // Resolves links, "." and "..", so the whole path must exist; on failure out is left unchanged.
  if (::realpath(path.c_str(), buffer) == nullptr) return false;
  *out = buffer;
  return true;
}

int SystemOpenFile(const char* path, int flags, int mode, bool follow_link) {
  // O_NOFOLLOW covers just the last name: links among the folders above it are still followed.
  return ::open(path, flags | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW), mode);
}

int64_t SystemReadAt(int fd, void* buffer, size_t size, int64_t offset) {
  return ::pread(fd, buffer, size, static_cast<off_t>(offset));
}

int SystemMakeDirectory(const char* path) { return ::mkdir(path, 0700) == 0 ? 0 : errno; }

bool SystemSyncFile(int fd) { return ::fsync(fd) == 0; }

bool SystemReplaceFile(const char* from, const char* to) {
  if (::rename(from, to) != 0) return false;
  // The rename is durable once its folder is.
  const std::string target = to;
  const size_t slash = target.rfind('/');
  // "a/b" gives "a", "/b" gives "/" and "b" gives ".".
  const std::string dir =
      slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    ::fsync(d);
    ::close(d);
  }
  return true;
}

}  // namespace KovraRTC
