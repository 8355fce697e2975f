/*
 * Checks a worker thread with a task list: limits, order, start, the ways to stop and the delay
 * figures. Gates hold the worker inside a task, so the test decides what is queued or running when
 * it acts, and a recorder tells it when tasks are done. Stopping has two outcomes to tell apart:
 * an idle worker is joined, a busy one is detached and finishes alone. What a detached worker may
 * still touch is therefore held by shared pointers, and reference counts show when it has let go.
 */
#include "engine/commons/async_task.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/commons/log.h"
#include "gtest/gtest.h"
#include "tests/fakes/recording_log_bridge.h"
#include "tests/fakes/thread_names.h"

namespace kovra {
namespace commons {
namespace {

// The tests count these texts in the log, so they have to follow the wording the worker uses.
const char kGraceful[] = "async task worker thread exited gracefully";
const char kDeadLock[] =
    "!!DEAD LOCKED detected in async task! Don't release RTC engine within its callbacks. "
    "Call release(false) instead, or call release(true) in a separate thread.";
const char kDetached[] = "async task notify worker thread to exit and return";

// A one-way gate: tasks wait on it until the test opens it. Shared, so a
// detached worker may still use it after the test body has moved on.
class gate {
 public:
  // Nothing closes the gate again, so a thread that comes to wait later passes at once.
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return open_; });
  }
  // False means the time ran out, which lets a test fail where wait would hang.
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, timeout, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Records what tasks did, in the order they did it.
class recorder {
 public:
  void add(int v) {
    std::lock_guard<std::mutex> lock(m_);
    values_.push_back(v);
    cv_.notify_all();
  }
  bool wait_for_count(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(m_);
    // At least n, not exactly n: tasks may add more before the waiting thread wakes.
    return cv_.wait_for(lock, timeout, [&] { return values_.size() >= n; });
  }
  // Returns a copy made under the lock, so the caller can read it while the worker adds more.
  std::vector<int> values() {
    std::lock_guard<std::mutex> lock(m_);
    return values_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<int> values_;
};

// Occupies the worker until the returned gate opens; returns once the task
// has begun.
std::shared_ptr<gate> block_worker(async_task& task) {
  // The task holds both gates by value, so they live on even if the worker is detached. Waiting
  // for started means the task has left the list and isn't in later queue lengths. The caller must
  // open the returned gate, or the worker stays in the task.
  auto release = std::make_shared<gate>();
  auto started = std::make_shared<gate>();
  task.push_back([release, started] {
    started->open();
    release->wait();
  });
  EXPECT_TRUE(started->wait_for(std::chrono::seconds(5)));
  return release;
}

TEST(async_task, push_back_beyond_the_limit_drops_the_oldest) {
  async_task task("KovLimitBack", true);
  auto release = block_worker(task);
  recorder done;
  // The blocking task is already off the list. Tasks 0 to 1000 bring it to 1001, and task 1001
  // pushes out task 0, so 1 to 1001 run.
  for (int i = 0; i < 1002; ++i) task.push_back([&done, i] { done.add(i); });
  perf_counter_data counters;
  task.get_counters(counters);
  EXPECT_EQ(counters.queue_length, 1001u);

  release->open();
  ASSERT_TRUE(done.wait_for_count(1001));
  std::vector<int> ran = done.values();
  ASSERT_EQ(ran.size(), 1001u);
  for (size_t i = 0; i < ran.size(); ++i) ASSERT_EQ(ran[i], static_cast<int>(i) + 1);
  EXPECT_TRUE(task.sync_stop());
}

TEST(async_task, push_front_drops_the_front_then_jumps_the_line) {
  async_task task("KovLimitFront", true);
  auto release = block_worker(task);
  recorder done;
  // Fills the list to 1001 without a loss. The push_front that follows removes task 0 and then
  // puts its own task first, so the order is -1, 1, 2 up to 1000.
  for (int i = 0; i < 1001; ++i) task.push_back([&done, i] { done.add(i); });
  task.push_front([&done] { done.add(-1); });
  perf_counter_data counters;
  task.get_counters(counters);
  EXPECT_EQ(counters.queue_length, 1001u);

  release->open();
  ASSERT_TRUE(done.wait_for_count(1001));
  std::vector<int> ran = done.values();
  ASSERT_EQ(ran.size(), 1001u);
  EXPECT_EQ(ran[0], -1);  // the new task first
  EXPECT_EQ(ran[1], 1);   // task 0 was dropped to make room
  EXPECT_EQ(ran.back(), 1000);
  EXPECT_TRUE(task.sync_stop());
}

TEST(async_task, tasks_run_in_order_on_the_named_worker) {
  // Linux limits a thread name to 15 characters; this one has 14 and comes back whole.
  async_task task("RtcAudioThread", true);
  std::string name;
  recorder done;
  task.push_back([&] {
    char buf[32] = {0};
    pthread_getname_np(pthread_self(), buf, sizeof(buf));
    // Written on the worker and read by the test only after the recorder's lock has been passed,
    // so the two accesses can't overlap.
    name = buf;
    done.add(0);
  });
  for (int i = 1; i <= 5; ++i) task.push_back([&done, i] { done.add(i); });
  ASSERT_TRUE(done.wait_for_count(6));
  EXPECT_EQ(name, "RtcAudioThread");
  EXPECT_EQ(done.values(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(async_task, stop_of_a_task_never_started_does_nothing) {
  fakes::scoped_log_recorder log;
  async_task task("KovIdle");
  EXPECT_FALSE(task.running());
  task.stop(true);
  task.stop(false);
  EXPECT_TRUE(task.sync_stop());
  // An empty log shows that neither kind of stop took the path of joining or detaching a worker.
  EXPECT_EQ(log->size(), 0u);
}

TEST(async_task, start_twice_starts_one_thread) {
  async_task task("KovTwice");
  EXPECT_TRUE(task.start());
  EXPECT_TRUE(task.start());
  EXPECT_TRUE(task.running());
  recorder done;
  task.push_back([&done] { done.add(1); });
  ASSERT_TRUE(done.wait_for_count(1));  // the worker has named itself by now
  EXPECT_EQ(kovra::fakes::ThreadsNamed("KovTwice"), 1);
}

TEST(async_task, sync_stop_of_an_idle_worker_joins_it) {
  fakes::scoped_log_recorder log;
  async_task task("KovGraceful", true);
  recorder done;
  task.push_back([&done] { done.add(1); });
  ASSERT_TRUE(done.wait_for_count(1));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(task.sync_stop());
  // Well below the two seconds after which a stop gives up, so the worker was joined because it
  // left, not by chance at the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
  EXPECT_FALSE(task.running());
  EXPECT_EQ(log->count(kGraceful, LOG_INFO), 1u);
  EXPECT_EQ(kovra::fakes::ThreadsNamed("KovGraceful"), 0);
}

TEST(async_task, sync_stop_while_a_task_runs_detaches_after_two_seconds) {
  fakes::scoped_log_recorder log;
  // Shared because the worker uses it after sync_stop has returned and the task object is gone.
  auto finished = std::make_shared<gate>();
  std::shared_ptr<gate> release;
  auto task = std::make_unique<async_task>("KovDetach", true);
  {
    auto started = std::make_shared<gate>();
    release = std::make_shared<gate>();
    task->push_back([started, release, finished] {
      started->open();
      release->wait();
      finished->open();
    });
    ASSERT_TRUE(started->wait_for(std::chrono::seconds(5)));
  }
  // Serves as counter and as marker: the queued task holds a second reference until it is
  // destroyed, run or not.
  auto not_run = std::make_shared<int>(0);
  task->push_back([not_run] { ++*not_run; });

  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(task->sync_stop());
  const auto waited = std::chrono::steady_clock::now() - begin;
  // The wait is about two seconds: the lower bound allows for a little timer slack, the upper one
  // for a loaded machine.
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::seconds(4));
  EXPECT_EQ(log->count(kDeadLock, LOG_WARN), 1u);
  EXPECT_EQ(log->count(kGraceful), 0u);

  // The detached worker finishes its task on its own and runs nothing more.
  release->open();
  ASSERT_TRUE(finished->wait_for(std::chrono::seconds(5)));
  task.reset();  // the owner may go while the detached worker winds down
  // A detached thread can't be joined, so the test polls, 500 times 2 ms or about one second at
  // most.
  for (int i = 0; i < 500 && not_run.use_count() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(not_run.use_count(), 1);  // dropped by the worker on its way out
  EXPECT_EQ(*not_run, 0);
}

TEST(async_task, restart_after_detach_uses_a_new_worker_only) {
  async_task task("KovRestart", true);
  auto release = std::make_shared<gate>();
  auto started = std::make_shared<gate>();
  auto old_done = std::make_shared<gate>();
  task.push_back([release, started, old_done] {
    started->open();
    release->wait();
    old_done->open();
  });
  ASSERT_TRUE(started->wait_for(std::chrono::seconds(5)));
  // Returns while the old worker still sits in its task, so that start has to bring up a second
  // thread beside it.
  task.stop(false);  // detaches the busy worker
  EXPECT_FALSE(task.running());
  EXPECT_TRUE(task.start());

  // Let the detached worker finish its task while new work is queued: it
  // must leave, not help the new worker with its list.
  std::mutex ids_lock;
  std::vector<std::thread::id> ids;
  recorder done;
  constexpr int kTasks = 300;
  for (int i = 0; i < kTasks; ++i) {
    // Tasks 0 to 9 are queued while the old worker is blocked. It is let go here, so it winds down
    // while the new one has work, and the other 290 tasks follow.
    if (i == 10) {
      release->open();
      ASSERT_TRUE(old_done->wait_for(std::chrono::seconds(5)));
    }
    task.push_back([&, i] {
      {
        std::lock_guard<std::mutex> lock(ids_lock);
        ids.push_back(std::this_thread::get_id());
      }
      done.add(i);
    });
  }
  ASSERT_TRUE(done.wait_for_count(kTasks));
  EXPECT_TRUE(task.sync_stop());
  std::lock_guard<std::mutex> lock(ids_lock);
  ASSERT_EQ(ids.size(), static_cast<size_t>(kTasks));
  // One id for all 300 tasks means a single thread ran them; a task taken by the old worker would
  // show a second id.
  for (const auto& id : ids) EXPECT_EQ(id, ids.front());
}

TEST(async_task, async_stop_detaches_and_drops_queued_tasks) {
  fakes::scoped_log_recorder log;
  async_task task("KovAsyncStop", true);
  auto release = block_worker(task);
  auto token = std::make_shared<int>(0);
  // Three tasks hold three more references. The count falls to 1 when they are destroyed, and the
  // value stays 0 if none of them ran.
  for (int i = 0; i < 3; ++i) task.push_back([token] { ++*token; });
  task.stop(false);
  EXPECT_EQ(log->count(kDetached, LOG_INFO), 1u);
  release->open();
  for (int i = 0; i < 500 && token.use_count() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(*token, 0);
}

TEST(async_task, counters_report_mean_zero_without_samples) {
  async_task task("KovCounters");  // not started: nothing is dequeued
  for (int i = 0; i < 3; ++i) task.push_back([] {});
  perf_counter_data counters;
  task.get_counters(counters);
  EXPECT_EQ(counters.queue_length, 3u);
  EXPECT_EQ(counters.samples, 0u);
  EXPECT_EQ(counters.mean_delay, 0u);
  EXPECT_EQ(counters.max_delay, 0u);

  // start drops what was queued before it.
  task.start();
  task.get_counters(counters);
  EXPECT_EQ(counters.queue_length, 0u);
  recorder done;
  task.push_back([&done] { done.add(1); });
  ASSERT_TRUE(done.wait_for_count(1));
  task.get_counters(counters);
  // The test may get here while the task is still returning, so the sample has to be counted
  // before the task's body runs.
  EXPECT_EQ(counters.samples, 1u);
  task.reset_perf_window();
  task.get_counters(counters);
  EXPECT_EQ(counters.samples, 0u);
  EXPECT_EQ(counters.mean_delay, 0u);
}

TEST(async_task, stop_from_its_own_task_detaches_without_waiting) {
  fakes::scoped_log_recorder log;
  // The task holds a share of its own async_task, so the object can't go away while sync_stop runs
  // inside it.
  auto task = std::make_shared<async_task>("KovSelfStop", true);
  auto finished = std::make_shared<gate>();
  std::chrono::steady_clock::duration waited{};
  bool joined = true;
  task->push_back([task, finished, &waited, &joined] {
    const auto begin = std::chrono::steady_clock::now();
    // A thread can't join itself, and waiting for its own task to end would use up the full two
    // seconds. The stop must notice this and return false at once.
    joined = task->sync_stop();
    waited = std::chrono::steady_clock::now() - begin;
    finished->open();
  });
  ASSERT_TRUE(finished->wait_for(std::chrono::seconds(5)));
  EXPECT_FALSE(joined);
  // Read after finished has opened, and the task writes both results before it opens the gate.
  EXPECT_LT(waited, std::chrono::seconds(1));
  EXPECT_EQ(log->count(kDeadLock, LOG_WARN), 1u);
}

}  // namespace
}  // namespace commons
}  // namespace kovra
