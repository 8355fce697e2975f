// Confines the paths the recorders and players open to the engine's data
// directory. File names reach these classes from media parameters that a
// web page may set, so a name must never reach a file elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace KovraRTC {

// Sets the process-wide data directory (an existing directory; symlinks in
// it are resolved once here). An empty or unusable directory refuses every
// path. Returns 0, or -1 when the directory cannot be resolved.
int SetAudioFileDataDirectory(const std::string& directory);
// The resolved data directory, empty when none is set.
std::string AudioFileDataDirectory();

// Resolves path for opening: a relative path is taken inside the data
// directory; an absolute one must lie inside it once ".." and symlinks are
// resolved. The file's directory must exist; an existing file must be a
// regular file (a symlink to one inside is followed). On success the
// resolved path is in *resolved and true is returned; otherwise a trace
// line says why and false is returned.
bool ConfineAudioFilePath(const char* path, std::string* resolved);

// Opens a confined path without following a symlink at its last component:
// for reading, or for writing a recording (ConfineRecordingPath; created
// anew, mode 0644, within the run's file cap). The file descriptor, or -1
// (with a trace line).
int OpenConfinedAudioFile(const char* path, bool for_writing);

// Recordings: every file a writer opens lies in the recordings folder
// (RecordingDirectory) and was made there by a recording of this run.
struct RecordingLimits {
  size_t max_files;          // files made per run (per data directory set)
  uint64_t max_file_bytes;   // bytes written to one file
  uint64_t max_total_bytes;  // bytes written to all of them in the run
};
RecordingLimits DefaultRecordingLimits();
// For tests; the default limits come back with the next data directory.
void SetRecordingLimits(const RecordingLimits& limits);

// The recordings folder: the data directory's "Recordings", created when
// the first recording opens. Empty without a data directory.
std::string RecordingDirectory();

// Resolves a path for a new recording: a relative path is taken inside the
// recordings folder, an absolute one must lie inside it. An existing file
// is refused unless a recording of this run made it. On success the
// resolved path is in *resolved and true is returned; otherwise a log line
// says why and false is returned.
bool ConfineRecordingPath(const char* path, std::string* resolved);

// What one recording writes, held to the per-file and the run's byte caps.
class RecordingBytes {
 public:
  // Whether n more bytes may go to the file; false (with one log line per
  // file) once a cap would be passed, and for every write after that.
  bool Take(size_t n);
  void Reset();
  uint64_t written() const { return written_; }

 private:
  uint64_t written_ = 0;
  bool refused_ = false;
};

}  // namespace KovraRTC
