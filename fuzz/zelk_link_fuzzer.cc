// The call's client of the control servers (ZelkClient) during a join,
// fed answers through its UDP receive path (from the servers it asked, and
// from others) and its TCP frame path, with the steady clock advanced by the
// input and the request timer run between them. Three loopback UDP sockets
// (127.0.0.1-3, one port) stand in for the servers and swallow the requests.
//
// Input: a flag byte (bit 0: rejoining state, UDP only; bit 1: a uid of 99
// in the join), then steps of one op byte each:
//   op % 5 == 0..2: a datagram from server op % 5: u16 length, bytes
//   op % 5 == 3:    the same from an address nobody asked
//   op % 5 == 4:    next byte: < 128 the clock moves (byte * 64 ms) and the
//                   timer runs; else a TCP frame (u16 length, bytes) when a
//                   TCP link is open, or a refresh / find request
#include <event2/event.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/net/tcp_client.h"
#include "engine/commons/net/udp_server.h"
#include "engine/transport/zelk_client.h"
#include "fuzz/fuzz_support.h"
#include "tests/fakes/fake_transport_context.h"

namespace {

using namespace kovra;
using namespace kovra::rtc;
using commons::ip::sockaddr_t;

using ServerSocket = fuzz::LoopbackUdpSocket;

struct World {
  World() {
    fuzz::quiet_log();
    for (int attempt = 0; attempt < 20 && servers.size() < 3; ++attempt) {
      servers.clear();
      servers.push_back(std::make_unique<ServerSocket>("127.0.0.1", 0));
      const uint16_t port = servers[0]->address().port();
      for (int i = 2; i <= 3 && servers.back()->ok(); ++i)
        servers.push_back(std::make_unique<ServerSocket>("127.0.0." + std::to_string(i), port));
      if (!servers.back()->ok()) servers.clear();
    }
    if (servers.size() != 3) std::abort();
    ctx.string_lists["rtc.zelk_list"] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    ctx.ints["rtc.zelk_port"] = servers[0]->address().port();
    foreign = commons::ip::to_address("127.0.0.1", 9);
  }
  fakes::fake_transport_context ctx;
  std::vector<std::unique_ptr<ServerSocket>> servers;
  sockaddr_t foreign;
};

void deliver(ZelkClient& client, const sockaddr_t& from, const std::string& datagram) {
  commons::unpacker u(datagram.data(), datagram.size());
  uint16_t serviceType = 0;
  uint16_t uri = 0;
  if (!commons::event_dispatcher::parse_event(u, serviceType, uri, fuzz::frame_errors())) return;
  client.onPacket(nullptr, from, u, serviceType, uri);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  fuzz::Input in(data, size);
  const uint8_t flags = in.u8();
  world->ctx.connection_state = (flags & 1) ? kConnectionRejoining : kConnectionNormal;

  sigslot::signal<sigslot::thread::st, const ZelkJoinInfo&> join;
  sigslot::signal<sigslot::thread::st> refresh;
  sigslot::signal<sigslot::thread::st, const signal::ZelkEventData&> result;
  sigslot::signal<sigslot::thread::st> find;
  sigslot::signal<sigslot::thread::st, bool, int, int> network;
  {
    ZelkClient::Context c;
    c.joinSignal = &join;
    c.refreshSignal = &refresh;
    c.resultSignal = &result;
    c.findSignal = &find;
    c.networkSignal = &network;
    ZelkClient client(world->ctx, c);
    ZelkJoinInfo j;
    j.ts = commons::steady_ms();
    j.channelKey = "key-1";
    j.channelName = "room";
    j.info = "info";
    j.uid = (flags & 2) ? 99 : 0;
    join.emit(j);

    int steps = 0;
    while (!in.empty() && ++steps <= 64) {
      const uint8_t op = in.u8();
      const int kind = op % 5;
      if (kind <= 2) {
        deliver(client, world->servers[kind]->address(), in.string16());
      } else if (kind == 3) {
        deliver(client, world->foreign, in.string16());
      } else {
        const uint8_t arg = in.u8();
        if (arg < 128) {
          commons::advance_steady_clock_for_testing(static_cast<uint64_t>(arg) * 64);
          client.onTimer(true);
        } else if (client.tcpClient() != nullptr) {
          const std::string frame = in.string16();
          commons::unpacker u(frame.data(), frame.size());
          uint16_t serviceType = 0;
          uint16_t uri = 0;
          if (commons::event_dispatcher::parse_event(u, serviceType, uri, fuzz::frame_errors()))
            client.on_packet(const_cast<commons::tcp_client*>(client.tcpClient()), u,
                             serviceType, uri);
        } else if (arg & 1) {
          refresh.emit();
        } else {
          find.emit();
        }
      }
    }
  }
  event_base_loop(world->ctx.engine.base(), EVLOOP_NONBLOCK);
  for (auto& s : world->servers) s->drain();
  return 0;
}
