// Worker threads of the media stack: a run function called repeatedly until
// it returns false or the thread is stopped.
#pragma once

#include <cstdint>

namespace KovraRTC {

typedef void* ThreadObj;
// Returns true to be called again.
typedef bool (*ThreadRunFunction)(ThreadObj);
// Called once with the user object after the loop has ended.
typedef void (*ThreadExitFunction)(ThreadObj);

enum ThreadPriority : int {
  kLowPriority = 1,
  kNormalPriority = 2,
  kHighPriority = 3,
  kHighestPriority = 4,
  kRealtimePriority = 5
};

class ThreadWrapper {
 public:
  // Longest name kept, with its terminating NUL; longer names are cut.
  enum { kThreadMaxNameLength = 64 };

  virtual ~ThreadWrapper() {}

  // A new thread object (not yet running), or none when the thread attributes
  // cannot be set up. The caller owns it and may delete it only after Stop
  // returned true.
  static ThreadWrapper* CreateThread(ThreadRunFunction func, ThreadObj obj,
                                     ThreadPriority prio = kNormalPriority,
                                     const char* thread_name = nullptr);
  static ThreadWrapper* CreateThreadEx(ThreadRunFunction func, ThreadExitFunction exit_func,
                                       ThreadObj obj, ThreadPriority prio = kNormalPriority,
                                       const char* thread_name = nullptr);

  // The calling thread's system thread number (stable for its life).
  static uint32_t GetThreadId();

  // Asks the loop to end after the current call of the run function.
  virtual void SetNotAlive() = 0;
  // True when the thread was created; id is left unchanged.
  virtual bool Start(unsigned int& id) = 0;
  // Not supported: false.
  virtual bool SetAffinity(const int* processor_numbers, unsigned int amount_of_processors) = 0;
  // True once the thread has ended (at once if it never ran); false after
  // 10 s without ending, and at once when called on the thread itself (it
  // cannot end while it waits for itself).
  virtual bool Stop() = 0;
};

// Runs the calling thread at a media thread's priority for the scope's
// length, then puts its own scheduling back. A library that creates worker
// threads inside the scope gives them that priority (new threads inherit
// their creator's scheduling): libvpx's encoder workers do the work the
// encode thread then waits for, spinning, and must not run below it.
// Without the right to real-time scheduling nothing changes, as for the
// media threads themselves.
class ScopedThreadPriority {
 public:
  explicit ScopedThreadPriority(ThreadPriority prio);
  ~ScopedThreadPriority();
  ScopedThreadPriority(const ScopedThreadPriority&) = delete;
  ScopedThreadPriority& operator=(const ScopedThreadPriority&) = delete;

  // The priority was taken (and is put back at the end).
  bool raised() const { return raised_; }

 private:
  bool raised_ = false;
  int policy_ = 0;
  int priority_ = 0;
};

}  // namespace KovraRTC
