#include "engine/commons/clock.h"
#include "tools/loopback_service/control_server.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/listener.h>

#include <cstring>
#include <utility>
#include <vector>

#include "engine/commons/log.h"
#include "engine/commons/packet.h"
#include "engine/transport/zelk_packets.h"
#include "tools/loopback_service/frame_reader.h"
#include "tools/loopback_service/ticket_authority.h"

namespace kovra {
namespace loopback {

namespace protocol = rtc::protocol;
namespace ip = commons::ip;

namespace {

// Tries with a fresh UDP port when port 0 finds the TCP side of it taken.
constexpr int kFreePortTries = 20;

// FNV-1a: a channel keeps its cid for as long as the service runs, and
// across runs too unless two names collide.
uint32_t hashName(const std::string& name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

}  // namespace

ControlServer::ControlServer(commons::event_engine& engine, Config config,
                             const TicketAuthority& tickets, LineSink sink)
    : engine_(engine), config_(std::move(config)), tickets_(tickets), sink_(std::move(sink)) {}

ControlServer::~ControlServer() { close(); }

int ControlServer::start() {
  close();
  const int tries = config_.port == 0 ? kFreePortTries : 1;
  for (int i = 0; i < tries; ++i) {
    if (udp_.open(engine_.base(), config_.host, config_.port,
                  [this](const char* data, size_t length, const ip::sockaddr_t& from) {
                    onDatagram(data, length, from);
                  }) != 0)
      return -1;
    listener_ = engine_.tcp_bind(udp_.port(), this, config_.host);
    if (listener_ != nullptr) {
      port_ = udp_.port();
      return 0;
    }
    udp_.close();
  }
  commons::log(commons::LOG_ERROR, "[loopback] control server cannot listen on %s:%u",
               config_.host.c_str(), static_cast<unsigned>(config_.port));
  return -1;
}

void ControlServer::close() {
  for (auto& c : connections_) engine_.close(c.first);
  connections_.clear();
  engine_.close(listener_);
  listener_ = nullptr;
  udp_.close();
  port_ = 0;
}

uint32_t ControlServer::channelId(const std::string& channel) {
  auto it = channels_.find(channel);
  if (it != channels_.end()) return it->second;
  uint32_t cid = hashName(channel);
  if (channels_.size() >= kMaxChannels) return cid != 0 ? cid : 1;
  while (cid == 0 || usedCids_.count(cid) != 0) ++cid;
  channels_.emplace(channel, cid);
  usedCids_.insert(cid);
  return cid;
}

uint32_t ControlServer::assignUid() {
  for (;;) {
    const uint32_t uid = nextUid_++;
    if (uid != 0 && requestedUids_.count(uid) == 0) return uid;
  }
}

uint32_t ControlServer::uidForJoin(const ip::sockaddr_t& peer, const std::string& key,
                                   const std::string& channel, const std::string& info,
                                   uint64_t ts, bool udp, bool* copy) {
  *copy = false;
  const uint64_t now = commons::steady_ms();
  while (!recentJoins_.empty() &&
         (recentJoins_.size() >= kMaxRecentJoins ||
          now - recentJoins_.front().receivedMs > kJoinCopyWindowMs))
    recentJoins_.pop_front();
  const std::string address = ip::address_text(peer);
  // Of the copies that may belong to this join, the one asked closest in
  // time: two clients of one host joining one channel together stay apart.
  auto best = recentJoins_.end();
  uint64_t bestGap = kJoinCopyWindowMs + 1;
  for (auto it = recentJoins_.begin(); it != recentJoins_.end(); ++it) {
    if (it->udp == udp || it->address != address || it->key != key || it->channel != channel ||
        it->info != info)
      continue;
    const uint64_t gap = ts > it->ts ? ts - it->ts : it->ts - ts;
    if (gap > kJoinCopyStampGapMs) continue;
    if (gap < bestGap) {
      bestGap = gap;
      best = it;
    }
  }
  if (best != recentJoins_.end()) {
    const uint32_t uid = best->uid;
    recentJoins_.erase(best);  // each join has one copy per transport
    *copy = true;
    return uid;
  }
  RecentJoin join;
  join.address = address;
  join.key = key;
  join.channel = channel;
  join.info = info;
  join.ts = ts;
  join.receivedMs = now;
  join.udp = udp;
  join.uid = assignUid();
  recentJoins_.push_back(join);
  return join.uid;
}

uint32_t ControlServer::refusalFor(const std::string& key, const std::string* channel) const {
  if (config_.refuseCode != 0) return config_.refuseCode;
  if (key.empty() || key == kBadKeyText) return kControlCodeInvalidAppId;
  if (key == kInvalidKeyText) return kControlCodeInvalidKey;
  if (key == kExpiredKeyText) return kControlCodeKeyExpired;
  if (channel != nullptr && (channel->empty() || *channel == kBadChannelText))
    return kControlCodeInvalidChannel;
  return 0;
}

void ControlServer::onDatagram(const char* data, size_t length, const ip::sockaddr_t& from) {
  if (silent_) return;
  const std::string answer = handleFrame(data, length, from, true);
  if (!answer.empty() && !udp_.send(from, answer.data(), answer.size()))
    commons::log(commons::LOG_WARN, "[loopback] control answer to %s not sent",
                 ip::to_string(from).c_str());
}

std::string ControlServer::handleFrame(const char* data, size_t length, const ip::sockaddr_t& peer,
                                       bool udp) {
  FrameHeader header;
  if (!readFrameHeader(data, length, header)) {
    commons::log(commons::LOG_WARN, "[loopback] malformed control frame of %u bytes from %s",
                 static_cast<unsigned>(length), ip::to_string(peer).c_str());
    return std::string();
  }
  if (header.serviceType != protocol::kZelkServiceType) return std::string();
  switch (header.uri) {
    case protocol::PCreateChannelAndGetAddrs_v3::URI:
    case protocol::PCreateChannelAndGetAddrs_v4::URI:
      return onCreateChannel(data, header.length, header.uri, peer, udp);
    case protocol::PGetZel_v1::URI:
    case protocol::PGetZel_v2::URI:
      return onGetZel(data, header.length, header.uri, peer);
    default:
      commons::log(commons::LOG_DEBUG, "[loopback] control uri %u ignored",
                   static_cast<unsigned>(header.uri));
      return std::string();
  }
}

std::string ControlServer::onCreateChannel(const char* data, uint16_t length, uint16_t uri,
                                           const ip::sockaddr_t& peer, bool udp) {
  // Both request forms carry the same fields.
  protocol::PCreateChannelAndGetAddrs_v3 request;
  commons::unpacker u(data, length, 2);
  request.unmarshall(u);
  if (u.failed()) {
    commons::log(commons::LOG_WARN, "[loopback] malformed create-channel request from %s",
                 ip::to_string(peer).c_str());
    return std::string();
  }
  if (request.uid != 0 && requestedUids_.size() < kMaxRequestedUids)
    requestedUids_.insert(request.uid);

  const char* transport = udp ? "udp" : "tcp";
  const std::string channel_text = printableText(request.channel);
  if (config_.dropAnswers) {
    sink_("loopback service: join channel \"" + channel_text + "\" from " +
          ip::to_string(peer) + " (" + transport + ") not answered");
    return std::string();
  }

  const uint32_t code = refusalFor(request.key, &request.channel);
  uint32_t cid = 0;
  uint32_t uid = request.uid;
  std::string ticket;
  if (code == 0) {
    cid = channelId(request.channel);
    bool copy = false;
    if (uid == 0)
      uid = uidForJoin(peer, request.key, request.channel, request.info, request.ts, udp, &copy);
    ticket = tickets_.issue(cid, uid);
    // One "join channel" line a join: the copy the engine sent over the
    // other transport is named as such.
    sink_(std::string("loopback service: ") +
          (copy ? "the other copy of a join, channel \"" : "join channel \"") + channel_text +
          "\" cid " + std::to_string(cid) + " uid " + std::to_string(uid) + " from " +
          ip::to_string(peer) + " (" + transport + ")");
  } else {
    // The key is a secret: the line names the channel and the code only.
    sink_("loopback service: join channel \"" + channel_text + "\" from " +
          ip::to_string(peer) + " (" + transport + ") refused with code " +
          std::to_string(code));
  }

  const ip::sockaddr_t edge = ip::to_address(config_.edgeHost, config_.edgePort);
  std::map<std::string, std::string> details;
  // One ticket serves at every port of the edge.
  if (code == 0) details["uip"] = ip::address_text(peer);

  if (uri == protocol::PCreateChannelAndGetAddrs_v3::URI) {
    protocol::PCreateChannelAndGetAddrs_Res_v3 answer;
    answer.code = code;
    answer.cid = cid;
    answer.uid = uid;
    answer.serverTs = commons::wall_clock_ms();
    if (code == 0) {
      for (uint16_t port : edgePorts()) {
        protocol::zel_address_info_v1 record;
        record.ip = edge.sin.sin_addr.s_addr;
        record.port = port;
        record.ticket = ticket;
        answer.addresses.push_back(record);
      }
    }
    answer.details = std::move(details);
    return packFrame(answer);
  }
  protocol::PCreateChannelAndGetAddrs_Res_v4 answer;
  answer.code = code;
  answer.cid = cid;
  answer.uid = uid;
  answer.serverTs = commons::wall_clock_ms();
  if (code == 0) {
    for (uint16_t port : edgePorts()) {
      protocol::zel_address_info_v2 record;
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&edge.sin.sin_addr.s_addr);
      record.ip.assign(bytes, bytes + 4);
      record.port = port;
      record.ticket = ticket;
      answer.addresses.push_back(record);
    }
  }
  answer.details = std::move(details);
  return packFrame(answer);
}

std::string ControlServer::onGetZel(const char* data, uint16_t length, uint16_t uri,
                                    const ip::sockaddr_t& peer) {
  protocol::PGetZel_v1 request;
  commons::unpacker u(data, length, 2);
  request.unmarshall(u);
  if (u.failed()) {
    commons::log(commons::LOG_WARN, "[loopback] malformed server list request from %s",
                 ip::to_string(peer).c_str());
    return std::string();
  }
  if (config_.dropAnswers) return std::string();
  const uint32_t code = refusalFor(request.appId, nullptr);
  if (uri == protocol::PGetZel_v1::URI) {
    protocol::PGetZel_Res_v1 answer;
    answer.code = code;
    if (code == 0)
      for (uint16_t port : edgePorts())
        answer.addresses.emplace_back(ip::to_address(config_.edgeHost, port));
    return packFrame(answer);
  }
  protocol::PGetZel_Res_v2 answer;
  answer.code = code;
  if (code == 0)
    for (uint16_t port : edgePorts())
      answer.addresses.emplace_back(ip::to_address(config_.edgeHost, port));
  return packFrame(answer);
}

std::vector<uint16_t> ControlServer::edgePorts() const {
  std::vector<uint16_t> ports{config_.edgePort};
  if (config_.secondEdgePort != 0) ports.push_back(config_.secondEdgePort);
  return ports;
}

// ------------------------------------------------------------------ TCP side

void ControlServer::on_accept(struct evconnlistener*, evutil_socket_t fd, struct sockaddr* peer,
                              int peer_length) {
  if (silent_ || connections_.size() >= kMaxTcpConnections || peer == nullptr ||
      peer_length <= 0 || static_cast<size_t>(peer_length) > sizeof(ip::sockaddr_t)) {
    evutil_closesocket(fd);
    return;
  }
  ip::sockaddr_t address;
  std::memcpy(address.get(), peer, static_cast<size_t>(peer_length));
  struct bufferevent* bev = engine_.set_tcp_listener(fd, this);
  if (bev == nullptr) {
    evutil_closesocket(fd);
    return;
  }
  connections_[bev] = address;
}

void ControlServer::on_read(struct bufferevent* bev) {
  auto it = connections_.find(bev);
  if (it == connections_.end()) return;
  struct evbuffer* input = bufferevent_get_input(bev);
  if (silent_) {
    evbuffer_drain(input, evbuffer_get_length(input));
    return;
  }
  const ip::sockaddr_t peer = it->second;
  std::vector<char> frame;
  for (;;) {
    const size_t buffered = evbuffer_get_length(input);
    if (buffered < 2) return;
    unsigned char length_field[2];
    if (evbuffer_copyout(input, length_field, 2) != 2) return;
    const size_t declared = static_cast<size_t>(length_field[0]) |
                            (static_cast<size_t>(length_field[1]) << 8);
    // A length below the header can never be passed over: the stream has
    // lost its framing and the connection goes.
    if (declared < commons::kFrameHeaderLength) {
      commons::log(commons::LOG_WARN, "[loopback] bad frame length %u on tcp from %s",
                   static_cast<unsigned>(declared), ip::to_string(peer).c_str());
      closeConnection(bev);
      return;
    }
    if (buffered < declared) return;
    frame.resize(declared);
    if (evbuffer_remove(input, frame.data(), declared) != static_cast<int>(declared)) {
      closeConnection(bev);
      return;
    }
    const std::string answer = handleFrame(frame.data(), frame.size(), peer, false);
    if (answer.empty()) continue;
    // A peer that sends requests without reading the answers would make the
    // output grow without end.
    if (evbuffer_get_length(bufferevent_get_output(bev)) > kMaxPendingOutput ||
        engine_.send_buffer(bev, answer.data(), answer.size()) < 0) {
      commons::log(commons::LOG_WARN, "[loopback] control answers to %s not taken, closing",
                   ip::to_string(peer).c_str());
      closeConnection(bev);
      return;
    }
  }
}

void ControlServer::on_write(struct bufferevent*) {}

void ControlServer::on_event(struct bufferevent* bev, short events) {
  // The engine frees the buffer event after end of file or an error.
  if (events & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) connections_.erase(bev);
}

void ControlServer::closeConnection(struct bufferevent* bev) {
  connections_.erase(bev);
  engine_.close(bev);
}

}  // namespace loopback
}  // namespace kovra
