// The process thread: sleeps until the earliest module is due (at most
// 100 ms), then runs every due module.
#pragma once

#include <cstdint>
#include <vector>

#include "media/base/data/list_wrapper.h"
#include "media/base/system/process_thread.h"

namespace KovraRTC {

class CriticalSectionWrapper;
class EventWrapper;
class ThreadWrapper;

class ProcessThreadImpl : public ProcessThread {
 public:
  // Longest wait between two steps, in ms.
  static const int32_t kMaxWaitMs = 100;

  explicit ProcessThreadImpl(const char* thread_name);
  ~ProcessThreadImpl() override;

  int32_t Start() override;
  int32_t Stop() override;
  int32_t RegisterModule(Module* module) override;
  int32_t DeRegisterModule(const Module* module) override;
  void WakeUp(Module* module) override;

 protected:
  static bool Run(void* obj);
  // One worker step; false ends the worker.
  bool Process();

 private:
  // Callers hold the module lock.
  ListItem* FindModule(const Module* module) const;

  EventWrapper* time_event_;
  CriticalSectionWrapper* crit_sect_modules_;
  // Registered modules, newest first.
  ListWrapper modules_;
  ThreadWrapper* thread_;
  const char* thread_name_;
  // The modules of the step being run. A module's Process may register or
  // deregister modules, so the step walks this copy and skips what has left
  // the list meanwhile.
  std::vector<Module*> due_walk_;
};

}  // namespace KovraRTC
