// The peer-to-peer receive path, measured as the media edge receive path
// is (bench/zel_receive_path_bench.cc): audio datagrams from the other user
// of the call come straight to the engine's peer-to-peer socket, after the
// path was proven through the loopback service's peer-to-peer server (in
// this process, on its own thread), and go through P2PController (socket
// read, sender check against the proven address, decode, packet record)
// into the call manager's hand-off.
//
// The benchmark thread is the engine thread and reads its own CPU time
// around the loop:
// - BM_P2PReceivePaced: 20,000 datagrams per second, paced;
// - BM_P2PReceiveFlood: up to 128 datagrams in flight.
// Both report capacity_pps = 1 / (CPU per datagram) and share_at_20k_pct.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/commons/clock.h"
#include "engine/commons/net/ip.h"
#include "engine/transport/p2p_controller.h"
#include "engine/transport/p2p_packets.h"
#include "engine/transport/zel_packets.h"
#include "tools/loopback_service/loopback_service.h"
#include "tools/loopback_service/p2p_server.h"
#include "bench/receive_path_drive.h"

namespace kovra {
namespace rtc {
namespace {

constexpr char kChannel[] = "bench-p2p-room";

// The other member proves the peer-to-peer path and sends its audio
// straight to the engine's socket.
class Sender : public ChannelMember {
 public:
  Sender() : ChannelMember(kChannel) {}

  // Registers with the ICE server and answers the engine's probe from this
  // socket, which proves the path; pump runs the engine loop meanwhile.
  bool provePath(const std::string& iceHost, const std::string& resource,
                 const std::string& enginePeerId, uint16_t enginePort,
                 const std::function<void()>& pump) {
    const commons::ip::sockaddr_t ice =
        commons::ip::to_address(iceHost, static_cast<uint16_t>(3000 + cid_ % 4));
    engine_ = commons::ip::to_address("127.0.0.1", enginePort);
    protocol::p_join_ice3 join;
    join.appId = "app";
    join.resource = resource;
    join.peerId = "peer-bench";
    join.uid = kSenderUid;
    protocol::p_join_ice3_reply joined;
    if (!ask(ice, frameOf(join), joined) || joined.code != 0) return false;
    protocol::p_stun_request3 request;
    request.resource = resource;
    request.peerId = "peer-bench";
    request.remotePeerId = enginePeerId;
    request.uid = kSenderUid;
    request.remoteUid = kReceiverUid;
    const std::string requestFrame = frameOf(request);
    sendto(fd_, requestFrame.data(), requestFrame.size(), 0, ice.get(), ice.length());
    const auto deadline = std::chrono::steady_clock::now() + kIterationGuard;
    while (std::chrono::steady_clock::now() < deadline) {
      pump();
      char buf[2048];
      const ssize_t n = recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
      if (n <= 0) continue;
      protocol::p_ping_peer2 ping;
      if (!decodeFrame(std::string(buf, static_cast<size_t>(n)), ping)) continue;
      protocol::p_ping_peer2 pong(protocol::p_ping_peer2::PONG_URI);
      pong.resource = resource;
      pong.fromPeerId = "peer-bench";
      pong.toPeerId = enginePeerId;
      pong.fromUid = kSenderUid;
      pong.toUid = kReceiverUid;
      pong.ts = ping.ts;
      sendFrame(frameOf(pong), engine_);
      return true;
    }
    return false;
  }

  bool sendAudio() {
    protocol::PAudioData_p2p audio;
    audio.cid = cid_;
    audio.uid = kSenderUid;
    audio.seq = seq_++;
    audio.sentTs = static_cast<uint16_t>(commons::steady_ms());
    audio.payloadFlags = 0x23;
    audio.mediaTs = mediaTs_ += 960;
    audio.voiceFlag = 1;
    audio.payload.assign(kPayload, static_cast<char>(audio.seq));
    return sendFrame(frameOf(audio), engine_);
  }

 private:
  commons::ip::sockaddr_t engine_;
};

// Service (with its peer-to-peer server on a loopback address of its own),
// receiving engine with both links, and sender, joined to one channel with
// the path proven.
class Rig : public ReceiveRig {
 public:
  Rig() {
    loopback::ServiceOptions options;
    options.controlPort = 0;
    options.edgePort = 0;
    for (int n = 0; n < 40 && !service_; ++n) {
      iceHost_ = "127.0.2." + std::to_string(1 + (getpid() + n * 7) % 250);
      options.p2pHost = iceHost_;
      service_ = std::make_unique<loopback::LoopbackService>(options, [](const std::string&) {});
      if (service_->start() != 0 || service_->p2pServer() == nullptr) service_.reset();
    }
    if (!service_) return;
    runService();
    std::string ice;
    for (int i = 1; i <= 100; ++i)
      ice += (i > 1 ? ",\"ice" : "\"ice") + std::to_string(i) + "\":\"" + iceHost_ + "\"";
    const std::string json =
        R"({"rtc.zelk_list":["127.0.0.1"],"rtc.channel_mode":3,"rtc.zelk_port":)" +
        std::to_string(service_->controlPort()) + ",\"rtc.ice_list2\":{" + ice + "}}";
    if (!joinCall(json, kChannel, [this] { p2p_ = std::make_unique<P2PController>(*call_, 9); }))
      return;
    if (!sender_.open(service_->controlPort(), service_->edgePort())) return;
    pumpUntil([this] {
      return p2p_->started() && !p2p_->iceConnections().empty() && p2p_->iceConnections()[0].joined;
    });
    if (!sender_.provePath(iceHost_, p2p_->resource(), p2p_->peerId(), p2p_->localPort(),
                           [this] { event_base_loop(base(), EVLOOP_NONBLOCK); }))
      return;
    if (!pumpUntil([this] { return !p2p_->connectedPeers().empty(); })) return;
    markReady();
  }
  // The peer-to-peer path goes before the links and the call it uses.
  ~Rig() { p2p_.reset(); }

  Sender& sender() { return sender_; }

 private:
  std::unique_ptr<P2PController> p2p_;
  std::string iceHost_;
  Sender sender_;
};

void BM_P2PReceivePaced(benchmark::State& state) {
  Rig rig;
  runPaced(rig, state, "the engine did not join or prove the path through the loopback service");
}
BENCHMARK(BM_P2PReceivePaced)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_P2PReceiveFlood(benchmark::State& state) {
  Rig rig;
  runFlood(rig, state, "the engine did not join or prove the path through the loopback service");
}
BENCHMARK(BM_P2PReceiveFlood)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rtc
}  // namespace kovra

BENCHMARK_MAIN();
