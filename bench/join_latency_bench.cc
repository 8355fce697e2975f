// A join on this machine and the call statistics' periodic cost:
// - from joinChannel on the engine API to onJoinChannelSuccess on the
//   application's handler, against the loopback service (control server and
//   media edge server in this process, on free ports), with the recording
//   media engine standing in for the media library (p50/p95 over 50 joins,
//   each followed by a leave that is not timed);
// - one CallStat::onTimer of a running call (the 2-second RtcStats cycle,
//   with its summary line and counter report when they fall due).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/join_support.h"
#include "engine/commons/clock.h"
#include "engine/commons/log.h"
#include "engine/rtc/api/i_rtc_engine_event_handler.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/call/call_stat.h"
#include "engine/rtc/media/chat_engine_lib.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/front/rtc_engine.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/recording_chat_engine.h"
#include "tools/loopback_service/loopback_service.h"

namespace {

using kovra::bench::clock_type;
using kovra::bench::JoinWaiter;
using kovra::bench::QuietLog;
using kovra::bench::recordingEntries;
using kovra::fakes::RecordingChatEngine;

// A scratch folder for the engine's configuration and data, removed with
// everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    char dir[] = "/tmp/kovra_join_bench_XXXXXX";
    if (mkdtemp(dir) != nullptr) path_ = dir;
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    const std::string command = "rm -rf '" + path_ + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "%s failed\n", command.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void reportPercentiles(benchmark::State& state, std::vector<double>& samplesMs) {
  if (samplesMs.empty()) return;
  std::sort(samplesMs.begin(), samplesMs.end());
  auto at = [&](double q) {
    return samplesMs[std::min(samplesMs.size() - 1, static_cast<size_t>(q * samplesMs.size()))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p95_ms"] = at(0.95);
  state.counters["max_ms"] = samplesMs.back();
}

void BM_JoinOnLoopback(benchmark::State& state) {
  QuietLog quiet;
  kovra::commons::log_bridge* previousLog = kovra::commons::set_log_bridge(&quiet);
  RecordingChatEngine media;
  RecordingChatEngine::install(&media);
  kovra::rtc::ChatEngineLib::setEntriesForTesting(recordingEntries());

  kovra::loopback::ServiceOptions options;
  options.controlPort = 0;
  options.edgePort = 0;
  kovra::loopback::LoopbackService service(options, [](const std::string&) {});
  std::thread serving;
  if (service.start() == 0) serving = std::thread([&service] { service.run(); });

  ScratchDir dir;
  JoinWaiter waiter;
  auto* engine = new kovra::rtc::RtcEngine();
  kovra::rtc::RtcEngineContextEx context;
  context.eventHandler = &waiter;
  context.appId = "0123456789abcdef0123456789abcdef";
  context.configDir = dir.path();
  context.dataDir = dir.path();
  context.pluginDir = dir.path();

  if (!serving.joinable() || dir.path().empty() || engine->initializeEx(context) != 0) {
    state.SkipWithError("the loopback service or the engine did not start");
  } else {
    const std::string zelk = "{\"rtc.zelk_list\":[\"127.0.0.1\"],\"rtc.zelk_port\":" +
                             std::to_string(service.controlPort()) + "}";
    engine->setParameters(zelk.c_str());
    std::vector<double> samples;
    int n = 0;
    for (auto _ : state) {
      ++n;
      const auto start = clock_type::now();
      clock_type::time_point joined;
      if (engine->joinChannel(context.appId, "bench", "", 0) != 0 || !waiter.waitJoin(n, joined)) {
        state.SkipWithError(("join failed, error " + std::to_string(waiter.lastError())).c_str());
        break;
      }
      const double seconds = std::chrono::duration<double>(joined - start).count();
      state.SetIterationTime(seconds);
      samples.push_back(seconds * 1e3);
      engine->leaveChannel();
      if (!waiter.waitLeave(n)) {
        state.SkipWithError("no leave");
        break;
      }
    }
    reportPercentiles(state, samples);
  }
  engine->release(true);
  service.stop();
  if (serving.joinable()) serving.join();
  kovra::rtc::ChatEngineLib::setEntriesForTesting(kovra::rtc::ChatEngineEntries::product());
  RecordingChatEngine::install(nullptr);
  kovra::commons::set_log_bridge(previousLog);
}
BENCHMARK(BM_JoinOnLoopback)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

// The application's handler of the statistics bench: takes the RtcStats
// and nothing else.
class StatsSink : public kovra::rtc::IRtcEngineEventHandler {};

// One 2-second tick of a call's statistics on a driven clock: rates and
// RtcStats every tick, the counter table every third, the summary line every
// fifteenth, as in a real call.
void BM_CallStatCycle(benchmark::State& state) {
  QuietLog quiet;
  kovra::commons::log_bridge* previousLog = kovra::commons::set_log_bridge(&quiet);
  {
    StatsSink sink;
    kovra::fakes::IdleRtcEngine idle;
    kovra::rtc::RtcEngineContextEx c;
    c.eventHandler = &sink;
    c.appId = "app";
    c.deviceId = "bench-device";
    auto context = std::make_unique<kovra::rtc::RtcContext>(idle, c);
    // No call manager, links or media adapter: the statistics alone.
    auto* call = new kovra::rtc::CallContext(*context, "", kovra::rtc::CallContext::SessionParts());
    context->resetTaskContext(call);
    kovra::rtc::protocol::CmdJoinChannel join;
    join.channelKey = "key";
    join.channelName = "bench";
    join.uid = 7;
    join.requestTs = kovra::commons::steady_ms();
    call->startCall(join);

    uint64_t now = 5000000;
    uint64_t wall = 1700000000000;
    std::vector<int32_t> table(113, -1);
    kovra::rtc::CallStat::Hooks hooks;
    hooks.clock = [&now] { return now; };
    hooks.wallClock = [&wall] { return wall; };
    hooks.counters = [&table] { return &table; };
    hooks.reportCounters = [] {};
    hooks.engineEvents = [](kovra::rtc::CallStat::EngineEvents& out) {
      out.fill(1);
      return 0;
    };
    hooks.startTimer = false;
    {
      kovra::rtc::CallStat stat(*call, std::move(hooks));
      kovra::commons::event_engine& loop = context->eventLoop;
      for (auto _ : state) {
        now += 2000;
        wall += 2000;
        loop.bytes_sent += 50000;
        loop.bytes_received += 40000;
        loop.packets_sent += 100;
        loop.packets_received += 100;
        stat.onTimer();
      }
    }
    context->notification.stopAsyncHandler(true);
    context.reset();
  }
  kovra::commons::set_log_bridge(previousLog);
}
BENCHMARK(BM_CallStatCycle);

}  // namespace

BENCHMARK_MAIN();
