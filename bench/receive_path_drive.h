// What the two receive-path benchmarks share: their rates and sizes, a quiet
// log, thread CPU time, the totals they report, and the paced and flood
// drives over a rig that receives datagrams on the engine thread.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "engine/commons/log.h"
#include "engine/commons/packet.h"
#include "engine/rtc/packets/rtc_packet.h"
#include "tests/fakes/recording_call_manager.h"

namespace kovra {
namespace rtc {
namespace {

constexpr int kPacedRate = 20000;
constexpr int kPacedPerIteration = 4000;   // 200 ms at 20,000/s
constexpr int kFloodPerIteration = 20000;
constexpr int kFloodInFlight = 128;
constexpr auto kIterationGuard = std::chrono::seconds(10);
// After the last datagram was sent, this much silence means the rest was
// lost; the sender's wait for room in the flood window ends likewise.
constexpr auto kQuietEnd = std::chrono::milliseconds(200);

// Discards the engine log: its writes are not what is measured.
class QuietLog : public commons::log_bridge {
 public:
  bool LogToExternal(int, int, int, const char*) override { return true; }
  int StartLogService(const char*, int) override { return 0; }
  void StopLogService() override {}
  void SetLogFileToExternal(const char*, int) override {}
  void SetLogFilterToExternal(unsigned) override {}
  void FlushLogFile() override {}
};

inline std::string frameOf(const commons::packet& p) {
  commons::packer pk;
  const int n = p.pack(pk);
  return n > 0 ? std::string(pk.data(), static_cast<size_t>(n)) : std::string();
}

template <class P>
bool decodeFrame(const std::string& frame, P& out) {
  if (frame.size() < 6) return false;
  commons::unpacker u(frame.data(), frame.size(), 2);
  out.unmarshall(u);
  return !u.failed() && out.uri == P::URI;
}

// The hand-off: counts what the link delivers.
class CountingCallManager : public fakes::RecordingCallManager {
 public:
  void onRecvAudioPacket(audio_packet_t& packet) override {
    bytes += packet.payload.size();
    received.fetch_add(1, std::memory_order_release);
  }
  std::atomic<uint64_t> received{0};
  uint64_t bytes = 0;
};

inline uint64_t threadCpuNs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

inline uint64_t wallMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

struct Totals {
  uint64_t sent = 0;
  uint64_t packets = 0;
  uint64_t cpuNs = 0;
  double wallS = 0;

  void report(benchmark::State& state) const {
    if (packets == 0 || cpuNs == 0) return;
    const double cpuPerPacket = static_cast<double>(cpuNs) / static_cast<double>(packets);
    state.counters["pps"] = static_cast<double>(packets) / wallS;
    state.counters["cpu_ns_per_pkt"] = cpuPerPacket;
    state.counters["capacity_pps"] = 1e9 / cpuPerPacket;
    state.counters["share_at_20k_pct"] = kPacedRate * cpuPerPacket / 1e9 * 100.0;
    state.counters["engine_cpu_pct"] = static_cast<double>(cpuNs) / 1e9 / wallS * 100.0;
    state.counters["lost"] = static_cast<double>(sent - packets);
  }
};

// Drives `rig` for as long as the benchmark runs; the rig answers ready(),
// manager().received, sender().sendAudio() and receiveUntil(target, done).
template <typename Rig>
void runPaced(Rig& rig, benchmark::State& state, const char* notReady) {
  if (!rig.ready()) {
    state.SkipWithError(notReady);
    return;
  }
  Totals totals;
  for (auto _ : state) {
    const uint64_t first = rig.manager().received.load();
    std::atomic<bool> done{false};
    std::atomic<bool> sendFailed{false};
    std::thread sender([&] {
      // 20 datagrams every millisecond, on a schedule that does not drift.
      const auto start = std::chrono::steady_clock::now();
      const int perMs = kPacedRate / 1000;
      for (int ms = 0; ms < kPacedPerIteration / perMs; ++ms) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
        for (int i = 0; i < perMs; ++i)
          if (!rig.sender().sendAudio()) sendFailed = true;
      }
      done = true;
    });
    const auto wall0 = std::chrono::steady_clock::now();
    const uint64_t cpu0 = threadCpuNs();
    const bool ok = rig.receiveUntil(first + kPacedPerIteration, done);
    const uint64_t cpu1 = threadCpuNs();
    const auto wall1 = std::chrono::steady_clock::now();
    sender.join();
    if (!ok || sendFailed) {
      state.SkipWithError("the receive path stalled or the sender could not send");
      return;
    }
    const double wall = std::chrono::duration<double>(wall1 - wall0).count();
    state.SetIterationTime(wall);
    totals.sent += kPacedPerIteration;
    totals.packets += rig.manager().received.load() - first;
    totals.cpuNs += cpu1 - cpu0;
    totals.wallS += wall;
  }
  totals.report(state);
}

// Drives `rig` for as long as the benchmark runs; the rig answers ready(),
// manager().received, sender().sendAudio() and receiveUntil(target, done).
template <typename Rig>
void runFlood(Rig& rig, benchmark::State& state, const char* notReady) {
  if (!rig.ready()) {
    state.SkipWithError(notReady);
    return;
  }
  Totals totals;
  for (auto _ : state) {
    const uint64_t first = rig.manager().received.load();
    std::atomic<bool> done{false};
    std::atomic<bool> sendFailed{false};
    std::thread sender([&] {
      uint64_t lost = 0;
      for (uint64_t sent = 0; sent < kFloodPerIteration; ++sent) {
        // Room in the window, or a quiet spell that says the datagrams in
        // flight were lost.
        const auto waitStart = std::chrono::steady_clock::now();
        uint64_t taken = rig.manager().received.load(std::memory_order_acquire) - first + lost;
        while (static_cast<int64_t>(sent - taken) >= kFloodInFlight) {
          if (std::chrono::steady_clock::now() - waitStart > kQuietEnd) {
            lost = sent - (rig.manager().received.load(std::memory_order_acquire) - first);
            break;
          }
          std::this_thread::yield();
          taken = rig.manager().received.load(std::memory_order_acquire) - first + lost;
        }
        if (!rig.sender().sendAudio()) sendFailed = true;
      }
      done = true;
    });
    const auto wall0 = std::chrono::steady_clock::now();
    const uint64_t cpu0 = threadCpuNs();
    const bool ok = rig.receiveUntil(first + kFloodPerIteration, done);
    const uint64_t cpu1 = threadCpuNs();
    const auto wall1 = std::chrono::steady_clock::now();
    sender.join();
    if (!ok || sendFailed) {
      state.SkipWithError("the receive path stalled or the sender could not send");
      return;
    }
    const double wall = std::chrono::duration<double>(wall1 - wall0).count();
    state.SetIterationTime(wall);
    totals.sent += kFloodPerIteration;
    totals.packets += rig.manager().received.load() - first;
    totals.cpuNs += cpu1 - cpu0;
    totals.wallS += wall;
  }
  totals.report(state);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
