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

#include <cstdint>
#include <string>

#include "engine/commons/clock.h"
#include "engine/transport/zel_packets.h"
#include "tools/loopback_service/loopback_service.h"
#include "bench/receive_path_drive.h"

namespace kovra {
namespace rtc {
namespace {

constexpr char kChannel[] = "bench-room";

// The other member sends its audio to the media edge.
class Sender : public ChannelMember {
 public:
  Sender() : ChannelMember(kChannel) {}

  bool sendAudio() {
    protocol::PAudioData_v2 audio;
    audio.cid = cid_;
    audio.uid = kSenderUid;
    audio.seq = seq_++;
    audio.sentTs = static_cast<uint16_t>(commons::steady_ms());
    audio.payloadFlags = 0x23;
    audio.mediaTs = mediaTs_ += 960;
    audio.payload.assign(kPayload, static_cast<char>(audio.seq));
    return sendFrame(frameOf(audio), edge_);
  }
};

// Service, receiving engine and sender, joined to one channel.
class Rig : public ReceiveRig {
 public:
  Rig() {
    loopback::ServiceOptions options;
    options.controlPort = 0;
    options.edgePort = 0;
    service_ = std::make_unique<loopback::LoopbackService>(options, [](const std::string&) {});
    if (service_->start() != 0) return;
    runService();
    const std::string json = R"({"rtc.zelk_list":["127.0.0.1"],"rtc.zelk_port":)" +
                             std::to_string(service_->controlPort()) + "}";
    if (!joinCall(json, kChannel, nullptr)) return;
    if (!sender_.open(service_->controlPort(), service_->edgePort())) return;
    markReady();
  }

  Sender& sender() { return sender_; }

 private:
  Sender sender_;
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
