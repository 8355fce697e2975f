/*
 * Checks the queue that hands items from any thread to a handler on an event loop: its size limit,
 * order, priorities, clean-up and delay figures. Most tests push while the loop isn't running and
 * then make one non-blocking pass, so what is queued and what is handled can be checked without
 * timing. Where threads or priorities matter, the handler breaks the loop after the last expected
 * item, and a guard timer ends a run that would hang.
 */
#include "engine/commons/async_queue.h"

#include <event2/event.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/event_engine.h"
#include "gtest/gtest.h"

namespace kovra {
namespace commons {
namespace {

using string_queue = async_queue<std::string>;
using task_queue = async_queue<std::function<void()>>;

// One pass of the loop without blocking: handles what is ready now.
void one_pass(event_engine& engine) { event_base_loop(engine.base(), EVLOOP_NONBLOCK); }

// Runs the loop until a handler breaks it; a guard ends it after 10 s.
bool run_until_break(event_engine& engine) {
  bool guard_fired = false;
  auto guard = engine.create_timer(
      [&] {
        guard_fired = true;
        engine.break_loop();
      },
      0, false);
  // Counts only while the loop runs. If it fires, the function returns false, so a lost item shows
  // as a failure and not as a hang.
  guard->schedule(10000);
  engine.run();
  return !guard_fired;
}

TEST(async_queue, size_limit_drops_the_oldest_items) {
  event_engine engine;
  std::vector<std::string> handled;
  string_queue queue(engine.base(), [&](std::string& item) { handled.push_back(item); });
  queue.size_limit = 1000;
  // Items 0 to 1000 go in without loss, as the size is at most 1000 before each push. Each of 1001
  // to 1004 finds 1001 items and drops one, so four are lost and 1001 stay.
  for (int i = 0; i < 1005; ++i) EXPECT_TRUE(queue.push(std::to_string(i)));

  // At most size_limit + 1: a push onto more than 1000 drops one first.
  EXPECT_EQ(queue.size(), 1001u);
  perf_counter_data counters;
  queue.get_counters(counters);
  EXPECT_EQ(counters.queue_length, 1001u);

  one_pass(engine);
  ASSERT_EQ(handled.size(), 1001u);
  EXPECT_EQ(handled.front(), "4");  // 0..3 are gone
  EXPECT_EQ(handled.back(), "1004");
  for (size_t i = 0; i < handled.size(); ++i) EXPECT_EQ(handled[i], std::to_string(i + 4));
}

TEST(async_queue, unbounded_queue_keeps_everything_and_never_blocks_the_pusher) {
  event_engine engine;
  size_t handled = 0;
  string_queue queue(engine.base(), [&](std::string&) { ++handled; });
  EXPECT_EQ(queue.size_limit, 0u);
  // Far more wake-ups than a socket pair buffers: with the loop not running
  // every push must still return at once and report success.
  const size_t n = 50000;
  for (size_t i = 0; i < n; ++i) ASSERT_TRUE(queue.push("x"));
  EXPECT_EQ(queue.size(), n);
  // One pass has to handle all 50000, so the callback must empty the queue and not take one item
  // per wake-up.
  one_pass(engine);
  EXPECT_EQ(handled, n);
  EXPECT_EQ(queue.size(), 0u);
}

TEST(async_queue, item_pushed_by_the_handler_is_handled_in_the_same_drain) {
  event_engine engine;
  std::vector<std::string> handled;
  // Declared before it is filled because the handler refers to the queue it belongs to.
  std::unique_ptr<string_queue> queue;
  queue = std::make_unique<string_queue>(engine.base(), [&](std::string& item) {
    handled.push_back(item);
    if (item == "first") queue->push("second");  // no deadlock: lock not held
  });
  queue->push("first");
  // A single pass runs the wake-up callback once.
  one_pass(engine);
  EXPECT_EQ(handled, (std::vector<std::string>{"first", "second"}));
  perf_counter_data counters;
  queue->get_counters(counters);
  // The item pushed by the handler is counted as a sample of its own.
  EXPECT_EQ(counters.samples, 2u);
  EXPECT_EQ(counters.queue_length, 0u);
}

TEST(async_queue, pushes_from_many_threads_are_handled_in_order_per_thread) {
  event_engine engine;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  std::vector<std::vector<int>> seen(kThreads);
  int total = 0;
  string_queue queue(engine.base(), [&](std::string& item) {
    // "thread:sequence"
    size_t colon = item.find(':');
    int thread = std::stoi(item.substr(0, colon));
    // Runs on the loop's thread alone, so seen and total need no lock; the test reads them after
    // joining that thread.
    seen[thread].push_back(std::stoi(item.substr(colon + 1)));
    if (++total == kThreads * kPerThread) engine.break_loop();
  });

  // The result isn't looked at: if items are missing, the guard ends the loop and the check of
  // total fails.
  std::thread loop([&] { run_until_break(engine); });
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&queue, t] {
      for (int i = 0; i < kPerThread; ++i)
        queue.push(std::to_string(t) + ":" + std::to_string(i));
    });
  }
  for (auto& p : producers) p.join();
  loop.join();

  ASSERT_EQ(total, kThreads * kPerThread);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread));
    // Only the order within a thread is promised; how the threads' items mix is left open.
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST(async_queue, higher_priority_queue_is_drained_first) {
  event_engine engine;
  // Four levels make 0 to 3 valid; in libevent the lower number goes first.
  engine.set_priorities(4);
  std::vector<std::string> order;
  auto record = [&](std::string& item) {
    order.push_back(item);
    if (order.size() == 6) engine.break_loop();
  };
  string_queue requests(engine.base(), record);
  string_queue data_streams(engine.base(), record);
  // Set before the first push, since libevent refuses to change the priority of an event that is
  // already active.
  ASSERT_EQ(event_priority_set(requests.wakeup_event, 0), 0);
  ASSERT_EQ(event_priority_set(data_streams.wakeup_event, 3), 0);

  // The low-priority queue is filled first; both are pending when the loop
  // looks.
  for (int i = 0; i < 3; ++i) data_streams.push("low" + std::to_string(i));
  for (int i = 0; i < 3; ++i) requests.push("high" + std::to_string(i));
  ASSERT_TRUE(run_until_break(engine));
  EXPECT_EQ(order, (std::vector<std::string>{"high0", "high1", "high2", "low0", "low1", "low2"}));
}

TEST(async_queue, task_queue_runs_tasks_and_destroys_unhandled_ones) {
  event_engine engine;
  auto token = std::make_shared<int>(0);
  int ran = 0;
  {
    task_queue queue(engine.base(), [](std::function<void()>& task) { task(); });
    queue.push([&ran] { ++ran; });
    one_pass(engine);
    EXPECT_EQ(ran, 1);
    queue.push([token, &ran] { ++ran; });
    // One reference is the test's, the other belongs to the queued task. Back at 1 after the
    // block, the task has been destroyed, and ran staying at 1 shows it was never called.
    EXPECT_EQ(token.use_count(), 2);
  }  // destroyed with one task still queued
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(token.use_count(), 1);
}

TEST(async_queue, delay_figures_follow_the_enqueue_time) {
  event_engine engine;
  string_queue queue(engine.base(), [](std::string&) {});
  perf_counter_data counters;
  // The enqueue time is passed in and lies in the past, which gives known delays without sleeping.
  queue.push("a", steady_ms() - 600);
  queue.push("b", steady_ms() - 200);
  queue.get_counters(counters);
  EXPECT_EQ(counters.queue_length, 2u);
  EXPECT_EQ(counters.samples, 0u);
  EXPECT_EQ(counters.mean_delay, 0u);  // no samples yet

  one_pass(engine);
  queue.get_counters(counters);
  EXPECT_EQ(counters.queue_length, 0u);
  EXPECT_EQ(counters.samples, 2u);
  EXPECT_GE(counters.max_delay, 600u);
  // Leaves a slow machine over four seconds, yet still catches a delay that is far off.
  EXPECT_LT(counters.max_delay, 5000u);
  EXPECT_GE(counters.mean_delay, 400u);  // (>=600 + >=200) / 2

  queue.profiler().reset_window();
  queue.get_counters(counters);
  EXPECT_EQ(counters.samples, 0u);
  EXPECT_EQ(counters.mean_delay, 0u);
  EXPECT_EQ(counters.max_delay, 0u);
}

TEST(async_queue, clear_drops_items_and_figures) {
  event_engine engine;
  int handled = 0;
  string_queue queue(engine.base(), [&](std::string&) { ++handled; });
  // Handled before the clear, so that there is a sample for clear to remove.
  queue.push("a");
  one_pass(engine);
  queue.push("b");
  queue.push("c");
  queue.clear();
  perf_counter_data counters;
  queue.get_counters(counters);
  EXPECT_EQ(counters.queue_length, 0u);
  EXPECT_EQ(counters.samples, 0u);
  one_pass(engine);  // the pending wake-up finds nothing
  EXPECT_EQ(handled, 1);
}

}  // namespace
}  // namespace commons
}  // namespace kovra
