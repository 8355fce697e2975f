// Cross-thread queue into the engine loop: how many pushes per second reach
// the handler, and how long one push takes to reach it on an idle loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/commons/async_queue.h"
#include "engine/commons/event_engine.h"

namespace {

using kovra::commons::async_queue;
using kovra::commons::event_engine;
using kovra::commons::timer_event;
using clock_type = std::chrono::steady_clock;

// The engine loop on its own thread, kept alive by a long repeating timer.
class running_loop {
 public:
  explicit running_loop(std::function<void(int64_t&)> handler) {
    engine_.set_priorities(4);
    queue_ = std::make_unique<async_queue<int64_t>>(engine_.base(), std::move(handler));
    keep_alive_ = engine_.create_timer([] {}, 3600 * 1000, true);
    thread_ = std::thread([this] { engine_.run(); });
  }
  ~running_loop() {
    engine_.break_loop();
    thread_.join();
    queue_.reset();
    keep_alive_.reset();
  }
  async_queue<int64_t>& queue() { return *queue_; }

 private:
  event_engine engine_;
  std::unique_ptr<async_queue<int64_t>> queue_;
  std::unique_ptr<timer_event> keep_alive_;
  std::thread thread_;
};

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch())
      .count();
}

// Pushes from the benchmark thread into a running loop; each iteration is
// one push, and the timing ends only when the handler has seen them all.
void BM_PushToHandlerThroughput(benchmark::State& state) {
  std::atomic<int64_t> handled{0};
  running_loop loop([&handled](int64_t&) { handled.fetch_add(1, std::memory_order_relaxed); });
  int64_t pushed = 0;
  for (auto _ : state) {
    loop.queue().push(int64_t{pushed});
    ++pushed;
  }
  // Wait for the loop to catch up so the rate counts handled items.
  while (handled.load(std::memory_order_relaxed) < pushed) std::this_thread::yield();
  state.SetItemsProcessed(pushed);
}
BENCHMARK(BM_PushToHandlerThroughput)->UseRealTime()->MinTime(1.0);

// One push at a time into an idle loop: the time from push to handler.
void BM_PushToHandlerLatency(benchmark::State& state) {
  std::mutex m;
  std::condition_variable cv;
  int64_t arrived_at = 0;
  bool arrived = false;
  running_loop loop([&](int64_t&) {
    int64_t t = now_ns();
    std::lock_guard<std::mutex> lock(m);
    arrived_at = t;
    arrived = true;
    cv.notify_one();
  });
  std::vector<double> latencies_us;
  latencies_us.reserve(100000);
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(m);
      arrived = false;
    }
    const int64_t sent_at = now_ns();
    loop.queue().push(int64_t{sent_at});
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return arrived; });
    latencies_us.push_back(static_cast<double>(arrived_at - sent_at) / 1000.0);
    lock.unlock();
    // Let the loop go idle again (back into its poll) before the next push.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    state.ResumeTiming();
  }
  if (latencies_us.empty()) return;
  std::sort(latencies_us.begin(), latencies_us.end());
  auto pct = [&](double p) {
    size_t i = static_cast<size_t>(p * static_cast<double>(latencies_us.size() - 1));
    return latencies_us[i];
  };
  state.counters["p50_us"] = pct(0.50);
  state.counters["p90_us"] = pct(0.90);
  state.counters["p99_us"] = pct(0.99);
  state.counters["max_us"] = latencies_us.back();
  state.counters["samples"] = static_cast<double>(latencies_us.size());
}
BENCHMARK(BM_PushToHandlerLatency)->UseRealTime()->Iterations(5000);

}  // namespace

BENCHMARK_MAIN();
