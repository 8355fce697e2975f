/*
 * Starts real threads through ThreadWrapper and checks their life from start to stop, their ids,
 * names and scheduling priority. The thread function is called again and again until it returns
 * false or the thread is stopped, and then the exit function, if given, runs once. The functions
 * here get a small state struct or event through the untyped argument, which has to outlive the
 * thread, and events tell the test when to look. The name tests also read the trace messages, and
 * the priority tests check both the mapping and what the system reports.
 */
#include "media/base/system/thread_wrapper.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/base/system/event_wrapper.h"
#include "media/base/system/platform/linux/thread_posix.h"
#include "media/base/system/trace/trace.h"
#include "tests/media/base/system/trace/trace_test_util.h"

namespace KovraRTC {
namespace {

struct Counter {
  std::atomic<int> calls{0};
  std::atomic<int> exits{0};
  int stop_after = 5;
  std::unique_ptr<EventWrapper> exited{EventWrapper::Create()};
};

bool CountUntilLimit(ThreadObj obj) {
  Counter* counter = static_cast<Counter*>(obj);
  // With a limit of 5, calls 1 to 4 return true and the fifth returns false, so the count ends at
  // exactly 5.
  return ++counter->calls < counter->stop_after;
}

void CountExit(ThreadObj obj) {
  Counter* counter = static_cast<Counter*>(obj);
  ++counter->exits;
  // Set after counting, so a test woken by the event finds the exit already counted.
  counter->exited->Set();
}

TEST(ThreadWrapperTest, RunsUntilFunctionReturnsFalseThenCallsExitOnce) {
  Counter counter;
  std::unique_ptr<ThreadWrapper> thread(
      ThreadWrapper::CreateThreadEx(CountUntilLimit, CountExit, &counter, kNormalPriority, "counter"));
  ASSERT_TRUE(thread);
  // A marker value: Start takes the id by reference, and this shows that it writes nothing there.
  unsigned int id = 12345;
  ASSERT_TRUE(thread->Start(id));
  EXPECT_EQ(12345u, id);  // Left unchanged.
  // The loop ends by itself when the function returns false.
  ASSERT_EQ(kEventSignaled, counter.exited->Wait(10000));
  // The loop is already over, and Stop must still succeed.
  EXPECT_TRUE(thread->Stop());
  EXPECT_EQ(5, counter.calls.load());
  EXPECT_EQ(1, counter.exits.load());
}

bool SpinWithEvent(ThreadObj obj) {
  // Nobody sets this event; the wait only keeps the endless loop from taking a whole processor.
  static_cast<EventWrapper*>(obj)->Wait(5);
  return true;
}

TEST(ThreadWrapperTest, StopEndsALoopingThread) {
  std::unique_ptr<EventWrapper> event(EventWrapper::Create());
  std::unique_ptr<ThreadWrapper> thread(
      ThreadWrapper::CreateThread(SpinWithEvent, event.get(), kNormalPriority, nullptr));
  ASSERT_TRUE(thread);
  unsigned int id = 0;
  ASSERT_TRUE(thread->Start(id));
  EXPECT_TRUE(thread->Stop());
  // A stopped thread object may be started again.
  ASSERT_TRUE(thread->Start(id));
  // Marking the thread as not alive beforehand must not keep Stop from succeeding.
  thread->SetNotAlive();
  EXPECT_TRUE(thread->Stop());
}

struct SelfStop {
  ThreadWrapper* thread = nullptr;
  // -1 means not yet run, 0 that Stop failed and 1 that it succeeded, so the check for 0 cannot
  // pass by accident.
  std::atomic<int> result{-1};
  std::unique_ptr<EventWrapper> done{EventWrapper::Create()};
};

bool StopMyself(ThreadObj obj) {
  SelfStop* self = static_cast<SelfStop*>(obj);
  self->result = self->thread->Stop() ? 1 : 0;
  self->done->Set();
  return false;
}

TEST(ThreadWrapperTest, StopOnItsOwnThreadFailsWithoutWaiting) {
  SelfStop self;
  std::unique_ptr<ThreadWrapper> thread(
      ThreadWrapper::CreateThread(StopMyself, &self, kNormalPriority, "self-stop"));
  ASSERT_TRUE(thread);
  // The wrapper needs the struct when it is made, and the struct needs the wrapper. The pointer is
  // therefore filled in afterwards, but before Start, because the new thread reads it at once.
  self.thread = thread.get();
  unsigned int id = 0;
  ASSERT_TRUE(thread->Start(id));
  // Well inside the 10 s a waiting Stop would take.
  ASSERT_EQ(kEventSignaled, self.done->Wait(5000));
  EXPECT_EQ(0, self.result.load());
  // From outside, the thread that has ended is joined.
  EXPECT_TRUE(thread->Stop());
}

TEST(ThreadWrapperTest, StopOnThreadNeverStartedReturnsAtOnce) {
  Counter counter;
  std::unique_ptr<ThreadWrapper> thread(ThreadWrapper::CreateThread(CountUntilLimit, &counter));
  ASSERT_TRUE(thread);
  // With no worker there is nothing to wait for, and this counts as success.
  EXPECT_TRUE(thread->Stop());
  EXPECT_EQ(0, counter.calls.load());
  EXPECT_FALSE(thread->SetAffinity(nullptr, 0));
}

TEST(ThreadWrapperTest, ThreadIdIsStablePerThreadAndDistinct) {
  const uint32_t mine = ThreadWrapper::GetThreadId();
  EXPECT_NE(0u, mine);
  EXPECT_EQ(mine, ThreadWrapper::GetThreadId());
  std::set<uint32_t> others;
  std::mutex mutex;
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      // Guards the set, which the three threads fill at the same time.
      std::lock_guard<std::mutex> lock(mutex);
      others.insert(ThreadWrapper::GetThreadId());
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(3u, others.size());
  EXPECT_EQ(0u, others.count(mine));
}

// The id is the kernel's thread id, also when it was looked up before a
// fork: the child's thread is told its own.
TEST(ThreadWrapperTest, ThreadIdIsTheKernelsAlsoAfterAFork) {
  // Looked up before the fork on purpose: an id remembered for this thread would be copied into
  // the child and be wrong there.
  const uint32_t mine = ThreadWrapper::GetThreadId();
  EXPECT_EQ(static_cast<uint32_t>(syscall(SYS_gettid)), mine);
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's only thread has the id of the child process.
    const uint32_t id = ThreadWrapper::GetThreadId();
    // The child sends what it was told together with its process id, since only the child can ask
    // for both and a failed check there would not reach the parent.
    const uint32_t ids[2] = {id, static_cast<uint32_t>(getpid())};
    const ssize_t written = write(fds[1], ids, sizeof(ids));
    // _exit skips the exit handlers and buffered output that the child has copied from the test
    // program.
    _exit(written == static_cast<ssize_t>(sizeof(ids)) ? 0 : 1);
  }
  // With the parent's write end closed, a child that dies without writing ends the read below
  // instead of leaving it waiting for ever.
  close(fds[1]);
  uint32_t ids[2] = {0, 0};
  ASSERT_EQ(static_cast<ssize_t>(sizeof(ids)), read(fds[0], ids, sizeof(ids)));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_EQ(ids[1], ids[0]);
  EXPECT_NE(mine, ids[0]);
  // The child's lookup must not have disturbed the parent's id.
  EXPECT_EQ(mine, ThreadWrapper::GetThreadId());
}

struct NameProbe {
  std::string system_name;
};

bool ReadSystemName(ThreadObj obj) {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  // A plain string without a lock is enough, because the test reads it only after Stop has
  // returned.
  static_cast<NameProbe*>(obj)->system_name = name;
  return false;
}

TEST(ThreadWrapperTest, LongNameIsCutTo63AndSystemNameTo15) {
  testing_util::ScopedLevelFilter filter(kTraceInfo);
  Trace::CreateTrace();
  testing_util::RecordingCallback recorder;
  ASSERT_EQ(0, Trace::SetTraceCallback(&recorder));

  // 63 characters keep the 60 n's and "012". The system name keeps 15 n's, since Linux allows 16
  // bytes with the terminator.
  const std::string long_name = std::string(60, 'n') + "0123456789";  // 70 characters.
  NameProbe probe;
  // The cast is there to reach name(), which the test reads from ThreadPosix; ownership passes to
  // the unique_ptr below.
  ThreadPosix* posix = static_cast<ThreadPosix*>(
      ThreadWrapper::CreateThread(ReadSystemName, &probe, kNormalPriority, long_name.c_str()));
  std::unique_ptr<ThreadWrapper> thread(posix);
  ASSERT_TRUE(thread);
  EXPECT_EQ(long_name.substr(0, 63), posix->name());
  unsigned int id = 0;
  ASSERT_TRUE(thread->Start(id));
  ASSERT_TRUE(thread->Stop());
  EXPECT_EQ(long_name.substr(0, 15), probe.system_name);

  Trace::Flush();
  const std::string kept = long_name.substr(0, 63);
  const auto started = recorder.TextsWith("Thread with name:" + kept + " started ");
  const auto stopped = recorder.TextsWith("Thread with name:" + kept + " stopped");
  ASSERT_EQ(1u, started.size());
  EXPECT_EQ(' ', started[0].back());  // The start line ends with a blank.
  EXPECT_EQ(1u, stopped.size());
  // The first 64 characters, up to "0123", must appear in no message, so the traced name is cut at
  // the same place as the stored one.
  EXPECT_TRUE(recorder.TextsWith(long_name.substr(0, 64)).empty());

  Trace::SetTraceCallback(nullptr);
  Trace::ReturnTrace();
}

TEST(ThreadWrapperTest, UnnamedThreadSaysSo) {
  testing_util::ScopedLevelFilter filter(kTraceInfo);
  Trace::CreateTrace();
  testing_util::RecordingCallback recorder;
  ASSERT_EQ(0, Trace::SetTraceCallback(&recorder));
  Counter counter;
  std::unique_ptr<ThreadWrapper> thread(ThreadWrapper::CreateThread(CountUntilLimit, &counter));
  unsigned int id = 0;
  ASSERT_TRUE(thread->Start(id));
  ASSERT_TRUE(thread->Stop());
  Trace::Flush();
  EXPECT_EQ(1u, recorder.TextsWith("Thread without name started").size());
  EXPECT_EQ(1u, recorder.TextsWith("Thread without name stopped").size());
  Trace::SetTraceCallback(nullptr);
  Trace::ReturnTrace();
}

TEST(ThreadPosixTest, SystemPriorities) {
  struct Case {
    ThreadPriority prio;
    int min;
    int max;
    bool changed;
    int expected;
  };
  // In 1..99 the low priority sits one above the minimum, and high, highest and realtime lie 3, 2
  // and 1 below the maximum. The unknown value 9 is treated like low. In the small ranges, 0..4
  // gives 4 - 3 = 1 for high and 0..3 gives 3 - 2 = 1 for highest.
  const Case cases[] = {
      {kLowPriority, 1, 99, true, 2},        {kNormalPriority, 1, 99, true, 49},
      {kHighPriority, 1, 99, true, 96},      {kHighestPriority, 1, 99, true, 97},
      {kRealtimePriority, 1, 99, true, 98},  {static_cast<ThreadPriority>(9), 1, 99, true, 2},
      {kHighPriority, 0, 4, true, 1},        {kHighestPriority, 0, 3, true, 1},
      // A range narrower than 3 leaves the priority alone.
      {kRealtimePriority, 1, 3, false, 0},   {kNormalPriority, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    int system_priority = 0;
    EXPECT_EQ(c.changed, ThreadPosix::SystemPriority(c.prio, c.min, c.max, &system_priority))
        << c.prio << " in " << c.min << ".." << c.max;
    // For a refused range only the return value is checked.
    if (c.changed) {
      EXPECT_EQ(c.expected, system_priority) << c.prio;
    }
  }
}

// A thread made inside the scope takes the raised priority; the caller gets
// its own scheduling back at the end. Without the right to real-time
// scheduling the scope changes nothing.
TEST(ThreadWrapperTest, ScopedPriorityIsInheritedAndPutBack) {
  int policy = -1;
  sched_param own;
  ASSERT_EQ(0, pthread_getschedparam(pthread_self(), &policy, &own));
  // The test needs to start from ordinary scheduling; otherwise the expectations for the unraised
  // case would not hold.
  ASSERT_EQ(SCHED_OTHER, policy);
  int inside_policy = -1, child_policy = -1;
  sched_param inside, child;
  bool raised = false;
  {
    ScopedThreadPriority scope(kHighPriority);
    // Kept in a variable because the scope object is gone when the results are compared.
    raised = scope.raised();
    ASSERT_EQ(0, pthread_getschedparam(pthread_self(), &inside_policy, &inside));
    // std::thread sets no scheduling of its own, so on Linux the new thread takes that of its
    // creator, which is what the scope relies on.
    std::thread t([&] { pthread_getschedparam(pthread_self(), &child_policy, &child); });
    t.join();
  }
  int wanted = 0;
  // The expected value comes from the same mapping with the system's real range; on Linux that is
  // 1..99, so 96.
  ASSERT_TRUE(ThreadPosix::SystemPriority(kHighPriority, sched_get_priority_min(SCHED_RR),
                                          sched_get_priority_max(SCHED_RR), &wanted));
  EXPECT_EQ(raised ? SCHED_RR : SCHED_OTHER, inside_policy);
  EXPECT_EQ(raised ? SCHED_RR : SCHED_OTHER, child_policy);
  // Without the right to raise, the child must have the caller's own priority.
  EXPECT_EQ(raised ? wanted : own.sched_priority, child.sched_priority);
  sched_param after;
  ASSERT_EQ(0, pthread_getschedparam(pthread_self(), &policy, &after));
  EXPECT_EQ(SCHED_OTHER, policy);
  EXPECT_EQ(own.sched_priority, after.sched_priority);
}

}  // namespace
}  // namespace KovraRTC
