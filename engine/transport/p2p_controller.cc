/*
 * Runs the direct path between two callers: it joins the configured ICE servers, learns the other
 * side's addresses from them, proves one address by ping and pong, and then carries media over it.
 * A peer moves from candidates_ to connecting_ to connected_, and a silent one ends in dead_. A
 * repeating timer retries joins and probes, while onPacket feeds every received frame to its
 * handler. Each media send first passes checkChannelStatus, which also announces when the path
 * switches on or off. leave() must run before join() can start the path again, since join() does
 * nothing while started_ is set.
 */
#include "engine/transport/p2p_controller.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <utility>

#include "engine/commons/clock.h"
#include "engine/commons/json_wrapper.h"
#include "engine/commons/log.h"
#include "engine/commons/net/network_info.h"
#include "engine/commons/platform/socket_headers.h"
#include "engine/rtc/packets/rtc_packet.h"
#include "engine/transport/link_context.h"
#include "engine/transport/link_signals.h"
#include "engine/transport/media_packet_records.h"
#include "engine/transport/zel_packets.h"
#include "engine/transport/zelk_client.h"

namespace kovra {
namespace rtc {

namespace ip = commons::ip;
using commons::log;
using commons::LOG_DEBUG;
using commons::LOG_ERROR;
using commons::LOG_INFO;
using commons::LOG_WARN;
using protocol::peer_id;

namespace {

// Keep-alive and probe lines go to the keep-alive filter bit.
constexpr int kLogKeepAlive = 512;

// Made once per process from the tick of the first join and kept.
std::string& processPeerId() {
  // Returned by reference so that join() can fill it in. leave() clears only the controller's
  // copy, so a restart announces the same peer id again.
  static std::string id;
  return id;
}

// Wall time is used for the stage stamps handed to the signals (openTs_, joinIceTs_ and so on),
// where 0 means the stage is not reached yet. Timeouts use the steady clock instead, and the two
// must not be mixed.
uint64_t wallMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// Compares family, port and address bytes only. Two addresses that are neither IPv4 nor IPv6 never
// match, not even each other, so an unset connectedAddress cannot be taken for a sender.
bool sameAddress(const ip::sockaddr_t& a, const ip::sockaddr_t& b) {
  if (a.family() != b.family() || a.port() != b.port()) return false;
  if (a.is_ipv4()) return a.sin.sin_addr.s_addr == b.sin.sin_addr.s_addr;
  if (a.is_ipv6())
    return std::equal(std::begin(a.sin6.sin6_addr.s6_addr), std::end(a.sin6.sin6_addr.s6_addr),
                      std::begin(b.sin6.sin6_addr.s6_addr));
  return false;
}

// The socket address of an announced candidate (its first port), or empty.
ip::sockaddr_t candidateAddress(const commons::address_info_v2& a) {
  // Text that is no IP literal, such as a host name, gives the empty address, which pingPeer
  // skips. A candidate without ports gets port 0.
  if (!ip::is_ipv4(a.address) && !ip::is_ipv6(a.address)) return ip::sockaddr_t();
  return ip::to_address(a.address, a.ports.empty() ? 0 : a.ports.front());
}

// A missing, empty, non-numeric or too large property reads as 0, so callers cannot tell it from a
// real zero: "12a" gives 0 and so does "4294967296", while "4294967295" is kept.
uint32_t parseUnsigned(const std::map<uint32_t, std::string>& properties, uint32_t key) {
  auto it = properties.find(key);
  if (it == properties.end() || it->second.empty()) return 0;
  uint64_t value = 0;
  for (char c : it->second) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so the 64-bit value can never wrap, however long the text is.
    if (value > 0xFFFFFFFFull) return 0;
  }
  return static_cast<uint32_t>(value);
}

std::string joinAddresses(const std::vector<commons::address_info_v2>& list, const char* sep) {
  std::string out;
  for (const auto& a : list) {
    if (!out.empty()) out += sep;
    out += a.address + ":" + std::to_string(a.ports.empty() ? 0 : a.ports.front());
  }
  return out;
}

}  // namespace

// ------------------------------------------------------------------ helpers

bool P2PController::IceConnection::hasPeer(const peer_id& peer) const {
  // Matches the whole peer_id through its own comparison, whereas mergePeers tells peers apart by
  // uid alone.
  return std::find(peers.begin(), peers.end(), peer) != peers.end();
}

// Falls back to the last announced address while no address is proven, and stores that choice in
// bestIp. Because of this side effect stunStat calls it on a copy.
std::string P2PController::PeerConnection::GetBestIP() {
  if (bestIp.empty() && !addresses.empty()) bestIp = addresses.back().address;
  return bestIp;
}

std::string P2PController::PeerConnection::toString() const {
  std::ostringstream out;
  out << "id: " << id << ", uid: " << uid << ", addresses: " << addresses
      << ", *: " << ip::to_string(connectedAddress) << ", status: " << status
      << ", lastTick: " << lastTick;
  return out.str();
}

// ------------------------------------------------------------------ life

P2PController::P2PController(LinkContext& call, int channelIndex)
    : call_(call), channelIndex_(channelIndex) {
  // The path starts on its own from these signals; the owner need not call join(). The slots stay
  // connected until disconnect_all in the destructor.
  auto& signals = call_.linkSignals();
  signals.leaveChannel.connect(this, &P2PController::onLeaveChannel);
  signals.zelkEvent.connect(this, &P2PController::onZelkEvent);
  signals.networkChanged.connect(this, &P2PController::onNetworkChanged);
}

P2PController::~P2PController() {
  // Signals go first, so that no slot can run on a half-destroyed object. The timer goes before
  // the socket because its callback holds this pointer and sends through the socket.
  disconnect_all();
  timer_.reset();
  if (socket_) socket_->close();
  socket_.reset();
}

void P2PController::onZelkEvent(const signal::ZelkEventData& event) {
  // cidGuard_ is a latch: the first event with a usable cid starts the path and later ones are
  // ignored until leave() sets it back to 0. Without it each event would rebuild the ICE list and
  // lose the joined flags.
  if (event.cid == 0 || event.cid == 0xFFFFFFFFu || cidGuard_ != 0) return;
  cidGuard_ = event.cid;
  // The list must stand before join(), which sends its first requests to the servers in ice_.
  onUpdateIceAddrs();
  join();
}

void P2PController::onUpdateIceAddrs() {
  ice_.clear();
  const uint32_t cid = call_.cid();
  // The cid selects one of 100 list entries and one of four ports, so both ends of a call with the
  // same cid and list reach the same servers. For cid 12345 the key is "ice46" (45 + 1) and the
  // port is 3001 (3000 + 1).
  const std::string key = "ice" + std::to_string(cid % 100 + 1);
  log(LOG_INFO, "ice :%s", key.c_str());
  const uint16_t port = static_cast<uint16_t>(3000 + cid % 4);
  std::string value;
  const commons::cjson::JsonWrapper& list = call_.iceServerList();
  if (list.isValid()) list.tryGetStringValue(key.c_str(), value);
  // No built-in servers: without a configured list there is no direct path
  // (nothing is sent to an address nobody configured).
  std::stringstream items(value);
  std::string item;
  const uint64_t now = commons::steady_ms();
  // The entry is a comma-separated list of IP literals. An empty value runs the loop zero times
  // and leaves ice_ empty, so join() still succeeds but contacts nobody.
  while (std::getline(items, item, ',')) {
    IceConnection ice;
    if (ip::is_ipv6(item) || ip::is_ipv4(item)) ice.server = ip::to_address(item, port);
    // Starting from now gives each server a full timeout to answer; from 0, the first checkIce
    // would count it as timed out.
    ice.lastTick = now;
    if (ice.server.empty()) continue;
    ice_.push_back(ice);
  }
}

// Returns 0 when the path runs or already ran. On an error started_ stays false and no timer
// exists, so nothing retries until join() is called again.
int P2PController::join() {
  if (started_) return 0;
  resource_ = call_.appId() + "-" + call_.channelName();
  if (processPeerId().empty()) processPeerId() = "peer-" + std::to_string(commons::steady_ms());
  peerId_ = processPeerId();
  log(LOG_DEBUG, "[p2p] open p2p channel...");
  // Zero only in a fresh session, since leave() clears the stamp. A second join() after a failed
  // bind therefore does not raise openP2P again.
  if (openTs_ == 0) {
    call_.linkSignals().openP2P.emit();
    openTs_ = wallMs();
  }
  if (!socket_ || !socket_->is_bound()) {
    // The socket below is bound for AF_INET, so an IPv6-only network has no direct path.
    if (call_.ipv6Only()) return kErrIpv6Only;
    // The socket object is kept across a restart: a restart may run inside
    // its own receive callback.
    if (!socket_) socket_ = std::make_unique<commons::udp_server>(call_.eventEngine(), nullptr);
    socket_->set_port_allocator(call_.portAllocator());
    auto handler = [this](commons::udp_server*, const ip::sockaddr_t& from,
                          commons::unpacker& frame, uint16_t serviceType,
                          uint16_t uri) { onPacket(from, frame, serviceType, uri); };
    if (!socket_->bind(handler, AF_INET, "", 0, 1)) {
      log(LOG_ERROR, "[ch%d] cannot bind to socket, err=%d", channelIndex_, errno);
      return kErrBind;
    }
    // These addresses are what joinIce announces to the servers, so they are rebuilt with each
    // bind, when the port may have changed.
    localAddresses_.clear();
    const ip::sockaddr_t& bound = socket_->local_address();
    const std::string boundText = ip::address_text(bound);
    if (ip::is_ipv4(boundText) || ip::is_ipv6(boundText)) {
      localAddresses_.emplace_back(boundText,
                                   std::vector<uint16_t>{protocol::hostToWirePort(bound.port())});
    } else if (const commons::network::network_info_t* network = call_.currentNetwork()) {
      const std::string text = ip::normalize(network->local_ip4);
      if (!text.empty())
        localAddresses_.emplace_back(ip::is_ipv4(text) ? text : std::string("0.0.0.0"),
                                     std::vector<uint16_t>{protocol::hostToWirePort(bound.port())});
    }
  }
  // Gives receiveTick() a value before the first frame arrives.
  lastActivityTick_ = commons::steady_ms();
  timer_ = call_.eventEngine().create_timer([this] { onTimer(); }, kTimerMs, true);
  started_ = true;
  // Sends the first requests at once rather than on a later timer tick. Servers that do not answer
  // are asked again by checkIce.
  joinIce();
  return 0;
}

// Ends the session and returns the state to what join() expects. The servers in ice_ and the
// socket object are kept, so a restart can reuse them. Calling it when not started raises no
// signal and sends nothing.
void P2PController::leave() {
  if (started_) {
    // The quit messages must go out first: they need the open socket, resource_ and peerId_, all
    // of which are cleared further down.
    for (const IceConnection& ice : ice_) {
      if (!ice.joined) continue;
      protocol::p_quit_ice quit;
      quit.resource = resource_;
      quit.peerId = peerId_;
      quit.uid = call_.uid();
      sendToIce(ice, quit);
      log(LOG_INFO, "[ch%d] quit ice %s '%s' '%s'", channelIndex_,
          ip::to_string(ice.server).c_str(), maskedResource().c_str(), peerId_.c_str());
    }
  }
  // Remembered because started_ is cleared below, while the signal and the status report still
  // depend on it.
  const bool wasStarted = started_;
  for (IceConnection& ice : ice_) {
    ice.joined = false;
    ice.peers.clear();
  }
  joinedAny_ = false;
  if (socket_) socket_->close();
  timer_.reset();
  started_ = false;
  crowded_ = false;
  openTs_ = joinIceTs_ = startStunTs_ = succStunTs_ = sendDataTs_ = 0;
  // Raised for every started session, even one that never switched on. Slots run inside this call,
  // when the socket is already closed but the peer tables are not yet cleared.
  if (wasStarted) call_.linkSignals().p2pSwitch.emit(0);
  mode_ = 0;
  disabled_ = 0;
  bytesSent_ = 0;
  // Opens the latch, so the next zelk event may start the path again.
  cidGuard_ = 0;
  resource_.clear();
  peerId_.clear();
  localAddresses_.clear();
  threshold_ = 0;
  switchedOn_ = 0;
  publicAddressText_.clear();
  publicAddress_ = ip::sockaddr_t();
  lastActivityTick_ = 0;
  candidates_.clear();
  connecting_.clear();
  connected_.clear();
  dead_.clear();
  mergedPeers_.clear();
  // The channel index stays: after a restart the path still reports and
  // tags its packets as itself, never as media edge link 0.
  if (wasStarted)
    if (LinkReceiver* manager = call_.linkReceiver())
      manager->onLinkStatusChanged(channelIndex_, kStatusLeft);
}

// Gives 0 when there is no bound socket.
uint16_t P2PController::localPort() const {
  return socket_ && socket_->is_bound() ? socket_->local_address().port() : 0;
}

// Hides the app id in log lines from its fifth character up to the first dash and leaves the rest:
// "abcdefgh-room" becomes "abcd****-room". Without a dash everything after the fourth character is
// hidden.
std::string P2PController::maskedResource() const {
  std::string out = resource_;
  const size_t dash = out.find('-');
  const size_t end = dash == std::string::npos ? out.size() : dash;
  for (size_t i = 4; i < end; ++i) out[i] = '*';
  return out;
}

// ------------------------------------------------------------------ ICE servers

void P2PController::sendToIce(const IceConnection& ice, const commons::packet& message) {
  // Without a bound socket the message is dropped silently; the periodic joins and pings make up
  // for the loss.
  if (socket_ && socket_->is_bound()) socket_->send_message(ice.server, message);
}

void P2PController::joinIce() {
  // With uid 0 nothing is sent. checkIce calls this again later, so the join goes out once the
  // call has a uid.
  if (call_.uid() == 0) return;
  for (IceConnection& ice : ice_) {
    // Makes the call repeatable: only servers that have not answered yet, or that checkIce has
    // marked as timed out, are asked.
    if (ice.joined) continue;
    protocol::p_join_ice3 join;
    join.appId = call_.appId();
    join.resource = resource_;
    join.peerId = peerId_;
    join.uid = call_.uid();
    join.addresses = localAddresses_;
    sendToIce(ice, join);
    log(LOG_DEBUG, "[ch%d] join ice %s '%s' '%s' with local addresses %s to %s", channelIndex_,
        ip::to_string(ice.server).c_str(), maskedResource().c_str(), peerId_.c_str(),
        joinAddresses(localAddresses_, ";").c_str(), ip::to_string(ice.server).c_str());
  }
}

// Servers are told apart by address and port alone. Null means the frame came from elsewhere, and
// the handlers count and drop it.
P2PController::IceConnection* P2PController::iceServer(const ip::sockaddr_t& from) {
  for (IceConnection& ice : ice_)
    if (sameAddress(ice.server, from)) return &ice;
  return nullptr;
}

// Checks that a message is meant for this session and this end, so callers pass the fields that
// name the receiver: toPeerId and toUid for a ping, not the sender's. Each kind of mismatch has
// its own log writer.
bool P2PController::checkResource(const std::string& resource, const std::string& peerId,
                                  uint32_t uid) {
  if (resource != resource_) {
    resourceMismatch_.write("[ch%d] resource '%s' mismatch '%s'", channelIndex_,
                            maskedResource().c_str(), resource.c_str());
    return false;
  }
  if (peerId != peerId_) {
    peerIdMismatch_.write("[ch%d] peer id '%s' mismatch '%s'", channelIndex_, peerId_.c_str(),
                          peerId.c_str());
    return false;
  }
  if (uid != call_.uid()) {
    uidMismatch_.write("[ch%d] peer uid %u mismatch %u", channelIndex_, call_.uid(), uid);
    return false;
  }
  return true;
}

void P2PController::onJoinIce(protocol::p_join_ice3_reply& reply, const ip::sockaddr_t& from) {
  const int elapsed = static_cast<int>(commons::steady_ms() - call_.joinRequestTs());
  IceConnection* ice = iceServer(from);
  if (ice == nullptr) {
    ++foreignFrames_;
    log(LOG_WARN,
        "[ch%d] join ice3 %s '%s' '%s' reply code %u peers %u public address %s, elapsed %d",
        channelIndex_, ip::to_string(from).c_str(), reply.resource.c_str(), reply.peerId.c_str(),
        reply.code, static_cast<unsigned>(reply.peers.size()),
        reply.publicAddress.to_string().c_str(), elapsed);
    return;
  }
  log(LOG_DEBUG, "[ch%d] join ice3 '%s' '%s' reply code %u peers %u public address %s, elapsed %d",
      channelIndex_, maskedResource().c_str(), reply.peerId.c_str(), reply.code,
      static_cast<unsigned>(reply.peers.size()), reply.publicAddress.to_string().c_str(), elapsed);
  // joined stays false here, so the next checkIce sends the join again.
  if (reply.code != 0) {
    log(LOG_WARN, "[ch%d] joining ice server reply error: %d", channelIndex_,
        static_cast<int>(reply.code));
    return;
  }
  if (reply.resource != resource_ || reply.peerId != peerId_) return;
  // Only the first reply of a server sets its peer list. Later ones just refresh the tick and
  // public address, and the list is then kept current by the pongs.
  if (!ice->joined) {
    ice->peers = reply.peers;
    mergePeers();
    ice->joined = true;
    joinedAny_ = true;
  }
  ice->lastTick = commons::steady_ms();
  const std::string& text = reply.publicAddress.address;
  const uint16_t port = reply.publicAddress.ports.empty() ? 0 : reply.publicAddress.ports.front();
  // Text that is no IP literal leaves an empty address, never one kept from an earlier reply.
  publicAddress_ =
      (ip::is_ipv4(text) || ip::is_ipv6(text)) ? ip::to_address(text, port) : ip::sockaddr_t();
  publicAddressText_ = ip::to_string(publicAddress_);
  ice->publicAddress = reply.publicAddress;
  // The direct path serves two callers. From three merged entries on, no peer is contacted;
  // checkPeers and isChannelGood apply the same limit.
  if (mergedPeers_.size() >= 3) return;
  // The stamp keeps the time of the first accepted reply of the session, while the signal below is
  // raised for each accepted one.
  if (joinIceTs_ == 0) joinIceTs_ = wallMs();
  call_.linkSignals().joinIce.emit(reply.uid, openTs_, collectExternalAddresses(), localAddresses_);
  // Candidates are rebuilt from the newest reply, so their timeouts start afresh in connectPeer.
  candidates_.clear();
  for (const peer_id& peer : reply.peers) connectPeer(peer);
}

// Joins the servers' lists into one without repeated uids; the first server to name a uid wins.
// Lists {1, 2} and {2, 3} give three entries, which already reaches the limit of the direct path.
// The joined flag is not consulted, so a server that timed out still counts with its last list.
void P2PController::mergePeers() {
  std::vector<peer_id> merged;
  for (const IceConnection& ice : ice_)
    for (const peer_id& peer : ice.peers) {
      const bool known = std::any_of(merged.begin(), merged.end(),
                                     [&](const peer_id& p) { return p.uid == peer.uid; });
      if (!known) merged.push_back(peer);
    }
  mergedPeers_ = std::move(merged);
}

void P2PController::connectPeer(const peer_id& peer) {
  // Our own entry in the member list is not a peer to reach.
  if (peer.uid == call_.uid()) return;
  // Only joined servers that list this peer are asked to arrange the probing. The peer's addresses
  // come back in onStartStun; until then the candidate has none.
  for (const IceConnection& ice : ice_) {
    if (!ice.joined || !ice.hasPeer(peer)) continue;
    protocol::p_stun_request3 request;
    request.resource = resource_;
    request.peerId = peerId_;
    request.remotePeerId = peer.id;
    request.uid = call_.uid();
    request.remoteUid = peer.uid;
    sendToIce(ice, request);
  }
  PeerConnection& candidate = candidates_[peer.uid];
  candidate.id = peer.id;
  candidate.uid = peer.uid;
  candidate.status = 1;
  // Set once and kept on repeats. checkPeers calls this method on its ticks, and renewing the tick
  // there would keep an unreachable candidate from ever timing out.
  if (candidate.lastTick == 0) candidate.lastTick = commons::steady_ms();
}

void P2PController::pingIce() {
  if (call_.uid() == 0) return;
  for (IceConnection& ice : ice_) {
    if (!ice.joined) continue;
    protocol::p_ping_ice2 ping;
    ping.resource = resource_;
    ping.peerId = peerId_;
    ping.uid = call_.uid();
    // Each server has its own ping counter, so the first ping to it carries 1.
    ping.seq = ++ice.pingSeq;
    sendToIce(ice, ping);
  }
}

void P2PController::onPongIce(protocol::p_pong_ice2& pong, const ip::sockaddr_t& from) {
  IceConnection* ice = iceServer(from);
  if (ice == nullptr) {
    ++foreignFrames_;
    log(LOG_WARN, "[ch%d] pong ice %s '%s' '%s' seq %u", channelIndex_, ip::to_string(from).c_str(),
        pong.resource.c_str(), pong.peerId.c_str(), pong.seq);
    return;
  }
  // The server's current list replaces the old one, which is how peers that came or left show up
  // in mergedPeers_. The fresh tick keeps checkIce from dropping the server.
  ice->peers = pong.peers;
  ice->lastTick = commons::steady_ms();
  mergePeers();
}

// Moves the probing forward: the server names the peer's addresses, and the peer enters
// connecting_ and is pinged. The candidate entry is only copied here; isConnectedPeer removes it
// once an address answers.
void P2PController::onStartStun(protocol::p_start_stun3& start, const ip::sockaddr_t& from) {
  if (iceServer(from) == nullptr) {
    ++foreignFrames_;
    return;
  }
  log(LOG_DEBUG, "[ch%d] start stun '%s' '%s' to peer '%s' %s id length %u rtt %u, elapsed %d",
      channelIndex_, maskedResource().c_str(), peerId_.c_str(), start.remotePeerId.c_str(),
      joinAddresses(start.remoteAddresses, " ").c_str(), static_cast<unsigned>(start.stunId.size()),
      start.rtt, static_cast<int>(commons::steady_ms() - call_.joinRequestTs()));
  if (!checkResource(start.resource, start.peerId, start.uid)) return;
  // Kept as the delay limit that isChannelGood applies when mode_ is 3.
  threshold_ = static_cast<uint16_t>(start.rtt);
  PeerConnection entry;
  auto candidate = candidates_.find(start.remoteUid);
  if (candidate != candidates_.end()) {
    entry = candidate->second;
  } else {
    entry.id = start.remotePeerId;
    entry.uid = start.remoteUid;
  }
  // A repeated start takes over the old ticks, so new addresses do not extend the time the peer
  // has to answer.
  auto existing = connecting_.find(start.remoteUid);
  if (existing != connecting_.end()) {
    entry.stunStartTick = existing->second.stunStartTick;
    entry.lastTick = existing->second.lastTick;
  }
  entry.addresses = start.remoteAddresses;
  entry.stunId = start.stunId;
  const uint64_t now = commons::steady_ms();
  if (entry.stunStartTick == 0) entry.stunStartTick = now;
  entry.status = 1;
  if (entry.lastTick == 0) entry.lastTick = now;
  // Copies the entry into the map and binds the reference to the stored element, not to the local
  // copy.
  PeerConnection& connecting = connecting_[start.remoteUid] = entry;
  // Raised once per session. The stamp follows the signal, which carries only the earlier stages.
  if (startStunTs_ == 0) {
    call_.linkSignals().startStun.emit(start.uid, openTs_, joinIceTs_);
    startStunTs_ = wallMs();
  }
  // Property 1 sets the mode and property 2 the switch that turns the path off at the value 1.
  // Either one missing resets it to 0.
  mode_ = parseUnsigned(start.properties, 1);
  disabled_ = parseUnsigned(start.properties, 2);
  pingPeer(connecting);
}

void P2PController::onQuitIce(protocol::p_quit_ice& reply, const ip::sockaddr_t& from) {
  if (iceServer(from) == nullptr) {
    ++foreignFrames_;
    return;
  }
  lastActivityTick_ = commons::steady_ms();
  log(LOG_INFO, "[ch%d] quit ice '%s' '%s'", channelIndex_, maskedResource().c_str(),
      reply.peerId.c_str());
  timer_.reset();
}

void P2PController::onPeerChangeAddr(protocol::p_peer_change_addr& change,
                                     const ip::sockaddr_t& from) {
  if (iceServer(from) == nullptr) {
    ++foreignFrames_;
    return;
  }
  if (!checkResource(change.resource, change.peerId, change.uid)) return;
  log(LOG_INFO, "onPeerChangeAddr %s %s %d", maskedResource().c_str(), change.peerId.c_str(),
      static_cast<int>(change.uid));
  // leave() has to come first, because join() returns at once while started_ is set. Reading the
  // server list again also gives each server a new timeout. All this may run inside the socket's
  // own receive callback, which is why leave() closes the socket but does not destroy it.
  leave();
  onUpdateIceAddrs();
  join();
}

void P2PController::onNetworkChanged(bool ipv6Only, int32_t oldType, int32_t newType) {
  auto mobile = [](int32_t t) { return t >= 3 && t <= 5; };
  // Unless ipv6Only is set, changes that need no new socket are passed over: 3 to 5 (both in the
  // mobile range), 4 to 4, and any change to -1 or 0. A change from 1 to 4 restarts the path.
  if (!ipv6Only &&
      ((mobile(oldType) && mobile(newType)) || oldType == newType || newType == -1 || newType == 0))
    return;
  if (!started_) return;
  // leave() opens the cid latch. Putting the value back keeps the next zelk event from rebuilding
  // the server list under the restarted path. The list itself is reused here.
  const uint32_t cid = cidGuard_;
  leave();
  cidGuard_ = cid;
  join();
}

// ------------------------------------------------------------------ peers

void P2PController::pingPeer(PeerConnection& peer) {
  // Sends one probe to each announced address and to the proven one, if there is one. The time is
  // our steady clock; the peer returns it unchanged in its pong, so the two clocks never need to
  // agree.
  protocol::p_ping_peer2 ping;
  ping.resource = resource_;
  ping.fromPeerId = peerId_;
  ping.toPeerId = peer.id;
  ping.fromUid = call_.uid();
  ping.toUid = peer.uid;
  ping.ts = commons::steady_ms();
  if (!socket_ || !socket_->is_bound()) return;
  for (const auto& a : peer.addresses) {
    const ip::sockaddr_t to = candidateAddress(a);
    if (to.empty()) continue;
    socket_->send_message(to, ping);
  }
  if (!peer.connectedAddress.empty()) socket_->send_message(peer.connectedAddress, ping);
}

// Accepts the proven address or one the server announced, for a peer in either map. Peers still in
// candidates_ do not count, as they have no addresses yet.
bool P2PController::isCandidateAddress(const ip::sockaddr_t& from, uint32_t remoteUid) const {
  for (const auto* map : {&connecting_, &connected_}) {
    auto it = map->find(remoteUid);
    if (it == map->end()) continue;
    if (!it->second.connectedAddress.empty() && sameAddress(it->second.connectedAddress, from))
      return true;
    for (const auto& a : it->second.addresses)
      if (sameAddress(candidateAddress(a), from)) return true;
  }
  return false;
}

// More than a query: the first valid frame from a connecting peer moves it to connected_ and makes
// the sender's address the proven one. Callers must check the address with isCandidateAddress
// first. The result tells whether the peer is connected now, so connected_[uid] then finds an
// entry and does not create one.
bool P2PController::isConnectedPeer(const ip::sockaddr_t& from, uint32_t remoteUid) {
  auto it = connecting_.find(remoteUid);
  if (it != connecting_.end()) {
    // A copy, because the erase below ends the life of the map element.
    PeerConnection peer = it->second;
    stunStat(20, peer);
    peer.status = 2;
    peer.connectedAddress = from;
    peer.bestIp = ip::address_text(from);
    connecting_.erase(it);
    // Replaces an older entry for the same uid, including its proven address and delay samples.
    connected_[remoteUid] = peer;
    log(LOG_DEBUG, "[ch%d] '%s' '%s' %u connected to peer '%s' %u address %s", channelIndex_,
        maskedResource().c_str(), peerId_.c_str(), call_.uid(), peer.id.c_str(), remoteUid,
        ip::to_string(from).c_str());
    if (LinkReceiver* manager = call_.linkReceiver()) {
      manager->onLinkStatusChanged(channelIndex_, kStatusConnected);
      manager->onJoinChannelSuccess(channelIndex_);
    }
  }
  // Ends the requests to the ICE servers for this peer, since checkPeers repeats them only for
  // candidates.
  candidates_.erase(remoteUid);
  return connected_.count(remoteUid) != 0;
}

void P2PController::onPingPeer2(protocol::p_ping_peer2& ping, const ip::sockaddr_t& from) {
  if (!checkResource(ping.resource, ping.toPeerId, ping.toUid)) return;
  // Only an address the ICE server named for this peer proves a path;
  // anybody else who guessed the names proves nothing.
  if (!isCandidateAddress(from, ping.fromUid)) {
    ++foreignFrames_;
    unknownPeer_.write("[ch%d] ping2 %llu from '%s' %u to '%s' %u, peer not found", channelIndex_,
                       static_cast<unsigned long long>(ping.ts), ping.fromPeerId.c_str(),
                       ping.fromUid, ping.toPeerId.c_str(), ping.toUid);
    return;
  }
  // A ping alone is enough to connect, without waiting for the answer to our own.
  if (!isConnectedPeer(from, ping.fromUid)) return;
  PeerConnection& peer = connected_[ping.fromUid];
  // The proven address is the one media comes from and goes to.
  if (!sameAddress(peer.connectedAddress, from)) return;
  // Counts as a sign of life; checkPeers drops the peer when these stop.
  peer.lastTick = commons::steady_ms();
  protocol::p_ping_peer2 pong(protocol::p_ping_peer2::PONG_URI);
  pong.resource = resource_;
  pong.fromPeerId = peerId_;
  pong.toPeerId = ping.fromPeerId;
  pong.fromUid = call_.uid();
  pong.toUid = ping.fromUid;
  // The sender's own time goes back untouched, since only the sender can measure against it.
  pong.ts = ping.ts;
  socket_->send_message(from, pong);
  // The first proof of a session raises this, whether it comes as a ping here or as a pong in
  // onPongPeer2; both share the stamp.
  if (succStunTs_ == 0) {
    call_.linkSignals().succStun.emit(call_.uid(), openTs_, joinIceTs_, startStunTs_,
                                      ip::to_string(from));
    succStunTs_ = wallMs();
  }
}

void P2PController::onPongPeer2(protocol::p_ping_peer2& pong, const ip::sockaddr_t& from) {
  if (!checkResource(pong.resource, pong.toPeerId, pong.toUid)) return;
  if (!isCandidateAddress(from, pong.fromUid)) {
    ++foreignFrames_;
    unknownPeer_.write("[ch%d] pong %llu from '%s' %u to '%s' %u, peer not found", channelIndex_,
                       static_cast<unsigned long long>(pong.ts), pong.fromPeerId.c_str(),
                       pong.fromUid, pong.toPeerId.c_str(), pong.toUid);
    return;
  }
  if (!isConnectedPeer(from, pong.fromUid)) return;
  PeerConnection& peer = connected_[pong.fromUid];
  if (!sameAddress(peer.connectedAddress, from)) return;
  const uint64_t now = commons::steady_ms();
  peer.lastTick = now;
  // The subtraction below is unsigned, so a time ahead of our clock would give a huge delay. Such
  // a pong still counts as a sign of life but adds no sample.
  if (now < pong.ts) {
    pongFromTheFuture_.write("[ch%d] pong %llu from '%s' %u to '%s' %u, ts error, now %llu",
                             channelIndex_, static_cast<unsigned long long>(pong.ts),
                             pong.fromPeerId.c_str(), pong.fromUid, pong.toPeerId.c_str(),
                             pong.toUid, static_cast<unsigned long long>(now));
    return;
  }
  // Takes half the round trip as the one-way delay: 41 ms gives 21. The added 1 keeps a trip of 0
  // or 1 ms from giving 0, which means "not measured" to isChannelGood.
  const uint16_t sample = static_cast<uint16_t>((now - pong.ts) / 2 + 1);
  peer.recentDelays.push_back(sample);
  while (peer.recentDelays.size() > 4) peer.recentDelays.pop_front();
  // The smallest of the last four samples counts, so one slow pong does not spoil the path: 21,
  // 30, 18, 25 give 18, and a following 40 pushes out 21 and still leaves 18.
  peer.delay = *std::min_element(peer.recentDelays.begin(), peer.recentDelays.end());
  if (succStunTs_ == 0) {
    call_.linkSignals().succStun.emit(pong.fromUid, openTs_, joinIceTs_, startStunTs_,
                                      ip::to_string(from));
    succStunTs_ = wallMs();
  }
}

// Reports how probing a peer ended: code 20 when it connects, 21 when it times out while
// connecting.
void P2PController::stunStat(uint16_t code, const PeerConnection& peer) {
  PeerConnection copy = peer;
  call_.linkSignals().p2pStunStat.emit(code, peer.stunId, resource_, peerId_, peer.id,
                                       ip::address_text(publicAddress_), copy.GetBestIP());
}

// ------------------------------------------------------------------ timer

void P2PController::onTimer() {
  const uint64_t now = commons::steady_ms();
  // True during one second out of five of the steady clock: at 10400 ms the servers are checked,
  // at 11400 ms they are not. The peers are checked on each tick.
  if ((now / 1000) % 5 == 0) checkIce(now);
  checkPeers(now);
}

// Joins, pings and then looks for silence, so a server that timed out in this pass is asked to
// join again in the next. One that stays silent is reported on every pass, because its tick does
// not move.
void P2PController::checkIce(uint64_t now) {
  joinIce();
  pingIce();
  for (IceConnection& ice : ice_) {
    if (now - ice.lastTick < kIceTimeoutMs) continue;
    ice.joined = false;
    if (LinkReceiver* manager = call_.linkReceiver())
      manager->onLinkStatusChanged(channelIndex_, kStatusIceTimeout);
    log(LOG_DEBUG, "[ch%d] %s ice connection timeout %llu now %llu", channelIndex_,
        ip::to_string(ice.server).c_str(), static_cast<unsigned long long>(ice.lastTick),
        static_cast<unsigned long long>(now));
  }
}

void P2PController::checkPeers(uint64_t now) {
  // With too many members all probing stops, and the tables are left as they are. isChannelGood
  // refuses the path by the same test, so the stale entries carry no media.
  if (mergedPeers_.size() >= 3) return;
  for (auto it = candidates_.begin(); it != candidates_.end();) {
    if (now - it->second.lastTick > kPeerTimeoutMs) {
      dead_.emplace(it->first, it->second);
      it = candidates_.erase(it);
    } else {
      // connectPeer writes to candidates_ while this loop walks it, so it gets a copy of the id
      // and uid, and the iterator has already moved on.
      peer_id peer{it->second.id, it->second.uid};
      ++it;
      connectPeer(peer);
    }
  }
  for (auto it = connecting_.begin(); it != connecting_.end();) {
    if (now - it->second.lastTick > kPeerTimeoutMs) {
      // Only this stage reports a failure: here the addresses were known but none of them
      // answered.
      stunStat(21, it->second);
      dead_[it->first] = it->second;
      it = connecting_.erase(it);
    } else {
      pingPeer(it->second);
      ++it;
    }
  }
  for (auto it = connected_.begin(); it != connected_.end();) {
    // Losing the connected peer raises nothing here. The next media send finds connected_ without
    // it, and checkChannelStatus then switches the path off.
    if (now - it->second.lastTick > kPeerTimeoutMs) {
      dead_[it->first] = it->second;
      // erase returns the next element, so the iterator stays valid without the increment of the
      // other branch.
      it = connected_.erase(it);
    } else {
      pingPeer(it->second);
      ++it;
    }
  }
}

// ------------------------------------------------------------------ goodness and sends

bool P2PController::isChannelGood() const {
  // The path is good only with a joined server, fewer than three merged members, fewer than two
  // link peers and exactly one connected peer with a measured delay. Neither the server's switch
  // nor the crowded latch may be set.
  if (disabled_ == 1 || crowded_) return false;
  const IceConnection* joined = nullptr;
  for (const IceConnection& ice : ice_)
    if (ice.joined) {
      joined = &ice;
      break;
    }
  if (joined == nullptr) return false;
  if (mergedPeers_.size() >= 3) return false;
  if (LinkPeers* peers = static_cast<LinkContext&>(call_).linkPeers())
    if (peers->peerCount() >= 2) return false;
  if (connected_.size() != 1) return false;
  const uint16_t delay = connected_.begin()->second.delay;
  // No pong has been measured yet, so the path has been proven in one direction only.
  if (delay == 0) return false;
  // Only mode 3 applies the limit: with threshold 50 a delay of 50 passes and 51 does not. In
  // other modes a measured delay is enough.
  if (mode_ != 3) return true;
  return threshold_ >= delay;
}

uint16_t P2PController::getPeerDelay() const {
  // Also 0 when several peers are connected, since no single delay would then describe the path.
  return connected_.size() == 1 ? connected_.begin()->second.delay : 0;
}

// A true result means the peer is connected; the delay may still be 0 if no pong has been
// measured.
bool P2PController::getPeerDelay(uint32_t uid, uint16_t& delay) const {
  auto it = connected_.find(uid);
  if (it == connected_.end()) return false;
  delay = it->second.delay;
  return true;
}

bool P2PController::isPeerQualityGood() const {
  if (connected_.empty()) return false;
  // Applies the limit whatever mode_ is, unlike isChannelGood, and looks at the first connected
  // entry only.
  return threshold_ >= connected_.begin()->second.delay;
}

std::map<commons::address_info_v2, commons::address_info_v2>
P2PController::collectExternalAddresses() const {
  // Maps each server's address to the public address it saw for us. Servers that gave no usable
  // address are left out, so the map may be empty.
  std::map<commons::address_info_v2, commons::address_info_v2> out;
  for (const IceConnection& ice : ice_) {
    const std::string& text = ice.publicAddress.address;
    if (ip::is_ipv4(text) || text.find(':') != std::string::npos)
      out[commons::address_info_v2(ice.server)] = ice.publicAddress;
  }
  return out;
}

// The gate in front of the media sends, and the place where the path is switched on or off. The
// switch signals go out on changes only, so a steady state costs no signal per packet. It returns
// 0 when the caller may send.
int P2PController::checkChannelStatus() {
  if (LinkPeers* peers = static_cast<LinkContext&>(call_).linkPeers())
    if (peers->peerCount() > 1) crowded_ = true;
  if (isChannelGood()) {
    if (sendDataTs_ == 0) {
      // connected_ has exactly one entry here, because isChannelGood has just required it.
      call_.linkSignals().sendDataBeginning.emit(connected_.begin()->first, openTs_, joinIceTs_,
                                                 startStunTs_, succStunTs_);
      sendDataTs_ = wallMs();
    }
    if (switchedOn_ == 0) {
      call_.linkSignals().p2pSwitch.emit(1);
      switchedOn_ = 1;
    }
    return 0;
  }
  // Does nothing if the path was never on, so no "off" goes out without an earlier "on".
  if (switchedOn_ == 1) {
    call_.linkSignals().p2pSwitch.emit(0);
    switchedOn_ = 0;
  }
  return kErrNotGood;
}

int P2PController::sendToPeers(const commons::packet& message) {
  if (!socket_ || !socket_->is_bound()) return kErrNotGood;
  // Media goes to proven addresses only, never to those merely announced.
  for (const auto& entry : connected_) {
    size_t length = 0;
    // Counts successful sends only, with 28 added to each length: a message of 100 bytes adds 128.
    if (socket_->send_message(entry.second.connectedAddress, message, length) == 0)
      bytesSent_ += static_cast<uint32_t>(length + 28);
  }
  return 0;
}

// sendToPeers with the record's payload borrowed for the send; 0 whatever
// the peers' sends gave, as every media send answers once the channel is
// good.
template <typename Message>
int P2PController::sendToPeersBorrowing(Message& message, std::string& payload) {
  sendBorrowingPayload(message, payload, [this](const Message& m) { return sendToPeers(m); });
  return 0;
}

// Audio never leaves over this path, so the answer is -1 whatever the channel's state, although
// onAudioData does accept audio from the peer.
int P2PController::sendAudioPacket(audio_packet_t&) { return -1; }

int P2PController::sendVideoPacket(video_packet_t& packet) {
  const int r = checkChannelStatus();
  if (r != 0) return r;
  // Other streams count as handled and are not sent. The channel check comes first, so on a bad
  // path they get its error like the rest.
  if (packet.streamType != VIDEO_STREAM_HIGH) return 0;
  // Answers in the format the peer last used: onVideoData sets this flag and onVideoData3 clears
  // it.
  if (lastVideoHigh_) {
    protocol::PVideoDataHigh data;
    data.cid = call_.cid();
    data.uid = call_.uid();
    data.seq = static_cast<uint16_t>(packet.seq);
    data.sentTs = static_cast<uint16_t>(packet.ts);
    data.frameTs = packet.frameId;
    // This format packs frame type and codec into one byte: kind 0 with codec mode 1 gives 0x88,
    // kind 2 with mode 1 gives 0x18, and kind 1 with mode 0 leaves 0.
    uint8_t flags = 0;
    if (packet.packetKind == 0) flags |= 0x80;
    if (packet.packetKind == 2) flags |= 0x10;
    if (packet.codecMode == 1) flags |= 0x08;
    data.flags = flags;
    return sendToPeersBorrowing(data, packet.payload);
  }
  protocol::PVideoData3 data = videoData3Of(call_.cid(), call_.uid(), packet);
  return sendToPeersBorrowing(data, packet.payload);
}

int P2PController::sendBroadcastPacket(broadcast_packet_t& packet) {
  const int r = checkChannelStatus();
  if (r != 0) return r;
  // The message is built without its payload, which is then lent from the record for the send and
  // given back, so the caller can still use the record afterwards.
  protocol::PBroadcastPacket3 message = broadcast3Of(call_.cid(), call_.uid(), packet);
  return sendToPeersBorrowing(message, packet.payload);
}

int P2PController::sendStreamMessage(data_stream_packet_t& packet) {
  const int r = checkChannelStatus();
  if (r != 0) return r;
  protocol::PStreamMessage message = streamMessageOf(call_.cid(), call_.uid(), packet);
  return sendToPeersBorrowing(message, packet.payload);
}

int P2PController::sendStreamMessageSync(data_stream_sync_packet_t& packet) {
  const int r = checkChannelStatus();
  if (r != 0) return r;
  // This message is built without any payload from the record, so nothing has to be borrowed. The
  // result of the sends is not passed on.
  sendToPeers(streamMessageSyncOf(call_.cid(), call_.uid(), packet));
  return 0;
}

int P2PController::sendStreamMessageNak(protocol::PStreamMessageNak& nak) {
  const int r = checkChannelStatus();
  if (r != 0) return r;
  // The request is sent as the caller filled it in; neither cid nor uid is set here.
  sendToPeers(nak);
  return 0;
}

// ------------------------------------------------------------------ receive

bool P2PController::fromConnectedPeer(const ip::sockaddr_t& from) const {
  // Only the proven address counts. An announced address of the same peer that has not been proven
  // does not let media in.
  for (const auto& entry : connected_)
    if (sameAddress(entry.second.connectedAddress, from)) return true;
  return false;
}

uint64_t P2PController::receiveTick() const {
  // onPacket sets the tick before decoding, so the arrival time given to the records does not
  // include the time spent on parsing.
  return lastActivityTick_ != 0 ? lastActivityTick_ : commons::steady_ms();
}

void P2PController::onPacket(const ip::sockaddr_t& from, commons::unpacker& frame,
                             uint16_t serviceType, uint16_t uri) {
  lastActivityTick_ = commons::steady_ms();
  auto decode = [&](auto& packet) {
    // A packet is used only if it was read completely; a short or malformed frame is counted and
    // never reaches a handler.
    packet.unmarshall(frame);
    if (frame.failed()) {
      frameErrors_.report_malformed(serviceType, uri, frame);
      return false;
    }
    return true;
  };
  // A decoded media packet goes to its handler, a decoded signalling one
  // with the address it came from.
  auto media = [&](auto packet, void (P2PController::*handler)(decltype(packet)&)) {
    if (decode(packet)) (this->*handler)(packet);
  };
  auto signalling = [&](auto packet,
                        void (P2PController::*handler)(decltype(packet)&, const ip::sockaddr_t&)) {
    if (decode(packet)) (this->*handler)(packet, from);
  };
  // Any service type other than the two signalling ones is treated as media, so unknown types must
  // pass the peer address check too.
  const bool isMedia =
      serviceType != protocol::kIceServiceType && serviceType != protocol::kPeerServiceType;
  if (isMedia) {
    // Media only from the proven address of a connected peer.
    if (!fromConnectedPeer(from)) {
      ++foreignFrames_;
      return;
    }
    switch (uri) {
      case protocol::PAudioData_p2p::URI:
        return media(protocol::PAudioData_p2p(), &P2PController::onAudioData);
      case protocol::PVideoDataHigh::URI:
        return media(protocol::PVideoDataHigh(), &P2PController::onVideoData);
      case protocol::PVideoData3::URI:
        return media(protocol::PVideoData3(), &P2PController::onVideoData3);
      case protocol::PStreamMessage::URI:
        return media(protocol::PStreamMessage(), &P2PController::onStreamMessage);
      case protocol::PBroadcastPacket3::URI:
        return media(protocol::PBroadcastPacket3(), &P2PController::onBroadcastMessage);
      // Other media types are ignored without a count or log line.
      default:
        return;
    }
  }
  if (serviceType == protocol::kPeerServiceType) {
    // Ping and pong share one layout and differ in the uri alone. Letting only these two through
    // is what allows the plain else below to mean pong.
    if (uri != protocol::p_ping_peer2::URI && uri != protocol::p_ping_peer2::PONG_URI) return;
    protocol::p_ping_peer2 p(uri);
    if (!decode(p)) return;
    if (uri == protocol::p_ping_peer2::URI)
      onPingPeer2(p, from);
    else
      onPongPeer2(p, from);
    return;
  }
  // What remains is ICE service traffic. The sender is not checked here: each of these handlers
  // looks it up with iceServer itself, and a new one must do the same.
  switch (uri) {
    case protocol::p_join_ice3_reply::URI:
      return signalling(protocol::p_join_ice3_reply(), &P2PController::onJoinIce);
    case protocol::p_pong_ice2::URI:
      return signalling(protocol::p_pong_ice2(), &P2PController::onPongIce);
    case protocol::p_start_stun3::URI:
      return signalling(protocol::p_start_stun3(), &P2PController::onStartStun);
    case protocol::p_quit_ice::REPLY_URI:
      return signalling(protocol::p_quit_ice(protocol::p_quit_ice::REPLY_URI),
                        &P2PController::onQuitIce);
    case protocol::p_peer_change_addr::URI:
      return signalling(protocol::p_peer_change_addr(), &P2PController::onPeerChangeAddr);
    default:
      return;
  }
}

void P2PController::onAudioData(protocol::PAudioData_p2p& data) {
  audio_packet_t packet;
  // The payload is moved out, so the decoded message must not be read for it afterwards. The
  // channel index marks the record as coming from this path.
  fillReceivedPacket(packet, data.uid, data.seq, data.sentTs, receiveTick(), std::move(data.payload),
                     channelIndex_);
  packet.payloadType = data.payloadFlags;
  packet.mediaTs = data.mediaTs;
  // Only the lowest bit counts: a voiceFlag of 3 gives 1 and a 2 gives 0.
  packet.voiced = data.voiceFlag & 1;
  if (LinkReceiver* manager = call_.linkReceiver()) manager->onRecvAudioPacket(packet);
}

void P2PController::onVideoData(protocol::PVideoDataHigh& data) {
  // From now on sendVideoPacket uses this format as well, until a PVideoData3 arrives.
  lastVideoHigh_ = true;
  video_packet_t packet;
  fillReceivedPacket(packet, data.uid, data.seq, data.sentTs, receiveTick(), std::move(data.payload),
                     channelIndex_);
  packet.frameId = data.frameTs;
  // The stream is fixed here and not read from the message, in line with sendVideoPacket, which
  // sends the high stream only.
  packet.streamType = VIDEO_STREAM_HIGH;
  packet.packetKind = data.frameType();
  packet.codecMode = data.codecKind();
  if (LinkReceiver* manager = call_.linkReceiver()) manager->onRecvVideoPacket(packet);
}

void P2PController::onVideoData3(protocol::PVideoData3& data) {
  // Switches our own video to PVideoData3, which carries the full video header.
  lastVideoHigh_ = false;
  video_packet_t packet;
  fillReceivedPacket(packet, data.uid, data.seq, data.sentTs, receiveTick(), std::move(data.payload),
                     channelIndex_);
  fillVideoPacket(packet, data.header);
  if (LinkReceiver* manager = call_.linkReceiver()) manager->onRecvVideoPacket(packet);
}

void P2PController::onStreamMessage(protocol::PStreamMessage& message) {
  // A message without a sender uid is dropped, since the receiver could not tell whose it is.
  if (message.uid == 0) return;
  data_stream_packet_t packet;
  fillReceivedPacket(packet, message.uid, message.seq, message.sentTs, receiveTick(),
                     std::move(message.payload), channelIndex_);
  packet.streamId = message.streamId;
  if (LinkReceiver* manager = call_.linkReceiver()) manager->onRecvStreamMessagePacket(packet);
}

void P2PController::onBroadcastMessage(protocol::PBroadcastPacket3& message) {
  // The same rule as for stream messages: no sender uid, no delivery.
  if (message.uid == 0) return;
  broadcast_packet_t packet;
  fillReceivedPacket(packet, message.uid, message.seq, message.sentTs, receiveTick(),
                     std::move(message.payload), channelIndex_);
  if (LinkReceiver* manager = call_.linkReceiver()) manager->onRecvBroadcastPacket3(packet);
}

}  // namespace rtc
}  // namespace kovra
