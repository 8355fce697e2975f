// UDP receive path on loopback: how many 1,200-byte frames per second go
// through udp_server (read, checks, frame header, handler call) on the engine
// loop. Two views: draining a queue that is already full (the receive path
// alone, one core), and a sender thread streaming while the loop keeps up.
#include <benchmark/benchmark.h>
#include <event2/event.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/commons/event_engine.h"
#include "engine/commons/net/ip.h"
#include "engine/commons/packet.h"
#include "engine/commons/net/udp_server.h"

namespace {

using kovra::commons::event_engine;
using kovra::commons::timer_event;
using kovra::commons::udp_server;
using kovra::commons::unpacker;
namespace ip = kovra::commons::ip;

constexpr size_t kFrameSize = 1200;
constexpr uint64_t kGuardMs = 5000;

std::vector<char> make_frame() {
  std::vector<char> f(kFrameSize, 'x');
  f[0] = static_cast<char>(kFrameSize & 0xff);
  f[1] = static_cast<char>(kFrameSize >> 8);
  f[2] = 3;  // service type
  f[3] = 0;
  f[4] = 9;  // uri
  f[5] = 0;
  return f;
}

// A server bound on the loop with a receive queue large enough to hold a
// whole batch, and a plain socket that sends to it over loopback.
class receive_rig {
 public:
  receive_rig() : server_(engine_, nullptr) {
    server_.bind(
        [this](udp_server*, const ip::sockaddr_t&, unpacker& frame, uint16_t service_type,
               uint16_t uri) {
          bytes_ += frame.length() + service_type + uri;
          if (handled_.fetch_add(1, std::memory_order_relaxed) + 1 == target_)
            engine_.break_loop();
        },
        AF_INET, "", 0, 1);
    int size = 64 << 20;
    // Bypasses the system maximum where allowed (root); else the largest
    // the system grants.
    if (setsockopt(server_.socket(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) != 0)
      server_.set_socket_buffer_size(size);
    socklen_t len = sizeof(rcvbuf_);
    getsockopt(server_.socket(), SOL_SOCKET, SO_RCVBUF, &rcvbuf_, &len);

    sender_ = socket(AF_INET, SOCK_DGRAM, 0);
    destination_ = ip::to_address("127.0.0.1", server_.local_address().port());
    guard_ = engine_.create_timer([this] { guard_fired_ = true; engine_.break_loop(); }, kGuardMs,
                                  false);
  }
  ~receive_rig() { close(sender_); }

  bool bound() const { return server_.is_bound(); }
  // Frames the receive queue holds for sure (a datagram costs about twice
  // its size in the queue).
  size_t capacity() const { return static_cast<size_t>(rcvbuf_) / (4 * kFrameSize); }

  void send(const std::vector<char>& frame) {
    sendto(sender_, frame.data(), frame.size(), 0, destination_.get(), destination_.length());
  }
  int sender() const { return sender_; }
  const ip::sockaddr_t& destination() const { return destination_; }

  // Runs the loop until the handler has seen target frames in all; false
  // when the guard ended it (frames were lost).
  bool run_until(uint64_t target) {
    target_ = target;
    if (handled_.load() >= target) return true;
    guard_fired_ = false;
    guard_->schedule(kGuardMs);
    engine_.run();
    guard_->cancel();
    return !guard_fired_;
  }
  uint64_t handled() const { return handled_.load(std::memory_order_relaxed); }

 private:
  event_engine engine_;
  udp_server server_;
  int rcvbuf_ = 0;
  int sender_ = -1;
  ip::sockaddr_t destination_;
  std::unique_ptr<timer_event> guard_;
  bool guard_fired_ = false;
  std::atomic<uint64_t> handled_{0};
  uint64_t target_ = 0;
  uint64_t bytes_ = 0;
};

// The queue is filled while the clock is stopped; the timed part is the
// loop draining it, frame by frame, on this one thread.
void BM_UdpReceiveDrain(benchmark::State& state) {
  receive_rig rig;
  if (!rig.bound()) {
    state.SkipWithError("cannot bind");
    return;
  }
  const size_t batch = std::min<size_t>(static_cast<size_t>(state.range(0)), rig.capacity());
  const std::vector<char> frame = make_frame();
  uint64_t target = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < batch; ++i) rig.send(frame);
    target += batch;
    state.ResumeTiming();
    if (!rig.run_until(target)) {
      state.SkipWithError("frames were lost");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(target));
  state.SetBytesProcessed(static_cast<int64_t>(target * kFrameSize));
  state.counters["batch"] = static_cast<double>(batch);
}
BENCHMARK(BM_UdpReceiveDrain)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

// A sender thread streams frames, keeping at most `window` in flight so the
// receive queue never overflows; the loop runs on the benchmark thread.
void BM_UdpReceiveStreaming(benchmark::State& state) {
  receive_rig rig;
  if (!rig.bound()) {
    state.SkipWithError("cannot bind");
    return;
  }
  const uint64_t window = std::min<uint64_t>(256, rig.capacity());
  constexpr uint64_t kBatch = 20000;
  const std::vector<char> frame = make_frame();
  std::atomic<uint64_t> target{0};
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    uint64_t sent = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      if (sent < target.load(std::memory_order_acquire) && sent - rig.handled() < window) {
        rig.send(frame);
        ++sent;
      } else {
        std::this_thread::yield();
      }
    }
  });
  uint64_t total = 0;
  bool lost = false;
  for (auto _ : state) {
    total += kBatch;
    target.store(total, std::memory_order_release);
    if (!rig.run_until(total)) {
      lost = true;
      break;
    }
  }
  stop = true;
  sender.join();
  if (lost) {
    state.SkipWithError("frames were lost");
    return;
  }
  state.SetItemsProcessed(static_cast<int64_t>(total));
  state.SetBytesProcessed(static_cast<int64_t>(total * kFrameSize));
}
BENCHMARK(BM_UdpReceiveStreaming)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
