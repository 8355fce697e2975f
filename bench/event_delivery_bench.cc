// Event delivery to the application: how many events per second go from the
// raising threads through packing, the notification queue and decoding into
// the application's callback on "RtcEngineNotificationThread", and how long
// one event takes to arrive at an idle notification thread.
//
// The queue drops its oldest events beyond 1000 waiting, so the producers
// keep at most kInFlight events undelivered: the figure is the sustained
// delivery rate, not the rate of pushes into a queue that overflows.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/rtc/core/async_rtc_event_handler.h"

namespace {

using kovra::rtc::AsyncRtcEventHandler;
using kovra::rtc::IRtcEngineEventHandler;

constexpr int64_t kInFlight = 512;
constexpr int64_t kEventsPerIteration = 20000;

class CountingHandler : public IRtcEngineEventHandler {
 public:
  void onUserJoined(uint32_t uid, int elapsed) override {
    checksum.fetch_add(uid + static_cast<uint32_t>(elapsed), std::memory_order_relaxed);
    delivered.fetch_add(1, std::memory_order_release);
  }
  std::atomic<int64_t> delivered{0};
  std::atomic<uint64_t> checksum{0};
};

// False when the events have not all arrived within 10 s (some were lost).
bool waitDelivered(const CountingHandler& app, int64_t target) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (app.delivered.load(std::memory_order_acquire) < target) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// range(0) producer threads share kEventsPerIteration events per iteration.
void BM_EventDeliveryThroughput(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  CountingHandler app;
  AsyncRtcEventHandler handler(&app, false);
  std::atomic<int64_t> raised{0};
  int64_t target = 0;

  for (auto _ : state) {
    target += kEventsPerIteration;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&, p] {
        for (int64_t i = p; i < kEventsPerIteration; i += producers) {
          // Stay well below the queue's bound so that nothing is dropped.
          while (raised.load(std::memory_order_relaxed) -
                     app.delivered.load(std::memory_order_acquire) >=
                 kInFlight) {
            std::this_thread::yield();
          }
          raised.fetch_add(1, std::memory_order_relaxed);
          handler.onUserJoined(static_cast<uint32_t>(p), static_cast<int>(i));
        }
      });
    }
    for (auto& t : threads) t.join();
    if (!waitDelivered(app, target)) {
      state.SkipWithError("events were lost");
      break;
    }
  }
  const int64_t delivered = app.delivered.load();
  state.counters["events_per_second"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
  state.counters["lost"] = static_cast<double>(target - delivered);
  handler.stop(true);
}
BENCHMARK(BM_EventDeliveryThroughput)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// One event raised at an idle notification thread, timed until the
// application's callback has run.
void BM_EventDeliveryLatency(benchmark::State& state) {
  CountingHandler app;
  AsyncRtcEventHandler handler(&app, false);
  int64_t target = 0;
  for (auto _ : state) {
    handler.onUserJoined(1, static_cast<int>(target));
    ++target;
    if (!waitDelivered(app, target)) {
      state.SkipWithError("event was lost");
      break;
    }
  }
  state.SetItemsProcessed(target);
  handler.stop(true);
}
BENCHMARK(BM_EventDeliveryLatency)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
