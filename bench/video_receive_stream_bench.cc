// Per-packet cost of the video receive stream's filter: in-order packets,
// and a stream with one packet in 50 lost (so the repair bookkeeping and the
// request scan run), across the 16-bit sequence wrap.
#include <benchmark/benchmark.h>

#include <sys/time.h>
#include <time.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/commons/event_engine.h"
#include "engine/rtc/peers/video_stream.h"

namespace {

class NullHost : public kovra::rtc::IVideoStreamHost {
 public:
  void sendVideoRexferRequest(uint32_t, uint64_t, const uint16_t*, int count, int) override {
    requested += count;
  }
  int setAudioMinPlayoutDelay(int) override { return 0; }
  int setVideoMinimumPlayout(uint32_t, int) override { return 0; }
  int64_t requested = 0;
};

void RunStream(benchmark::State& state, int loss_every) {
  NullHost host;
  uint64_t now = 1000000;
  kovra::rtc::VideoStream stream(host, nullptr, 7, 0, 0,
                                 kovra::rtc::VideoStream::kDefaultCapacity,
                                 [&now] { return now; });
  uint16_t seq = 60000;
  int32_t frame = 0;
  int64_t accepted = 0;
  for (auto _ : state) {
    kovra::rtc::VideoStream::Packet p;
    p.seq = seq;
    p.receiveTs = now;
    p.frameId = frame;
    p.packetKind = (seq % 300 == 0) ? 0 : 1;
    if (loss_every == 0 || seq % loss_every != 0) accepted += stream.onFilterPacket(p) == 0;
    ++seq;
    if (seq % 10 == 0) {
      ++frame;
      ++now;  // about 1,000 packets a second
      stream.onRexferTimer();
    }
  }
  state.counters["accepted"] = static_cast<double>(accepted);
  state.counters["requested"] = static_cast<double>(host.requested);
  state.SetItemsProcessed(state.iterations());
}

void BM_VideoReceiveStreamInOrder(benchmark::State& state) { RunStream(state, 0); }
void BM_VideoReceiveStreamWithLoss(benchmark::State& state) { RunStream(state, 50); }

// The repair timer of one peer's stream (every 10 ms while the peer sends
// video): one tick over a stream whose last 200 packets came in order, and
// over one with 4 gaps still waiting for their answers (the timer asks
// again after 20 ms, so each tick scans them).
void RunTimerTicks(benchmark::State& state, bool gaps) {
  NullHost host;
  uint64_t now = 1000000;
  kovra::rtc::VideoStream stream(host, nullptr, 7, 0, 0,
                                 kovra::rtc::VideoStream::kDefaultCapacity,
                                 [&now] { return now; });
  for (uint16_t seq = 100; seq < 300; ++seq) {
    if (gaps && seq % 50 == 0) continue;
    kovra::rtc::VideoStream::Packet p;
    p.seq = seq;
    p.receiveTs = now;
    p.frameId = seq / 10;
    p.packetKind = seq == 100 ? 0 : 1;
    stream.onFilterPacket(p);
  }
  for (auto _ : state) {
    now += 10;
    stream.onRexferTimer();
  }
  state.counters["requested"] = static_cast<double>(host.requested);
  state.SetItemsProcessed(state.iterations());
}

void BM_VideoRepairTimerTickIdle(benchmark::State& state) { RunTimerTicks(state, false); }
void BM_VideoRepairTimerTickFourGaps(benchmark::State& state) { RunTimerTicks(state, true); }

// What the timers cost the engine thread in a call: state.range(0) peers'
// repair streams (each with its 10 ms repair and 1 s statistics timers) on
// a real event loop for one second of wall time; the counter is the
// thread's CPU time in that second, beside the same loop with none.
double ThreadCpuUs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

void BM_VideoRepairTimersOnTheLoop(benchmark::State& state) {
  NullHost host;
  double cpu = 0;
  for (auto _ : state) {
    kovra::commons::event_engine loop;
    std::vector<std::unique_ptr<kovra::rtc::VideoStream>> peers;
    for (int i = 0; i < state.range(0); ++i)
      peers.emplace_back(new kovra::rtc::VideoStream(
          host, &loop, 100 + static_cast<uint32_t>(i), 0, 0,
          kovra::rtc::VideoStream::kDefaultCapacity, nullptr,
          kovra::rtc::VideoStream::Role::kCallRepair));
    const timeval second{1, 0};
    loop.stop(&second);
    const double start = ThreadCpuUs();
    loop.run();
    cpu += ThreadCpuUs() - start;
  }
  state.counters["cpu_us_per_s"] = cpu / static_cast<double>(state.iterations());
}

BENCHMARK(BM_VideoReceiveStreamInOrder)->Iterations(1000000);
BENCHMARK(BM_VideoRepairTimersOnTheLoop)->Arg(0)->Arg(1)->Arg(4)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoRepairTimerTickIdle);
BENCHMARK(BM_VideoRepairTimerTickFourGaps);
BENCHMARK(BM_VideoReceiveStreamWithLoss)->Iterations(1000000);

}  // namespace

BENCHMARK_MAIN();
