// Critical section over a recursive pthread mutex.
#pragma once

#include <pthread.h>

#include "media/base/system/critical_section_wrapper.h"

namespace KovraRTC {

class CriticalSectionPosix : public CriticalSectionWrapper {
 public:
  CriticalSectionPosix();
  ~CriticalSectionPosix() override;

  void Enter() override;
  void Leave() override;

 private:
  // The condition variable waits on the mutex itself.
  friend class ConditionVariablePosix;

  pthread_mutex_t mutex_;
};

}  // namespace KovraRTC
