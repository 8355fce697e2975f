// Per-packet cost of the video receive stream's filter: in-order packets,
// and a stream with one packet in 50 lost (so the repair bookkeeping and the
// request scan run), across the 16-bit sequence wrap.
#include <benchmark/benchmark.h>

#include <cstdint>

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

BENCHMARK(BM_VideoReceiveStreamInOrder)->Iterations(1000000);
BENCHMARK(BM_VideoRepairTimerTickIdle);
BENCHMARK(BM_VideoRepairTimerTickFourGaps);
BENCHMARK(BM_VideoReceiveStreamWithLoss)->Iterations(1000000);

}  // namespace

BENCHMARK_MAIN();
