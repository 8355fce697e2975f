// Writer-preferring reader/writer lock built from a critical section and two
// condition variables, for systems without a native one. The factory does not
// create it; construct it directly.
#pragma once

#include "media/base/system/rw_lock_wrapper.h"

namespace KovraRTC {

class ConditionVariableWrapper;
class CriticalSectionWrapper;

class RWLockGeneric : public RWLockWrapper {
 public:
  RWLockGeneric();
  ~RWLockGeneric() override;

  void AcquireLockExclusive() override;
  void ReleaseLockExclusive() override;
  void AcquireLockShared() override;
  void ReleaseLockShared() override;

 private:
  CriticalSectionWrapper* critical_section_;
  ConditionVariableWrapper* read_condition_;
  ConditionVariableWrapper* write_condition_;

  int readers_active_ = 0;
  bool writer_active_ = false;
  int readers_waiting_ = 0;
  int writers_waiting_ = 0;
};

}  // namespace KovraRTC
