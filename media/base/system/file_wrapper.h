// Lock-guarded stdio file with an optional size cap and an auto-reopen mode.
#pragma once

#include <stddef.h>

namespace KovraRTC {

// Something bytes can be read from.
class InStream {
 public:
  // Bytes read, or -1.
  virtual int Read(void* buf, int len) = 0;
  // Back to the start; 0 or -1.
  virtual int Rewind() { return -1; }
  virtual ~InStream() {}

 protected:
  InStream() {}
};

// Something bytes can be written to.
class OutStream {
 public:
  virtual bool Write(const void* buf, int len) = 0;
  virtual ~OutStream() {}

 protected:
  OutStream() {}
};

class FileWrapper : public InStream, public OutStream {
 public:
  // Names of this many characters or more are refused.
  static const size_t kMaxFileNameSize = 1024;

  // A new, closed wrapper.
  static FileWrapper* Create();

  ~FileWrapper() override {}

  // In auto-reopen mode: whether a file name is remembered; otherwise whether
  // a file is open.
  virtual bool Open() const = 0;

  // Opens with mode "rt", "at", "rb" or "ab": a writable file is always
  // appended to, never truncated. 0 or -1.
  virtual int OpenFile(const char* file_name_utf8, bool read_only, bool loop = false,
                       bool text = false) = 0;
  // Reopens the remembered name with the remembered flags.
  virtual int OpenFile() = 0;

  // Closes the file and forgets its name; 0.
  virtual int CloseFile() = 0;

  // Cap on the bytes written (0: no cap); 0.
  virtual int SetMaxFileSize(size_t bytes) = 0;

  // The stdio flush result, or -1 with no file.
  virtual int Flush() = 0;

  // Copies the name (cut to size - 1 characters); 0, or -1 when no name is
  // remembered.
  virtual int FileName(char* file_name_utf8, size_t size) const = 0;

  // printf to the file; characters written or -1.
  virtual int WriteText(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;

  // Current length of the file in bytes; 0 when there is no file. Takes no
  // lock: the owner's thread only.
  virtual size_t FileSize() = 0;

  // Keeps the name across internal closes (failed reads and writes) so the
  // next write reopens the file. On for the rest of the object's life. Takes
  // no lock: the owner's thread only.
  virtual void AutoReopen() = 0;

  static bool Rename(const char* old_name, const char* new_name);
  static bool Remove(const char* path);
};

}  // namespace KovraRTC
