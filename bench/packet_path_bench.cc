// Per-packet cost of the call's packet path stages: a filter chain, the
// sent-packet caches (insert and lookup) and the duplicate screener, each
// over 1,000,000 packets. A replaced global operator new counts heap
// allocations made inside the timed loops (steady state must make none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <set>

#include "engine/rtc/peers/audio_packet_cache.h"
#include "engine/rtc/peers/data_stream_packet_cache.h"
#include "engine/rtc/packets/packet_filters.h"
#include "engine/rtc/peers/packet_screener.h"
#include "engine/rtc/peers/video_packet_cache.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// Out of line, so the compiler does not pair an inlined free() with a new
// expression and warn about a mismatch.
__attribute__((noinline)) void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kovra {
namespace rtc {
namespace {

constexpr int64_t kPackets = 1000000;
constexpr size_t kPayload = 200;

// Counts allocations from construction to report(), as a per-packet figure.
class AllocationProbe {
 public:
  AllocationProbe() : start_(g_allocations.load()) {}
  // Read before touching the counters map, which allocates its nodes.
  void report(benchmark::State& state) {
    const uint64_t n = g_allocations.load() - start_;
    state.counters["allocs"] = static_cast<double>(n);
    state.counters["allocs_per_packet"] =
        static_cast<double>(n) / static_cast<double>(state.iterations());
  }

 private:
  uint64_t start_;
};

class PassFilter : public AudioPacketFilter {
 public:
  int onFilterAudioPacket(audio_packet_t& packet) override {
    sum_ += packet.seq;
    return 0;
  }
  uint64_t sum_ = 0;
};

// Send chain as the call builds it: a pass-through filter (1) then the
// audio cache (2), and a third filter after it.
void BM_AudioSendChain(benchmark::State& state) {
  PassFilter first, last;
  AudioPacketCache cache;
  AudioFilterChain chain;
  chain.add(&last, 3);
  chain.add(&cache, 2);
  chain.add(&first, 1);
  audio_packet_t packet;
  packet.voiced = 1;
  packet.payload.assign(kPayload, 'a');
  uint32_t seq = 0;
  uint64_t ts = 1;
  // Warm up: fill the cache and the map node free list.
  for (int i = 0; i < 2000; ++i, ++seq, ts += 20) {
    packet.seq = seq & 0xffff;
    packet.ts = ts;
    runAudioFilters(chain, packet);
  }
  AllocationProbe probe;
  for (auto _ : state) {
    packet.seq = seq++ & 0xffff;
    packet.ts = (ts += 1);
    benchmark::DoNotOptimize(runAudioFilters(chain, packet));
  }
  probe.report(state);
}
BENCHMARK(BM_AudioSendChain)->Iterations(kPackets);

// Chain of three pass-through filters only: the chain's own cost.
void BM_FilterChainOnly(benchmark::State& state) {
  PassFilter a, b, c;
  AudioFilterChain chain;
  chain.add(&a, 1);
  chain.add(&b, 3);
  chain.add(&c, 4);
  audio_packet_t packet;
  AllocationProbe probe;
  uint32_t seq = 0;
  for (auto _ : state) {
    packet.seq = seq++;
    benchmark::DoNotOptimize(runAudioFilters(chain, packet));
  }
  probe.report(state);
}
BENCHMARK(BM_FilterChainOnly)->Iterations(kPackets);

// Insert one packet and look one up (as a retransmission request would).
void BM_AudioCacheInsertFind(benchmark::State& state) {
  AudioPacketCache cache;
  audio_packet_t packet, out;
  packet.voiced = 1;
  packet.payload.assign(kPayload, 'a');
  out.payload.reserve(1500);
  uint32_t seq = 0;
  uint64_t ts = 1;
  for (int i = 0; i < 2000; ++i, ++seq) {
    packet.seq = seq & 0xffff;
    packet.ts = ++ts;
    cache.onFilterAudioPacket(packet);
  }
  AllocationProbe probe;
  for (auto _ : state) {
    packet.seq = seq & 0xffff;
    packet.ts = ++ts;
    cache.onFilterAudioPacket(packet);
    benchmark::DoNotOptimize(cache.find(static_cast<uint16_t>(seq - 100), out));
    ++seq;
  }
  probe.report(state);
}
BENCHMARK(BM_AudioCacheInsertFind)->Iterations(kPackets);

void BM_VideoCacheInsertFind(benchmark::State& state) {
  VideoPacketCache cache;
  video_packet_t packet, out;
  packet.payload.assign(1200, 'v');
  out.payload.reserve(1500);
  uint32_t seq = 0;
  uint64_t ts = 1;
  for (int i = 0; i < 2000; ++i, ++seq) {
    packet.seq = seq & 0xffff;
    packet.ts = ++ts;
    packet.streamType = static_cast<uint8_t>(seq & 1);
    cache.onFilterVideoPacket(packet);
  }
  AllocationProbe probe;
  for (auto _ : state) {
    packet.seq = seq & 0xffff;
    packet.ts = ++ts;
    packet.streamType = static_cast<uint8_t>(seq & 1);
    cache.onFilterVideoPacket(packet);
    out.streamType = packet.streamType;
    benchmark::DoNotOptimize(cache.find(static_cast<uint16_t>(seq - 100), out));
    ++seq;
  }
  probe.report(state);
}
BENCHMARK(BM_VideoCacheInsertFind)->Iterations(kPackets);

void BM_DataStreamCacheInsertFind(benchmark::State& state) {
  DataStreamPacketCache cache;
  data_stream_packet_t packet, out;
  packet.payload.assign(kPayload, 'm');
  out.payload.reserve(1500);
  uint32_t seq = 0xFFFF0000u;  // crosses the 32-bit wrap during the run
  uint64_t ts = 1;
  for (int i = 0; i < 2000; ++i, ++seq) {
    packet.streamId = static_cast<uint16_t>(1 + (seq % 5));
    packet.seq = seq;
    packet.ts = ++ts;
    cache.onFilterDataStreamPacket(packet);
  }
  AllocationProbe probe;
  for (auto _ : state) {
    packet.streamId = static_cast<uint16_t>(1 + (seq % 5));
    packet.seq = seq;
    packet.ts = ++ts;
    cache.onFilterDataStreamPacket(packet);
    benchmark::DoNotOptimize(cache.find(packet.streamId, seq - 50, out));
    ++seq;
  }
  probe.report(state);
}
BENCHMARK(BM_DataStreamCacheInsertFind)->Iterations(kPackets);

// Screen each packet (every 10th is a duplicate) and sweep once per
// 1000 packets, as the peers do once a second.
void BM_Screener(benchmark::State& state) {
  PacketScreener screener;
  audio_packet_t packet;
  uint32_t n = 0;
  uint64_t now = 1;
  for (int i = 0; i < 3000; ++i) {
    packet.seq = n++ & 0xffff;
    packet.receiveTs = ++now;
    screener.onFilterPacket(packet);
    if (i % 1000 == 999) screener.sweep(now, false);
  }
  AllocationProbe probe;
  int64_t dups = 0;
  for (auto _ : state) {
    if (n % 10 != 0) packet.seq = n & 0xffff;  // else: resend the previous seq
    packet.receiveTs = ++now;
    dups += screener.onFilterPacket(packet);
    if (++n % 1000 == 0) screener.sweep(now, false);
  }
  probe.report(state);
  state.counters["duplicates"] = static_cast<double>(dups);
}
BENCHMARK(BM_Screener)->Iterations(kPackets);

}  // namespace
}  // namespace rtc
}  // namespace kovra

BENCHMARK_MAIN();
