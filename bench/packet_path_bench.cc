// Per-packet cost of the call's packet path stages: a filter chain, the
// sent-packet caches (insert and lookup), the duplicate screener and the
// network observer's filters in the call's four chains, each over 1,000,000
// packets. A replaced global operator new counts heap
// allocations made inside the timed loops (steady state must make none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <set>

#include "engine/netob/communication_net_observer.h"
#include "engine/rtc/peers/audio_packet_cache.h"
#include "engine/rtc/peers/data_stream_packet_cache.h"
#include "engine/rtc/packets/packet_filters.h"
#include "engine/rtc/peers/packet_screener.h"
#include "engine/rtc/peers/video_packet_cache.h"
#include "tests/fakes/call_manager_harness.h"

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

// The call's four chains as the call manager builds them: the sent-packet
// caches (2) on the send chains; the peer manager (1) and the media engine
// (3, a pass-through here) on the receive chains; with the network observer
// first on the send chains (1) and last on the receive chains (4), or
// without it. 1,000,000 packets mixed evenly: sent audio, received audio,
// sent video (main stream) and received video, the received ones from 4
// peers; a video frame is 3 packets. Every 25,000 packets (half a second of
// such traffic at 50,000 packets/s) the observer's 2 s cycle runs outside
// the figures, as the status timer would.
class CallChains {
 public:
  explicit CallChains(bool withObserver) {
    harness_.startCall();
    rtc::PeerManager::Hooks hooks;
    hooks.clock = [this] { return now_; };
    hooks.callJoined = [] { return true; };
    peers_.reset(new rtc::PeerManager(harness_.call->signals(), harness_.call->parameters(),
                                      std::move(hooks)));
    if (withObserver) observer_.reset(new netob::communication::NetObserver(*harness_.call));
    audioSend_.add(&audioCache_, 2);
    videoSend_.add(&videoCache_, 2);
    audioRecv_.add(peers_.get(), 1);
    audioRecv_.add(&mediaAudio_, 3);
    videoRecv_.add(peers_.get(), 1);
    videoRecv_.add(&mediaVideo_, 3);
    if (observer_) {
      audioSend_.add(observer_.get(), 1);
      videoSend_.add(observer_.get(), 1);
      audioRecv_.add(observer_.get(), 4);
      videoRecv_.add(observer_.get(), 4);
    }
    audio_.voiced = 1;
    audio_.payload.assign(kPayload, 'a');
    audio_.payloadLength = kPayload;
    video_.payload.assign(1000, 'v');
    video_.payloadLength = 1000;
  }

  // Packet i of the mix.
  int run(uint64_t i) {
    const uint32_t peer = 1001 + static_cast<uint32_t>((i / 4) % 4);
    const uint32_t n = static_cast<uint32_t>(i / 16);  // per peer and kind
    now_ += 1;
    switch (i % 4) {
      case 0:
        audio_.uid = 0;
        audio_.seq = static_cast<uint32_t>(i / 4) & 0xffff;
        audio_.ts = now_;
        audio_.receiveTs = 0;
        return runAudioFilters(audioSend_, audio_);
      case 1:
        audio_.uid = peer;
        audio_.seq = (n + 1) & 0xffff;
        audio_.ts = n * 20;
        audio_.receiveTs = now_;
        return runAudioFilters(audioRecv_, audio_);
      case 2:
        video_.uid = 0;
        video_.seq = static_cast<uint32_t>(i / 4) & 0xffff;
        video_.frameId = static_cast<uint32_t>(i / 12) + 1;
        video_.frameInfo1 = 3;
        video_.frameInfo2 = static_cast<uint8_t>((i / 4) % 3);
        video_.streamType = 0;
        video_.ts = now_;
        video_.receiveTs = 0;
        return runVideoFilters(videoSend_, video_);
      default:
        video_.uid = peer;
        video_.seq = (n + 1) & 0xffff;
        video_.frameId = n / 3 + 1;
        video_.frameInfo1 = 3;
        video_.frameInfo2 = static_cast<uint8_t>(n % 3);
        video_.streamType = 0;
        video_.ts = n * 11;
        video_.receiveTs = now_;
        return runVideoFilters(videoRecv_, video_);
    }
  }
  void cycle() {
    if (observer_) observer_->onTimer();
  }

 private:
  class Pass : public AudioPacketFilter, public VideoPacketFilter {
   public:
    int onFilterAudioPacket(audio_packet_t& p) override {
      sum_ += p.seq;
      return 0;
    }
    int onFilterVideoPacket(video_packet_t& p) override {
      sum_ += p.seq;
      return 0;
    }
    uint64_t sum_ = 0;
  };

  fakes::CallManagerHarness harness_;
  std::unique_ptr<rtc::PeerManager> peers_;
  std::unique_ptr<netob::communication::NetObserver> observer_;
  AudioPacketCache audioCache_;
  VideoPacketCache videoCache_;
  Pass mediaAudio_;
  Pass mediaVideo_;
  AudioFilterChain audioSend_, audioRecv_;
  VideoFilterChain videoSend_, videoRecv_;
  audio_packet_t audio_;
  video_packet_t video_;
  uint64_t now_ = 1000000;
};

constexpr uint64_t kCyclePackets = 25000;
constexpr uint64_t kBlockPackets = 5000;

// Both chain sets in the same run, in alternating blocks of 5,000 packets,
// so that the machine's drift reaches both alike: ns per packet of each,
// their ratio, and the allocations per packet of each (the peer manager's
// receive statistics allocate; the observer must add none).
void BM_NetObserverInCallChains(benchmark::State& state) {
  CallChains without(false);
  CallChains with(true);
  uint64_t i = 0;
  // Warm up: every peer known, the caches full, the observer's tables and
  // frame storage at their steady size.
  for (; i < 200000; ++i) {
    without.run(i);
    with.run(i);
    if (i % kCyclePackets == kCyclePackets - 1) with.cycle();
  }
  uint64_t nsWithout = 0, nsWith = 0, allocsWithout = 0, allocsWith = 0, packets = 0;
  for (auto _ : state) {
    const uint64_t first = i;
    for (CallChains* chains : {&without, &with}) {
      const uint64_t allocs = g_allocations.load();
      const auto t0 = std::chrono::steady_clock::now();
      for (uint64_t k = first; k < first + kBlockPackets; ++k) benchmark::DoNotOptimize(chains->run(k));
      const auto t1 = std::chrono::steady_clock::now();
      const uint64_t ns = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
      const uint64_t made = g_allocations.load() - allocs;
      if (chains == &with) {
        nsWith += ns;
        allocsWith += made;
      } else {
        nsWithout += ns;
        allocsWithout += made;
      }
    }
    i += kBlockPackets;
    packets += kBlockPackets;
    // The observer's 2 s cycle, outside the figures.
    if (i % kCyclePackets == 0) with.cycle();
  }
  const double n = static_cast<double>(packets);
  state.counters["ns_without"] = static_cast<double>(nsWithout) / n;
  state.counters["ns_with"] = static_cast<double>(nsWith) / n;
  state.counters["ratio"] = static_cast<double>(nsWith) / static_cast<double>(nsWithout);
  state.counters["allocs_per_packet_without"] = static_cast<double>(allocsWithout) / n;
  state.counters["allocs_per_packet_with"] = static_cast<double>(allocsWith) / n;
}
BENCHMARK(BM_NetObserverInCallChains)->Iterations(kPackets / kBlockPackets)->UseRealTime();

// The observer's filters alone over the same mix.
void BM_NetObserverFilters(benchmark::State& state) {
  fakes::CallManagerHarness harness;
  harness.startCall();
  netob::communication::NetObserver observer(*harness.call);
  audio_packet_t audio;
  video_packet_t video;
  audio.payloadLength = kPayload;
  video.payloadLength = 1000;
  auto run = [&](uint64_t i) {
    const uint32_t peer = 1001 + static_cast<uint32_t>((i / 4) % 4);
    const uint32_t n = static_cast<uint32_t>(i / 16);
    switch (i % 4) {
      case 0:
        audio.uid = 0;
        return observer.onFilterAudioPacket(audio);
      case 1:
        audio.uid = peer;
        return observer.onFilterAudioPacket(audio);
      case 2:
        video.uid = 0;
        video.seq = static_cast<uint32_t>(i / 4);
        video.frameId = static_cast<uint32_t>(i / 12) + 1;
        return observer.onFilterVideoPacket(video);
      default:
        video.uid = peer;
        video.seq = n + 1;
        video.frameId = n / 3 + 1;
        video.frameInfo1 = 3;
        video.frameInfo2 = static_cast<uint8_t>(n % 3);
        return observer.onFilterVideoPacket(video);
    }
  };
  uint64_t i = 0;
  for (; i < 200000; ++i) {
    run(i);
    if (i % kCyclePackets == kCyclePackets - 1) observer.onTimer();
  }
  uint64_t outside = 0;
  AllocationProbe probe;
  for (auto _ : state) {
    benchmark::DoNotOptimize(run(i));
    if (++i % kCyclePackets == 0) {
      state.PauseTiming();
      const uint64_t before = g_allocations.load();
      observer.onTimer();
      outside += g_allocations.load() - before;
      state.ResumeTiming();
    }
  }
  probe.report(state);
  state.counters["allocs"] = state.counters["allocs"] - static_cast<double>(outside);
  state.counters["allocs_per_packet"] =
      state.counters["allocs"] / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NetObserverFilters)->Iterations(kPackets);

}  // namespace
}  // namespace rtc
}  // namespace kovra

BENCHMARK_MAIN();
