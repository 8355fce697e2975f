/*
 * Keeps a stdio file, its name and its open flags together behind a read-write lock. The private
 * helpers take no lock themselves, so locking methods can call them while holding it. A failed
 * write closes the file through CloseInternally; in auto-reopen mode the name survives, and the
 * next write opens the file again through ReopenIfNeeded.
 */
#include "media/base/system/file_wrapper_impl.h"

#include <stdarg.h>
#include <string.h>

#include "media/base/system/rw_lock_wrapper.h"

namespace KovraRTC {

FileWrapper* FileWrapper::Create() { return new FileWrapperImpl(); }

bool FileWrapper::Rename(const char* old_name, const char* new_name) {
  return rename(old_name, new_name) == 0;
}

bool FileWrapper::Remove(const char* path) { return remove(path) == 0; }

FileWrapperImpl::FileWrapperImpl() : rw_lock_(RWLockWrapper::CreateRWLock()) {
  // An empty name means that none is remembered.
  memset(file_name_utf8_, 0, kMaxFileNameSize);
}

FileWrapperImpl::~FileWrapperImpl() {
  if (id_ != nullptr) fclose(id_);
  delete rw_lock_;
}

bool FileWrapperImpl::Open() const {
  ReadLockScoped lock(*rw_lock_);
  return auto_reopen_ ? file_name_utf8_[0] != '\0' : open_;
}

int FileWrapperImpl::OpenFile(const char* file_name_utf8, bool read_only, bool loop, bool text) {
  if (file_name_utf8 == nullptr) return -1;
  const size_t length = strnlen(file_name_utf8, kMaxFileNameSize);
  // The longest accepted name has 1023 characters, which leaves room for the terminator copied
  // below.
  if (length == 0 || length >= kMaxFileNameSize) return -1;
  WriteLockScoped lock(*rw_lock_);
  // Stored before the open is tried, so after a failure OpenFile() can try the same name again.
  memcpy(file_name_utf8_, file_name_utf8, length + 1);
  read_only_ = read_only;
  looping_ = loop;
  text_ = text;
  return OpenFileLocked();
}

int FileWrapperImpl::OpenFile() {
  WriteLockScoped lock(*rw_lock_);
  return OpenFileLocked();
}

int FileWrapperImpl::OpenFileLocked() {
  if (file_name_utf8_[0] == '\0') return -1;
  const char* mode;
  if (text_) {
    mode = read_only_ ? "rt" : "at";
  } else {
    mode = read_only_ ? "rb" : "ab";
  }
  FILE* file = fopen(file_name_utf8_, mode);
  if (file == nullptr) return -1;
  if (id_ != nullptr) fclose(id_);
  id_ = file;
  open_ = true;
  return 0;
}

int FileWrapperImpl::CloseFile() {
  WriteLockScoped lock(*rw_lock_);
  return CloseFileLocked();
}

int FileWrapperImpl::CloseFileLocked() {
  if (id_ != nullptr) {
    fclose(id_);
    id_ = nullptr;
  }
  // Forgetting the name also keeps auto-reopen from undoing an explicit close.
  memset(file_name_utf8_, 0, kMaxFileNameSize);
  open_ = false;
  return 0;
}

void FileWrapperImpl::CloseInternally() {
  if (!auto_reopen_) {
    CloseFileLocked();
    return;
  }
  if (id_ != nullptr) {
    fclose(id_);
    id_ = nullptr;
  }
  open_ = false;
}

void FileWrapperImpl::ReopenIfNeeded() {
  if (id_ == nullptr && auto_reopen_ && file_name_utf8_[0] != '\0') OpenFileLocked();
}

int FileWrapperImpl::SetMaxFileSize(size_t bytes) {
  WriteLockScoped lock(*rw_lock_);
  max_size_in_bytes_ = bytes;
  return 0;
}

int FileWrapperImpl::Flush() {
  WriteLockScoped lock(*rw_lock_);
  if (id_ == nullptr) return -1;
  return fflush(id_);
}

int FileWrapperImpl::FileName(char* file_name_utf8, size_t size) const {
  ReadLockScoped lock(*rw_lock_);
  if (file_name_utf8 == nullptr || size == 0) return -1;
  const size_t length = strnlen(file_name_utf8_, kMaxFileNameSize);
  if (length == 0) return -1;
  // Leaves one byte for the terminator: size 4 and the name "abcdef" give "abc".
  const size_t copied = length < size - 1 ? length : size - 1;
  memcpy(file_name_utf8, file_name_utf8_, copied);
  file_name_utf8[copied] = '\0';
  return 0;
}

// Takes the write lock because reading moves the file position and may close the file.
int FileWrapperImpl::Read(void* buf, int length) {
  WriteLockScoped lock(*rw_lock_);
  if (buf == nullptr || length < 0 || id_ == nullptr) return -1;
  const size_t bytes_read = fread(buf, 1, static_cast<size_t>(length), id_);
  // A short read means end of file or an error. A looping file stays open so that Rewind can start
  // it again; otherwise the bytes read are still returned, and the next Read gives -1.
  if (bytes_read != static_cast<size_t>(length) && !looping_) CloseInternally();
  return static_cast<int>(bytes_read);
}

int FileWrapperImpl::Rewind() {
  WriteLockScoped lock(*rw_lock_);
  if (id_ == nullptr || (!looping_ && read_only_)) return -1;
  // Restarts the count that Write compares with the cap.
  size_in_bytes_ = 0;
  return fseek(id_, 0, SEEK_SET);
}

bool FileWrapperImpl::Write(const void* buf, int length) {
  WriteLockScoped lock(*rw_lock_);
  if (buf == nullptr || length <= 0 || read_only_) return false;
  ReopenIfNeeded();
  if (id_ == nullptr) return false;
  const size_t len = static_cast<size_t>(length);
  // Refuses the whole block rather than cutting it: with a cap of 100 and 90 bytes counted, 10
  // more fit but 20 are refused. The file stays open.
  if (max_size_in_bytes_ > 0 && size_in_bytes_ + len > max_size_in_bytes_) {
    fflush(id_);
    return false;
  }
  const size_t written = fwrite(buf, 1, len, id_);
  if (written > 0) {
    size_in_bytes_ += written;
    return true;
  }
  CloseInternally();
  return false;
}

int FileWrapperImpl::WriteText(const char* format, ...) {
  WriteLockScoped lock(*rw_lock_);
  if (format == nullptr || read_only_) return -1;
  ReopenIfNeeded();
  if (id_ == nullptr) return -1;
  va_list args;
  va_start(args, format);
  const int written = vfprintf(id_, format, args);
  va_end(args);
  if (written < 0) {
    CloseInternally();
    return -1;
  }
  // Text adds to the same count as Write, so it uses up room under the cap for later blocks.
  size_in_bytes_ += static_cast<size_t>(written);
  return written;
}

size_t FileWrapperImpl::FileSize() {
  ReopenIfNeeded();
  if (id_ == nullptr) return 0;
  const long position = ftell(id_);
  if (position < 0 || fseek(id_, 0, SEEK_END) != 0) return 0;
  const long size = ftell(id_);
  // Returns to the saved position, so measuring does not disturb a read in progress.
  fseek(id_, position, SEEK_SET);
  return size < 0 ? 0 : static_cast<size_t>(size);
}

void FileWrapperImpl::AutoReopen() { auto_reopen_ = true; }

}  // namespace KovraRTC
