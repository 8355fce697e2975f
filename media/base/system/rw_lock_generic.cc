/*
 * One critical section guards the counts of active and waiting readers and writers; it is held
 * only while they change, not while the lock is owned. Acquirers sleep until the counts admit
 * them, and releasers choose whom to wake.
 */
#include "media/base/system/rw_lock_generic.h"

#include "media/base/system/condition_variable_wrapper.h"
#include "media/base/system/critical_section_wrapper.h"

namespace KovraRTC {

RWLockGeneric::RWLockGeneric()
    : critical_section_(CriticalSectionWrapper::CreateCriticalSection()),
      read_condition_(ConditionVariableWrapper::CreateConditionVariable()),
      write_condition_(ConditionVariableWrapper::CreateConditionVariable()) {}

RWLockGeneric::~RWLockGeneric() {
  delete write_condition_;
  delete read_condition_;
  delete critical_section_;
}

void RWLockGeneric::AcquireLockExclusive() {
  CriticalSectionScoped cs(critical_section_);
  if (writer_active_ || readers_active_ > 0) {
    ++writers_waiting_;
    // Checked again after each wake-up, since another thread may have taken the lock first.
    while (writer_active_ || readers_active_ > 0) {
      write_condition_->SleepCS(*critical_section_);
    }
    --writers_waiting_;
  }
  writer_active_ = true;
}

void RWLockGeneric::ReleaseLockExclusive() {
  CriticalSectionScoped cs(critical_section_);
  writer_active_ = false;
  // One writer is enough, as only one can enter; readers woken now would go back to sleep.
  if (writers_waiting_ > 0) {
    write_condition_->Wake();
  } else if (readers_waiting_ > 0) {
    read_condition_->WakeAll();
  }
}

// A thread must not nest shared locks: a writer queued in between blocks both.
void RWLockGeneric::AcquireLockShared() {
  CriticalSectionScoped cs(critical_section_);
  // Writers waiting go first, so a steady flow of readers cannot starve them.
  if (writer_active_ || writers_waiting_ > 0) {
    ++readers_waiting_;
    while (writer_active_ || writers_waiting_ > 0) {
      read_condition_->SleepCS(*critical_section_);
    }
    --readers_waiting_;
  }
  ++readers_active_;
}

void RWLockGeneric::ReleaseLockShared() {
  CriticalSectionScoped cs(critical_section_);
  --readers_active_;
  if (readers_active_ == 0 && writers_waiting_ > 0) {
    write_condition_->Wake();
  }
}

}  // namespace KovraRTC
