#include "media/audio_file/audio_file_path.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "media/base/trace.h"

namespace KovraRTC {

namespace {

std::mutex g_directory_mutex;
std::string g_data_directory;

bool RealPath(const std::string& path, std::string* out) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return false;
  *out = buffer;
  return true;
}

bool Inside(const std::string& directory, const std::string& path) {
  return path.size() > directory.size() + 1 &&
         path.compare(0, directory.size(), directory) == 0 && path[directory.size()] == '/';
}

void Refuse(const char* path, const char* why) {
  Trace::Add(kTraceError, kTraceFile, -1, "audio file \"%s\" refused: %s", path, why);
}

}  // namespace

int SetAudioFileDataDirectory(const std::string& directory) {
  std::string resolved;
  struct stat st;
  const bool usable = !directory.empty() && RealPath(directory, &resolved) &&
                      stat(resolved.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                      resolved != "/";
  std::lock_guard<std::mutex> lock(g_directory_mutex);
  g_data_directory = usable ? resolved : std::string();
  return usable ? 0 : -1;
}

std::string AudioFileDataDirectory() {
  std::lock_guard<std::mutex> lock(g_directory_mutex);
  return g_data_directory;
}

bool ConfineAudioFilePath(const char* path, std::string* resolved) {
  if (path == nullptr || path[0] == '\0') {
    Refuse("", "empty name");
    return false;
  }
  const std::string data = AudioFileDataDirectory();
  if (data.empty()) {
    Refuse(path, "no data directory set");
    return false;
  }
  std::string full = path[0] == '/' ? std::string(path) : data + "/" + path;
  if (full.size() >= PATH_MAX) {
    Refuse(path, "name too long");
    return false;
  }
  const size_t slash = full.rfind('/');
  const std::string name = full.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    Refuse(path, "not a file name");
    return false;
  }
  std::string directory;
  if (!RealPath(slash == 0 ? "/" : full.substr(0, slash), &directory)) {
    Refuse(path, "its directory does not exist");
    return false;
  }
  if (directory != data && !Inside(data, directory)) {
    Refuse(path, "outside the data directory");
    return false;
  }
  std::string candidate = directory + "/" + name;
  struct stat st;
  if (lstat(candidate.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      std::string target;
      if (!RealPath(candidate, &target) || !Inside(data, target)) {
        Refuse(path, "a link that leads outside the data directory");
        return false;
      }
      candidate = target;
      if (stat(candidate.c_str(), &st) != 0) {
        Refuse(path, "cannot be examined");
        return false;
      }
    }
    if (!S_ISREG(st.st_mode)) {
      Refuse(path, "not a regular file");
      return false;
    }
  } else if (errno != ENOENT) {
    Refuse(path, "cannot be examined");
    return false;
  }
  *resolved = candidate;
  return true;
}

int OpenConfinedAudioFile(const char* path, bool for_writing) {
  std::string resolved;
  if (!ConfineAudioFilePath(path, &resolved)) return -1;
  const int flags = for_writing ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY;
  const int fd = open(resolved.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    Trace::Add(kTraceError, kTraceFile, -1, "audio file \"%s\" cannot be opened: %s", path,
               strerror(errno));
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    Refuse(path, "not a regular file");
    return -1;
  }
  return fd;
}

}  // namespace KovraRTC
