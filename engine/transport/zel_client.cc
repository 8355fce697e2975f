#include "engine/transport/link_context.h"
#include "engine/transport/zel_client.h"

#include <cjson/cJSON.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/json_wrapper.h"
#include "engine/commons/log.h"
#include "engine/commons/net/network_info.h"
#include "engine/commons/net/udp_server.h"
#include "engine/rtc/packets/rtc_packet.h"
#include "engine/transport/call_signal_records.h"
#include "engine/transport/link_signals.h"
#include "engine/transport/media_packet_records.h"
#include "engine/transport/transport_context.h"
#include "engine/transport/zel_login_details.h"
#include "engine/transport/zel_packets.h"
#include "engine/transport/zel_qos.h"
#include "engine/transport/zel_report_packets.h"

namespace kovra {
namespace rtc {

using commons::LOG_DEBUG;
using commons::LOG_DETAIL;
using commons::LOG_ERROR;
using commons::LOG_INFO;
using commons::LOG_WARN;
using commons::log;
using commons::ip::sockaddr_t;

namespace {

constexpr int kLiveBroadcasting = 1;
constexpr int kRoleAudience = 2;
constexpr int kDefaultProfileBitrateLimit = 540000;
// IP and UDP header bytes counted with every datagram.
constexpr uint32_t kUdpHeaderBytes = 28;

bool same_address(const sockaddr_t& a, const sockaddr_t& b) {
  if (a.family() != b.family()) return false;
  if (a.is_ipv4())
    return a.sin.sin_port == b.sin.sin_port && a.sin.sin_addr.s_addr == b.sin.sin_addr.s_addr;
  if (a.is_ipv6())
    return a.sin6.sin6_port == b.sin6.sin6_port &&
           std::memcmp(&a.sin6.sin6_addr, &b.sin6.sin6_addr, sizeof(a.sin6.sin6_addr)) == 0;
  return false;
}

std::string lower_case(const char* text) {
  std::string out(text ? text : "");
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ends_with(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// A server's test command may tune the engine, but it must not name files or
// directories, replace the servers the call talks to, or move its traffic to
// another path.
bool ZelClient::isTestCommandKeyRefused(const std::string& key) {
  const std::string k = lower_case(key.c_str());
  // Files and directories, in every spelling the engine's keys use.
  static const char* const kPathParts[] = {"file", "path", "_dir", "folder", "directory",
                                           "record", "intro", "url", "playback_device"};
  for (const char* part : kPathParts)
    if (contains(k, part)) return true;
  // Server lists ("rtc.zelk_list", "rtc.zel_list", "rtc.ice_list", "rtc.ice_list2", ...).
  if (ends_with(k, "_list") || contains(k, "_list")) return true;
  // The call's own relay and port range.
  if (k == "rtc.proxy_server" || k == "rtc.udp_port_range" || contains(k, "proxy")) return true;
  return false;
}

ZelClient::ZelClient(LinkContext& context, int linkId)
    : context_(context),
      linkId_(linkId),
      socket_(std::make_unique<commons::udp_server>(context.eventEngine(), nullptr)),
      quality_(std::make_unique<ZelQos>(*this)) {
  // The call's local port range and relay, shared by every socket of the call.
  socket_->set_port_allocator(context_.portAllocator());
  socket_->relay_address = context_.proxyServer();
  if (context_.videoEnabled()) streamFlags_ |= kStreamVideoHigh;
  fillHandlers();
  auto& signals = context_.linkSignals();
  signals.leaveChannel.connect(this, &ZelClient::onLeaveChannel);
  signals.switchVideoStream.connect(this, &ZelClient::onSwitchVideoStream);
  signals.enableVideo.connect(this, &ZelClient::onEnableVideo);
  log(LOG_INFO, "[ch%d] zel initialized", linkId_);
}

ZelClient::~ZelClient() {
  disconnect_all();
  leave(kZelEventLost);
  if (videoRexferAsked_ != 0)
    log(LOG_INFO, "[ch%d] video repair: asked %llu, answered %llu, not cached %llu", linkId_,
        static_cast<unsigned long long>(videoRexferAsked_),
        static_cast<unsigned long long>(videoRexferAnswered_),
        static_cast<unsigned long long>(videoRexferUncached_));
  if (audioRepair_.requested != 0 || audioRepair_.asked != 0)
    log(LOG_INFO, "[ch%d] audio repair: requested %llu, repaired %llu; asked %llu, answered %llu",
        linkId_, static_cast<unsigned long long>(audioRepair_.requested),
        static_cast<unsigned long long>(audioRepair_.repaired),
        static_cast<unsigned long long>(audioRepair_.asked),
        static_cast<unsigned long long>(audioRepair_.answered));
  log(LOG_INFO, "[ch%d] zel destroyed", linkId_);
  videoRexferQueue_.clear();
  keepAliveTimer_.reset();
  loginTimer_.reset();
  rexferTimer_.reset();
  roleChangeTimer_.reset();
  pacer_.reset();
  quality_.reset();
  socket_.reset();
}

void ZelClient::fillHandlers() {
  using commons::bind_handler;
  using namespace protocol;
  handlers_.emplace(PLoginZelRes_v2::URI,
                    bind_handler<PLoginZelRes_v2>(this, &ZelClient::onLoggedIn));
  handlers_.emplace(PPong1_v4::URI, bind_handler<PPong1_v4>(this, &ZelClient::onPong));
  handlers_.emplace(PVideoDataHigh::URI,
                    bind_handler<PVideoDataHigh>([this](PVideoDataHigh& p, const sockaddr_t*,
                                                        bool) { onRecvVideoData(p); }));
  handlers_.emplace(PVideoDataLow::URI,
                    bind_handler<PVideoDataLow>([this](PVideoDataLow& p, const sockaddr_t*,
                                                       bool) { onRecvVideoData(p); }));
  handlers_.emplace(PVideoDataMedium::URI,
                    bind_handler<PVideoDataMedium>([this](PVideoDataMedium& p,
                                                          const sockaddr_t*,
                                                          bool) { onRecvVideoData(p); }));
  handlers_.emplace(PStreamMessage::URI,
                    bind_handler<PStreamMessage>(this, &ZelClient::onDataStreamMessage));
  handlers_.emplace(PStreamMessageRexferred::URI,
                    bind_handler<PStreamMessageRexferred>(
                        this, &ZelClient::onDataStreamMessageRexferred));
  handlers_.emplace(PStreamMessageSync::URI,
                    bind_handler<PStreamMessageSync>(this, &ZelClient::onDataStreamMessageSync));
  handlers_.emplace(PStreamMessageNak::URI,
                    bind_handler<PStreamMessageNak>(this, &ZelClient::onDataStreamMessageNak));
  handlers_.emplace(PAudioRexferRes_v2::URI,
                    bind_handler<PAudioRexferRes_v2>(this, &ZelClient::onAudioDataRexfer));
  handlers_.emplace(PAudioRexferReq_v2::URI,
                    bind_handler<PAudioRexferReq_v2>(this, &ZelClient::onAudioRexferReq));
  handlers_.emplace(PVideoSwitchStreamReq::URI,
                    bind_handler<PVideoSwitchStreamReq>(this, &ZelClient::onVideoSwitchStream));
  handlers_.emplace(PSpeakerReport::URI,
                    bind_handler<PSpeakerReport>([this](PSpeakerReport& p, const sockaddr_t*,
                                                        bool) { quality_->onSpeakerStat(p); }));
  handlers_.emplace(PPresenterReport::URI,
                    bind_handler<PPresenterReport>(
                        [this](PPresenterReport& p, const sockaddr_t*, bool) {
                          quality_->onPresenterStat(p);
                        }));
  handlers_.emplace(PBroadcastPacket::URI,
                    bind_handler<PBroadcastPacket>(this, &ZelClient::onBroadcast));
  handlers_.emplace(PBroadcastPacket3::URI,
                    bind_handler<PBroadcastPacket3>(this, &ZelClient::onBroadcast3));
  handlers_.emplace(PVideoBitrateRes::URI,
                    bind_handler<PVideoBitrateRes>(this, &ZelClient::onVideoBitrateRes));
  handlers_.emplace(PVideoStreamSwitchRes::URI,
                    bind_handler<PVideoStreamSwitchRes>(this,
                                                        &ZelClient::onVideoStreamSwitchRes));
  handlers_.emplace(PStreamSubscriptionRes::URI,
                    bind_handler<PStreamSubscriptionRes>(
                        this, &ZelClient::onVideoStreamSubscription));
  handlers_.emplace(PTestCommand::URI, bind_handler<PTestCommand>(this, &ZelClient::onTestCommand));
  handlers_.emplace(PVideoRexferReq4::URI,
                    bind_handler<PVideoRexferReq4>(this, &ZelClient::onVideoRexferReq4));
  handlers_.emplace(PKovraRTCPToClient::URI,
                    bind_handler<PKovraRTCPToClient>(this, &ZelClient::onKovraRTCPToClient));
  handlers_.emplace(PClientRoleChangeRes::URI,
                    bind_handler<PClientRoleChangeRes>(this, &ZelClient::onClientRoleChangeRes));
}

std::unique_ptr<commons::timer_event> ZelClient::makeTimer(void (ZelClient::*body)(),
                                                           uint64_t ms) {
  // A one-shot timer that is never scheduled exists but never fires.
  return context_.eventEngine().create_timer([this, body] { (this->*body)(); }, ms, !manualTimers_);
}

// ------------------------------------------------------------------ call facts

bool ZelClient::liveBroadcasting() const { return context_.channelProfile() == kLiveBroadcasting; }
bool ZelClient::audioMuted() const { return context_.localAudioMuted(); }
bool ZelClient::videoMuted() const { return context_.localVideoMuted(); }
uint32_t ZelClient::uid() const { return context_.uid(); }
uint32_t ZelClient::cid() const { return context_.cid(); }

LinkContext& ZelClient::link() { return context_; }

bool ZelClient::isActive() const { return (streamFlags_ & (kStreamAudio | kStreamVideo)) != 0; }

int ZelClient::getBitrateLimitation() {
  const int limit = context_.videoBitrateLimit();
  if (limit > 0) return limit;
  return link().profileBitrateLimitation(kDefaultProfileBitrateLimit);
}

// ------------------------------------------------------------------ join and leave

int ZelClient::join(const sockaddr_t& address, const std::string& ticket, int retries) {
  if (loggedIn_) return kZelErrRefused;
  server_ = address;
  ticket_ = ticket;
  joinRetries_ = retries;
  joinStartTick_ = commons::steady_ms();
  return join(-1);
}

int ZelClient::join(int retries) {
  if (loggedIn_) return kZelErrRefused;
  if (retries > 0) {
    joinRetries_ = retries;
  } else if (joinRetries_ < 1) {
    return kZelErrNoRetries;
  }
  if (context_.inCall() && !context_.hasZelList() && ticket_.empty()) {
    log(LOG_ERROR, "[ch%d] invalid ticket to login", linkId_);
    return kZelErrInvalid;
  }
  // Nothing was sent, so no attempt is used; the link controller must not
  // take this for a server that did not answer.
  if (!socket_->is_bound()) {
    const int r = bindSocket();
    if (r != 0) return r;
  }
  quality_->reset();
  const int r = sendLoginRequest();
  --joinRetries_;
  return r;
}

int ZelClient::bindSocket() {
  // An IPv6-only (NAT64) network reaches IPv4 servers through IPv6.
  const int family = context_.ipv6Only() ? AF_INET6 : AF_INET;
  auto handler = [this](commons::udp_server* s, const sockaddr_t& from, commons::unpacker& frame,
                        uint16_t serviceType, uint16_t uri) {
    onPacket(s, from, frame, serviceType, uri);
  };
  if (!socket_->bind(handler, family, "", 0, 1)) {
    log(LOG_ERROR, "[ch%d] cannot bind to socket, err=%d", linkId_, errno);
    return kZelErrBind;
  }
  if (socket_->set_socket_buffer_size(kSocketBufferSize) == commons::udp_server::kErrNoBuffers)
    socket_->set_socket_buffer_size(kSocketBufferSizeFallback);
  return 0;
}

int ZelClient::sendLoginRequest() {
  switch (context_.connectionState()) {
    case kConnectionRejoining:
      return sendLogin();
    case kConnectionNormal:
      if (!loginTimer_) {
        loginSendsLeft_ = 3;
        loginTimer_ = makeTimer(&ZelClient::onLoginTimer, kLoginIntervalMs);
      }
      return sendLogin();
    default:
      return kZelErrAborted;
  }
}

int ZelClient::sendLogin() {
  protocol::PLoginZel_v6 login;
  login.cid = cid();
  login.uid = uid();
  login.proto = protocol::PLoginZel_v6::kProtocolVersion;
  login.ts = commons::wall_clock_ms();

  protocol::LoginDetailsInput in;
  in.version = context_.engineVersion();
  if (const commons::network::network_info_t* network = context_.currentNetwork()) {
    in.networkType = network->network_type;
    in.localAddress = context_.ipv6Only() ? network->local_ip6 : network->local_ip4;
  }
  in.deviceId = context_.deviceId();
  in.sessionId = context_.sid();
  in.bitrateLimit = getBitrateLimitation();
  in.streamFlags = streamFlags_;
  in.channelProfile = context_.channelProfile();
  in.clientRole = context_.requestedClientRole();
  in.dualStreamMode = context_.dualStreamMode();
  in.channelName = context_.channelName();
  in.info = context_.info();
  in.roleKey = context_.clientRoleKey();
  login.details = protocol::buildLoginDetails(in);
  login.ticket = ticket_;

  log(LOG_INFO,
      "[ch%d] Login ZEL (proto:%d, cid:%u, uid:%u, ts:%llu, ticket size:%u stream:%s) %d: %s",
      linkId_, static_cast<int>(login.proto), login.cid, login.uid,
      static_cast<unsigned long long>(login.ts), static_cast<unsigned>(ticket_.size()),
      formatStreamType(streamFlags_).c_str(), joinRetries_,
      commons::ip::to_string(server_).c_str());
  return send(login);
}

void ZelClient::onLoginTimer() {
  if (!loggedIn_) {
    const int old = loginSendsLeft_--;
    if (old >= 2) {
      sendLoginRequest();
      return;
    }
  }
  loginSendsLeft_ = 0;
  loginTimer_.reset();
}

int ZelClient::leave(int reason) {
  if (!loggedIn_) return kZelErrNotLoggedIn;
  protocol::PQuitZel quit;
  quit.cid = cid();
  quit.uid = uid();
  send(quit);
  loginCount_ = 0;
  loggedIn_ = false;
  pingPending_ = false;
  quality_->reset();
  if (LinkReceiver* manager = context_.linkReceiver())
    manager->onLinkStatusChanged(linkId_, reason);
  return 0;
}

void ZelClient::onLeaveChannel() {
  keepAliveTimer_.reset();
  leave(kZelLeaveChannel);
}

// ------------------------------------------------------------------ events

void ZelClient::onLoggedIn(protocol::PLoginZelRes_v2& res, const sockaddr_t* from) {
  const uint64_t wall = commons::wall_clock_ms();
  const uint64_t joinTs = context_.joinRequestTs();
  const uint64_t now = commons::steady_ms();
  log(LOG_INFO,
      "[ch%d] **ZEL response to login request (res %u elapsed %d, server ts %llu, s-c:%d) "
      "from %s",
      linkId_, res.code, joinTs != 0 ? static_cast<int>(now - joinTs) : 0,
      static_cast<unsigned long long>(res.serverTs),
      static_cast<int>(static_cast<int64_t>(res.serverTs - wall)),
      from ? commons::ip::to_string(*from).c_str() : "");
  if (res.code == 0) {
    // Each of the repeated logins may be answered; the first one logged the
    // link in, the others change nothing.
    if (loggedIn_) return;
    onJoinSuccess();
    return;
  }
  onJoinFailed(res.code);
}

void ZelClient::onJoinSuccess() {
  ++loginCount_;
  keepAliveTimer_ = makeTimer(&ZelClient::onTimer, kKeepAliveMs);
  const bool live = liveBroadcasting();
  if (live) startLivePacing();
  loginTimer_.reset();
  loginSendsLeft_ = 0;
  emitZelEvent(kZelEventJoined, 0);
  ping1(commons::steady_ms());
  if (live) link().onClientRoleChanged(context_.requestedClientRole());
}

void ZelClient::onJoinFailed(uint32_t code) {
  switch (code) {
    case 3:
    case 4:
      emitZelEvent(kZelEventRefusedAuth, code);
      break;
    case 2:
      log(LOG_INFO, "[ch%d] connection aborted", linkId_);
      context_.setConnectionState(kConnectionAborted);
      emitZelEvent(kZelEventAborted, 2);
      break;
    default:
      emitZelEvent(kZelEventRefused, code);
      break;
  }
}

void ZelClient::emitZelEvent(uint32_t event, uint32_t detail) {
  loggedIn_ = event == kZelEventJoined;
  quality_->reset();
  if (LinkReceiver* manager = context_.linkReceiver())
    manager->onLinkStatusChanged(linkId_, static_cast<int>(event));
  signal::ZelEventData data;
  data.link = this;
  data.loginCount = loginCount_;
  data.elapsed = static_cast<uint32_t>(commons::steady_ms() - joinStartTick_);
  data.event = event;
  data.detail = detail;
  // Receivers may destroy this link: nothing of it is touched afterwards.
  context_.linkSignals().zelEvent.emit(data);
}

// ------------------------------------------------------------------ keep-alive

void ZelClient::onTimer() { onTimer(commons::steady_ms()); }

void ZelClient::onTimer(uint64_t now) {
  const uint64_t silence = now > lastRecvTick_ ? now - lastRecvTick_ : 0;
  if (silence > kLinkLostMs) {
    if (loggedIn_) {
      log(LOG_ERROR, "[ch%d] lost zel connection, diff %d ms", linkId_, static_cast<int>(silence));
    } else {
      log(LOG_ERROR, "[ch%d] login zel timeout, diff %d ms", linkId_, static_cast<int>(silence));
    }
    keepAliveTimer_.reset();
    emitZelEvent(kZelEventLost, 0);
    return;
  }
  const uint64_t pingAge = now > lastPingTick_ ? now - lastPingTick_ : 0;
  if (silence >= kPingSilenceMs || pingAge >= kPingAgeMs) {
    ping1(now);
    if ((streamFlags_ & kStreamVideo) != 0) resyncStreamType();
  } else if (pingPending_) {
    ping1(now);
  }
}

int ZelClient::ping1() { return ping1(commons::steady_ms()); }

int ZelClient::ping1(uint64_t now) {
  if (!loggedIn_) return kZelErrNotLoggedIn;
  protocol::PPing1_v4 ping;
  ping.cid = cid();
  ping.uid = uid();
  ping.seq = pingSeq_++;
  ping.audioSent = static_cast<uint32_t>(quality_->audioData.txCount);
  ping.videoSent = static_cast<uint32_t>(quality_->videoData.txCount);
  ping.ts = now;
  lastPingTick_ = now;
  pingPending_ = true;
  log(LOG_DETAIL, "[ch%d] Ping1 (cid:%u, uid:%u): %s", linkId_, ping.cid, ping.uid,
      commons::ip::to_string(server_).c_str());
  return send(ping);
}

int ZelClient::ping2(uint64_t ts) {
  if (!loggedIn_) return kZelErrNotLoggedIn;
  protocol::PPing2_v2 ping;
  ping.cid = cid();
  ping.uid = uid();
  ping.seq = pingSeq_++;
  ping.ts = ts;
  log(LOG_DETAIL, "[ch%d] Ping2 (cid:%u, uid:%u): %s", linkId_, ping.cid, ping.uid,
      commons::ip::to_string(server_).c_str());
  return send(ping);
}

void ZelClient::onPong(protocol::PPong1_v4& pong, const sockaddr_t*) {
  pingPending_ = false;
  ping2(pong.serverTs);
  quality_->onPong(pong);
}

// ------------------------------------------------------------------ receive

bool ZelClient::fromServer(const sockaddr_t& from) const {
  // Through a relay every datagram arrives from the relay itself.
  if (socket_->relay_address != nullptr) return same_address(from, *socket_->relay_address);
  return same_address(from, server_);
}

void ZelClient::onPacket(commons::udp_server*, const sockaddr_t& from, commons::unpacker& frame,
                         uint16_t serviceType, uint16_t uri) {
  // Media, broadcasts, repair requests and test commands are taken from the
  // link's own server only; anybody else who learned the port could inject
  // them otherwise.
  if (!fromServer(from)) {
    ++foreignDatagrams_;
    log(LOG_DEBUG, "[ch%d] dropped uri %u from %s: not the link's server", linkId_, uri,
        commons::ip::to_string(from).c_str());
    return;
  }
  lastRecvTick_ = commons::steady_ms();
  if (!loggedIn_ && uri != protocol::PLoginZelRes_v2::URI) onJoinSuccess();

  // The media uris skip the handler table; a frame that does not decode is
  // reported and dropped as the table would.
  auto decodeAndHandle = [&](auto packet, void (ZelClient::*handler)(decltype(packet)&)) {
    packet.unmarshall(frame);
    if (frame.failed()) return handlers_.errors().report_malformed(serviceType, uri, frame);
    (this->*handler)(packet);
  };
  switch (uri) {
    case protocol::PVideoRexferRes4::URI:
      return decodeAndHandle(protocol::PVideoRexferRes4(), &ZelClient::onVideoRexferRes4);
    case protocol::PVideoData3::URI:
      return decodeAndHandle(protocol::PVideoData3(), &ZelClient::onVideoData3);
    case protocol::PAudioData_v2::URI:
      return decodeAndHandle(protocol::PAudioData_v2(), &ZelClient::onAudioData);
    default:
      handlers_.dispatch(&from, frame, serviceType, uri, true);
  }
}

void ZelClient::fillReceived(rtc_packet_t& packet, uint32_t uid, uint32_t seq, uint64_t sentTs,
                             std::string&& payload) const {
  fillReceivedPacket(packet, uid, seq, sentTs,
                     lastRecvTick_ != 0 ? lastRecvTick_ : commons::steady_ms(), std::move(payload),
                     linkId_);
}

void ZelClient::deliverAudio(protocol::AudioDataPacket& data, bool count) {
  audio_packet_t packet;
  fillReceived(packet, data.uid, data.seq, data.sentTs, std::move(data.payload));
  packet.payloadType = data.payloadFlags;
  packet.mediaTs = data.mediaTs;
  packet.voiced = 1;
  packet.engineResult = 0;
  if (LinkReceiver* manager = context_.linkReceiver()) manager->onRecvAudioPacket(packet);
  if (count) {
    ++quality_->audioData.rxCount;
    ++quality_->allData.rxCount;
  }
  if (LinkPeers* peers = link().linkPeers()) {
    std::set<uint16_t> missing;
    if (peers->getAudioResendList(packet, lastAudioSeq_, missing) && !missing.empty() &&
        sendAudioResendReq(data.uid, missing) == 0)
      audioRepair_.requested += missing.size();
  }
  lastAudioSeq_ = data.seq;
}

void ZelClient::onAudioData(protocol::PAudioData_v2& data) {
  if ((streamFlags_ & kStreamAudio) == 0) return;
  deliverAudio(data, true);
}

void ZelClient::onVideoData3(protocol::PVideoData3& data) {
  if ((streamFlags_ & kStreamVideo) == 0) {
    resyncStreamType();
    return;
  }
  video_packet_t packet;
  fillReceived(packet, data.uid, data.seq, data.sentTs, std::move(data.payload));
  fillVideoPacket(packet, data.header);
  const uint32_t peer = packet.uid;
  const int streamType = packet.streamType;
  if (LinkReceiver* manager = context_.linkReceiver()) manager->onRecvVideoPacket(packet);
  ++quality_->videoData.rxCount;
  ++quality_->allData.rxCount;
  checkVideoStream(peer, streamType);
}

void ZelClient::onRecvVideoData(protocol::VideoDataPacket& data) {
  if ((streamFlags_ & kStreamVideo) == 0) {
    resyncStreamType();
    return;
  }
  video_packet_t packet;
  fillReceived(packet, data.uid, data.seq, data.sentTs, std::string(data.payload));
  packet.frameId = data.frameTs;
  packet.streamType = data.streamType();
  packet.packetKind = data.frameType();
  packet.codecMode = data.codecKind();
  const uint32_t peer = packet.uid;
  const int streamType = packet.streamType;
  if (LinkReceiver* manager = context_.linkReceiver()) manager->onRecvVideoPacket(packet);
  checkVideoStream(peer, streamType);
}

void ZelClient::onDataStreamMessage(protocol::PStreamMessage& message, const sockaddr_t*) {
  data_stream_packet_t packet;
  fillReceivedPacket(packet, message.uid, message.seq, message.sentTs, lastRecvTick_,
                     std::move(message.payload), linkId_);
  packet.streamId = message.streamId;
  if (LinkReceiver* manager = context_.linkReceiver()) manager->onRecvStreamMessagePacket(packet);
}

void ZelClient::onDataStreamMessageRexferred(protocol::PStreamMessageRexferred& message,
                                             const sockaddr_t*) {
  data_stream_rexferred_packet_t packet;
  fillReceivedPacket(packet, message.uid, message.seq, message.sentTs, lastRecvTick_,
                     std::move(message.payload), linkId_);
  packet.streamId = message.streamId;
  packet.requestTs = message.nakTs;
  if (LinkReceiver* manager = context_.linkReceiver())
    manager->onRecvStreamMessageRexferredPacket(packet);
}

void ZelClient::onDataStreamMessageSync(protocol::PStreamMessageSync& sync, const sockaddr_t*) {
  if (LinkPeers* peers = link().linkPeers()) peers->syncStreamMessage(sync);
}

void ZelClient::onBroadcast(protocol::PBroadcastPacket& packet, const sockaddr_t*) {
  if (packet.uid == 0) return;
  LinkReceiver* manager = context_.linkReceiver();
  if (manager == nullptr) return;
  context_.countBroadcastBytes(true, context_.eventEngine().last_datagram_size);
  rtc_packet_t record;
  record.uid = packet.uid;
  record.payloadLength = static_cast<uint16_t>(packet.payload.size());
  record.payload = std::move(packet.payload);
  record.receiveTs = lastRecvTick_;
  record.linkId = linkId_;
  manager->onRecvBroadcastPacket(record, false);
}

void ZelClient::onBroadcast3(protocol::PBroadcastPacket3& packet, const sockaddr_t*) {
  if (packet.uid == 0) return;
  LinkReceiver* manager = context_.linkReceiver();
  if (manager == nullptr) return;
  context_.countBroadcastBytes(true, context_.eventEngine().last_datagram_size);
  broadcast_packet_t record;
  fillReceivedPacket(record, packet.uid, packet.seq, packet.sentTs, lastRecvTick_,
                     std::move(packet.payload), linkId_);
  manager->onRecvBroadcastPacket3(record);
}

void ZelClient::onKovraRTCPToClient(protocol::PKovraRTCPToClient& packet, const sockaddr_t*) {
  log(LOG_DEBUG, "[ch%d] receive kovra rtcp packet from zel", linkId_);
  if (LinkReceiver* manager = context_.linkReceiver())
    manager->onRecvVideoRtcpPacket(packet.uid, packet.rtcp, true);
}

void ZelClient::onTestCommand(protocol::PTestCommand& command, const sockaddr_t* from) {
  if (from == nullptr || !fromServer(*from)) {
    log(LOG_WARN, "[ch%d] test command from %s ignored", linkId_,
        from ? commons::ip::to_string(*from).c_str() : "?");
    return;
  }
  cJSON* root = cJSON_Parse(command.parameters.c_str());
  if (root == nullptr || !cJSON_IsObject(root)) {
    cJSON_Delete(root);
    log(LOG_WARN, "[ch%d] test command is not a parameter object", linkId_);
    return;
  }
  // Keys only: values may be secrets.
  for (cJSON* member = root->child; member != nullptr;) {
    cJSON* next = member->next;
    const std::string key = member->string ? member->string : "";
    if (isTestCommandKeyRefused(key)) {
      log(LOG_WARN, "[ch%d] test command may not set %s", linkId_, key.c_str());
      cJSON_Delete(cJSON_DetachItemViaPointer(root, member));
    } else {
      log(LOG_INFO, "[ch%d] test command sets %s", linkId_, key.c_str());
    }
    member = next;
  }
  commons::cjson::JsonWrapper parameters(root, true);
  link().applyServerParameters(parameters);
}

void ZelClient::onClientRoleChangeRes(protocol::PClientRoleChangeRes& res, const sockaddr_t*) {
  const int role = context_.requestedClientRole();
  if (res.code != 0 || res.seq != roleSeq_ || static_cast<int>(res.role) != role) return;
  link().onClientRoleChanged(role);
  roleChangeTimer_.reset();
  roleRetries_ = 0;
}

// ------------------------------------------------------------------ send

int ZelClient::send(const commons::packet& message, size_t* frameLength) {
  if (!socket_->is_bound() || server_.empty()) return kZelErrNotLoggedIn;
  size_t length = 0;
  const int r = socket_->send_message(server_, message, length);
  if (frameLength != nullptr) *frameLength = length;
  return r;
}

int ZelClient::sendAudioPacket(audio_packet_t& packet) {
  if (!loggedIn_) return kZelErrNotLoggedIn;
  if ((streamFlags_ & kStreamAudio) == 0 || audioMuted()) return kZelErrRefused;
  protocol::PAudioData_v2 data;
  data.cid = cid();
  data.uid = uid();
  data.seq = static_cast<uint16_t>(packet.seq);
  data.sentTs = static_cast<uint16_t>(packet.ts);
  data.payloadFlags = packet.payloadType;
  data.mediaTs = packet.mediaTs;
  const int r = sendBorrowingPayload(data, packet.payload,
                                     [this](protocol::PAudioData_v2& d) { return send(d); });
  if (r == 0) {
    ++quality_->audioData.txCount;
    ++quality_->allData.txCount;
  }
  return r;
}

int ZelClient::sendVideoPacket(video_packet_t& packet) {
  if (!loggedIn_) return kZelErrNotLoggedIn;
  if ((streamFlags_ & kStreamVideo) == 0 || videoMuted()) return kZelErrRefused;
  protocol::PVideoData3 data = videoData3Of(cid(), uid(), packet);
  const int r = sendBorrowingPayload(data, packet.payload, [this](protocol::PVideoData3& d) {
    videoBytesSent_ += d.payload.size() + 64;
    return send(d);
  });
  if (r == 0) {
    ++quality_->videoData.txCount;
    ++quality_->allData.txCount;
  }
  return r;
}

int ZelClient::sendStreamMessage(data_stream_packet_t& packet) {
  if (!loggedIn_) return kZelErrNotLoggedIn;
  protocol::PStreamMessage message = streamMessageOf(cid(), uid(), packet);
  return sendBorrowingPayload(message, packet.payload,
                              [this](protocol::PStreamMessage& m) { return send(m); });
}

int ZelClient::sendStreamMessageNak(protocol::PStreamMessageNak& packet) {
  if (!loggedIn_) return kZelErrNotLoggedIn;
  return send(packet);
}

int ZelClient::sendStreamMessageSync(data_stream_sync_packet_t& packet) {
  if (!loggedIn_) return kZelErrNotLoggedIn;
  return send(streamMessageSyncOf(cid(), uid(), packet));
}

int ZelClient::sendBroadcast(broadcast_packet_t& packet) {
  if (!loggedIn_) return kZelErrNotLoggedIn;
  if (packet.isQuit == 0 && liveBroadcasting() && context_.requestedClientRole() == kRoleAudience) {
    log(LOG_WARN, "[zel] audience should not broadcast stuff");
    return kZelErrRefused;
  }
  protocol::PBroadcastPacket3 message = broadcast3Of(cid(), uid(), packet);
  size_t length = 0;
  const int r = sendBorrowingPayload(
      message, packet.payload, [&](protocol::PBroadcastPacket3& m) { return send(m, &length); });
  if (r == 0) context_.countBroadcastBytes(false, static_cast<uint32_t>(length) + kUdpHeaderBytes);
  return r;
}

int ZelClient::sendBroadcast_compat(std::string&& payload) {
  if (!loggedIn_) return kZelErrNotLoggedIn;
  if (liveBroadcasting() && context_.requestedClientRole() == kRoleAudience) return kZelErrRefused;
  protocol::PBroadcastPacket message;
  message.cid = cid();
  message.uid = uid();
  message.payload = std::move(payload);
  size_t length = 0;
  const int r = send(message, &length);
  if (r == 0) context_.countBroadcastBytes(false, static_cast<uint32_t>(length) + kUdpHeaderBytes);
  return r;
}

int ZelClient::sendKovraRTCPPacket(const std::string& rtcp) {
  if (!loggedIn_) return kZelErrNotLoggedIn;
  protocol::PKovraRTCPToZel message;
  message.cid = cid();
  message.uid = uid();
  message.rtcp = rtcp;
  return send(message);
}

int ZelClient::sendUserReport(const commons::packet& report) {
  if (!loggedIn_) return kZelErrNotLoggedIn;
  commons::packer inner;
  const int length = report.pack(inner);
  // The report slot holds 1024 bytes; a report grown past it (many peers)
  // is refused whole rather than cut.
  if (length < 0 || static_cast<size_t>(length) > kUserReportBufferSize) {
    log(LOG_WARN, "[ch%d] user report uri %u of %d bytes exceeds %u, not sent", linkId_,
        static_cast<unsigned>(report.uri), length,
        static_cast<unsigned>(kUserReportBufferSize));
    return kZelErrInvalid;
  }
  protocol::PUserReport message;
  message.cid = cid();
  message.uid = uid();
  message.report.assign(inner.data(), static_cast<size_t>(length));
  return send(message);
}

int ZelClient::sendDownlinkReport(const protocol::PVideoDownlinkStat& report) {
  if (!loggedIn_) return kZelErrNotLoggedIn;
  return send(report);
}

int ZelClient::sendClientRoleChangeRequest() {
  if (!loggedIn_) return kZelErrNotLoggedIn;
  if (!roleChangeTimer_) roleChangeTimer_ = makeTimer(&ZelClient::onRoleChangeTimer,
                                                      kRoleChangeIntervalMs);
  ++roleSeq_;
  return sendRoleChangeRequest();
}

int ZelClient::sendRoleChangeRequest() {
  protocol::PClientRoleChangeReq req;
  req.cid = cid();
  req.uid = uid();
  req.ts = commons::wall_clock_ms();
  req.seq = roleSeq_;
  req.role = static_cast<uint16_t>(context_.requestedClientRole());
  req.roleKey = context_.clientRoleKey();
  log(LOG_INFO, "[ch%d] change client role by ZEL (cid:%u, uid:%u, ts:%llu,seq: %d) %d: %s",
      linkId_, req.cid, req.uid, static_cast<unsigned long long>(req.ts), req.seq, req.role,
      commons::ip::to_string(server_).c_str());
  return send(req);
}

void ZelClient::onRoleChangeTimer() {
  // The same request (same seq) again, so that a late answer still counts.
  sendRoleChangeRequest();
  if (roleRetries_++ == 4) {
    roleChangeTimer_.reset();
    roleRetries_ = 0;
    link().onLinkWarning(kWarnRoleChangeTimeout);
  }
}

}  // namespace rtc
}  // namespace kovra
