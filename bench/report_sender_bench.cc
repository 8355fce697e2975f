// The report sender and the call reporter on a real engine context, sending
// to a UDP socket on 127.0.0.1 that nobody reads (the kernel drops what
// does not fit its buffer, as a server that never answers):
// - BM_ResendCycle400: one resend cycle that sends 400 unacknowledged
//   records again;
// - BM_CacheCycle100k: one cache cycle over a report cache of 100,000
//   items (it sends the first ten);
// - BM_FlushReportCache/N: the cache manager writing a report cache of N
//   items of 300 payload bytes (temporary file, fsync, rename);
//   BM_PlainWriteOfTheSameBytes/N: those bytes with one plain
//   open/write/close, for the ratio;
// - BM_CounterRecord98: building and sending a counter record of 98 items.
// The steady clock is moved by the benchmark, not slept through.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "engine/commons/clock.h"
#include "engine/commons/net/network_info.h"
#include "engine/report/reporter/call_reporter_impl.h"
#include "engine/report/sender/report_service.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/monitors/network_monitor.h"
#include "engine/services/cache/cache_manager.h"
#include "engine/services/cache_items_types.h"
#include "engine/services/deployment.h"
#include "tests/fakes/idle_rtc_engine.h"

namespace kovra {
namespace {

using namespace rtc;

// A bound UDP socket on 127.0.0.1 that is never read.
struct Sink {
  Sink() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    socklen_t len = sizeof(sin);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    port = ntohs(sin.sin_port);
  }
  ~Sink() { ::close(fd); }
  int fd = -1;
  uint16_t port = 0;
};

// An engine context on a scratch folder whose reports go to the sink.
struct Engine {
  Engine() {
    char name[] = "/tmp/kovra_report_bench_XXXXXX";
    dir = mkdtemp(name) != nullptr ? name : "/tmp";
    Deployment d;
    d.reportAddresses = {"127.0.0.1"};
    d.reportPort = sink.port;
    setDeployment(d);
    RtcEngineContextEx c;
    c.appId = "app";
    c.deviceId = "bench-device";
    context = std::make_unique<RtcContext>(engine, c);
    protocol::CmdStartService cmd;
    cmd.dataDir = dir;
    cmd.pluginDir = dir;
    context->startService(cmd);
    commons::network::network_info_t info;
    info.network_type = commons::network::NETWORK_LAN;
    info.local_ip4 = "192.168.1.5";
    info.gateway_ip4 = "192.168.1.1";
    context->networkMonitor()->onNetworkChange(std::move(info));
  }
  ~Engine() {
    context->stopService();
    context.reset();
    setDeployment(Deployment());
    const int rc = std::system(("rm -rf '" + dir + "'").c_str());
    (void)rc;
  }
  Sink sink;
  std::string dir;
  fakes::IdleRtcEngine engine;
  std::unique_ptr<RtcContext> context;
};

std::string payload(size_t i, size_t size = 300) {
  std::string p = std::to_string(i) + ":";
  p.resize(size, 'r');
  return p;
}

void BM_ResendCycle400(benchmark::State& state) {
  Engine e;
  for (auto _ : state) {
    state.PauseTiming();
    auto sender = std::make_unique<ReportService>(*e.context);
    for (size_t i = 0; i < 400; ++i) {
      const std::string p = payload(i);
      sender->sendReport(p.data(), p.size(), 10, 5);
    }
    commons::advance_steady_clock_for_testing(5001);
    state.ResumeTiming();
    sender->onTimer();
    state.PauseTiming();
    sender.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 400);
}
BENCHMARK(BM_ResendCycle400)->Unit(benchmark::kMicrosecond);

void BM_CacheCycle100k(benchmark::State& state) {
  Engine e;
  auto& list = e.context->cacheManager.reportCache().reportCacheList;
  const int64_t now = static_cast<int64_t>(commons::wall_clock_ms());
  for (size_t i = 0; i < 100000; ++i) {
    cache::ReportCacheItem item;
    item.payload = payload(i);
    item.sent_ts = now;
    item.level = 10;
    list[ReportService::cacheKey(item.payload)] = item;
  }
  ReportService sender(*e.context);
  for (auto _ : state) sender.sendReportCache();
  list.clear();
}
BENCHMARK(BM_CacheCycle100k)->Unit(benchmark::kMicrosecond);

void fillCache(CacheManager& cache, size_t count) {
  auto& list = cache.reportCache().reportCacheList;
  list.clear();
  for (size_t i = 0; i < count; ++i) {
    cache::ReportCacheItem item;
    item.payload = payload(i);
    item.sent_ts = 1700000000000LL + static_cast<int64_t>(i);
    item.level = 10;
    list[ReportService::cacheKey(item.payload)] = item;
  }
}

void BM_FlushReportCache(benchmark::State& state) {
  Engine e;
  CacheManager& cache = e.context->cacheManager;
  fillCache(cache, static_cast<size_t>(state.range(0)));
  for (auto _ : state) cache.flushReportCache();
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(state.range(0)) * 300);
  cache.reportCache().reportCacheList.clear();
}
BENCHMARK(BM_FlushReportCache)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_PlainWriteOfTheSameBytes(benchmark::State& state) {
  Engine e;
  CacheManager& cache = e.context->cacheManager;
  fillCache(cache, static_cast<size_t>(state.range(0)));
  cache.flushReportCache();
  std::string bytes;
  {
    FILE* f = std::fopen(cache.reportCacheFile().c_str(), "rb");
    char buffer[65536];
    size_t n = 0;
    while (f != nullptr && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    if (f != nullptr) std::fclose(f);
  }
  const std::string path = e.dir + "/plain.dat";
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    benchmark::DoNotOptimize(written);
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(state.range(0)) * 300);
  cache.reportCache().reportCacheList.clear();
}
BENCHMARK(BM_PlainWriteOfTheSameBytes)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_CounterRecord98(benchmark::State& state) {
  Engine e;
  CallContext* call = new CallContext(*e.context, "", CallContext::SessionParts());
  e.context->resetTaskContext(call);
  protocol::CmdJoinChannel cmd;
  cmd.channelKey = "key";
  cmd.channelName = "room";
  cmd.uid = 7;
  call->startCall(cmd);
  // Every row reported: level 40 and every slot changed each time.
  call->parameters().misc.reportLevel.set(100);
  CallReporterImpl reporter(*call);
  int32_t value = 0;
  for (auto _ : state) {
    ++value;
    for (int32_t& slot : reporter.counters()) slot = value;
    reporter.reportCounters();
  }
  state.SetItemsProcessed(state.iterations() * 98);
}
BENCHMARK(BM_CounterRecord98)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kovra

BENCHMARK_MAIN();
