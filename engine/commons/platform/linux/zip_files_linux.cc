// Linux: plain descriptors; the extraction walks down the target with
// openat and O_NOFOLLOW, so that nothing already inside it can redirect the
// write elsewhere.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "engine/commons/zip_files.h"

namespace kovra {
namespace commons {
namespace zip_files {

namespace {

// A write may take fewer bytes than asked, so the loop moves on by what was taken. A result of
// zero counts as failure, which keeps the loop from spinning.
bool write_all(int fd, const char* p, size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Passes the position with each call and leaves the descriptor's own file position alone. If 40
// bytes go out at offset 100, the next call starts at 140.
bool pwrite_all(int fd, const std::string& bytes, off_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                               offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// The caller's out changes only on success. The missing flag, when given, is true only for ENOENT,
// so an absent file can be told from one that cannot be read.
bool read_regular_file(const std::string& path, std::string& out, bool* missing) {
  if (missing != nullptr) *missing = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (missing != nullptr && errno == ENOENT) *missing = true;
    return false;
  }
  struct stat st;
  // A directory can also be opened for reading, so the type is checked, on the open descriptor
  // rather than by a second look at the path.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  std::string data;
  data.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::read(fd, &data[done], data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done != data.size()) return false;  // changed under us
  out.swap(data);
  return true;
}

// Without O_TRUNC an existing file keeps its content, ready to be patched in place. A failed open
// leaves a negative handle, which is_open reports and the other methods check.
patch_file::patch_file(const std::string& path)
    : handle_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {}

// The result of close is lost here; a caller that needs it calls close first, which makes this one
// a no-op.
patch_file::~patch_file() { close(); }

bool patch_file::is_open() const { return handle_ >= 0; }

bool patch_file::write_at(const std::string& bytes, uint64_t offset) {
  return is_open() && pwrite_all(static_cast<int>(handle_), bytes, static_cast<off_t>(offset));
}

bool patch_file::truncate(uint64_t size) {
  return is_open() && ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) == 0;
}

bool patch_file::close() {
  if (!is_open()) return true;
  const bool ok = ::close(static_cast<int>(handle_)) == 0;
  // Cleared even after an error: Linux has released the descriptor by then, and closing the number
  // again could hit a file opened since.
  handle_ = -1;
  return ok;
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

// Needs at least one part, since the last is the file name. For a, b, c.txt it enters or creates a
// and a/b, then writes c.txt there. Returns 0 on success, else -1.
int write_confined(const std::string& target_dir, const std::vector<std::string>& parts,
                   const std::string& bytes) {
  int dir = ::open(target_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  // Walk down one component at a time without following links, so that
  // nothing already inside the target can redirect the write elsewhere.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // EEXIST is no failure yet: the openat below refuses whatever is there unless it is a real
    // directory.
    if (::mkdirat(dir, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
      ::close(dir);
      return -1;
    }
    const int sub = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    if (sub < 0) return -1;
    dir = sub;
  }
  const std::string& leaf = parts.back();
  // Non-blocking so that a FIFO in the way fails instead of hanging.
  const int fd = ::openat(dir, leaf.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    ::close(dir);
    return -1;
  }
  struct stat st;
  // A FIFO that has a reader, or a device, still opens, so the type is checked before any byte is
  // written.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    ::close(dir);
    return -1;
  }
  bool ok = write_all(fd, bytes.data(), bytes.size());
  // The close comes first in the expression so that it runs even after a failed write; its own
  // error counts as well. A partial file is then removed through dir, which therefore stays open
  // until after that.
  ok = (::close(fd) == 0) && ok;
  if (!ok) ::unlinkat(dir, leaf.c_str(), 0);
  ::close(dir);
  return ok ? 0 : -1;
}

bool local_time(time_t seconds, struct tm& out) { return ::localtime_r(&seconds, &out) != nullptr; }

}  // namespace zip_files
}  // namespace commons
}  // namespace kovra
