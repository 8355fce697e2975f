// The engine API's way to the engine thread: how long an operation takes to
// reach its handler on "RtcEngineThread" (p50/p99), how long a synchronous
// read takes to come back, and what posting costs the caller.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/commons/json_wrapper.h"
#include "engine/commons/log.h"
#include "engine/rtc/api/i_rtc_engine_event_handler.h"
#include "engine/rtc/front/rtc_engine.h"

namespace {

using clock_type = std::chrono::steady_clock;
using kovra::commons::cjson::JsonWrapper;

// Sees the registry's log line of each applied parameter object on the
// engine thread: the moment the set-parameters handler runs.
class HandlerProbe : public kovra::commons::log_bridge {
 public:
  bool LogToExternal(int, int, int, const char* text) override {
    static const char kPrefix[] = "[rp] {\"bench.seq\":";
    if (text == nullptr || std::strncmp(text, kPrefix, sizeof(kPrefix) - 1) != 0) return true;
    const long seq = std::strtol(text + sizeof(kPrefix) - 1, nullptr, 10);
    const auto now = clock_type::now();
    std::lock_guard<std::mutex> lock(mutex_);
    seen_ = seq;
    seenAt_ = now;
    cv_.notify_all();
    return true;
  }
  int StartLogService(const char*, int) override { return 0; }
  void StopLogService() override {}
  void SetLogFileToExternal(const char*, int) override {}
  void SetLogFilterToExternal(unsigned) override {}
  void FlushLogFile() override {}

  clock_type::time_point waitFor(long seq) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return seen_ >= seq; });
    return seenAt_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  long seen_ = -1;
  clock_type::time_point seenAt_;
};

class QuietHandler : public kovra::rtc::IRtcEngineEventHandler {};

// A started engine with the probe as its log.
class BenchEngine {
 public:
  BenchEngine() {
    previous_ = kovra::commons::set_log_bridge(&probe);
    kovra::commons::log_config::set_log_filters(kovra::commons::LOG_INFO |
                                                kovra::commons::LOG_WARN |
                                                kovra::commons::LOG_ERROR);
    char dir[] = "/tmp/kovra_bench_XXXXXX";
    if (mkdtemp(dir) != nullptr) dir_ = dir;
    kovra::rtc::RtcEngineContextEx context;
    context.eventHandler = &handler_;
    context.appId = "bench-app";
    context.configDir = dir_;
    context.dataDir = dir_;
    context.pluginDir = dir_;
    engine = new kovra::rtc::RtcEngine();
    ok = engine->initializeEx(context) == 0;
  }
  ~BenchEngine() {
    engine->release(true);
    kovra::commons::set_log_bridge(previous_);
    if (!dir_.empty()) std::remove(dir_.c_str());
  }

  HandlerProbe probe;
  kovra::rtc::RtcEngine* engine = nullptr;
  bool ok = false;

 private:
  QuietHandler handler_;
  kovra::commons::log_bridge* previous_ = nullptr;
  std::string dir_;
};

void reportPercentiles(benchmark::State& state, std::vector<double>& samplesUs) {
  if (samplesUs.empty()) return;
  std::sort(samplesUs.begin(), samplesUs.end());
  auto at = [&](double q) {
    return samplesUs[std::min(samplesUs.size() - 1, static_cast<size_t>(q * samplesUs.size()))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = samplesUs.back();
}

// From the caller's setParameters to the start of its handler on the engine
// thread, one request at a time on an idle engine.
void BM_ApiCallToEngineThreadHandler(benchmark::State& state) {
  BenchEngine bench;
  if (!bench.ok) {
    state.SkipWithError("engine did not start");
    return;
  }
  std::vector<double> samples;
  samples.reserve(100000);
  long seq = 0;
  char text[64];
  for (auto _ : state) {
    ++seq;
    std::snprintf(text, sizeof(text), "{\"bench.seq\":%ld}", seq);
    const auto start = clock_type::now();
    bench.engine->setParameters(text);
    const auto reached = bench.probe.waitFor(seq);
    const double seconds = std::chrono::duration<double>(reached - start).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1e6);
  }
  reportPercentiles(state, samples);
}
BENCHMARK(BM_ApiCallToEngineThreadHandler)->UseManualTime()->Iterations(20000);

// A synchronous read: getProfile there and back.
void BM_SynchronousReadRoundTrip(benchmark::State& state) {
  BenchEngine bench;
  if (!bench.ok) {
    state.SkipWithError("engine did not start");
    return;
  }
  std::vector<double> samples;
  samples.reserve(100000);
  JsonWrapper answer;
  for (auto _ : state) {
    const auto start = clock_type::now();
    if (bench.engine->getProfile(answer) != 0) state.SkipWithError("no answer");
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1e6);
  }
  reportPercentiles(state, samples);
}
BENCHMARK(BM_SynchronousReadRoundTrip)->UseManualTime()->Iterations(20000);

// What posting a command costs the calling thread (framing and queueing),
// without waiting for the engine thread.
void BM_PostCostOnCaller(benchmark::State& state) {
  BenchEngine bench;
  if (!bench.ok) {
    state.SkipWithError("engine did not start");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(bench.engine->leaveChannel());
  // Let the engine thread catch up before the engine goes.
  JsonWrapper answer;
  bench.engine->getProfile(answer);
}
BENCHMARK(BM_PostCostOnCaller)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
