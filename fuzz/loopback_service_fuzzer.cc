// The loopback service: its frame reader, the control server's answer to a
// request frame (datagram and TCP paths) and the media edge server's
// handling of datagrams from several members. Logins with a ticket the
// service issued are offered by the input so that the member handlers are
// reached; what the edge sends goes to loopback sockets of this harness,
// which throw it away.
//
// Input: one selector byte (0: frame reader, 1: control server, else edge
// server), then for the servers steps of one op byte:
//   control: op bit 0 picks datagram or TCP; u16 length, frame
//   edge:    op % 4 == 0..2: a datagram from member op % 4 (u16 length,
//            frame); op % 4 == 3: member (next byte % 3) logs in to
//            channel (next byte % 2 + 1) with a good ticket
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/commons/event_engine.h"
#include "engine/transport/zel_packets.h"
#include "fuzz/fuzz_support.h"
#include "tools/loopback_service/control_server.h"
#include "tools/loopback_service/edge_server.h"
#include "tools/loopback_service/frame_reader.h"
#include "tools/loopback_service/ticket_authority.h"

namespace {

using namespace kovra;
using commons::ip::sockaddr_t;

// A member: a loopback socket that takes what the service sends it.
class MemberSocket : public fuzz::LoopbackUdpSocket {
 public:
  MemberSocket() {
    if (!ok()) std::abort();
  }
};

struct World {
  World() {
    fuzz::quiet_log();
    if (tickets.initialize() != 0) std::abort();
    control = std::make_unique<loopback::ControlServer>(engine, loopback::ControlServer::Config(),
                                                         tickets, [](const std::string&) {});
    if (control->start() != 0) std::abort();
    for (auto& m : members) m = std::make_unique<MemberSocket>();
  }
  commons::event_engine engine;
  loopback::TicketAuthority tickets;
  std::unique_ptr<loopback::ControlServer> control;
  std::unique_ptr<MemberSocket> members[3];
};

std::string loginFrame(const loopback::TicketAuthority& tickets, uint32_t cid, uint32_t uid) {
  rtc::protocol::PLoginZel_v6 login;
  login.cid = cid;
  login.uid = uid;
  login.proto = rtc::protocol::PLoginZel_v6::kProtocolVersion;
  login.ticket = tickets.issue(cid, uid);
  return loopback::packFrame(login);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  fuzz::Input in(data, size);
  const uint8_t selector = in.u8();
  if (selector % 3 == 0) {
    const std::string bytes = in.rest();
    loopback::FrameHeader header;
    if (loopback::readFrameHeader(bytes.data(), bytes.size(), header) &&
        (header.length < commons::kFrameHeaderLength || header.length > bytes.size()))
      std::abort();
    return 0;
  }
  if (selector % 3 == 1) {
    int steps = 0;
    while (!in.empty() && ++steps <= 32) {
      const uint8_t op = in.u8();
      const std::string frame = in.string16();
      world->control->answerForTesting(frame.data(), frame.size(),
                                       world->members[op % 3]->address(), (op & 4) == 0);
    }
    return 0;
  }

  // A fresh edge server per input, so that members and channels start empty.
  loopback::EdgeServer edge(world->engine, loopback::EdgeServer::Config(), world->tickets,
                            [](const std::string&) {});
  if (edge.start() != 0) std::abort();
  int steps = 0;
  while (!in.empty() && ++steps <= 64) {
    const uint8_t op = in.u8();
    if (op % 4 == 3) {
      const uint8_t who = in.u8() % 3;
      const uint32_t cid = in.u8() % 2 + 1;
      const std::string frame = loginFrame(world->tickets, cid, 100 + who);
      edge.receiveForTesting(frame.data(), frame.size(), world->members[who]->address());
    } else {
      const std::string frame = in.string16();
      edge.receiveForTesting(frame.data(), frame.size(), world->members[op % 4]->address());
    }
  }
  edge.close();
  for (auto& m : world->members) m->drain();
  return 0;
}
