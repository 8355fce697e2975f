// Reader/writer lock over pthread_rwlock.
#pragma once

#include <pthread.h>

#include "media/base/system/rw_lock_wrapper.h"

namespace KovraRTC {

// Create returns null when the lock cannot be set up. Pair each acquire with the release of its
// own kind on the same thread.
class RWLockPosix : public RWLockWrapper {
 public:
  static RWLockPosix* Create();
  ~RWLockPosix() override;

  void AcquireLockExclusive() override;
  void ReleaseLockExclusive() override;
  void AcquireLockShared() override;
  void ReleaseLockShared() override;

 private:
  RWLockPosix() = default;
  bool Init();

  pthread_rwlock_t lock_;
};

}  // namespace KovraRTC
