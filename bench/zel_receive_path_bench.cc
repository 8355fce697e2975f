// The media edge receive path: audio datagrams from another member of the
// channel, relayed by the loopback service (in this process, on its own
// thread and free loopback ports), through the engine's link (ZelClient:
// socket read, frame checks, decode, packet record, loss check with a known
// peer) into the call manager's hand-off. The engine side is a real engine
// context and call context with the link controller, joined through the
// service like any call, with its real timers (keep-alive pings) running.
//
// The benchmark thread is the engine thread: it runs the engine loop and
// reads its own CPU time (CLOCK_THREAD_CPUTIME_ID) around the loop, so the
// figures are the engine thread's cost per datagram, not the sender's or
// the service's:
// - BM_ZelReceivePaced: a sender thread paces 20,000 datagrams per second,
//   the engine thread sleeps between arrivals as it would in a call; reports
//   the engine thread's measured share of one core at that rate;
// - BM_ZelReceiveFlood: the sender keeps up to 128 datagrams in flight as
//   fast as they are taken; the cost per datagram when they come in bursts.
// Both report capacity_pps = 1 / (CPU per datagram) and share_at_20k_pct,
// the share of one core that 20,000 datagrams per second would take.
#include <benchmark/benchmark.h>
#include <event2/event.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "engine/commons/clock.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/net/ip.h"
#include "engine/commons/log.h"
#include "engine/commons/packet.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/peers/peer_manager.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/packets/rtc_packet.h"
#include "engine/transport/zel_controller.h"
#include "engine/transport/zel_packets.h"
#include "engine/transport/zelk_packets.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/recording_call_manager.h"
#include "tools/loopback_service/loopback_service.h"
#include "bench/receive_path_drive.h"

namespace kovra {
namespace rtc {
namespace {

constexpr uint32_t kReceiverUid = 1;
constexpr uint32_t kSenderUid = 2;
constexpr char kChannel[] = "bench-room";
constexpr size_t kPayload = 60;  // a 20 ms speech frame at 24 kbit/s

// The other member: a plain UDP socket that joins through the control
// server, logs in to the media edge and sends audio frames.
class Sender {
 public:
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
    create.channel = kChannel;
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
  ~Sender() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool sendAudio() {
    protocol::PAudioData_v2 audio;
    audio.cid = cid_;
    audio.uid = kSenderUid;
    audio.seq = seq_++;
    audio.sentTs = static_cast<uint16_t>(commons::steady_ms());
    audio.payloadFlags = 0x23;
    audio.mediaTs = mediaTs_ += 960;
    audio.payload.assign(kPayload, static_cast<char>(audio.seq));
    const std::string f = frameOf(audio);
    return sendto(fd_, f.data(), f.size(), 0, edge_.get(), edge_.length()) ==
           static_cast<ssize_t>(f.size());
  }

 private:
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

  int fd_ = -1;
  commons::ip::sockaddr_t control_;
  commons::ip::sockaddr_t edge_;
  uint32_t cid_ = 0;
  uint16_t seq_ = 0;
  uint32_t mediaTs_ = 0;
};

// Service, receiving engine and sender, joined to one channel.
class Rig {
 public:
  Rig() {
    previousLog_ = commons::set_log_bridge(&quiet_);
    loopback::ServiceOptions options;
    options.controlPort = 0;
    options.edgePort = 0;
    service_ = std::make_unique<loopback::LoopbackService>(options, [](const std::string&) {});
    if (service_->start() != 0) return;
    serviceThread_ = std::thread([this] { service_->run(); });

    RtcEngineContextEx c;
    c.appId = "app";
    c.deviceId = "bench";
    rtc_ = std::make_unique<RtcContext>(idle_, c);
    call_ = new CallContext(*rtc_, "", CallContext::SessionParts());
    rtc_->resetTaskContext(call_);
    const std::string json = R"({"rtc.zelk_list":["127.0.0.1"],"rtc.zelk_port":)" +
                             std::to_string(service_->controlPort()) + "}";
    rtc_->parameters.onSetParameters(json.c_str(), false, true);
    PeerManager::Hooks hooks;
    peers_ = std::make_unique<PeerManager>(call_->signals(), call_->parameters(), std::move(hooks));
    call_->attachCallSession(&manager_, nullptr, peers_.get());
    controller_ = std::make_unique<ZelController>(*call_);
    protocol::CmdJoinChannel cmd;
    cmd.requestTs = commons::steady_ms();
    cmd.channelKey = "bench-key";
    cmd.channelName = kChannel;
    cmd.uid = kReceiverUid;
    if (call_->startCall(cmd) != 0) return;
    call_->signals().joinChannel.emit(cmd);
    const auto deadline = std::chrono::steady_clock::now() + kIterationGuard;
    while (manager_.joinedLinks.empty() && std::chrono::steady_clock::now() < deadline)
      event_base_loop(base(), EVLOOP_NONBLOCK);
    if (manager_.joinedLinks.empty()) return;
    if (!sender_.open(service_->controlPort(), service_->edgePort())) return;
    // The call knows the sender, as its packet filters would have made it.
    peers_->peerForPacket(kSenderUid, true);
    // Wakes the loop now and then, so that a wait for datagrams that never
    // come ends at the guard.
    wake_ = rtc_->eventLoop.create_timer([] {}, 50, true);
    ready_ = true;
  }
  ~Rig() {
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

  bool ready() const { return ready_; }
  event_base* base() { return rtc_->eventLoop.base(); }
  CountingCallManager& manager() { return manager_; }
  Sender& sender() { return sender_; }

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

 private:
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
  Sender sender_;
  bool ready_ = false;
};

void BM_ZelReceivePaced(benchmark::State& state) {
  Rig rig;
  runPaced(rig, state, "the engine did not join through the loopback service");
}
BENCHMARK(BM_ZelReceivePaced)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_ZelReceiveFlood(benchmark::State& state) {
  Rig rig;
  runFlood(rig, state, "the engine did not join through the loopback service");
}
BENCHMARK(BM_ZelReceiveFlood)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rtc
}  // namespace kovra

BENCHMARK_MAIN();
