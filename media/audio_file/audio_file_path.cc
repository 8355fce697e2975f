#include "media/audio_file/audio_file_path.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>

#include "media/base/system/platform/file_calls.h"
#include "media/base/system/platform/path_names.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

std::mutex g_directory_mutex;
std::string g_data_directory;

constexpr char kRecordingFolder[] = "Recordings";

// What recordings did since the data directory was set (one run of the
// engine): the files they made and the bytes they wrote. Under
// g_directory_mutex, except the byte count.
std::set<std::string> g_recordings;
RecordingLimits g_limits = DefaultRecordingLimits();
std::atomic<uint64_t> g_recorded_bytes{0};

bool RealPath(const std::string& path, std::string* out) { return SystemRealPath(path, out); }

bool Inside(const std::string& directory, const std::string& path) {
  return IsPathInside(directory, path);
}

void Refuse(const char* path, const char* why) {
  Trace::Add(kTraceError, kTraceFile, -1, "audio file \"%s\" refused: %s", path, why);
}

// The file a page's name stands for inside root: a relative name is taken
// in root, and the name's directory, links resolved, must be root or below
// it. On success *candidate is that directory's real path plus the name
// (the name itself may still be a link, for the caller to judge).
bool ResolveInside(const char* path, const std::string& root, const char* outside,
                   std::string* candidate) {
  const std::string full = IsAbsolutePath(path) ? std::string(path) : root + "/" + path;
  if (full.size() >= PATH_MAX) {
    Refuse(path, "name too long");
    return false;
  }
  AbsolutePath split;
  if (!SplitAbsolutePath(full, &split)) {
    Refuse(path, "not a name of a file the system keeps as written");
    return false;
  }
  // The text after the last separator: "x/" or "x/." names the folder x,
  // no file.
  const size_t slash = full.find_last_of(kSystemPathStyle == PathStyle::kWindows ? "/\\" : "/");
  const std::string last = full.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || split.names.empty()) {
    Refuse(path, "not a file name");
    return false;
  }
  const std::string name = split.names.back();
  split.names.pop_back();
  std::string directory;
  if (!RealPath(JoinAbsolutePath(split), &directory)) {
    Refuse(path, "its directory does not exist");
    return false;
  }
  if (!IsSamePath(directory, root) && !Inside(root, directory)) {
    Refuse(path, outside);
    return false;
  }
  *candidate = directory + "/" + name;
  return true;
}

}  // namespace

int SetAudioFileDataDirectory(const std::string& directory) {
  std::string resolved;
  PathStatus st;
  const bool usable = !directory.empty() && RealPath(directory, &resolved) &&
                      SystemPathStatus(resolved.c_str(), true, &st) == 0 &&
                      st.kind == PathKind::kDirectory && !IsRootPath(resolved);
  std::lock_guard<std::mutex> lock(g_directory_mutex);
  const std::string next = usable ? resolved : std::string();
  if (next != g_data_directory) {
    // Another directory, another run: its own files and caps.
    g_recordings.clear();
    g_limits = DefaultRecordingLimits();
    g_recorded_bytes = 0;
  }
  g_data_directory = next;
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
  std::string candidate;
  if (!ResolveInside(path, data, "outside the data directory", &candidate)) return false;
  PathStatus st;
  const int status = SystemPathStatus(candidate.c_str(), false, &st);
  if (status == 0) {
    if (st.kind == PathKind::kLink) {
      std::string target;
      if (!RealPath(candidate, &target) || !Inside(data, target)) {
        Refuse(path, "a link that leads outside the data directory");
        return false;
      }
      candidate = target;
      if (SystemPathStatus(candidate.c_str(), true, &st) != 0) {
        Refuse(path, "cannot be examined");
        return false;
      }
    }
    if (st.kind != PathKind::kRegular) {
      Refuse(path, "not a regular file");
      return false;
    }
    if (st.links != 1) {
      // A second name of a file that may lie anywhere: what is read or
      // written through it is that other file.
      Refuse(path, "a file with other hard links");
      return false;
    }
  } else if (status != ENOENT) {
    Refuse(path, "cannot be examined");
    return false;
  }
  *resolved = candidate;
  return true;
}

RecordingLimits DefaultRecordingLimits() { return {32, 256ull << 20, 1ull << 30}; }

void SetRecordingLimits(const RecordingLimits& limits) {
  std::lock_guard<std::mutex> lock(g_directory_mutex);
  g_limits = limits;
}

std::string RecordingDirectory() {
  const std::string data = AudioFileDataDirectory();
  return data.empty() ? data : data + "/" + kRecordingFolder;
}

bool ConfineRecordingPath(const char* path, std::string* resolved) {
  if (path == nullptr || path[0] == '\0') {
    Refuse("", "empty name");
    return false;
  }
  const std::string folder = RecordingDirectory();
  if (folder.empty()) {
    Refuse(path, "no data directory set");
    return false;
  }
  // The folder is made here, a real directory of the data directory's own:
  // never a link that leads elsewhere.
  PathStatus st;
  const int made_folder = SystemMakeDirectory(folder.c_str());
  if (made_folder != 0 && made_folder != EEXIST) {
    Refuse(path, "the recordings folder cannot be made");
    return false;
  }
  if (SystemPathStatus(folder.c_str(), false, &st) != 0 || st.kind != PathKind::kDirectory) {
    Refuse(path, "the recordings folder is not a directory");
    return false;
  }
  std::string candidate;
  if (!ResolveInside(path, folder, "outside the recordings folder", &candidate)) return false;
  const int status = SystemPathStatus(candidate.c_str(), false, &st);
  if (status == 0) {
    bool made;
    {
      std::lock_guard<std::mutex> lock(g_directory_mutex);
      made = g_recordings.count(candidate) != 0;
    }
    if (!made || st.kind != PathKind::kRegular || st.links != 1) {
      // Whatever it is (another program's file, a link, an earlier run's
      // recording), a recording does not write over it.
      Refuse(path, "the file exists and is not a recording of this run");
      return false;
    }
  } else if (status != ENOENT) {
    Refuse(path, "cannot be examined");
    return false;
  }
  *resolved = candidate;
  return true;
}

bool RecordingBytes::Take(size_t n) {
  if (refused_) return false;
  RecordingLimits limits;
  {
    std::lock_guard<std::mutex> lock(g_directory_mutex);
    limits = g_limits;
  }
  uint64_t total = g_recorded_bytes.load();
  bool fits = written_ + n <= limits.max_file_bytes;
  while (fits) {
    if (total + n > limits.max_total_bytes) {
      fits = false;
      break;
    }
    if (g_recorded_bytes.compare_exchange_weak(total, total + n)) break;
  }
  if (!fits) {
    refused_ = true;
    Trace::Add(kTraceError, kTraceFile, -1,
               "recording stopped growing: %llu bytes written, caps %llu per file and %llu "
               "per run",
               static_cast<unsigned long long>(written_),
               static_cast<unsigned long long>(limits.max_file_bytes),
               static_cast<unsigned long long>(limits.max_total_bytes));
    return false;
  }
  written_ += n;
  return true;
}

void RecordingBytes::Reset() {
  written_ = 0;
  refused_ = false;
}

int OpenConfinedAudioFile(const char* path, bool for_writing) {
  std::string resolved;
  if (!for_writing) {
    if (!ConfineAudioFilePath(path, &resolved)) return -1;
  } else {
    if (!ConfineRecordingPath(path, &resolved)) return -1;
    std::lock_guard<std::mutex> lock(g_directory_mutex);
    if (g_recordings.count(resolved) != 0) {
      // This run's own recording, recorded again: made anew below.
      unlink(resolved.c_str());
    } else if (g_recordings.size() >= g_limits.max_files) {
      Trace::Add(kTraceError, kTraceFile, -1,
                 "audio file \"%s\" refused: %zu recordings made in this run already", path,
                 g_recordings.size());
      return -1;
    }
  }
  // A recording is always a new file: O_EXCL never opens one that appeared
  // since the check.
  const int flags = for_writing ? (O_WRONLY | O_CREAT | O_EXCL) : O_RDONLY;
  const int fd = SystemOpenFile(resolved.c_str(), flags, 0644);
  if (fd < 0) {
    Trace::Add(kTraceError, kTraceFile, -1, "audio file \"%s\" cannot be opened: %s", path,
               strerror(errno));
    return -1;
  }
  PathStatus st;
  if (SystemFileStatus(fd, &st) != 0 || st.kind != PathKind::kRegular || st.links != 1) {
    close(fd);
    Refuse(path, "not a regular file of its own");
    return -1;
  }
  if (for_writing) {
    std::lock_guard<std::mutex> lock(g_directory_mutex);
    g_recordings.insert(resolved);
  }
  return fd;
}

}  // namespace KovraRTC
