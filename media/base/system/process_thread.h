// One worker thread that runs any number of periodic modules.
#pragma once

#include <cstdint>

namespace KovraRTC {

class Module;

class ProcessThread {
 public:
  // A new process thread (not running). The name is not copied: it must live
  // as long as the object. Free it with DestroyProcessThread.
  static ProcessThread* CreateProcessThread(const char* thread_name = nullptr);
  // Deletes the process thread; none is allowed.
  static void DestroyProcessThread(ProcessThread* module);

  // Starts the worker; 0, or -1 when a worker already exists or cannot be
  // started.
  virtual int32_t Start() = 0;
  // Ends the worker; 0, or -1 when it did not end in time.
  virtual int32_t Stop() = 0;

  // 0, or -1 when the module is already registered.
  virtual int32_t RegisterModule(Module* module) = 0;
  // 0, or -1 when the module is not registered.
  virtual int32_t DeRegisterModule(const Module* module) = 0;
  // Asks the worker to look at its modules' times again now: for a module
  // that answered a long wait while idle and has work again. Any thread.
  virtual void WakeUp(Module* module) = 0;

 protected:
  virtual ~ProcessThread() {}
};

}  // namespace KovraRTC
