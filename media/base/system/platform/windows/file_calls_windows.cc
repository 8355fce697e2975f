// Windows forms of the path calls: CreateFileW with
// FILE_FLAG_OPEN_REPARSE_POINT where a link must not be followed (every
// reparse point counts as one), descriptors through _open_osfhandle.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include "media/base/system/platform/file_calls.h"

namespace KovraRTC {

namespace {

// Converts UTF-8 to UTF-16. Empty text and bytes that are not valid UTF-8 both give an empty
// string, which callers that open, create or move a path report as ENOENT. The length of -1 makes
// the count include the terminating NUL, so "ab" gives n = 3 and the last resize cuts the result
// to 2 characters.
std::wstring Wide(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &out[0], n);
  out.resize(static_cast<size_t>(n) - 1);
  return out;
}

// The explicit length keeps the NUL out of the count, so unlike in Wide nothing is cut afterwards.
// Empty text makes the first call return 0 and gives an empty string.
std::string Utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n,
                      nullptr, nullptr);
  return out;
}

// Several Win32 errors fold into one errno, so callers cannot tell a sharing violation from denied
// access; an unlisted error becomes EIO.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

// Opens for its status only; INVALID_HANDLE_VALUE with errno set.
HANDLE OpenForStatus(const char* path, bool follow) {
  const std::wstring wide = Wide(path);
  if (wide.empty()) {
    errno = ENOENT;
    return INVALID_HANDLE_VALUE;
  }
  // A directory can only be opened with FILE_FLAG_BACKUP_SEMANTICS. Full sharing lets others read,
  // write, rename or delete the file while its status is read.
  HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) errno = ErrnoOf(GetLastError());
  return h;
}

// Returns 0 or an errno value without setting errno; on failure the status is left untouched. The
// handle stays the caller's to close.
int StatusOfHandle(HANDLE h, PathStatus* status) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return ErrnoOf(GetLastError());
  // Links are tested first because a directory link carries both attributes and would otherwise
  // count as a directory.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    status->kind = PathKind::kLink;
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    status->kind = PathKind::kDirectory;
  else if (GetFileType(h) == FILE_TYPE_DISK)
    status->kind = PathKind::kRegular;
  else
    status->kind = PathKind::kOther;
  // Joins the two 32-bit halves: high 1 and low 5 make 4294967301.
  status->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  status->links = info.nNumberOfLinks;
  return 0;
}

}  // namespace

int SystemPathStatus(const char* path, bool follow, PathStatus* status) {
  HANDLE h = OpenForStatus(path, follow);
  if (h == INVALID_HANDLE_VALUE) return errno;
  const int result = StatusOfHandle(h, status);
  CloseHandle(h);
  return result;
}

// The descriptor keeps owning its handle, so unlike in SystemPathStatus nothing is closed here.
int SystemFileStatus(int fd, PathStatus* status) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return EBADF;
  return StatusOfHandle(h, status);
}

// Resolves links by opening the path and asking for the name behind the handle, so the path must
// exist.
bool SystemRealPath(const std::string& path, std::string* out) {
  HANDLE h = OpenForStatus(path.c_str(), true);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, &buffer[0], static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // When the buffer is too small, n is the size needed with the NUL; on success it is the length
  // without it. A 300-character name returns 301 against MAX_PATH (260), the buffer grows to 302,
  // and the second call returns 300.
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, &buffer[0], static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(h);
  if (n == 0 || n >= buffer.size()) return false;
  // The longer UNC prefix has to be tested before the short one, which matches it too and would
  // leave "UNC\" in the path.
  buffer.resize(n);
  // "\\?\C:\x" is C:/x, "\\?\UNC\host\share" is //host/share.
  if (buffer.compare(0, 8, L"\\\\?\\UNC\\") == 0)
    buffer = L"\\\\" + buffer.substr(8);
  else if (buffer.compare(0, 4, L"\\\\?\\") == 0)
    buffer = buffer.substr(4);
  for (wchar_t& c : buffer)
    if (c == L'\\') c = L'/';
  *out = Utf8(buffer);
  return !out->empty();
}

int SystemOpenFile(const char* path, int flags, int mode, bool follow_link) {
  (void)mode;  // the folder's access list decides
  const std::wstring wide = Wide(path);
  if (wide.empty()) {
    errno = ENOENT;
    return -1;
  }
  const int access_mode = flags & (O_RDONLY | O_WRONLY | O_RDWR);
  const DWORD access = access_mode == O_WRONLY ? GENERIC_WRITE
                       : access_mode == O_RDWR ? GENERIC_READ | GENERIC_WRITE
                                               : GENERIC_READ;
  // The order of the tests decides: O_EXCL with O_CREAT wins over O_TRUNC, and an existing file
  // then fails with EEXIST. O_WRONLY | O_CREAT | O_TRUNC gives GENERIC_WRITE with CREATE_ALWAYS,
  // while O_CREAT alone opens the file or makes it.
  DWORD disposition = OPEN_EXISTING;
  if ((flags & O_CREAT) && (flags & O_EXCL))
    disposition = CREATE_NEW;
  else if ((flags & O_CREAT) && (flags & O_TRUNC))
    disposition = CREATE_ALWAYS;
  else if (flags & O_CREAT)
    disposition = OPEN_ALWAYS;
  else if (flags & O_TRUNC)
    disposition = TRUNCATE_EXISTING;
  // No security attributes: the handle is not inherited.
  HANDLE h = CreateFileW(wide.c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(GetLastError());
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    // The error is read before CloseHandle, which may overwrite it.
    errno = ErrnoOf(GetLastError());
    CloseHandle(h);
    return -1;
  }
  // FILE_FLAG_OPEN_REPARSE_POINT does not refuse a link but opens the link itself, so it has to be
  // recognised by its attribute and turned away here.
  if (!follow_link && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(h);
    errno = ELOOP;
    return -1;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    CloseHandle(h);
    errno = EISDIR;
    return -1;
  }
  // On success the descriptor owns the handle, and closing the descriptor closes both; on failure
  // the handle is still ours to close. O_BINARY keeps the C runtime from translating line ends.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
                                 access_mode | (flags & O_APPEND) | O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

// Returns the bytes read, 0 at the end of the file, or -1 with errno set.
int64_t SystemReadAt(int fd, void* buffer, size_t size, int64_t offset) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE || offset < 0) {
    errno = h == INVALID_HANDLE_VALUE ? EBADF : EINVAL;
    return -1;
  }
  // A read at an offset moves a synchronous handle's position: put it back.
  LARGE_INTEGER zero = {};
  LARGE_INTEGER position;
  if (!SetFilePointerEx(h, zero, &position, FILE_CURRENT)) {
    errno = ErrnoOf(GetLastError());
    return -1;
  }
  OVERLAPPED at = {};
  // The offset travels in two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  // One call reads at most 2147483647 bytes, so a larger request comes back short.
  const DWORD want = size > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(size);
  DWORD got = 0;
  // Reading at or past the end with an OVERLAPPED offset fails with ERROR_HANDLE_EOF; that counts
  // as success with got still 0.
  const bool ok = ReadFile(h, buffer, want, &got, &at) || GetLastError() == ERROR_HANDLE_EOF;
  // Saved now because restoring the position below may change the last error.
  const DWORD error = GetLastError();
  SetFilePointerEx(h, position, nullptr, FILE_BEGIN);
  if (!ok) {
    errno = ErrnoOf(error);
    return -1;
  }
  return got;
}

// Returns the errno value instead of setting errno; an existing directory gives EEXIST.
int SystemMakeDirectory(const char* path) {
  // Under the user's own folders the inherited access list keeps it theirs.
  const std::wstring wide = Wide(path);
  if (wide.empty()) return ENOENT;
  return CreateDirectoryW(wide.c_str(), nullptr) ? 0 : ErrnoOf(GetLastError());
}

bool SystemSyncFile(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  // FlushFileBuffers needs a handle with write access, so a descriptor opened read-only fails
  // here.
  if (FlushFileBuffers(h)) return true;
  errno = ErrnoOf(GetLastError());
  return false;
}

bool SystemReplaceFile(const char* from, const char* to) {
  // rename() refuses an existing target on Windows; this replaces it, and
  // returns once the move is on the disk.
  const std::wstring source = Wide(from);
  const std::wstring target = Wide(to);
  if (source.empty() || target.empty()) {
    errno = ENOENT;
    return false;
  }
  // Without MOVEFILE_COPY_ALLOWED a file cannot move to another volume; that error is unlisted in
  // ErrnoOf and arrives as EIO.
  if (MoveFileExW(source.c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  errno = ErrnoOf(GetLastError());
  return false;
}

}  // namespace KovraRTC
