// Engine events through the Objective-C kit's bridge and its main-queue
// stand-in against the same events into a plain C++ handler, in the same
// run; and the heap allocations each bridged event costs (counted by this
// program's malloc), which must not grow with the number of events.
#import <Foundation/Foundation.h>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>

#import "engine/objc/KovraMainQueue.h"
#import "engine/objc/KovraRtcEngineKit.h"
#include "engine/rtc/api/i_rtc_engine_event_handler.h"
#include "tests/fakes/recording_kit_engine.h"

namespace {
std::atomic<uint64_t> allocations{0};
}  // namespace

// Every allocation of the process, counted.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* malloc(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}

@interface KovraBenchDelegate : NSObject <KovraRtcEngineDelegate> {
 @public
  uint64_t _joined;
}
@end
@implementation KovraBenchDelegate
- (void)rtcEngine:(KovraRtcEngineKit*)engine didJoinedOfUid:(NSUInteger)uid elapsed:(NSInteger)elapsed {
  _joined += uid != 0 ? 1 : 0;
}
@end

namespace {

class PlainHandler : public kovra::rtc::IRtcEngineEventHandler {
 public:
  void onUserJoined(uint32_t uid, int) override { joined += uid != 0 ? 1 : 0; }
  uint64_t joined = 0;
};

kovra::rtc::IRtcEngineEx* makeEngine() { return new kovra::fakes::RecordingKitEngine(); }

void BM_PlainCppHandler(benchmark::State& state) {
  PlainHandler handler;
  kovra::rtc::IRtcEngineEventHandler* h = &handler;
  benchmark::DoNotOptimize(h);
  for (auto _ : state) h->onUserJoined(7, 1);
  state.SetItemsProcessed(state.iterations());
  benchmark::DoNotOptimize(handler.joined);
}
BENCHMARK(BM_PlainCppHandler);

// range(0): 1 through the main queue (drained every 256 events), 0 inline.
void BM_KitBridge(benchmark::State& state) {
  @autoreleasepool {
    const KovraRtcEngineEntries entries = {&makeEngine, nullptr, nullptr, nullptr};
    const KovraRtcEngineEntries saved = KovraRtcSetEngineEntries(&entries);
    KovraBenchDelegate* delegate = [[KovraBenchDelegate alloc] init];
    KovraRtcEngineKit* kit = [KovraRtcEngineKit sharedEngineWithAppId:@"bench" delegate:delegate];
    auto* engine = static_cast<kovra::fakes::RecordingKitEngine*>(kit.engine);
    [kit enableMainQueueDispatch:state.range(0) != 0];
    kovra::rtc::IRtcEngineEventHandler* h = kit.eventHandler;
    KovraMainQueue* queue = [KovraMainQueue mainQueue];
    uint64_t n = 0;
    const uint64_t before = allocations.load();
    for (auto _ : state) {
      h->onUserJoined(7, 1);
      if ((++n & 255) == 0) [queue drain];
    }
    [queue drain];
    const uint64_t used = allocations.load() - before;
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs_per_event"] =
        benchmark::Counter(static_cast<double>(used) / static_cast<double>(n));
    if (delegate->_joined != n) state.SkipWithError("events lost");
    kit.kovraRtcEngineDelegate = nil;
    [KovraRtcEngineKit destroy];
    [queue drain];
    delete engine;
    [delegate release];
    KovraRtcSetEngineEntries(&saved);
  }
}
BENCHMARK(BM_KitBridge)->Arg(1)->Arg(0);

// The allocations per event at two run lengths: constant, not growing.
void BM_KitBridgeAllocations(benchmark::State& state) {
  for (auto _ : state) {
    @autoreleasepool {
      const KovraRtcEngineEntries entries = {&makeEngine, nullptr, nullptr, nullptr};
      const KovraRtcEngineEntries saved = KovraRtcSetEngineEntries(&entries);
      KovraBenchDelegate* delegate = [[KovraBenchDelegate alloc] init];
      KovraRtcEngineKit* kit = [KovraRtcEngineKit sharedEngineWithAppId:@"bench" delegate:delegate];
      auto* engine = static_cast<kovra::fakes::RecordingKitEngine*>(kit.engine);
      kovra::rtc::IRtcEngineEventHandler* h = kit.eventHandler;
      const int64_t events = state.range(0);
      const uint64_t before = allocations.load();
      for (int64_t i = 0; i < events; ++i) {
        h->onUserJoined(7, 1);
        if ((i & 255) == 255) [[KovraMainQueue mainQueue] drain];
      }
      [[KovraMainQueue mainQueue] drain];
      state.counters["allocs_per_event"] = benchmark::Counter(
          static_cast<double>(allocations.load() - before) / static_cast<double>(events));
      kit.kovraRtcEngineDelegate = nil;
      [KovraRtcEngineKit destroy];
      delete engine;
      [delegate release];
      KovraRtcSetEngineEntries(&saved);
    }
  }
}
BENCHMARK(BM_KitBridgeAllocations)->Arg(1000)->Arg(100000)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
