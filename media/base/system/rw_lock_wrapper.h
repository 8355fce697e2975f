// Reader/writer lock of the media stack.
#pragma once

namespace KovraRTC {

class RWLockWrapper {
 public:
  // Returns a new lock over the system's reader/writer lock, or none when it
  // cannot be initialised.
  static RWLockWrapper* CreateRWLock();

  virtual ~RWLockWrapper() {}

  virtual void AcquireLockExclusive() = 0;
  virtual void ReleaseLockExclusive() = 0;
  virtual void AcquireLockShared() = 0;
  virtual void ReleaseLockShared() = 0;
};

// Holds the lock shared for the life of the object.
class ReadLockScoped {
 public:
  explicit ReadLockScoped(RWLockWrapper& rw_lock) : rw_lock_(rw_lock) {
    rw_lock_.AcquireLockShared();
  }
  ~ReadLockScoped() { rw_lock_.ReleaseLockShared(); }
  ReadLockScoped(const ReadLockScoped&) = delete;
  ReadLockScoped& operator=(const ReadLockScoped&) = delete;

 private:
  RWLockWrapper& rw_lock_;
};

// Holds the lock exclusively for the life of the object.
class WriteLockScoped {
 public:
  explicit WriteLockScoped(RWLockWrapper& rw_lock) : rw_lock_(rw_lock) {
    rw_lock_.AcquireLockExclusive();
  }
  ~WriteLockScoped() { rw_lock_.ReleaseLockExclusive(); }
  WriteLockScoped(const WriteLockScoped&) = delete;
  WriteLockScoped& operator=(const WriteLockScoped&) = delete;

 private:
  RWLockWrapper& rw_lock_;
};

}  // namespace KovraRTC
