// Recursive critical section of the media stack.
#pragma once

namespace KovraRTC {

class CriticalSectionWrapper {
 public:
  // Returns a new recursive critical section; the caller owns it.
  static CriticalSectionWrapper* CreateCriticalSection();

  virtual ~CriticalSectionWrapper() {}

  // The same thread may enter repeatedly; every Enter needs a Leave.
  virtual void Enter() = 0;
  virtual void Leave() = 0;
};

// Holds a critical section for the life of the object.
class CriticalSectionScoped {
 public:
  explicit CriticalSectionScoped(CriticalSectionWrapper* critsec) : ptr_crit_sec_(critsec) {
    ptr_crit_sec_->Enter();
  }
  ~CriticalSectionScoped() { ptr_crit_sec_->Leave(); }

  CriticalSectionScoped(const CriticalSectionScoped&) = delete;
  CriticalSectionScoped& operator=(const CriticalSectionScoped&) = delete;

 private:
  CriticalSectionWrapper* ptr_crit_sec_;
};

}  // namespace KovraRTC
