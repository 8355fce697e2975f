// A media edge link (ZelClient) in a call, fed datagrams through its receive
// path (the socket's datagram handler) with the engine's steady clock
// advanced by the input and the link's timer bodies run between datagrams.
// The link talks to a loopback UDP socket standing in for its server; its
// timers are made unarmed, as in the link's unit tests.
//
// Input: a flag byte (bit 0: log in first with a well-formed answer), then
// steps of one op byte each:
//   op % 4 == 0: a datagram from the link's server: u16 length, bytes
//   op % 4 == 1: the same bytes from another address
//   op % 4 == 2: the clock moves u16 ms; the keep-alive, repair, login and
//                role-change bodies run
//   op % 4 == 3: a keep-alive ping goes out (so that a pong finds it)
#include <arpa/inet.h>
#include <event2/event.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/commons/clock.h"
#include "engine/commons/net/udp_server.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/media/media_engine.h"
#include "engine/rtc/peers/peer_manager.h"
#include "engine/rtc/api/i_rtc_engine_event_handler.h"
#include "engine/transport/zel_client.h"
#include "engine/transport/zel_packets.h"
#include "fuzz/fuzz_support.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/recording_call_manager.h"

namespace {

using namespace kovra;
using namespace kovra::rtc;
using commons::ip::sockaddr_t;

constexpr uint32_t kCid = 4242;
constexpr uint32_t kUid = 7;

class QuietMediaEngine : public MediaEngine {
 public:
  int startVideoRenderer(uint32_t) override { return 0; }
  int requestSwitchVideoStream(uint32_t, int) override { return 0; }
  int setActualSendBitrate(int, int) override { return 0; }
};

class SinkHandler : public IRtcEngineEventHandlerEx {};

// The link's server: a loopback socket that throws away what the link sends.
class ServerSocket : public fuzz::LoopbackUdpSocket {
 public:
  ServerSocket() {
    if (!ok()) std::abort();
  }
};

struct World {
  World() {
    fuzz::quiet_log();
    RtcEngineContextEx c;
    c.eventHandler = &handler;
    c.isExHandler = true;
    c.appId = "app";
    c.deviceId = "device-1";
    context = std::make_unique<RtcContext>(engine, c);
    call = new CallContext(*context, "", CallContext::SessionParts());
    context->resetTaskContext(call);
    peers = std::make_unique<PeerManager>(call->signals(), call->parameters(),
                                          PeerManager::Hooks());
    protocol::CmdJoinChannel cmd;
    cmd.channelKey = "key";
    cmd.channelName = "room";
    cmd.info = "info";
    cmd.uid = kUid;
    cmd.requestTs = commons::steady_ms();
    if (call->startCall(cmd) != 0) std::abort();
    call->setCid(kCid);
    foreign = commons::ip::to_address("127.0.0.1", 9);
  }

  SinkHandler handler;
  fakes::IdleRtcEngine engine;
  std::unique_ptr<RtcContext> context;
  CallContext* call = nullptr;  // owned by the context
  QuietMediaEngine media;
  std::unique_ptr<PeerManager> peers;
  ServerSocket server;
  sockaddr_t foreign;
};

void deliver(ZelClient& link, const sockaddr_t& from, const std::string& datagram) {
  // The socket's own check, then the link's handler, as a datagram arrives.
  commons::unpacker u(datagram.data(), datagram.size());
  uint16_t serviceType = 0;
  uint16_t uri = 0;
  if (!commons::event_dispatcher::parse_event(u, serviceType, uri, fuzz::frame_errors())) return;
  link.onPacket(&link.socket(), from, u, serviceType, uri);
}

std::string frameOf(const commons::packet& p) {
  commons::packer pk;
  const int n = p.pack(pk);
  return n > 0 ? std::string(pk.data(), static_cast<size_t>(n)) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  fuzz::Input in(data, size);

  // A fresh link and call manager for every input; the call stays.
  fakes::RecordingCallManager manager;
  world->call->attachCallSession(&manager, &world->media, world->peers.get());
  {
    ZelClient link(*world->call, 0);
    link.setManualTimersForTesting(true);
    link.join(world->server.address(), "ticket-1", 3);
    const uint8_t flags = in.u8();
    if (flags & 1) {
      protocol::PLoginZelRes_v2 res;
      res.cid = kCid;
      res.uid = kUid;
      deliver(link, world->server.address(), frameOf(res));
    }
    int steps = 0;
    while (!in.empty() && ++steps <= 64) {
      const uint8_t op = in.u8();
      switch (op % 4) {
        case 0: deliver(link, world->server.address(), in.string16()); break;
        case 1: deliver(link, world->foreign, in.string16()); break;
        case 2: {
          commons::advance_steady_clock_for_testing(in.u16());
          const uint64_t now = commons::steady_ms();
          link.onTimer(now);
          link.onRexfer(now);
          link.onLoginTimer();
          link.onRoleChangeTimer();
          break;
        }
        case 3: link.ping1(); break;
      }
    }
    event_base_loop(world->context->eventLoop.base(), EVLOOP_NONBLOCK);
  }
  world->call->attachCallSession(nullptr, nullptr, nullptr);
  world->server.drain();
  return 0;
}
