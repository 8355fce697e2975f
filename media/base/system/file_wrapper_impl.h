// The stdio implementation of FileWrapper.
#pragma once

#include <stdio.h>

#include "media/base/system/file_wrapper.h"

namespace KovraRTC {

class RWLockWrapper;

class FileWrapperImpl : public FileWrapper {
 public:
  FileWrapperImpl();
  ~FileWrapperImpl() override;

  int Read(void* buf, int length) override;
  int Rewind() override;
  bool Open() const override;
  int OpenFile(const char* file_name_utf8, bool read_only, bool loop = false,
               bool text = false) override;
  int OpenFile() override;
  int CloseFile() override;
  int SetMaxFileSize(size_t bytes) override;
  int Flush() override;
  int FileName(char* file_name_utf8, size_t size) const override;
  bool Write(const void* buf, int length) override;
  __attribute__((format(printf, 2, 3))) int WriteText(const char* format, ...) override;
  size_t FileSize() override;
  void AutoReopen() override;

 private:
  int OpenFileLocked();
  int CloseFileLocked();
  // A close after a failed read or write: the name is kept in auto-reopen
  // mode.
  void CloseInternally();
  // In auto-reopen mode, reopens the remembered file when it was closed.
  void ReopenIfNeeded();

  RWLockWrapper* rw_lock_;

  FILE* id_ = nullptr;
  bool open_ = false;
  bool looping_ = false;
  bool read_only_ = false;
  bool text_ = false;
  bool auto_reopen_ = false;
  size_t max_size_in_bytes_ = 0;
  // Bytes written since creation or the last rewind.
  size_t size_in_bytes_ = 0;
  char file_name_utf8_[kMaxFileNameSize];
};

}  // namespace KovraRTC
