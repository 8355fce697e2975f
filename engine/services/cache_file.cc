#include "engine/services/cache_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/commons/log.h"
#include "engine/report/compact_codec.h"
#include "media/base/system/platform/file_calls.h"

namespace kovra {
namespace rtc {
namespace cache {

namespace {

// Closes a descriptor on every path out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// The whole file into bytes; false (logged) when it cannot be read or is
// larger than the limit.
bool readAll(const std::string& path, std::vector<uint8_t>& bytes) {
  Fd file(KovraRTC::SystemOpenFile(path.c_str(), O_RDONLY, 0, true));
  if (file.fd < 0) {
    if (errno != ENOENT)
      commons::log(commons::LOG_WARN, "[cache] cannot open %s: %s", path.c_str(),
                   std::strerror(errno));
    return false;
  }
  KovraRTC::PathStatus st;
  if (KovraRTC::SystemFileStatus(file.fd, &st) != 0 || st.kind != KovraRTC::PathKind::kRegular) {
    commons::log(commons::LOG_WARN, "[cache] %s is not a regular file", path.c_str());
    return false;
  }
  if (st.size > kMaxCacheFileSize) {
    commons::log(commons::LOG_ERROR, "[cache] %s is damaged: %lld bytes, more than %zu",
                 path.c_str(), static_cast<long long>(st.size), kMaxCacheFileSize);
    return false;
  }
  // One byte more than fstat tells, so that a file that grew since is seen
  // (and read on, up to one byte past the limit).
  bytes.resize(static_cast<size_t>(st.size) + 1);
  size_t got = 0;
  while (true) {
    if (got == bytes.size()) {
      if (bytes.size() > kMaxCacheFileSize) break;
      bytes.resize(bytes.size() + 65536);
    }
    ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      commons::log(commons::LOG_WARN, "[cache] cannot read %s: %s", path.c_str(),
                   std::strerror(errno));
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  if (got > kMaxCacheFileSize) {
    commons::log(commons::LOG_ERROR, "[cache] %s is damaged: more than %zu bytes", path.c_str(),
                 kMaxCacheFileSize);
    return false;
  }
  return true;
}

template <class Document>
bool readDocument(const std::string& path, Document& document) {
  // Nothing of what the document held, or of a part-read file, survives a
  // failure.
  Document empty;
  swap(document, empty);
  try {
    std::vector<uint8_t> bytes;
    if (!readAll(path, bytes)) return false;
    if (bytes.empty()) {
      commons::log(commons::LOG_WARN, "[cache] %s is empty", path.c_str());
      return false;
    }
    std::string error;
    if (report::decodeCompact(bytes.data(), bytes.size(), document, &error)) return true;
    commons::log(commons::LOG_ERROR, "[cache] %s is damaged (%zu bytes): %s", path.c_str(),
                 bytes.size(), error.c_str());
  } catch (...) {
    commons::log(commons::LOG_ERROR, "[cache] reading %s failed", path.c_str());
  }
  Document cleared;
  swap(document, cleared);
  return false;
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

template <class Document>
bool writeDocument(const std::string& path, const Document& document) {
  if (path.empty()) return false;
  try {
    std::string bytes;
    if (!report::encodeCompact(document, bytes)) {
      commons::log(commons::LOG_ERROR, "[cache] encoding %s failed", path.c_str());
      return false;
    }
    if (bytes.size() > kMaxCacheFileSize) {
      commons::log(commons::LOG_ERROR, "[cache] %s not written: %zu bytes, more than %zu",
                   path.c_str(), bytes.size(), kMaxCacheFileSize);
      return false;
    }
    // A fixed name beside the file: a temporary file left by a crash is
    // replaced by the next write instead of piling up.
    const std::string temp = path + ".tmp";
    Fd file(KovraRTC::SystemOpenFile(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644, true));
    if (file.fd < 0) {
      commons::log(commons::LOG_WARN, "[cache] cannot create %s: %s", temp.c_str(),
                   std::strerror(errno));
      return false;
    }
    // The first failing step's error is the one logged.
    int error = 0;
    if (!writeAll(file.fd, bytes) || !KovraRTC::SystemSyncFile(file.fd))
      error = errno ? errno : EIO;
    if (::close(file.release()) != 0 && error == 0) error = errno ? errno : EIO;
    if (error == 0 && KovraRTC::SystemReplaceFile(temp.c_str(), path.c_str())) return true;
    if (error == 0) error = errno ? errno : EIO;
    commons::log(commons::LOG_WARN, "[cache] writing %s failed: %s", path.c_str(),
                 std::strerror(error));
    ::unlink(temp.c_str());
  } catch (...) {
    commons::log(commons::LOG_ERROR, "[cache] writing %s failed", path.c_str());
  }
  return false;
}

}  // namespace

bool readCacheFile(const std::string& path, CacheDocument& document) {
  return readDocument(path, document);
}
bool readCacheFile(const std::string& path, ReportCacheDocument& document) {
  return readDocument(path, document);
}
bool writeCacheFile(const std::string& path, const CacheDocument& document) {
  return writeDocument(path, document);
}
bool writeCacheFile(const std::string& path, const ReportCacheDocument& document) {
  return writeDocument(path, document);
}

}  // namespace cache
}  // namespace rtc
}  // namespace kovra
