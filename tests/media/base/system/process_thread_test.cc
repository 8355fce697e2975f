/*
 * Runs fake modules on a real worker thread and checks when they are called, under what thread
 * name, and that no call comes after they leave the list or the thread stops. The worker asks a
 * module for the time until its next run and calls Process once that time has come; the fakes
 * count both calls and take their behaviour from functions set by the test. Since the work happens
 * on another thread, tests poll the atomic counters with WaitFor, which measures real time. Tests
 * about timing freeze TickTime and move it by hand, and the fixture puts the real clock back.
 * Modules must outlive their registration, so they are taken off the list, or the thread
 * destroyed, before they go.
 */
#include "media/base/system/process_thread.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/base/system/module.h"
#include "media/base/system/tick_util.h"
#include "media/base/system/trace/trace.h"
#include "tests/media/base/system/trace/trace_test_util.h"

namespace KovraRTC {
namespace {

// Polls until pred holds; generous so that a loaded machine does not fail.
bool WaitFor(const std::function<bool()>& pred, int timeout_ms = 5000) {
  // The steady clock is independent of the fake TickTime, so the timeout still works in tests
  // where TickTime stands still.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    // The predicate is looked at before the deadline, so it is tried at least once, and a
    // condition that came true during the last sleep still counts.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string CurrentThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

// A module whose answers and work are set by the test.
class FakeModule : public Module {
 public:
  ~FakeModule() override {}

  int32_t TimeUntilNextProcess() override {
    ++asked;
    if (off_list) ++calls_while_off_list;
    // A module without a time function is due at once each time it is asked.
    return time_fn ? time_fn() : 0;
  }
  int32_t Process() override {
    if (off_list) ++calls_while_off_list;
    {
      // The worker writes the name while the test may be reading it, and a string, unlike the
      // counters, needs a lock for that.
      std::lock_guard<std::mutex> lock(mutex);
      thread_name = CurrentThreadName();
    }
    // The hook runs before the count goes up, so inside it `processed` is the number of earlier
    // runs. A test that sees the new count can also rely on the hook's effects being done.
    if (on_process) on_process();
    ++processed;
    return 0;
  }
  std::string ThreadName() {
    std::lock_guard<std::mutex> lock(mutex);
    return thread_name;
  }

  // Both functions are read by the worker without a lock, so they must be set before the module is
  // registered with a running thread.
  std::function<int32_t()> time_fn;
  std::function<void()> on_process;
  std::atomic<int> asked{0};
  std::atomic<int> processed{0};
  // Set by the test once the module has left the process thread.
  std::atomic<bool> off_list{false};
  std::atomic<int> calls_while_off_list{0};

 private:
  std::mutex mutex;
  std::string thread_name;
};

// A module with a fixed period that reads the tick clock (fake or real).
class PeriodicModule : public FakeModule {
 public:
  explicit PeriodicModule(int64_t first_due_ms, int64_t period_ms = 30)
      : next_due_ms(first_due_ms) {
    // Due time minus now: 1030 at clock 1000 gives 30, at 1030 gives 0, and later a negative
    // number, which counts as due as well.
    time_fn = [this] {
      return static_cast<int32_t>(next_due_ms.load() - TickTime::MillisecondTimestamp());
    };
    // The next due time is reckoned from the last due time, not from now, so a late module stays
    // due until it has caught up. The period is captured by value because the parameter is gone
    // once the constructor returns.
    on_process = [this, period_ms] { next_due_ms += period_ms; };
  }
  std::atomic<int64_t> next_due_ms;
};

// Due now, then every 5 ms of real time.
class FiveMsModule : public PeriodicModule {
 public:
  FiveMsModule() : PeriodicModule(TickTime::MillisecondTimestamp(), 5) {}
};

struct ThreadDeleter {
  // Process threads are given back through their own static function, so a plain delete by
  // unique_ptr would not do.
  void operator()(ProcessThread* thread) const { ProcessThread::DestroyProcessThread(thread); }
};
typedef std::unique_ptr<ProcessThread, ThreadDeleter> ProcessThreadPtr;

class ProcessThreadTest : public ::testing::Test {
 protected:
  // The fake clock is shared by the whole program and would leak into the next test. The test's
  // own locals, the process thread among them, are already destroyed when this runs.
  void TearDown() override { TickTime::UseRealClock(); }
};

TEST_F(ProcessThreadTest, CreationAndDeletionAreTraced) {
  testing_util::ScopedLevelFilter filter(kTraceMemory);
  Trace::CreateTrace();
  testing_util::RecordingCallback recorder;
  ASSERT_EQ(0, Trace::SetTraceCallback(&recorder));
  ProcessThread::DestroyProcessThread(ProcessThread::CreateProcessThread("Traced"));
  // Destroying null is allowed and must trace nothing: the count of "deleted" messages below stays
  // at 1.
  ProcessThread::DestroyProcessThread(nullptr);
  // Messages are counted only after the flush, so that those still queued have reached the
  // recorder.
  Trace::Flush();
  const auto created = recorder.TextsWith("ProcessThreadImpl created");
  const auto deleted = recorder.TextsWith("~ProcessThreadImpl deleted");
  ASSERT_EQ(1u, created.size());
  ASSERT_EQ(1u, deleted.size());
  EXPECT_EQ(0u, created[0].find("MEMORY  "));
  // The recorder is a local of this test, so the trace must let go of it before it is destroyed.
  Trace::SetTraceCallback(nullptr);
  Trace::ReturnTrace();
}

TEST_F(ProcessThreadTest, RegistrationIsCheckedAgainstTheList) {
  ProcessThreadPtr thread(ProcessThread::CreateProcessThread("RegCheck"));
  FakeModule a;
  FakeModule b;
  EXPECT_EQ(0, thread->RegisterModule(&a));
  EXPECT_EQ(-1, thread->RegisterModule(&a));
  EXPECT_EQ(-1, thread->RegisterModule(nullptr));
  // A module that was never registered is refused in the same way as one that has already left.
  EXPECT_EQ(-1, thread->DeRegisterModule(&b));
  EXPECT_EQ(0, thread->DeRegisterModule(&a));
  EXPECT_EQ(-1, thread->DeRegisterModule(&a));
  EXPECT_EQ(0, thread->RegisterModule(&a));  // Again after leaving.
  EXPECT_EQ(0, thread->DeRegisterModule(&a));
}

TEST_F(ProcessThreadTest, StartStopAndRestartKeepTheName) {
  ProcessThreadPtr thread(ProcessThread::CreateProcessThread("ProcTest"));
  EXPECT_EQ(0, thread->Stop());  // No worker yet.
  FiveMsModule module;
  ASSERT_EQ(0, thread->RegisterModule(&module));
  ASSERT_EQ(0, thread->Start());
  EXPECT_EQ(-1, thread->Start());
  ASSERT_TRUE(WaitFor([&] { return module.processed > 0; }));
  EXPECT_EQ("ProcTest", module.ThreadName());
  EXPECT_EQ(0, thread->Stop());
  // Taken after Stop has returned. The 20 ms that follow would hold about four runs of a 5 ms
  // module if the worker were still going.
  const int after_stop = module.processed;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(after_stop, module.processed.load());  // Nothing runs once stopped.

  ASSERT_EQ(0, thread->Start());
  // Comparing with the count from before the restart shows that the second worker does the work,
  // not the first.
  ASSERT_TRUE(WaitFor([&] { return module.processed > after_stop; }));
  EXPECT_EQ("ProcTest", module.ThreadName());
  EXPECT_EQ(0, thread->Stop());
  EXPECT_EQ(0, thread->Stop());
  EXPECT_EQ(0, thread->DeRegisterModule(&module));
}

TEST_F(ProcessThreadTest, UnnamedThreadIsCalledProcessThread) {
  ProcessThreadPtr thread(ProcessThread::CreateProcessThread(nullptr));
  FiveMsModule module;
  ASSERT_EQ(0, thread->RegisterModule(&module));
  ASSERT_EQ(0, thread->Start());
  ASSERT_TRUE(WaitFor([&] { return module.processed > 0; }));
  EXPECT_EQ("ProcessThread", module.ThreadName());
  EXPECT_EQ(0, thread->Stop());
  EXPECT_EQ(0, thread->DeRegisterModule(&module));
}

TEST_F(ProcessThreadTest, EmptyThreadStartsAndStops) {
  ProcessThreadPtr thread(ProcessThread::CreateProcessThread("Empty"));
  ASSERT_EQ(0, thread->Start());
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(0, thread->Stop());
}

TEST_F(ProcessThreadTest, ModuleDueNowRunsEveryStepWithoutWaiting) {
  ProcessThreadPtr thread(ProcessThread::CreateProcessThread("DueNow"));
  FakeModule module;
  module.time_fn = [] { return 0; };
  ASSERT_EQ(0, thread->RegisterModule(&module));
  ASSERT_EQ(0, thread->Start());
  // Waiting even the shortest step between runs would take far longer than
  // this for 200 runs (100 ms each when capped).
  EXPECT_TRUE(WaitFor([&] { return module.processed >= 200; }, 5000));
  EXPECT_EQ(0, thread->Stop());
  EXPECT_EQ(0, thread->DeRegisterModule(&module));
}

TEST_F(ProcessThreadTest, ModuleRunsOnlyWhenItsTimeHasCome) {
  // The clock is switched before the module and the thread exist, so neither of them ever sees
  // real time in this test.
  TickTime::UseFakeClock(1000);
  ProcessThreadPtr thread(ProcessThread::CreateProcessThread("Periodic"));
  PeriodicModule module(1030);
  ASSERT_EQ(0, thread->RegisterModule(&module));
  ASSERT_EQ(0, thread->Start());
  // The worker keeps waiting 30 ms steps; the fake clock stands still.
  ASSERT_TRUE(WaitFor([&] { return module.asked >= 6; }));
  EXPECT_EQ(0, module.processed.load());

  // Clock 1029: the module answers 1, one millisecond short of due.
  TickTime::AdvanceFakeClock(29);
  // One question may already have been answered with the old time, so the test waits for several
  // more before it trusts that nothing ran.
  const int asked = module.asked;
  ASSERT_TRUE(WaitFor([&] { return module.asked >= asked + 4; }));
  EXPECT_EQ(0, module.processed.load());

  // Clock 1030: the answer is 0, the module runs once and its due time moves to 1060.
  TickTime::AdvanceFakeClock(1);
  ASSERT_TRUE(WaitFor([&] { return module.processed == 1; }));
  EXPECT_EQ(1060, module.next_due_ms.load());

  // Clock 1090: due 1060 answers -30 and runs, due 1090 answers 0 and runs, due 1120 answers 30
  // and waits. That makes 3 runs in all, and the further questions below show that no fourth
  // follows.
  TickTime::AdvanceFakeClock(60);  // Two periods late: one run per step.
  ASSERT_TRUE(WaitFor([&] { return module.processed == 3; }));
  const int before = module.asked;
  ASSERT_TRUE(WaitFor([&] { return module.asked >= before + 4; }));
  EXPECT_EQ(3, module.processed.load());
  EXPECT_EQ(0, thread->Stop());
  EXPECT_EQ(0, thread->DeRegisterModule(&module));
}

TEST_F(ProcessThreadTest, RegistrationWakesTheWorkerWithoutRunningModulesNotDue) {
  TickTime::UseFakeClock(0);
  ProcessThreadPtr thread(ProcessThread::CreateProcessThread("Wake"));
  PeriodicModule slow(100000);  // Far from due: the worker waits its 100 ms cap.
  ASSERT_EQ(0, thread->RegisterModule(&slow));
  ASSERT_EQ(0, thread->Start());
  // After the second question the worker has been through a step with only the slow module, so the
  // next one is added to a thread already at work.
  ASSERT_TRUE(WaitFor([&] { return slow.asked >= 2; }));
  FakeModule fast;
  fast.time_fn = [] { return 0; };
  ASSERT_EQ(0, thread->RegisterModule(&fast));
  ASSERT_TRUE(WaitFor([&] { return fast.processed >= 3; }));
  // The fake clock still stands at 0, so the extra steps caused by the fast module must not run
  // the slow one.
  EXPECT_EQ(0, slow.processed.load());
  EXPECT_EQ(0, thread->Stop());
  EXPECT_EQ(0, thread->DeRegisterModule(&fast));
  EXPECT_EQ(0, thread->DeRegisterModule(&slow));
}

TEST_F(ProcessThreadTest, ModulesMayChangeTheListFromInsideProcess) {
  ProcessThreadPtr thread(ProcessThread::CreateProcessThread("Changes"));
  FakeModule victim;     // Deregistered by `remover` in the middle of a step.
  FakeModule remover;    // Walked before `victim` (newest first).
  FakeModule self_quit;  // Leaves by itself from its own Process.
  FakeModule newcomer;   // Registered by `self_quit`.
  victim.time_fn = [] { return 0; };
  remover.time_fn = [] { return 0; };
  self_quit.time_fn = [] { return 0; };
  newcomer.time_fn = [] { return 0; };

  // Results start at 1, which no list call in these tests returns, so a hook that never ran shows
  // up as a failure.
  std::atomic<int> remover_result{1};
  remover.on_process = [&] {
    // Two earlier runs are counted, so this is the third. The victim has had turns by then and is
    // really taken out of a list in use.
    if (remover.processed == 2) {
      remover_result = thread->DeRegisterModule(&victim);
      // The hook runs on the worker itself, so no module call can slip in between leaving the list
      // and setting the flag. Any later call, even in the same step, is counted.
      victim.off_list = true;
    }
  };
  std::atomic<int> self_result{1};
  std::atomic<int> newcomer_result{1};
  self_quit.on_process = [&] {
    // The list grows and shrinks within one call, while the worker is in the middle of walking it.
    newcomer_result = thread->RegisterModule(&newcomer);
    self_result = thread->DeRegisterModule(&self_quit);
    self_quit.off_list = true;
  };

  // Walking newest first gives remover, self_quit, victim, so the victim is removed just before
  // its own turn in that step. Another order of registration would miss this case.
  ASSERT_EQ(0, thread->RegisterModule(&victim));
  ASSERT_EQ(0, thread->RegisterModule(&self_quit));
  ASSERT_EQ(0, thread->RegisterModule(&remover));
  ASSERT_EQ(0, thread->Start());
  ASSERT_TRUE(WaitFor([&] { return remover.processed >= 10 && newcomer.processed >= 5; }));
  EXPECT_EQ(0, thread->Stop());

  EXPECT_EQ(0, remover_result.load());
  EXPECT_EQ(0, self_result.load());
  EXPECT_EQ(0, newcomer_result.load());
  // The count goes up after the hook, when the module is already off the list; it remains 1
  // because no second run may follow.
  EXPECT_EQ(1, self_quit.processed.load());
  EXPECT_EQ(0, victim.calls_while_off_list.load());
  EXPECT_EQ(0, self_quit.calls_while_off_list.load());
  EXPECT_EQ(-1, thread->DeRegisterModule(&victim));
  EXPECT_EQ(-1, thread->DeRegisterModule(&self_quit));
  EXPECT_EQ(0, thread->DeRegisterModule(&remover));
  EXPECT_EQ(0, thread->DeRegisterModule(&newcomer));
}

TEST_F(ProcessThreadTest, RegistrationFromManyThreadsWhileRunning) {
  ProcessThreadPtr thread(ProcessThread::CreateProcessThread("Many"));
  ASSERT_EQ(0, thread->Start());
  std::vector<std::unique_ptr<FakeModule>> modules;
  for (int i = 0; i < 8; ++i) {
    modules.emplace_back(new FakeModule());
    modules.back()->time_fn = [] { return 5; };
  }
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        // Thread t has modules 2t and 2t + 1 to itself, thread 3 for example 6 and 7. No module is
        // shared, so every call must succeed and any failure points to the list.
        for (int i = t * 2; i < t * 2 + 2; ++i) {
          if (thread->RegisterModule(modules[i].get()) != 0) ++failures;
          if (thread->DeRegisterModule(modules[i].get()) != 0) ++failures;
        }
      }
      // The last registration is left standing, so that all eight modules are on the list for the
      // final check.
      for (int i = t * 2; i < t * 2 + 2; ++i) {
        if (thread->RegisterModule(modules[i].get()) != 0) ++failures;
      }
    });
  }
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(0, thread->Stop());
  // A 0 for each module shows that no registration was lost among the threads. The worker has
  // stopped by now, and the list can still be changed.
  for (auto& m : modules) EXPECT_EQ(0, thread->DeRegisterModule(m.get()));
}

TEST_F(ProcessThreadTest, DestroyingARunningThreadStopsItFirst) {
  FiveMsModule module;
  {
    // The inner block destroys the thread while it runs and the module is still registered. The
    // module is declared outside so that it outlives the worker.
    ProcessThreadPtr thread(ProcessThread::CreateProcessThread("NoStop"));
    ASSERT_EQ(0, thread->RegisterModule(&module));
    ASSERT_EQ(0, thread->Start());
    ASSERT_TRUE(WaitFor([&] { return module.processed > 0; }));
  }
  const int after = module.processed;
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(after, module.processed.load());
}

}  // namespace
}  // namespace KovraRTC
