// What the two receive-path benchmarks share: their rates and sizes, a quiet
// log, thread CPU time, the totals they report, the other member of the
// channel as far as both need it, the engine side of the rig, and the paced
// and flood drives over a rig that receives datagrams on the engine thread.
#pragma once

#include <benchmark/benchmark.h>
#include <event2/event.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/commons/clock.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/log.h"
#include "engine/commons/net/ip.h"
#include "engine/commons/packet.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/packets/rtc_packet.h"
#include "engine/rtc/peers/peer_manager.h"
#include "engine/transport/zel_controller.h"
#include "engine/transport/zel_packets.h"
#include "engine/transport/zelk_packets.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/recording_call_manager.h"
#include "tools/loopback_service/loopback_service.h"

namespace kovra {
namespace rtc {
namespace {

constexpr uint32_t kReceiverUid = 1;
constexpr uint32_t kSenderUid = 2;
constexpr size_t kPayload = 60;  // a 20 ms speech frame at 24 kbit/s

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

// The other member: a plain UDP socket that joins channel through the
// control server and logs in to the media edge; each benchmark adds how it
// sends its audio.
class ChannelMember {
 public:
  explicit ChannelMember(const char* channel) : channel_(channel) {}
  ChannelMember(const ChannelMember&) = delete;
  ChannelMember& operator=(const ChannelMember&) = delete;
  ~ChannelMember() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool open(uint16_t controlPort, uint16_t edgePort) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) return false;
    int size = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    control_ = commons::ip::to_address("127.0.0.1", controlPort);
    edge_ = commons::ip::to_address("127.0.0.1", edgePort);

    protocol::PCreateChannelAndGetAddrs_v3 create;
    create.ts = wallMs();
    create.key = "bench-key";
    create.channel = channel_;
    create.uid = kSenderUid;
    protocol::PCreateChannelAndGetAddrs_Res_v3 answer;
    if (!ask(control_, frameOf(create), answer) || answer.code != 0 || answer.addresses.empty())
      return false;
    cid_ = answer.cid;

    protocol::PLoginZel_v6 login;
    login.cid = cid_;
    login.uid = kSenderUid;
    login.proto = 7;
    login.ts = wallMs();
    login.ticket = answer.addresses[0].ticket;
    protocol::PLoginZelRes_v2 accepted;
    return ask(edge_, frameOf(login), accepted) && accepted.code == 0;
  }

 protected:
  // Sends request until an answer of P's uri comes back (five tries, a
  // second each).
  template <class P>
  bool ask(const commons::ip::sockaddr_t& to, const std::string& request, P& answer) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (sendto(fd_, request.data(), request.size(), 0, to.get(), to.length()) < 0) return false;
      pollfd p = {fd_, POLLIN, 0};
      while (poll(&p, 1, 1000) > 0) {
        char buf[2048];
        const ssize_t n = recv(fd_, buf, sizeof(buf), 0);
        if (n > 0 && decodeFrame(std::string(buf, static_cast<size_t>(n)), answer)) return true;
      }
    }
    return false;
  }

  bool sendFrame(const std::string& frame, const commons::ip::sockaddr_t& to) {
    return sendto(fd_, frame.data(), frame.size(), 0, to.get(), to.length()) ==
           static_cast<ssize_t>(frame.size());
  }

  const char* channel_;
  int fd_ = -1;
  commons::ip::sockaddr_t control_;
  commons::ip::sockaddr_t edge_;
  uint32_t cid_ = 0;
  uint16_t seq_ = 0;
  uint32_t mediaTs_ = 0;
};

// The engine side of a rig: the loopback service on its own thread, a real
// engine and call context with the link controller, joined to one channel,
// and the counting hand-off. A benchmark's rig adds its sender and what its
// path needs besides.
class ReceiveRig {
 public:
  ReceiveRig(const ReceiveRig&) = delete;
  ReceiveRig& operator=(const ReceiveRig&) = delete;

  bool ready() const { return ready_; }
  event_base* base() { return rtc_->eventLoop.base(); }
  CountingCallManager& manager() { return manager_; }

  // Runs the engine loop, sleeping while nothing is ready, until count
  // datagrams arrived, or until the sender is done and nothing more came
  // for a while (a datagram lost on a loaded machine); false at the guard.
  bool receiveUntil(uint64_t count, const std::atomic<bool>& senderDone) {
    const auto deadline = std::chrono::steady_clock::now() + kIterationGuard;
    uint64_t seen = manager_.received.load(std::memory_order_acquire);
    auto lastArrival = std::chrono::steady_clock::now();
    while (seen < count) {
      const auto now = std::chrono::steady_clock::now();
      if (now > deadline) return false;
      if (senderDone.load(std::memory_order_acquire) && now - lastArrival > kQuietEnd) return true;
      event_base_loop(base(), EVLOOP_ONCE);
      const uint64_t got = manager_.received.load(std::memory_order_acquire);
      if (got != seen) lastArrival = std::chrono::steady_clock::now();
      seen = got;
    }
    return true;
  }

 protected:
  ReceiveRig() { previousLog_ = commons::set_log_bridge(&quiet_); }
  ~ReceiveRig() {
    wake_.reset();
    controller_.reset();
    if (call_ != nullptr) call_->attachCallSession(nullptr, nullptr, nullptr);
    peers_.reset();
    if (rtc_) rtc_->notification.stopAsyncHandler(true);
    rtc_.reset();
    if (serviceThread_.joinable()) {
      service_->stop();
      serviceThread_.join();
    }
    service_.reset();
    commons::set_log_bridge(previousLog_);
  }

  // Runs the started service_ on its own thread.
  void runService() {
    serviceThread_ = std::thread([this] { service_->run(); });
  }

  // The engine and call contexts with these parameters, the peers and the
  // link controller; extraLinks then makes what else the path listens with;
  // then joins channel. True once the edge link joined; the later waits of
  // the rig share this wait's guard.
  bool joinCall(const std::string& parameters, const char* channel,
                const std::function<void()>& extraLinks) {
    RtcEngineContextEx c;
    c.appId = "app";
    c.deviceId = "bench";
    rtc_ = std::make_unique<RtcContext>(idle_, c);
    call_ = new CallContext(*rtc_, "", CallContext::SessionParts());
    rtc_->resetTaskContext(call_);
    rtc_->parameters.onSetParameters(parameters.c_str(), false, true);
    PeerManager::Hooks hooks;
    peers_ = std::make_unique<PeerManager>(call_->signals(), call_->parameters(), std::move(hooks));
    call_->attachCallSession(&manager_, nullptr, peers_.get());
    controller_ = std::make_unique<ZelController>(*call_);
    if (extraLinks) extraLinks();
    protocol::CmdJoinChannel cmd;
    cmd.requestTs = commons::steady_ms();
    cmd.channelKey = "bench-key";
    cmd.channelName = channel;
    cmd.uid = kReceiverUid;
    if (call_->startCall(cmd) != 0) return false;
    call_->signals().joinChannel.emit(cmd);
    deadline_ = std::chrono::steady_clock::now() + kIterationGuard;
    return pumpUntil([this] { return !manager_.joinedLinks.empty(); });
  }

  // Runs the engine loop without sleeping until done() or the guard; done().
  bool pumpUntil(const std::function<bool()>& done) {
    while (!done() && std::chrono::steady_clock::now() < deadline_)
      event_base_loop(base(), EVLOOP_NONBLOCK);
    return done();
  }

  void markReady() {
    // The call knows the sender, as its packet filters would have made it.
    peers_->peerForPacket(kSenderUid, true);
    // Wakes the loop now and then, so that a wait for datagrams that never
    // come ends at the guard.
    wake_ = rtc_->eventLoop.create_timer([] {}, 50, true);
    ready_ = true;
  }

  QuietLog quiet_;
  commons::log_bridge* previousLog_ = nullptr;
  std::unique_ptr<loopback::LoopbackService> service_;
  std::thread serviceThread_;
  fakes::IdleRtcEngine idle_;
  std::unique_ptr<RtcContext> rtc_;
  CallContext* call_ = nullptr;  // owned by rtc_
  CountingCallManager manager_;
  std::unique_ptr<PeerManager> peers_;
  std::unique_ptr<ZelController> controller_;
  std::unique_ptr<commons::timer_event> wake_;
  std::chrono::steady_clock::time_point deadline_;
  bool ready_ = false;
};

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
