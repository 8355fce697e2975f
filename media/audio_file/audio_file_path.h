// Confines the paths the recorders and players open to the engine's data
// directory. File names reach these classes from media parameters that a
// web page may set, so a name must never reach a file elsewhere.
#pragma once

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
// for reading, or for writing (created or truncated, mode 0644). The file
// descriptor, or -1 (with a trace line).
int OpenConfinedAudioFile(const char* path, bool for_writing);

}  // namespace KovraRTC
