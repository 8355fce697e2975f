#include "engine/rtc/call/call_manager_impl.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "engine/commons/clock.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/log.h"
#include "engine/rtc/call/i_net_observer.h"
#include "engine/rtc/call/call_constants.h"
#include "engine/rtc/peers/audio_packet_cache.h"
#include "engine/rtc/peers/bitrate_controller.h"
#include "engine/rtc/peers/broadcast_helper.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/call/call_reporter.h"
#include "engine/rtc/call/call_stat.h"
#include "engine/report/reporter/call_reporter_impl.h"
#include "engine/rtc/call/packet_encryption.h"
#include "engine/report/sender/report_service.h"
#include "engine/rtc/peers/data_stream_packet_cache.h"
#include "engine/rtc/media/media_engine.h"
#include "engine/rtc/monitors/network_monitor.h"
#include "engine/rtc/peers/peer_manager.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/peers/video_packet_cache.h"
#include "engine/services/cache_items_types.h"
#include "engine/transport/broadcast_packets.h"
#include "engine/transport/zelk_client.h"
#include "media/chat_engine_api/i_chat_engine.h"

namespace kovra {
namespace rtc {

namespace {

// A link status that the local side caused (the peer-to-peer path closed):
// the call is no longer connected, but nothing was interrupted.
constexpr int kStatusClosedLocally = 11;
constexpr int kP2PChannelMode = 3;
// What the application hears when the connection-lost timer ends a join
// that was still unanswered.
constexpr int kJoinConnectionLost = 10;

// The call reporter's counter slot of the current network type.
constexpr size_t kNetworkTypeSlot = 69;

// Errors the application hears (as the answer of a pending join) from the
// control-server and media edge events.
bool isZelkJoinError(uint32_t code) {
  return code == 101 || code == 102 || code == 109 || code == 110;
}

}  // namespace

// ------------------------------------------------------------ parts

namespace {
std::atomic<CallManagerImpl::NetObserverFactory> g_netObserverFactory{nullptr};
}  // namespace

void CallManagerImpl::setStandardNetObserverFactory(NetObserverFactory factory) {
  g_netObserverFactory.store(factory);
}

CallManagerImpl::NetObserverFactory CallManagerImpl::standardNetObserverFactory() {
  return g_netObserverFactory.load();
}

CallManagerImpl::Parts CallManagerImpl::Parts::standard() {
  Parts parts;
  if (NetObserverFactory factory = g_netObserverFactory.load()) parts.netObserver = factory;
  parts.linkController = [](CallContext& callContext) {
    return makeZelLinkController(callContext);
  };
  parts.p2pPath = [](CallContext& callContext, int channelIndex) {
    return makeP2PPath(callContext, channelIndex);
  };
  parts.packetEncryption = [](CallContext& callContext) {
    return makePacketEncryption(callContext);
  };
  parts.callReporter = [](CallContext& callContext) {
    return std::unique_ptr<CallReporter>(new CallReporterImpl(callContext));
  };
  return parts;
}

// ------------------------------------------------------------ life

CallManagerImpl::CallManagerImpl(CallContext& callContext)
    : CallManagerImpl(callContext, Parts::standard()) {}

CallManagerImpl::CallManagerImpl(CallContext& callContext, Parts parts)
    : callContext_(callContext), parts_(std::move(parts)) {
  CallContext::SignalCollection& signals = callContext_.signals();
  CallParameterCollection& params = callContext_.parameters();
  const bool inCall = callContext_.callMode() == CallContext::kInCall;

  // Only a call started by a join command is reported (not an echo test).
  if (inCall && parts_.callReporter) callReporter_ = parts_.callReporter(callContext_);

  signals.enableVideo.connect(this, &CallManagerImpl::onEnableVideo);
  signals.clientRoleChanged.connect(this, &CallManagerImpl::onClientRoleChanged);
  signals.zelkEvent.connect(this, &CallManagerImpl::onZelkEvent);
  signals.zelEvent.connect(this, &CallManagerImpl::onZelEvent);
  params.audio.muteMe.setCallback([this](const bool& muted) { onMuteAudio(muted); });
  params.video.muteMe.setCallback([this](const bool& muted) { onMuteVideo(muted); });
  if (NetworkMonitor* monitor = callContext_.context().networkMonitor())
    monitor->networkChanged.connect(this, &CallManagerImpl::onNetworkChanged);

  if (inCall) {
    const int profile = params.misc.channelProfile.get();
    if (params.network.resend.get()) {
      audioCache_.reset(new AudioPacketCache());
      // A call's receivers ask for lost video as a live audience does, so
      // every profile that sends video keeps what it sent.
      if (params.video.enabled.get()) videoCache_.reset(new VideoPacketCache());
    }
    if (profile == kProfileLiveBroadcasting) {
      CallContext* call = &callContext_;
      bitrateController_.reset(new pacing::BitrateController(
          signals,
          [this](const VideoNetOptions& options) {
            MediaEngine* media = mediaEngine();
            return media != nullptr ? media->setVideoNetOptions(options) : -7;
          },
          [call](VideoNetOptions& options) { return call->getVideoProfileOptions(options); }));
    }
    if (parts_.netObserver) {
      if (profile == kProfileCommunication || profile == kProfileGame)
        netObserver_ = parts_.netObserver(callContext_, false);
      else if (profile == kProfileLiveBroadcasting && callContext_.clientRole() == kRoleBroadcaster)
        netObserver_ = parts_.netObserver(callContext_, true);
    }
    if (IPacketObserver* observer = callContext_.context().packetObserver.load())
      packetObserverFilter_.reset(new PacketObserverFilter(*observer));
    if (!params.misc.encryptionMasterKey.get().empty() && parts_.packetEncryption)
      packetEncryption_ = parts_.packetEncryption(callContext_);
    // The application's observer takes the encryption's place as the outer
    // filter; say so rather than let the secret go unused unnoticed.
    if (packetEncryption_ && packetObserverFilter_)
      commons::log(commons::LOG_WARN,
                   "packet observer registered: the built-in packet encryption is not applied");
  }

  setupFilters();
  setupChannels();
}

CallManagerImpl::~CallManagerImpl() {
  CallParameterCollection& params = callContext_.parameters();
  params.audio.muteMe.clearCallback();
  params.video.muteMe.clearCallback();
  bitrateController_.reset();
  audioMuteBroadcast_.reset();
  videoMuteBroadcast_.reset();
  packetEncryption_.reset();
  packetObserverFilter_.reset();
  releaseNetObserver();
  streamSendChain_.reset();
  streamRecvChain_.reset();
  audioSendChain_.clear();
  audioRecvChain_.clear();
  videoSendChain_.clear();
  videoRecvChain_.clear();
  broadcastRecvChain_.clear();
  dataStreamTimer_.reset();
  stateTimer_.reset();
  connectionLostTimer_.reset();
  callReporter_.reset();
  callStat_.reset();
  audioCache_.reset();
  videoCache_.reset();
  streamCache_.reset();
  p2p_.reset();
  links_.reset();
  disconnect_all();
}

void CallManagerImpl::releaseNetObserver() {
  netob::INetObserver* observer = netObserver_;
  netObserver_ = nullptr;
  if (observer != nullptr) observer->release();
}

PeerManager* CallManagerImpl::peerManager() const { return callContext_.peerManager(); }

MediaEngine* CallManagerImpl::mediaEngine() const { return callContext_.mediaEngine(); }

void CallManagerImpl::sleepMs(uint32_t ms) {
  if (parts_.sleep) {
    parts_.sleep(ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::unique_ptr<commons::timer_event> CallManagerImpl::startTimer(void (CallManagerImpl::*body)(),
                                                                  uint64_t ms, bool repeat) {
  std::unique_ptr<commons::timer_event> timer =
      callContext_.context().eventLoop.create_timer([this, body] { (this->*body)(); }, ms, repeat);
  if (timer && !repeat) timer->schedule(ms);
  return timer;
}

void CallManagerImpl::setupChannels() {
  if (parts_.linkController) links_ = parts_.linkController(callContext_);
  CallParameterCollection& params = callContext_.parameters();
  const int profile = params.misc.channelProfile.get();
  if ((profile == kProfileCommunication || profile == kProfileGame) &&
      params.network.channelMode.get() == kP2PChannelMode && parts_.p2pPath) {
    p2p_ = parts_.p2pPath(callContext_, kP2PChannelIndex);
  }
}

bool CallManagerImpl::peerBroadcastRuleHolds() const {
  CallParameterCollection& params = callContext_.parameters();
  if (params.misc.clientType.get() == 3) return false;
  const PeerManager* peers = peerManager();
  if (peers != nullptr && peers->peerCount() > kMaxPeersForBroadcasts) return false;
  switch (params.misc.channelProfile.get()) {
    case kProfileCommunication:
    case kProfileGame:
      return true;
    case kProfileLiveBroadcasting: {
      const int role = callContext_.clientRole();
      if (role == kRoleBroadcaster) return true;
      return role == kRoleAudience && commons::steady_ms() < audienceGraceEndTs_;
    }
    default:
      return false;
  }
}

// ------------------------------------------------------------ join and leave

void CallManagerImpl::setupConnectionLostTimer() {
  if (connectionLostTimer_) return;
  const int period = callContext_.parameters().network.connectionLostPeriod.get();
  if (period < 1) return;
  connectionLostTimer_ =
      startTimer(&CallManagerImpl::onConnectionLostTimer, static_cast<uint64_t>(period), false);
}

int CallManagerImpl::joinChannel(const protocol::CmdJoinChannel& cmd) {
  setupConnectionLostTimer();

  CallStat::Hooks hooks;
  hooks.counters = [this]() -> std::vector<int32_t>* {
    return callReporter_ ? &callReporter_->counters() : nullptr;
  };
  hooks.engineEvents = [this](CallStat::EngineEvents& out) {
    MediaEngine* media = mediaEngine();
    if (media == nullptr) return -7;
    media::ChatEngineEventData data;
    const int result = media->getEngineEvents(data);
    if (result != 0) return result;
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint32_t>(data.fields[i]);
    return 0;
  };
  hooks.packetObserverFilter = [this]() -> IPacketObserverFilter* {
    return packetObserverFilter_.get();
  };
  hooks.p2pBytesSent = [this] { return getP2PSentDataSize(); };
  hooks.reportCounters = [this] {
    if (callReporter_) callReporter_->reportCounters();
  };
  hooks.reportBytesSent = [this]() -> uint32_t {
    RtcContext& engine = callContext_.context();
    return engine.hasReportService() ? engine.getReportService().txBytes() : 0;
  };
  hooks.p2pPeerDelay = [this] { return getP2PPeerDelay(); };
  hooks.onCallStat = [this] {
    if (netObserver_ != nullptr) netObserver_->onCallStat();
  };
  // The previous statistics (if any) end before the new ones zero the
  // traffic counters.
  callStat_.reset();
  callStat_.reset(new CallStat(callContext_, std::move(hooks)));

  checkAndCacheSessionId();

  CallContext::SignalCollection& signals = callContext_.signals();
  commons::log(commons::LOG_INFO, "[cm] emit join channel signal, size=%d",
               static_cast<int>(signals.joinChannel.connection_count()));
  joinReply_ = JoinReply::kPending;
  signals.joinChannel.emit(cmd);
  // The reporter has read them while handling the signal.
  callContext_.reportCache().clear();
  return 0;
}

void CallManagerImpl::checkAndCacheSessionId() {
  CacheManager& cache = callContext_.context().cacheManager;
  cache::CacheDocument& document = cache.cache();
  const std::string last = document.__isset.lastSid ? document.lastSid : std::string();
  const std::string failed = document.__isset.failedSid ? document.failedSid : std::string();
  if (!last.empty())
    commons::log(commons::LOG_ERROR, "[cm] session '%s' was not terminated properly",
                 last.c_str());
  if (!failed.empty())
    commons::log(commons::LOG_WARN, "[cm] session '%s' was not joined successfully",
                 failed.c_str());
  CallContext::CallReportCache& reportCache = callContext_.reportCache();
  reportCache.unterminatedSid = last;
  reportCache.unjoinedSid = failed;
  document.__set_lastSid(callContext_.sid());
  document.failedSid.clear();
  document.__isset.failedSid = false;
  cache.flush();
}

int CallManagerImpl::leaveChannel(const protocol::CmdLeaveChannel&) {
  const bool wasConnected = callContext_.connected();
  commons::log(commons::LOG_INFO, "[cm] emit leave channel signal");
  if (peerBroadcastRuleHolds()) {
    for (int i = 0; i < kQuitRepeats; ++i) {
      sendBroadcastPacket(protocol::broadcast::PQuit(), true);
      sleepMs(kQuitSpacingMs);
    }
    if (callContext_.parameters().misc.compatibleMode.get())
      sendBroadcastPacket_compat(protocol::broadcast::PQuit());
  }
  callContext_.signals().leaveChannel.emit();
  callStat_.reset();

  CacheManager& cache = callContext_.context().cacheManager;
  cache::CacheDocument& document = cache.cache();
  document.lastSid.clear();
  document.__isset.lastSid = false;
  if (!wasConnected) document.__set_failedSid(callContext_.sid());
  cache.flush();
  return 0;
}

int CallManagerImpl::startEchoTest() {
  callContext_.signals().findZel.emit();
  return 0;
}

int CallManagerImpl::stopEchoTest() {
  callContext_.signals().leaveChannel.emit();
  callStat_.reset();
  return 0;
}

// ------------------------------------------------------------ connection state

void CallManagerImpl::onJoinChannelSuccess(int linkId) {
  callContext_.setConnectionState(kConnectionNormal);
  callContext_.signals().joinedChannel.emit(linkId);
  // The application hears one answer per join: after a failure it already
  // had, a link coming up (or the rest of this emission failing) changes
  // nothing it is told.
  if (joinReply_ == JoinReply::kFailed) {
    commons::log(commons::LOG_WARN, "[cm] link %d joined after the join was answered as failed",
                 linkId);
    return;
  }
  if (joinReply_ == JoinReply::kPending) joinReply_ = JoinReply::kSucceeded;
  callContext_.context().notification.onJoinedChannel();
}

void CallManagerImpl::onJoinFailed(int code) {
  if (joinReply_ != JoinReply::kPending) return;
  joinReply_ = JoinReply::kFailed;
  commons::log(commons::LOG_WARN, "[cm] join answered with failure %d", code);
}

void CallManagerImpl::onZelkEvent(const signal::ZelkEventData& event) {
  if (isZelkJoinError(event.code)) onJoinFailed(static_cast<int>(event.code));
}

void CallManagerImpl::onZelEvent(const signal::ZelEventData& event) {
  // The one media edge event the application hears as an error.
  if (event.event == 109) onJoinFailed(static_cast<int>(event.event));
}

void CallManagerImpl::onLinkStatusChanged(int linkId, int status) {
  (void)linkId;
  const bool connected = status == 0 || (links_ && links_->joined()) ||
                         (p2p_ && p2p_->isChannelGood());
  const bool wasConnected = callContext_.connected();
  callContext_.setConnected(connected);
  if (!connected) {
    if (status != kStatusClosedLocally && wasConnected)
      callContext_.context().notification.onConnectionInterrupted();
    stateTimer_.reset();
    dataStreamTimer_.reset();
    setupConnectionLostTimer();
    return;
  }
  lastBillingTs_ = 0;
  connectionLostTimer_.reset();
  if (!stateTimer_) stateTimer_ = startTimer(&CallManagerImpl::onTimer, kStateTimerMs, true);
  // Streams that have sent messages keep their periodic sync once the links
  // are back, so a receiver can still find a lost last message.
  if (streamSendChain_ && !dataStreamTimer_)
    dataStreamTimer_ = startTimer(&CallManagerImpl::onDataStreamTimer, kDataStreamTimerMs, true);
}

void CallManagerImpl::onConnectionLostTimer() {
  connectionLostTimer_.reset();
  if (callContext_.connectionState() != kConnectionAborted)
    callContext_.setConnectionState(kConnectionRejoining);
  // The application takes this as the answer of a join still pending.
  onJoinFailed(kJoinConnectionLost);
  callContext_.context().notification.onConnectionLost();
}

void CallManagerImpl::onTimer() {
  if (!callContext_.connected()) return;
  broadcastSelfState();
  if (callContext_.parameters().video.enabled.get()) {
    const uint64_t now = commons::steady_ms();
    if (lastBillingTs_ == 0 || now - lastBillingTs_ > kBillingIntervalMs) {
      sendVideoBillingReport();
      lastBillingTs_ = now;
    }
  }
}

void CallManagerImpl::refreshRtt() {
  uint16_t rtt = links_ ? links_->getRtt() : 0;
  if (p2p_) {
    const uint16_t direct = p2p_->getRtt();
    if (direct != 0 && (rtt == 0 || direct < rtt)) rtt = direct;
  }
  callContext_.setRtt(rtt);
}

int CallManagerImpl::getActiveLinkCount() {
  int count = links_ ? links_->getActiveLinkCount() : 0;
  if (p2p_ && p2p_->isChannelGood()) ++count;
  return count;
}

int CallManagerImpl::setMaxZelLinkCount(int count) {
  if (!links_) return -7;
  links_->setMaxLinkCount(count);
  return 0;
}

int CallManagerImpl::shutdownZelLink(int linkId) {
  if (!links_) return -7;
  return links_->shutdownLink(linkId);
}

int CallManagerImpl::sendClientRoleChangeReq() {
  if (links_) links_->sendClientRoleChangeReq();
  return 0;
}

uint32_t CallManagerImpl::getP2PSentDataSize() const {
  return p2p_ ? p2p_->getP2PSentDataSize() : 0;
}

int CallManagerImpl::getP2PPeerDelay() const { return p2p_ ? p2p_->getP2PPeerDelay() : 0; }

// ------------------------------------------------------------ the local user's state

void CallManagerImpl::broadcastSelfState() {
  if (!peerBroadcastRuleHolds()) return;
  CallParameterCollection& params = callContext_.parameters();
  protocol::broadcast::PPeerState state;
  if (params.audio.muteMe.get()) state.state |= kStateAudioMuted;
  if (params.video.muteMe.get()) state.state |= kStateVideoMuted;
  if (params.video.enabled.get()) state.state |= kStateVideoEnabled;
  if (callContext_.webSdkPeer()) state.state |= kStateWebSdkPeer;
  const bool audience = params.misc.channelProfile.get() == kProfileLiveBroadcasting &&
                        callContext_.clientRole() == kRoleAudience;
  if (audience) state.state |= kStateLiveAudience;
  state.networkType = static_cast<uint8_t>(callContext_.networkType());
  sendBroadcastPacket(state, audience);
}

void CallManagerImpl::startMuteBroadcast(std::unique_ptr<BroadcastHelper>& slot,
                                         const commons::packet& message) {
  BroadcastHelper::CallHooks hooks;
  hooks.sendBroadcastPacket_compat = [this](const std::string& frame) {
    return sendBroadcastPacket_compat(frame);
  };
  commons::event_engine* loop = &callContext_.context().eventLoop;
  hooks.startRepeatingTimer = [loop](std::function<void()> callback, uint64_t ms) {
    return loop->create_timer(std::move(callback), ms, true);
  };
  BroadcastHelper::start(slot, std::move(hooks), 2, 2000, message);
}

void CallManagerImpl::onMuteAudio(bool muted) {
  if (!peerBroadcastRuleHolds()) return;
  broadcastSelfState();
  if (!callContext_.parameters().misc.compatibleMode.get()) return;
  if (muted)
    startMuteBroadcast(audioMuteBroadcast_, protocol::broadcast::PMuteAudio());
  else
    startMuteBroadcast(audioMuteBroadcast_, protocol::broadcast::PUnmuteAudio());
}

void CallManagerImpl::onMuteVideo(bool muted) {
  if (!peerBroadcastRuleHolds()) return;
  broadcastSelfState();
  if (!callContext_.parameters().misc.compatibleMode.get()) return;
  if (muted)
    startMuteBroadcast(videoMuteBroadcast_, protocol::broadcast::PMuteVideo());
  else
    startMuteBroadcast(videoMuteBroadcast_, protocol::broadcast::PUnmuteVideo());
}

void CallManagerImpl::onEnableVideo(bool enabled) {
  lastBillingTs_ = 0;
  // The audio cache stands for a channel call with "rtc.resend" on.
  const bool live = callContext_.parameters().misc.channelProfile.get() == kProfileLiveBroadcasting;
  if (enabled && !videoCache_ && (live || audioCache_)) {
    videoCache_.reset(new VideoPacketCache());
    // A cache outside the send chain would never see a packet to keep.
    videoSendChain_.add(videoCache_.get(), 2);
  }
}

void CallManagerImpl::onClientRoleChanged(int32_t oldRole, int32_t newRole) {
  if (oldRole == kRoleBroadcaster && newRole == kRoleAudience)
    audienceGraceEndTs_ = commons::steady_ms() + kAudienceGraceMs;
}

void CallManagerImpl::onNetworkChanged(bool ipv6OnlyChanged, int32_t oldType, int32_t newType) {
  callContext_.signals().networkChanged.emit(ipv6OnlyChanged, oldType, newType);
  broadcastSelfState();
  if (callReporter_) {
    std::vector<int32_t>& counters = callReporter_->counters();
    if (kNetworkTypeSlot < counters.size()) counters[kNetworkTypeSlot] = newType;
  }
}

}  // namespace rtc
}  // namespace kovra
