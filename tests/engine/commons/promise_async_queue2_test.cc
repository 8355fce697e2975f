#include "engine/commons/promise_async_queue2.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/commons/event_engine.h"
#include "engine/commons/json_wrapper.h"
#include "gtest/gtest.h"

namespace kovra {
namespace commons {
namespace {

using cjson::JsonWrapper;
using request_queue = promise_async_queue2<>;

JsonWrapper answer_for(const std::string& id) {
  return JsonWrapper(("{\"id\":\"" + id + "\"}").c_str());
}

std::string id_of(const JsonWrapper& value) { return value.getStringValue("id", "<none>"); }

// The engine loop on its own thread, with a request queue whose handler the
// test chooses. The handler runs on the loop thread.
class promise_queue_on_loop : public ::testing::Test {
 protected:
  void start(std::function<void(std::string&)> handler) {
    queue = std::make_unique<request_queue>(engine.base(), std::move(handler));
    keep_alive = engine.create_timer([] {}, 60000, true);
    loop = std::thread([this] { engine.run(); });
  }
  void TearDown() override {
    if (loop.joinable()) {
      // With thread locking on, the base wakes up for a break from here.
      engine.break_loop();
      loop.join();
    }
    queue.reset();
    keep_alive.reset();
  }

  event_engine engine;
  std::unique_ptr<request_queue> queue;
  std::unique_ptr<timer_event> keep_alive;
  std::thread loop;
};

TEST(promise_async_queue2, zero_timeout_queues_and_returns_at_once) {
  event_engine engine;
  request_queue queue(engine.base(), [](std::string&) {});
  JsonWrapper result = answer_for("untouched");
  EXPECT_EQ(queue.send_request("req", result, 0), 0);
  EXPECT_EQ(queue.send_request("req", result, -5), 0);
  EXPECT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue.pending_count(), 0u);  // nothing waits, nothing registered
  EXPECT_EQ(id_of(result), "untouched");
}

TEST(promise_async_queue2, answer_with_nothing_pending_is_dropped) {
  event_engine engine;
  request_queue queue(engine.base(), [](std::string&) {});
  queue.set_promise_result(answer_for("stray"));
  EXPECT_EQ(queue.pending_count(), 0u);
}

TEST_F(promise_queue_on_loop, request_gets_the_answer_of_the_loop) {
  start([this](std::string& request) { queue->set_promise_result(answer_for(request)); });
  JsonWrapper result;
  EXPECT_EQ(queue->send_request("params", result, 5000), 0);
  EXPECT_EQ(id_of(result), "params");
}

TEST_F(promise_queue_on_loop, stray_answer_does_not_reach_a_later_request) {
  std::atomic<bool> stray_answered{false};
  start([this, &stray_answered](std::string& request) {
    if (request == "stray") {
      queue->set_promise_result(answer_for("stray"));  // nothing pending
      stray_answered = true;
      return;
    }
    queue->set_promise_result(answer_for(request));
  });
  JsonWrapper ignored;
  EXPECT_EQ(queue->send_request("stray", ignored, 0), 0);
  for (int i = 0; i < 2500 && !stray_answered; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(stray_answered);
  JsonWrapper result;
  EXPECT_EQ(queue->send_request("profile", result, 5000), 0);
  EXPECT_EQ(id_of(result), "profile");
}

TEST_F(promise_queue_on_loop, timed_out_request_drops_its_late_answer) {
  // "first" is answered only when "second" arrives, long after its waiter
  // gave up; both answers are given in queue order.
  start([this](std::string& request) {
    if (request == "second") {
      queue->set_promise_result(answer_for("first"));
      queue->set_promise_result(answer_for("second"));
    }
  });
  JsonWrapper first = answer_for("before");
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(queue->send_request("first", first, 100), -60);
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, std::chrono::milliseconds(95));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
  EXPECT_EQ(id_of(first), "before");  // left unchanged
  EXPECT_EQ(queue->pending_count(), 1u);  // stays until its answer comes

  JsonWrapper second;
  EXPECT_EQ(queue->send_request("second", second, 5000), 0);
  EXPECT_EQ(id_of(second), "second");
  EXPECT_EQ(queue->pending_count(), 0u);
}

TEST_F(promise_queue_on_loop, concurrent_waiters_each_get_their_own_answer) {
  // Answers are given in a batch once all requests are queued, so every
  // waiter is woken by answers that are not its own before its own arrives.
  constexpr int kWaiters = 4;
  std::vector<std::string> held;
  start([this, &held](std::string& request) {
    held.push_back(request);
    if (held.size() == kWaiters) {
      for (auto& r : held) queue->set_promise_result(answer_for(r));
    }
  });
  std::vector<std::string> got(kWaiters);
  std::vector<int> codes(kWaiters, 1);
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([this, i, &got, &codes] {
      JsonWrapper result;
      codes[i] = queue->send_request("w" + std::to_string(i), result, 5000);
      got[i] = id_of(result);
    });
  }
  for (auto& w : waiters) w.join();
  for (int i = 0; i < kWaiters; ++i) {
    EXPECT_EQ(codes[i], 0);
    EXPECT_EQ(got[i], "w" + std::to_string(i));
  }
}

}  // namespace
}  // namespace commons
}  // namespace kovra
