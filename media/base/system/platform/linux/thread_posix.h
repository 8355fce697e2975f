// Worker thread over pthreads.
#pragma once

#include <pthread.h>

#include "media/base/system/thread_wrapper.h"

namespace KovraRTC {

class ConditionVariableWrapper;
class CriticalSectionWrapper;
class EventWrapper;

class ThreadPosix : public ThreadWrapper {
 public:
  static ThreadWrapper* Create(ThreadRunFunction func, ThreadExitFunction exit_func,
                               ThreadObj obj, ThreadPriority prio, const char* thread_name);
  ~ThreadPosix() override;

  void SetNotAlive() override;
  bool Start(unsigned int& id) override;
  bool SetAffinity(const int* processor_numbers, unsigned int amount_of_processors) override;
  bool Stop() override;

  // The thread body; runs on the new thread.
  void Run();

  // The kept name (at most 63 characters), empty when none was given.
  const char* name() const { return name_; }

  // The round-robin priority for prio within [min_prio, max_prio]; false when
  // the range is narrower than 3 and the priority should be left alone.
  static bool SystemPriority(ThreadPriority prio, int min_prio, int max_prio,
                             int* system_priority);

 private:
  ThreadPosix(ThreadRunFunction func, ThreadExitFunction exit_func, ThreadObj obj,
              ThreadPriority prio, const char* thread_name);
  int Construct();
  void JoinIfEnded();

  ThreadRunFunction run_function_;
  ThreadExitFunction exit_function_;
  ThreadObj obj_;

  CriticalSectionWrapper* crit_state_;
  // Signalled (under crit_state_) when dead_ becomes true.
  ConditionVariableWrapper* dead_changed_;
  bool alive_;
  bool dead_;
  ThreadPriority prio_;
  EventWrapper* event_;

  char name_[kThreadMaxNameLength];
  bool set_thread_name_;

  pthread_attr_t attr_;
  bool attr_initialized_;
  pthread_t thread_;
  // A started thread is joined once it has ended so that the object can be
  // deleted safely after Stop.
  bool joinable_;
};

}  // namespace KovraRTC
