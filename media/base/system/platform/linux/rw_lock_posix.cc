/*
 * Hands shared and exclusive locking to a pthread rwlock, which admits many readers or one writer.
 */
#include "media/base/system/platform/linux/rw_lock_posix.h"

namespace KovraRTC {

RWLockWrapper* RWLockWrapper::CreateRWLock() { return RWLockPosix::Create(); }

RWLockPosix* RWLockPosix::Create() {
  RWLockPosix* lock = new RWLockPosix();
  if (!lock->Init()) {
    delete lock;
    return nullptr;
  }
  return lock;
}

bool RWLockPosix::Init() { return pthread_rwlock_init(&lock_, nullptr) == 0; }

RWLockPosix::~RWLockPosix() { pthread_rwlock_destroy(&lock_); }

void RWLockPosix::AcquireLockExclusive() { pthread_rwlock_wrlock(&lock_); }

void RWLockPosix::ReleaseLockExclusive() { pthread_rwlock_unlock(&lock_); }

// A holder of the shared lock must release it before asking for the exclusive one, or it would
// wait for itself.
void RWLockPosix::AcquireLockShared() { pthread_rwlock_rdlock(&lock_); }

void RWLockPosix::ReleaseLockShared() { pthread_rwlock_unlock(&lock_); }

}  // namespace KovraRTC
