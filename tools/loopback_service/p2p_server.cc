#include "tools/loopback_service/p2p_server.h"

#include <utility>

#include "engine/commons/log.h"
#include "engine/transport/p2p_packets.h"
#include "tools/loopback_service/service_options.h"

namespace kovra {
namespace loopback {

namespace ip = commons::ip;
using rtc::protocol::kIceServiceType;
using rtc::protocol::p_join_ice3;
using rtc::protocol::p_join_ice3_reply;
using rtc::protocol::p_ping_ice2;
using rtc::protocol::p_pong_ice2;
using rtc::protocol::p_quit_ice;
using rtc::protocol::p_start_stun3;
using rtc::protocol::p_stun_request3;
using rtc::protocol::peer_id;
using rtc::protocol::wireToHostPort;

namespace {

bool sameAddress(const ip::sockaddr_t& a, const ip::sockaddr_t& b) {
  return ip::to_string(a) == ip::to_string(b) && !ip::to_string(a).empty();
}

}  // namespace

P2PServer::P2PServer(struct event_base* base, Config config, LineSink sink)
    : base_(base), config_(std::move(config)), sink_(std::move(sink)) {}

P2PServer::~P2PServer() { close(); }

int P2PServer::start() {
  for (int i = 0; i < kPortCount; ++i) {
    auto socket = std::make_unique<UdpEndpoint>();
    UdpEndpoint* raw = socket.get();
    const int r =
        socket->open(base_, config_.host, static_cast<uint16_t>(config_.portBase + i),
                     [this, raw](const char* data, size_t length, const ip::sockaddr_t& from) {
                       onDatagram(*raw, data, length, from);
                     });
    if (r != 0) {
      close();
      return -1;
    }
    sockets_.push_back(std::move(socket));
  }
  return 0;
}

void P2PServer::close() {
  for (auto& socket : sockets_) socket->close();
  sockets_.clear();
}

std::vector<uint32_t> P2PServer::members(const std::string& resource) const {
  std::vector<uint32_t> out;
  auto it = channels_.find(resource);
  if (it == channels_.end()) return out;
  for (const auto& m : it->second) out.push_back(m.first);
  return out;
}

void P2PServer::onDatagram(UdpEndpoint& socket, const char* data, size_t length,
                           const ip::sockaddr_t& from) {
  FrameHeader header;
  if (!readFrameHeader(data, length, header) || header.serviceType != kIceServiceType) return;
  if (config_.silent || silent_.load()) return;
  switch (header.uri) {
    case p_join_ice3::URI:
      return onJoin(socket, data, header, from);
    case p_ping_ice2::URI:
      return onPing(socket, data, header, from);
    case p_quit_ice::URI:
      return onQuit(socket, data, header, from);
    case p_stun_request3::URI:
      return onStunRequest(data, header, from);
    default:
      return;
  }
}

template <class P>
std::vector<P> P2PServer::peerList(const Channel& channel) const {
  std::vector<P> out;
  for (const auto& m : channel) {
    P p;
    p.id = m.second.peerId;
    p.uid = m.first;
    out.push_back(p);
  }
  for (int i = 0; i < config_.extraMembers; ++i) {
    P p;
    p.id = "peer-extra-" + std::to_string(i);
    p.uid = 900000u + static_cast<uint32_t>(i);
    out.push_back(p);
  }
  return out;
}

void P2PServer::sendTo(UdpEndpoint& socket, const ip::sockaddr_t& to,
                       const commons::packet& message) {
  const std::string frame = packFrame(message);
  if (!frame.empty()) socket.send(to, frame.data(), frame.size());
}

P2PServer::Member* P2PServer::memberAt(const std::string& resource, uint32_t uid,
                                       const ip::sockaddr_t& from) {
  auto channel = channels_.find(resource);
  if (channel == channels_.end()) return nullptr;
  auto it = channel->second.find(uid);
  if (it == channel->second.end() || !sameAddress(it->second.from, from)) return nullptr;
  return &it->second;
}

void P2PServer::onJoin(UdpEndpoint& socket, const char* frame, const FrameHeader& header,
                       const ip::sockaddr_t& from) {
  p_join_ice3 join;
  if (!decodeFrame(frame, header, join) || join.uid == 0 || join.resource.empty()) return;
  p_join_ice3_reply reply;
  reply.resource = join.resource;
  reply.peerId = join.peerId;
  reply.uid = join.uid;
  reply.publicAddress = commons::address_info_v2(ip::address_text(from), {from.port()});
  if (config_.refuseCode != 0) {
    reply.code = config_.refuseCode;
    sendTo(socket, from, reply);
    return;
  }
  Member& member = channels_[join.resource][join.uid];
  const bool fresh = member.peerId.empty();
  member.peerId = join.peerId;
  member.uid = join.uid;
  member.from = from;
  member.socket = &socket;
  member.announced.clear();
  for (const auto& a : join.addresses) {
    // Announced ports are big-endian on the wire; only loopback candidates
    // are passed on (this service never leads a peer off the machine).
    if (!isLoopbackHost(a.address) || a.ports.empty()) continue;
    member.announced.emplace_back(a.address,
                                  std::vector<uint16_t>{wireToHostPort(a.ports.front())});
  }
  reply.peers = peerList<peer_id>(channels_[join.resource]);
  sendTo(socket, from, reply);
  if (fresh)
    sink_("loopback service: p2p join uid " + std::to_string(join.uid) + " from " +
          ip::to_string(from));
}

void P2PServer::onPing(UdpEndpoint& socket, const char* frame, const FrameHeader& header,
                       const ip::sockaddr_t& from) {
  p_ping_ice2 ping;
  if (!decodeFrame(frame, header, ping)) return;
  if (memberAt(ping.resource, ping.uid, from) == nullptr) return;
  p_pong_ice2 pong;
  pong.resource = ping.resource;
  pong.peerId = ping.peerId;
  pong.uid = ping.uid;
  pong.seq = ping.seq;
  pong.peers = peerList<peer_id>(channels_[ping.resource]);
  sendTo(socket, from, pong);
}

void P2PServer::onQuit(UdpEndpoint& socket, const char* frame, const FrameHeader& header,
                       const ip::sockaddr_t& from) {
  p_quit_ice quit;
  if (!decodeFrame(frame, header, quit)) return;
  if (memberAt(quit.resource, quit.uid, from) == nullptr) return;
  channels_[quit.resource].erase(quit.uid);
  p_quit_ice reply(p_quit_ice::REPLY_URI);
  reply.resource = quit.resource;
  reply.peerId = quit.peerId;
  reply.uid = quit.uid;
  sendTo(socket, from, reply);
  sink_("loopback service: p2p quit uid " + std::to_string(quit.uid));
}

void P2PServer::onStunRequest(const char* frame, const FrameHeader& header,
                              const ip::sockaddr_t& from) {
  p_stun_request3 request;
  if (!decodeFrame(frame, header, request)) return;
  Member* asking = memberAt(request.resource, request.uid, from);
  if (asking == nullptr) return;
  Channel& channel = channels_[request.resource];
  auto remote = channel.find(request.remoteUid);
  if (remote == channel.end() || remote->second.peerId != request.remotePeerId) return;
  const std::string stunId = "stun-" + std::to_string(++stunCounter_);
  sendStartStun(request.resource, *asking, remote->second, stunId);
  sendStartStun(request.resource, remote->second, *asking, stunId);
}

void P2PServer::sendStartStun(const std::string& resource, const Member& to, const Member& remote,
                              const std::string& stunId) {
  p_start_stun3 start;
  start.resource = resource;
  start.peerId = to.peerId;
  start.stunId = stunId;
  start.remotePeerId = remote.peerId;
  start.remoteAddresses.emplace_back(ip::address_text(remote.from),
                                     std::vector<uint16_t>{remote.from.port()});
  for (const auto& a : remote.announced)
    if (!(a == start.remoteAddresses.front())) start.remoteAddresses.push_back(a);
  start.uid = to.uid;
  start.remoteUid = remote.uid;
  start.rtt = config_.rtt;
  start.properties[1] = "0";
  start.properties[2] = "0";
  if (to.socket != nullptr) sendTo(*to.socket, to.from, start);
  ++startStunsSent_;
}

}  // namespace loopback
}  // namespace kovra
