/*
 * Calls a given function over and over on its own pthread until the function returns false or a
 * stop is asked for. Start creates the thread, waits until Run sets event_, then applies the
 * priority. SetNotAlive and Stop clear alive_, which Run reads after each pass, so a stop takes
 * effect between passes and never interrupts one. Run finally sets dead_ and wakes Stop, which
 * joins the thread. Both flags are guarded by crit_state_.
 */
#include "media/base/system/platform/linux/thread_posix.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "media/base/system/condition_variable_wrapper.h"
#include "media/base/system/critical_section_wrapper.h"
#include "media/base/system/event_wrapper.h"
#include "media/base/system/platform/system_calls.h"
#include "media/base/system/trace/trace.h"

namespace KovraRTC {

namespace {

// Linux keeps at most 15 characters of a system thread name.
constexpr size_t kSystemThreadNameLength = 15;
constexpr size_t kThreadStackSize = 1024 * 1024;
constexpr unsigned long kStartWaitMs = 10000;
constexpr long kStopWaitMs = 10000;

// pthread_create takes a plain C function, so the object travels as its argument.
extern "C" void* StartThreadEntry(void* obj) {
  static_cast<ThreadPosix*>(obj)->Run();
  return nullptr;
}

}  // namespace

ThreadWrapper* ThreadWrapper::CreateThread(ThreadRunFunction func, ThreadObj obj,
                                           ThreadPriority prio, const char* thread_name) {
  return ThreadPosix::Create(func, nullptr, obj, prio, thread_name);
}

ThreadWrapper* ThreadWrapper::CreateThreadEx(ThreadRunFunction func, ThreadExitFunction exit_func,
                                             ThreadObj obj, ThreadPriority prio,
                                             const char* thread_name) {
  return ThreadPosix::Create(func, exit_func, obj, prio, thread_name);
}

uint32_t ThreadWrapper::GetThreadId() { return SystemThreadId(); }

ThreadWrapper* ThreadPosix::Create(ThreadRunFunction func, ThreadExitFunction exit_func,
                                   ThreadObj obj, ThreadPriority prio, const char* thread_name) {
  ThreadPosix* thread = new ThreadPosix(func, exit_func, obj, prio, thread_name);
  if (thread->Construct() != 0) {
    delete thread;
    return nullptr;
  }
  return thread;
}

ThreadPosix::ThreadPosix(ThreadRunFunction func, ThreadExitFunction exit_func, ThreadObj obj,
                         ThreadPriority prio, const char* thread_name)
    : run_function_(func),
      exit_function_(exit_func),
      obj_(obj),
      crit_state_(CriticalSectionWrapper::CreateCriticalSection()),
      dead_changed_(ConditionVariableWrapper::CreateConditionVariable()),
      alive_(false),
      dead_(true),
      prio_(prio),
      event_(EventWrapper::Create()),
      name_(),
      set_thread_name_(false),
      attr_(),
      attr_initialized_(false),
      thread_(),
      joinable_(false) {
  if (thread_name != nullptr && thread_name[0] != '\0') {
    set_thread_name_ = true;
    // Longer names are cut to leave room for the terminator.
    const size_t length = strnlen(thread_name, kThreadMaxNameLength - 1);
    memcpy(name_, thread_name, length);
    name_[length] = '\0';
  }
}

int ThreadPosix::Construct() {
  if (event_ == nullptr || dead_changed_ == nullptr) return -1;
  if (pthread_attr_init(&attr_) != 0) return -1;
  attr_initialized_ = true;
  return 0;
}

ThreadPosix::~ThreadPosix() {
  if (joinable_) {
    bool dead;
    {
      CriticalSectionScoped cs(crit_state_);
      dead = dead_;
    }
    // A thread cannot join itself, and joining one that has not ended could block for long; a
    // detached thread gives back its system resources by itself.
    if (dead && !pthread_equal(thread_, pthread_self())) {
      pthread_join(thread_, nullptr);
    } else {
      pthread_detach(thread_);
    }
  }
  if (attr_initialized_) pthread_attr_destroy(&attr_);
  delete event_;
  delete dead_changed_;
  delete crit_state_;
}

bool ThreadPosix::Start(unsigned int& /*id*/) {
  {
    CriticalSectionScoped cs(crit_state_);
    if (!dead_) return false;  // Already running.
  }
  // An earlier run that has ended is joined here, before pthread_create overwrites the only handle
  // to it.
  JoinIfEnded();
  if (pthread_attr_setdetachstate(&attr_, PTHREAD_CREATE_JOINABLE) != 0) return false;
  if (pthread_attr_setstacksize(&attr_, kThreadStackSize) != 0) return false;
  // A signal left over from an earlier run would end the wait below too soon.
  event_->Reset();
  // Marked running before the thread exists: a run function that ends at once
  // must not have its end overwritten by the starter.
  {
    CriticalSectionScoped cs(crit_state_);
    dead_ = false;
  }
  if (pthread_create(&thread_, &attr_, &StartThreadEntry, this) != 0) {
    CriticalSectionScoped cs(crit_state_);
    // No thread exists that would set this, and leaving it false would make later Start calls fail
    // as already running.
    dead_ = true;
    return false;
  }
  joinable_ = true;

  // The thread exists by now, so this and the priority failures below are at most logged, and
  // Start still returns true.
  if (event_->Wait(kStartWaitMs) != kEventSignaled) {
    Trace::Add(kTraceError, kTraceUtility, -1, "posix thread event never triggered");
    return true;
  }

  const int min_prio = sched_get_priority_min(SCHED_RR);
  const int max_prio = sched_get_priority_max(SCHED_RR);
  if (min_prio == -1 || max_prio == -1) {
    Trace::Add(kTraceError, kTraceUtility, -1,
               "unable to retreive min or max priority for threads");
    return true;
  }
  sched_param param;
  if (!SystemPriority(prio_, min_prio, max_prio, &param.sched_priority)) return true;
  // Only EINVAL is logged. A refusal with EPERM, usual for processes without real-time rights,
  // passes silently and leaves the thread at its former priority.
  if (pthread_setschedparam(thread_, SCHED_RR, &param) == EINVAL) {
    Trace::Add(kTraceError, kTraceUtility, -1, "unable to set thread priority");
  }
  return true;
}

// Gives the calling thread a round-robin priority for the life of this object. The old policy and
// priority are read first so that the destructor can restore them; it acts on the current thread,
// so the object must be destroyed on the thread that made it.
ScopedThreadPriority::ScopedThreadPriority(ThreadPriority prio) {
  const int min_prio = sched_get_priority_min(SCHED_RR);
  const int max_prio = sched_get_priority_max(SCHED_RR);
  sched_param wanted;
  if (min_prio == -1 || max_prio == -1 ||
      !ThreadPosix::SystemPriority(prio, min_prio, max_prio, &wanted.sched_priority)) {
    return;
  }
  sched_param own;
  if (pthread_getschedparam(pthread_self(), &policy_, &own) != 0) return;
  priority_ = own.sched_priority;
  raised_ = pthread_setschedparam(pthread_self(), SCHED_RR, &wanted) == 0;
}

ScopedThreadPriority::~ScopedThreadPriority() {
  if (!raised_) return;
  sched_param own;
  own.sched_priority = priority_;
  pthread_setschedparam(pthread_self(), policy_, &own);
}

// With Linux's usual range of 1 to 99, low gives 2, normal 49, high 96, highest 97 and realtime
// 98. The lower bound matters in narrow ranges: for 1 to 4, max_prio - 3 would put high at 1,
// below low's 2, so it is lifted to 2.
bool ThreadPosix::SystemPriority(ThreadPriority prio, int min_prio, int max_prio,
                                 int* system_priority) {
  if (max_prio - min_prio < 3) return false;
  switch (prio) {
    case kLowPriority:
      *system_priority = min_prio + 1;
      break;
    case kNormalPriority:
      *system_priority = (min_prio + max_prio - 1) / 2;
      break;
    case kHighPriority:
      *system_priority = std::max(max_prio - 3, min_prio + 1);
      break;
    case kHighestPriority:
      *system_priority = std::max(max_prio - 2, min_prio + 1);
      break;
    case kRealtimePriority:
      *system_priority = max_prio - 1;
      break;
    default:
      *system_priority = min_prio + 1;
      break;
  }
  return true;
}

bool ThreadPosix::SetAffinity(const int* /*processor_numbers*/,
                              unsigned int /*amount_of_processors*/) {
  return false;
}

// Only asks for the end and returns at once; a caller with several threads can ask them all first
// and then Stop each.
void ThreadPosix::SetNotAlive() {
  CriticalSectionScoped cs(crit_state_);
  alive_ = false;
}

// True when the thread has ended, or was never started; false when the wait ran out, after which
// Stop may be called again. Called from the thread itself it clears alive_ and returns false
// without waiting, since dead_ is set only after the loop.
bool ThreadPosix::Stop() {
  // Woken by the thread's last step rather than polled: a poll made every
  // stop cost a whole poll period, and media engines stop several threads.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
  bool dead;
  {
    CriticalSectionScoped cs(crit_state_);
    alive_ = false;
    // The time left is worked out anew after each wake-up, so spurious ones do not extend the
    // limit: 3 seconds in, the next sleep lasts at most 7000 ms.
    while (!dead_ && !pthread_equal(thread_, pthread_self())) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      // The cast drops fractions, so less than one millisecond left counts as none.
      if (left <= 0) break;
      dead_changed_->SleepCS(*crit_state_, static_cast<unsigned long>(left));
    }
    dead = dead_;
  }
  if (dead) JoinIfEnded();
  return dead;
}

void ThreadPosix::JoinIfEnded() {
  // Only called once dead_ is set, so the join waits at most for the last
  // few instructions of the thread.
  if (joinable_ && !pthread_equal(thread_, pthread_self())) {
    pthread_join(thread_, nullptr);
    // Keeps a later Stop, Start or the destructor from joining the same thread twice.
    joinable_ = false;
  }
}

void ThreadPosix::Run() {
  {
    CriticalSectionScoped cs(crit_state_);
    alive_ = true;
  }
  // The start line is queued before the starter is released, so that the
  // trace's own writer thread never holds the last reference to the trace.
  if (set_thread_name_) {
    char system_name[kSystemThreadNameLength + 1];
    // The system refuses a longer name outright instead of cutting it, so it is cut here; the
    // trace lines use the fuller name_.
    const size_t length = strnlen(name_, kSystemThreadNameLength);
    memcpy(system_name, name_, length);
    system_name[length] = '\0';
    pthread_setname_np(pthread_self(), system_name);
    Trace::Add(kTraceInfo, kTraceUtility, -1, "Thread with name:%s started ", name_);
  } else {
    Trace::Add(kTraceInfo, kTraceUtility, -1, "Thread without name started");
  }
  // Start sets the priority only after this, so the first pass may begin at the old one.
  event_->Set();

  bool alive = true;
  do {
    // Runs outside crit_state_, so that Stop and SetNotAlive can clear alive_ during a long pass.
    // A null function ends the loop after one round.
    const bool again = run_function_ != nullptr && run_function_(obj_);
    CriticalSectionScoped cs(crit_state_);
    if (!again) alive_ = false;
    alive = alive_;
  } while (alive);

  // Runs on this thread before dead_ is set, so it has finished by the time Stop returns true for
  // this run.
  if (exit_function_ != nullptr) exit_function_(obj_);

  if (set_thread_name_) {
    // The trace's own writer says nothing: the trace is being torn down.
    if (strcmp(name_, "Trace") != 0) {
      Trace::Add(kTraceInfo, kTraceUtility, -1, "Thread with name:%s stopped", name_);
    }
  } else {
    Trace::Add(kTraceInfo, kTraceUtility, -1, "Thread without name stopped");
  }
  // Setting dead_ and waking under the lock means Stop cannot miss the change between its test and
  // its sleep. Nothing may use the object after this block, as the owner is then free to join and
  // delete it.
  CriticalSectionScoped cs(crit_state_);
  dead_ = true;
  dead_changed_->WakeAll();
}

}  // namespace KovraRTC
