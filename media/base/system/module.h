// A component with periodic work, served by a ProcessThread.
#pragma once

#include <cstdint>

namespace KovraRTC {

class Module {
 public:
  virtual int32_t ChangeUniqueId(const int32_t /*id*/) { return 0; }

  // Milliseconds until the module wants Process; 0 or less means now.
  // Called on the process thread with its module lock held.
  virtual int32_t TimeUntilNextProcess() = 0;

  // The periodic work; called on the process thread with its module lock
  // held.
  virtual int32_t Process() = 0;

 protected:
  virtual ~Module() {}
};

// A module whose owner may count references; the base does no counting.
class RefCountedModule : public Module {
 public:
  virtual int32_t AddRef() { return 1; }
  virtual int32_t Release() { return 1; }

 protected:
  ~RefCountedModule() override {}
};

}  // namespace KovraRTC
