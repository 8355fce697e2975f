// The file system calls that name files by path, which the platforms spell
// differently: a path's own status without following a link, the real path,
// opening without following a link at the end, reading at an offset, folders,
// durable writes and replacing a file. Descriptors are the C library's (on
// Windows over the system's handle). Paths are UTF-8; real paths use '/'
// between components.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace KovraRTC {

enum class PathKind { kRegular, kDirectory, kLink, kOther };

struct PathStatus {
  PathKind kind = PathKind::kOther;
  uint64_t size = 0;
  // The file's names (hard links); a second one may lie anywhere.
  uint64_t links = 0;
};

// The status of what the path names, of the path itself when follow is
// false (a link is then kLink). 0, or the errno value: ENOENT when nothing
// is there.
int SystemPathStatus(const char* path, bool follow, PathStatus* status);
// The same of an open descriptor.
int SystemFileStatus(int fd, PathStatus* status);

// The absolute path with every link, "." and ".." resolved; false when the
// path does not exist or cannot be resolved.
bool SystemRealPath(const std::string& path, std::string* out);

// Opens with the C library's O_RDONLY/O_WRONLY/O_RDWR, O_CREAT, O_EXCL,
// O_TRUNC, O_APPEND, in binary, not inherited by programs this one starts.
// Unless follow_link is true, a link at the path's end is refused. mode is
// the new file's permission bits where the system has them. The descriptor,
// or -1 with errno set.
int SystemOpenFile(const char* path, int flags, int mode, bool follow_link = false);

// Reads up to size bytes at offset without moving the descriptor's
// position: the count read, or -1 with errno set.
int64_t SystemReadAt(int fd, void* buffer, size_t size, int64_t offset);

// Makes a folder only its owner can use: 0, or the errno value (EEXIST when
// something is there already).
int SystemMakeDirectory(const char* path);

// Writes the descriptor's data through to the disk; false with errno set.
bool SystemSyncFile(int fd);

// Puts from in place of to (replacing it when there) and makes the change
// itself durable; false with errno set.
bool SystemReplaceFile(const char* from, const char* to);

}  // namespace KovraRTC
