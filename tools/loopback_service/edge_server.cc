#include "tools/loopback_service/edge_server.h"

#include <arpa/inet.h>

#include <algorithm>
#include <utility>

#include "engine/commons/clock.h"
#include "engine/commons/log.h"
#include "engine/commons/packet.h"
#include "engine/transport/zel_login_details.h"
#include "engine/transport/zel_packets.h"
#include "engine/transport/zel_report_packets.h"
#include "tools/loopback_service/service_options.h"
#include "tools/loopback_service/ticket_authority.h"

namespace kovra {
namespace loopback {

namespace protocol = rtc::protocol;
namespace ip = commons::ip;

namespace {

// A round trip above this is not a round trip but a stale or made-up echo.
constexpr uint64_t kMaxRttMs = 60000;

// The stream flags a login announces (detail 11), or all streams when it
// announces none that can be read.
uint32_t loginStreamFlags(const std::map<uint32_t, std::string>& details) {
  auto it = details.find(protocol::kLoginDetailStreamFlags);
  if (it == details.end() || it->second.empty() || it->second.size() > 10)
    return EdgeServer::kWantAll;
  uint64_t value = 0;
  for (char c : it->second) {
    if (c < '0' || c > '9') return EdgeServer::kWantAll;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return static_cast<uint32_t>(value) & EdgeServer::kWantAll;
}

// Whether a member with these flags takes video of this stream type
// (0 high, 1 low, 2 medium; medium goes to anyone who takes video).
bool wantsVideo(uint32_t flags, uint8_t stream_type) {
  switch (stream_type) {
    case 0:
      return (flags & EdgeServer::kWantHighVideo) != 0;
    case 1:
      return (flags & EdgeServer::kWantLowVideo) != 0;
    default:
      return (flags & (EdgeServer::kWantLowVideo | EdgeServer::kWantHighVideo)) != 0;
  }
}

std::string memberText(uint32_t cid, uint32_t uid) {
  return "cid " + std::to_string(cid) + " uid " + std::to_string(uid);
}

// Lines about a client at the second port say so; those of the first port
// read as they did before there was a second one.
std::string portText(size_t socket) { return socket == 0 ? "" : " at the second edge port"; }

}  // namespace

EdgeServer::EdgeServer(commons::event_engine& engine, Config config,
                       const TicketAuthority& tickets, LineSink sink)
    : engine_(engine), config_(std::move(config)), tickets_(tickets), sink_(std::move(sink)) {}

EdgeServer::~EdgeServer() { close(); }

int EdgeServer::start() {
  close();
  const int32_t ports[2] = {config_.port, config_.secondPort};
  for (size_t socket = 0; socket < 2; ++socket) {
    if (ports[socket] < 0) continue;
    const uint16_t port = static_cast<uint16_t>(ports[socket]);
    if (sockets_[socket].open(engine_.base(), config_.host, port,
                              [this, socket](const char* data, size_t length,
                                             const ip::sockaddr_t& from) {
                                onDatagram(data, length, from, socket);
                              }) != 0) {
      commons::log(commons::LOG_ERROR, "[loopback] edge server cannot listen on %s:%u",
                   config_.host.c_str(), static_cast<unsigned>(port));
      close();
      return -1;
    }
  }
  // Often enough that a member goes within a quarter of its time-out after
  // falling silent.
  const uint64_t period =
      std::min<uint64_t>(1000, std::max<uint64_t>(10, config_.memberTimeoutMs / 4));
  sweepTimer_ = engine_.create_timer([this] { onSweep(); }, period, true);
  return 0;
}

void EdgeServer::close() {
  sweepTimer_.reset();
  for (UdpEndpoint& socket : sockets_) socket.close();
  members_.clear();
  repairs_.clear();
}

EdgeServer::MemberKey EdgeServer::keyOf(const ip::sockaddr_t& address, size_t socket) {
  if (!address.is_ipv4()) return 0;
  return (static_cast<uint64_t>(socket) << 48) |
         (static_cast<uint64_t>(ntohl(address.sin.sin_addr.s_addr)) << 16) | address.port();
}

EdgeServer::Member* EdgeServer::findMember(uint32_t cid, uint32_t uid) {
  for (auto& m : members_)
    if (m.second.cid == cid && m.second.uid == uid) return &m.second;
  return nullptr;
}

void EdgeServer::removeMember(MemberKey key, const std::string& reason) {
  auto it = members_.find(key);
  if (it == members_.end()) return;
  sink_("loopback service: " + reason + " " + memberText(it->second.cid, it->second.uid) +
        " from " + ip::to_string(it->second.address) + portText(it->second.socket));
  members_.erase(it);
}

bool EdgeServer::sendFrame(const Member& to, const char* frame, size_t length) {
  return sockets_[to.socket].send(to.address, frame, length);
}

bool EdgeServer::sendPacket(const Member& to, const commons::packet& message) {
  const std::string frame = packFrame(message);
  return !frame.empty() && sendFrame(to, frame.data(), frame.size());
}

template <class P>
bool EdgeServer::decode(const char* frame, const FrameHeader& header, P& out,
                        const Member* member) {
  if (!decodeFrame(frame, header, out)) {
    commons::log(commons::LOG_WARN, "[loopback] malformed edge packet uri %u dropped",
                 static_cast<unsigned>(header.uri));
    return false;
  }
  // A member speaks for itself only: a packet naming another user or
  // channel would let it inject media in someone else's name.
  if (member != nullptr && (out.cid != member->cid || out.uid != member->uid)) {
    commons::log(commons::LOG_WARN,
                 "[loopback] uri %u from %s names cid %u uid %u, not its own; dropped",
                 static_cast<unsigned>(header.uri), ip::to_string(member->address).c_str(),
                 out.cid, out.uid);
    return false;
  }
  return true;
}

void EdgeServer::onDatagram(const char* data, size_t length, const ip::sockaddr_t& from,
                            size_t socket) {
  if (silent_) return;
  FrameHeader header;
  if (!readFrameHeader(data, length, header)) {
    commons::log(commons::LOG_WARN, "[loopback] malformed datagram of %u bytes from %s",
                 static_cast<unsigned>(length), ip::to_string(from).c_str());
    return;
  }
  if (header.serviceType != protocol::kZelServiceType) return;
  if (header.uri == protocol::PLoginZel_v6::URI) {
    onLogin(data, header, from, socket);
    return;
  }
  if (header.uri == protocol::PPing2ET::URI) {
    onLastMilePing(data, header, from, socket);
    return;
  }
  auto it = members_.find(keyOf(from, socket));
  if (it == members_.end()) {
    commons::log(commons::LOG_DEBUG, "[loopback] uri %u from %s, which has not logged in",
                 static_cast<unsigned>(header.uri), ip::to_string(from).c_str());
    return;
  }
  it->second.lastRecvMs = commons::steady_ms();
  onMemberFrame(it->second, data, header);
}

void EdgeServer::onMemberFrame(Member& member, const char* frame, const FrameHeader& header) {
  switch (header.uri) {
    case protocol::PPing1_v4::URI:
      return onPing(member, frame, header);
    case protocol::PPing2_v2::URI:
      return onPing2(member, frame, header);
    case protocol::PQuitZel::URI:
      return onQuit(member, frame, header);
    case protocol::PAudioData_v2::URI:
      return onAudio(member, frame, header);
    case protocol::PVideoDataHigh::URI:
    case protocol::PVideoDataLow::URI:
    case protocol::PVideoDataMedium::URI:
    case protocol::PVideoData3::URI:
      return onVideo(member, frame, header);
    case protocol::PBroadcastPacket::URI:
    case protocol::PBroadcastPacket3::URI:
    case protocol::PStreamMessage::URI:
    case protocol::PStreamMessageSync::URI:
      return onRelayToChannel(member, frame, header);
    case protocol::PAudioRexferReq_v2::URI:
      return onAudioRexferReq(member, frame, header);
    case protocol::PAudioRexferRes_v2::URI:
      return onAudioRexferRes(member, frame, header);
    case protocol::PVideoRexferReq4::URI:
      return onVideoRexferReq(member, frame, header);
    case protocol::PVideoRexferRes4::URI:
      return onVideoRexferRes(member, frame, header);
    case protocol::PStreamMessageNak::URI:
      return onStreamMessageNak(member, frame, header);
    case protocol::PStreamMessageRexferred::URI:
      return onStreamMessageRexferred(member, frame, header);
    case protocol::PKovraRTCPToZel::URI:
      return onRtcpToZel(member, frame, header);
    case protocol::PStreamSubscriptionReq::URI:
      return onSubscription(member, frame, header);
    case protocol::PVideoStreamSwitchReq::URI:
      return onStreamSwitch(member, frame, header);
    case protocol::PClientRoleChangeReq::URI:
      return onRoleChange(member, frame, header);
    default:
      // Reports and the other requests keep the member alive; nothing here
      // acts on them.
      return;
  }
}

// ------------------------------------------------------------ login and keep-alive

void EdgeServer::onLogin(const char* frame, const FrameHeader& header, const ip::sockaddr_t& from,
                         size_t socket) {
  protocol::PLoginZel_v6 login;
  if (!decode(frame, header, login, nullptr)) return;
  const MemberKey key = keyOf(from, socket);
  if (key == 0) return;

  protocol::PLoginZelRes_v2 answer;
  answer.cid = login.cid;
  answer.uid = login.uid;
  answer.serverTs = commons::wall_clock_ms();

  uint32_t refusal = 0;
  if (config_.refuseLogins) {
    refusal = config_.loginRefusalCode;
  } else if (login.cid == 0 || login.uid == 0 ||
             !tickets_.check(login.cid, login.uid, login.ticket)) {
    refusal = kLoginRefusedCode;
  }
  if (refusal != 0) {
    answer.code = refusal;
    sink_("loopback service: login " + memberText(login.cid, login.uid) + " from " +
          ip::to_string(from) + portText(socket) + " refused with code " +
          std::to_string(refusal));
    const std::string out = packFrame(answer);
    if (!out.empty()) sockets_[socket].send(from, out.data(), out.size());
    return;
  }

  auto here = members_.find(key);
  const bool known = here != members_.end() && here->second.cid == login.cid &&
                     here->second.uid == login.uid;
  if (!known) {
    if (here != members_.end()) removeMember(key, "left (new login from the same address)");
    // The same user logging in from a new address replaces its old link,
    // unless the service keeps every link of a user.
    for (auto it = members_.begin(); !config_.keepUserLinks && it != members_.end(); ++it) {
      if (it->second.cid == login.cid && it->second.uid == login.uid) {
        removeMember(it->first, "replaced");
        break;
      }
    }
    Member member;
    member.address = from;
    member.socket = socket;
    member.cid = login.cid;
    member.uid = login.uid;
    member.streamFlags = loginStreamFlags(login.details);
    members_[key] = member;
    sink_("loopback service: login " + memberText(login.cid, login.uid) + " from " +
          ip::to_string(from) + portText(socket));
  }
  Member& member = members_[key];
  member.lastRecvMs = commons::steady_ms();
  answer.code = 0;
  sendPacket(member, answer);
}

void EdgeServer::onLastMilePing(const char* frame, const FrameHeader& header,
                                const ip::sockaddr_t& from, size_t socket) {
  protocol::PPing2ET ping;
  if (!decodeFrame(frame, header, ping)) return;
  protocol::PPongET pong;
  pong.seq = ping.seq;
  pong.ts = ping.ts;
  const std::string out = packFrame(pong);
  if (!out.empty()) sockets_[socket].send(from, out.data(), out.size());
}

void EdgeServer::onPing(Member& member, const char* frame, const FrameHeader& header) {
  protocol::PPing1_v4 ping;
  if (!decode(frame, header, ping, &member)) return;
  protocol::PPong1_v4 pong;
  pong.cid = member.cid;
  pong.uid = member.uid;
  pong.seq = ping.seq;
  pong.audio.clientSent = ping.audioSent;
  pong.audio.serverReceived = member.audioReceived;
  pong.audio.serverSent = member.audioSent;
  pong.video.clientSent = ping.videoSent;
  pong.video.serverReceived = member.videoReceived;
  pong.video.serverSent = member.videoSent;
  pong.ts = ping.ts;
  pong.serverTs = commons::wall_clock_ms();
  // A peer's delay is half its own round trip to this server.
  for (const auto& m : members_) {
    const Member& peer = m.second;
    if (peer.cid != member.cid || peer.uid == member.uid) continue;
    pong.peerDelays[peer.uid] = static_cast<uint16_t>(std::min<uint32_t>(peer.rttMs / 2, 65535));
  }
  sendPacket(member, pong);
}

void EdgeServer::onPing2(Member& member, const char* frame, const FrameHeader& header) {
  protocol::PPing2_v2 ping;
  if (!decode(frame, header, ping, &member)) return;
  // It echoes the serverTs of our pong.
  const uint64_t now = commons::wall_clock_ms();
  if (ping.ts <= now && now - ping.ts <= kMaxRttMs) member.rttMs = static_cast<uint32_t>(now - ping.ts);
}

void EdgeServer::onQuit(Member& member, const char* frame, const FrameHeader& header) {
  protocol::PQuitZel quit;
  if (!decode(frame, header, quit, &member)) return;
  removeMember(keyOf(member.address, member.socket), "quit");
}

// -------------------------------------------------------------------- relaying

void EdgeServer::onAudio(Member& member, const char* frame, const FrameHeader& header) {
  protocol::PAudioData_v2 audio;
  if (!decode(frame, header, audio, &member)) return;
  ++member.audioReceived;
  for (auto& m : members_) {
    Member& to = m.second;
    if (to.cid != member.cid || to.uid == member.uid || (to.streamFlags & kWantAudio) == 0)
      continue;
    if (sendFrame(to, frame, header.length)) ++to.audioSent;
  }
}

void EdgeServer::onVideo(Member& member, const char* frame, const FrameHeader& header) {
  uint8_t stream_type = 0;
  if (header.uri == protocol::PVideoData3::URI) {
    protocol::PVideoData3 video;
    if (!decode(frame, header, video, &member)) return;
    stream_type = video.header.streamType();
  } else {
    // The older formats share one layout; the uri names the stream.
    protocol::PVideoDataHigh video;
    if (!decode(frame, header, video, &member)) return;
    stream_type = header.uri == protocol::PVideoDataLow::URI      ? 1
                  : header.uri == protocol::PVideoDataMedium::URI ? 2
                                                                  : 0;
  }
  ++member.videoReceived;
  for (auto& m : members_) {
    Member& to = m.second;
    if (to.cid != member.cid || to.uid == member.uid || !wantsVideo(to.streamFlags, stream_type))
      continue;
    if (sendFrame(to, frame, header.length)) ++to.videoSent;
  }
}

void EdgeServer::onRelayToChannel(Member& member, const char* frame, const FrameHeader& header) {
  // Only frames that decode as what their uri says are relayed.
  auto decodes = [&](auto packet) { return decode(frame, header, packet, &member); };
  bool ok = false;
  switch (header.uri) {
    case protocol::PBroadcastPacket::URI: ok = decodes(protocol::PBroadcastPacket()); break;
    case protocol::PBroadcastPacket3::URI: ok = decodes(protocol::PBroadcastPacket3()); break;
    case protocol::PStreamMessage::URI: ok = decodes(protocol::PStreamMessage()); break;
    case protocol::PStreamMessageRexferred::URI:
      ok = decodes(protocol::PStreamMessageRexferred());
      break;
    case protocol::PStreamMessageSync::URI: ok = decodes(protocol::PStreamMessageSync()); break;
    default:
      break;
  }
  if (!ok) return;
  for (auto& m : members_) {
    Member& to = m.second;
    if (to.cid == member.cid && to.uid != member.uid) sendFrame(to, frame, header.length);
  }
}

void EdgeServer::onRtcpToZel(Member& member, const char* frame, const FrameHeader& header) {
  protocol::PKovraRTCPToZel feedback;
  if (!decode(frame, header, feedback, &member)) return;
  // The packet names no peer; the feedback itself says whose stream it is
  // about, so every other member gets it with the sender's uid.
  protocol::PKovraRTCPToClient relay;
  relay.cid = member.cid;
  relay.uid = member.uid;
  relay.rtcp = std::move(feedback.rtcp);
  const std::string out = packFrame(relay);
  if (out.empty()) return;
  for (auto& m : members_) {
    Member& to = m.second;
    if (to.cid == member.cid && to.uid != member.uid) sendFrame(to, out.data(), out.size());
  }
}

// ---------------------------------------------------------------------- repairs

void EdgeServer::rememberRepair(const RepairKey& key, uint32_t requester) {
  const uint64_t now = commons::steady_ms();
  auto it = repairs_.find(key);
  if (it == repairs_.end()) {
    if (repairs_.size() >= kMaxPendingRepairs) {
      for (auto r = repairs_.begin(); r != repairs_.end();)
        r = r->second.expiresMs <= now ? repairs_.erase(r) : std::next(r);
      if (repairs_.size() >= kMaxPendingRepairs) return;
    }
    it = repairs_.emplace(key, RepairWaiters()).first;
  }
  it->second.requesters.insert(requester);
  it->second.expiresMs = now + kRepairWaitMs;
}

std::set<uint32_t> EdgeServer::takeRepairWaiters(const RepairKey& key) {
  auto it = repairs_.find(key);
  if (it == repairs_.end()) return {};
  std::set<uint32_t> waiters = std::move(it->second.requesters);
  const bool live = it->second.expiresMs > commons::steady_ms();
  repairs_.erase(it);
  return live ? waiters : std::set<uint32_t>();
}

void EdgeServer::onAudioRexferReq(Member& member, const char* frame, const FrameHeader& header) {
  protocol::PAudioRexferReq_v2 request;
  if (!decode(frame, header, request, &member)) return;
  Member* target = findMember(member.cid, request.peerUid);
  if (target == nullptr || target == &member) return;
  for (uint16_t seq : request.seqs)
    rememberRepair(RepairKey(kRepairAudio, member.cid, request.peerUid, seq, 0, 0), member.uid);
  sendFrame(*target, frame, header.length);
}

void EdgeServer::onAudioRexferRes(Member& member, const char* frame, const FrameHeader& header) {
  protocol::PAudioRexferRes_v2 answer;
  if (!decode(frame, header, answer, &member)) return;
  ++member.audioReceived;
  for (uint32_t uid :
       takeRepairWaiters(RepairKey(kRepairAudio, member.cid, member.uid, answer.seq, 0, 0))) {
    Member* to = findMember(member.cid, uid);
    if (to != nullptr && sendFrame(*to, frame, header.length)) ++to->audioSent;
  }
}

void EdgeServer::onVideoRexferReq(Member& member, const char* frame, const FrameHeader& header) {
  protocol::PVideoRexferReq4 request;
  if (!decode(frame, header, request, &member)) return;
  Member* target = findMember(member.cid, request.peerUid);
  if (target == nullptr || target == &member) return;
  for (uint16_t seq : request.seqs)
    rememberRepair(
        RepairKey(kRepairVideo, member.cid, request.peerUid, request.requestTag, seq, 0),
        member.uid);
  sendFrame(*target, frame, header.length);
}

void EdgeServer::onVideoRexferRes(Member& member, const char* frame, const FrameHeader& header) {
  protocol::PVideoRexferRes4 answer;
  if (!decode(frame, header, answer, &member)) return;
  ++member.videoReceived;
  for (uint32_t uid : takeRepairWaiters(RepairKey(kRepairVideo, member.cid, member.uid,
                                                  answer.requestTag, answer.seq, 0))) {
    Member* to = findMember(member.cid, uid);
    if (to != nullptr && sendFrame(*to, frame, header.length)) ++to->videoSent;
  }
}

void EdgeServer::onStreamMessageNak(Member& member, const char* frame, const FrameHeader& header) {
  protocol::PStreamMessageNak nak;
  if (!decode(frame, header, nak, &member)) return;
  Member* target = findMember(member.cid, nak.peerUid);
  if (target == nullptr || target == &member) return;
  for (uint32_t seq : nak.seqs)
    rememberRepair(
        RepairKey(kRepairStreamMessage, member.cid, nak.peerUid, nak.streamId, seq, nak.nakTs),
        member.uid);
  sendFrame(*target, frame, header.length);
}

void EdgeServer::onStreamMessageRexferred(Member& member, const char* frame,
                                          const FrameHeader& header) {
  protocol::PStreamMessageRexferred message;
  if (!decode(frame, header, message, &member)) return;
  const std::set<uint32_t> waiters = takeRepairWaiters(RepairKey(
      kRepairStreamMessage, member.cid, member.uid, message.streamId, message.seq, message.nakTs));
  if (waiters.empty()) {
    // Not an answer we know of: a stream message like any other.
    onRelayToChannel(member, frame, header);
    return;
  }
  for (uint32_t uid : waiters) {
    Member* to = findMember(member.cid, uid);
    if (to != nullptr) sendFrame(*to, frame, header.length);
  }
}

// ------------------------------------------------------------ stream and role requests

void EdgeServer::onSubscription(Member& member, const char* frame, const FrameHeader& header) {
  protocol::PStreamSubscriptionReq request;
  if (!decode(frame, header, request, &member)) return;
  member.streamFlags = request.streamFlags & kWantAll;
  protocol::PStreamSubscriptionRes answer;
  answer.cid = member.cid;
  answer.uid = member.uid;
  answer.streamFlags = member.streamFlags;
  sendPacket(member, answer);
}

void EdgeServer::onStreamSwitch(Member& member, const char* frame, const FrameHeader& header) {
  protocol::PVideoStreamSwitchReq request;
  if (!decode(frame, header, request, &member)) return;
  protocol::PVideoStreamSwitchRes answer;
  answer.cid = member.cid;
  answer.peerUid = request.peerUid;
  answer.requestId = request.requestId;
  answer.code = 0;
  answer.streamType = request.streamType;
  sendPacket(member, answer);
}

void EdgeServer::onRoleChange(Member& member, const char* frame, const FrameHeader& header) {
  protocol::PClientRoleChangeReq request;
  if (!decode(frame, header, request, &member)) return;
  protocol::PClientRoleChangeRes answer;
  answer.cid = member.cid;
  answer.uid = member.uid;
  answer.seq = request.seq;
  answer.role = request.role;
  answer.code = 0;
  sendPacket(member, answer);
}

// ----------------------------------------------------------------------- sweep

void EdgeServer::onSweep() {
  if (silent_) return;
  const uint64_t now = commons::steady_ms();
  std::vector<std::pair<MemberKey, uint64_t>> silent;
  for (const auto& m : members_) {
    const uint64_t quiet = now > m.second.lastRecvMs ? now - m.second.lastRecvMs : 0;
    if (quiet > config_.memberTimeoutMs) silent.emplace_back(m.first, quiet);
  }
  for (const auto& s : silent)
    removeMember(s.first, "dropped after " + std::to_string(s.second) + " ms of silence:");
  for (auto r = repairs_.begin(); r != repairs_.end();)
    r = r->second.expiresMs <= now ? repairs_.erase(r) : std::next(r);
}

}  // namespace loopback
}  // namespace kovra
