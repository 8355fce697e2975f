// Condition variable that sleeps on a media-stack critical section.
#pragma once

namespace KovraRTC {

class CriticalSectionWrapper;

class ConditionVariableWrapper {
 public:
  // Returns a new condition variable, or none when it cannot be set up.
  static ConditionVariableWrapper* CreateConditionVariable();

  virtual ~ConditionVariableWrapper() {}

  // Sleeps until woken. The caller holds the critical section (entered once).
  virtual void SleepCS(CriticalSectionWrapper& crit_sect) = 0;
  // Sleeps until woken or max_time_in_ms have passed (0xFFFFFFFF: forever);
  // false only on a timeout. Wake-ups may be spurious: re-check the predicate.
  virtual bool SleepCS(CriticalSectionWrapper& crit_sect, unsigned long max_time_in_ms) = 0;
  virtual void Wake() = 0;
  virtual void WakeAll() = 0;
};

}  // namespace KovraRTC
