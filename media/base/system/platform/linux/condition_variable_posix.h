// Condition variable over pthreads, timed on the monotonic clock.
#pragma once

#include <pthread.h>

#include "media/base/system/condition_variable_wrapper.h"

namespace KovraRTC {

// Objects come from Create, which runs Construct and gives null when the condition cannot be set
// up. Both SleepCS forms cast their argument unchecked, so it must be a CriticalSectionPosix.
class ConditionVariablePosix : public ConditionVariableWrapper {
 public:
  static ConditionVariableWrapper* Create();
  ~ConditionVariablePosix() override;

  void SleepCS(CriticalSectionWrapper& crit_sect) override;
  bool SleepCS(CriticalSectionWrapper& crit_sect, unsigned long max_time_in_ms) override;
  void Wake() override;
  void WakeAll() override;

 private:
  ConditionVariablePosix() = default;
  int Construct();

  pthread_cond_t cond_;
};

}  // namespace KovraRTC
