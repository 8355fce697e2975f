// The call context's life, call control, the per-call objects, the shared
// media engine, the compositing layout and the transport face. Parameter
// checks and callbacks, the channel profile and client role, the
// configuration file and the default parameter handler are in
// call_context_settings.cc.
#include "engine/rtc/call/call_context.h"

#include <cjson/cJSON.h>

#include <utility>

#include "engine/commons/net/dns_parser_manager.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/log.h"
#include "engine/commons/net/port_allocator.h"
#include "engine/commons/system_util.h"
#include "engine/rtc/api/i_rtc_engine_event_handler.h"
#include "engine/rtc/call/call_constants.h"
#include "engine/rtc/call/call_manager.h"
#include "engine/rtc/call/call_manager_impl.h"
#include "engine/rtc/call/call_reporter.h"
#include "engine/rtc/call/call_stat.h"
#include "engine/rtc/media/media_engine.h"
#include "engine/rtc/media/video_profile.h"
#include "engine/rtc/peers/audio_packet_cache.h"
#include "engine/rtc/peers/data_stream_packet_cache.h"
#include "engine/rtc/peers/video_packet_cache.h"
#include "engine/rtc/monitors/network_monitor.h"
#include "engine/rtc/peers/peer_manager.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/media/sei_encoder.h"
#include "engine/rtc/peers/stream_message_screener.h"
#include "engine/rtc/peers/video_stream.h"
#include "engine/services/flv/http_flv_service.h"
#include "engine/services/policy/policy_service.h"
#include "engine/services/recording/recording_service.h"
#include "engine/services/nettest/last_mile_test.h"
#include "engine/transport/zel_packets.h"

namespace kovra {
namespace rtc {

namespace {

// The application's own SEI bytes are copied per frame; anything larger
// than a block's 16-bit length could describe is not taken.
constexpr int kMaxCustomizedSei = 0xFFFF;

}  // namespace

std::string maskAppId(const std::string& appId) {
  std::string masked = appId;
  for (size_t i = 2; i + 2 < masked.size(); ++i) masked[i] = '*';
  return masked;
}

// What the peers of the per-call peer manager ask of the rest of the call:
// video retransmission requests and jitter-buffer delays (video streams),
// and delivery, breakage and repair requests of stream messages (stream
// message screeners). Each goes to whichever call manager and media adapter
// the call uses at that moment.
class CallContext::SessionBridge : public IVideoStreamHost, public IStreamMessageListener {
 public:
  explicit SessionBridge(CallContext& call) : call_(call) {}

  void sendVideoRexferRequest(uint32_t uid, uint64_t now, const uint16_t* seqs, int count,
                              int streamType) override {
    if (CallManager* manager = call_.callManager())
      manager->sendVideoRexferRequest4(uid, static_cast<uint32_t>(now), count, seqs,
                                       static_cast<uint8_t>(streamType));
  }
  int setAudioMinPlayoutDelay(int minDelay) override {
    MediaEngine* media = call_.mediaEngine();
    if (media == nullptr) return -7;
    AudioNetOptions options;
    options.minPlayoutDelay = minDelay;
    return media->setAudioNetOptions(options);
  }
  int setVideoMinimumPlayout(uint32_t uid, int minDelay) override {
    MediaEngine* media = call_.mediaEngine();
    return media != nullptr ? media->setVideoMinimumPlayout(uid, minDelay) : -7;
  }

  void onStreamMessage(uint32_t uid, uint16_t streamId, const std::string& payload) override {
    call_.context().notification.onStreamMessage(uid, streamId, payload.data(), payload.size());
  }
  void onStreamMessageError(uint32_t uid, uint16_t streamId, int code, int missed,
                            int cached) override {
    signal::DataStreamEventData event;
    event.uid = uid;
    event.streamId = streamId;
    event.error = code;
    event.missed = missed;
    event.cached = cached;
    call_.signals().streamMessageError.emit(event);
  }
  void sendStreamMessageNak(uint32_t peerUid, uint16_t streamId,
                            const std::vector<uint32_t>& seqs, uint32_t nakTs) override {
    CallManager* manager = call_.callManager();
    if (manager == nullptr) return;
    protocol::PStreamMessageNak nak;
    nak.cid = call_.cid();
    nak.uid = call_.uid();
    nak.peerUid = peerUid;
    nak.streamId = streamId;
    nak.seqs = seqs;
    nak.nakTs = nakTs;
    manager->sendStreamMessageNak(nak);
  }

 private:
  CallContext& call_;
};

CallContext::SessionParts CallContext::SessionParts::standard() {
  SessionParts parts;
  parts.mediaEngine = &createMediaEngine;
  parts.peerManager = [](CallContext& call) {
    PeerManager::Hooks hooks;
    CallContext* c = &call;
    hooks.joinRequestTs = [c] { return c->joinRequestTs(); };
    hooks.localUid = [c] { return c->uid(); };
    hooks.loop = &call.context().eventLoop;
    hooks.videoHost = call.bridge_.get();
    hooks.streamListener = call.bridge_.get();
    return std::make_unique<PeerManager>(call.signals(), call.parameters(), std::move(hooks));
  };
  parts.callManager = [](CallContext& call) {
    return std::unique_ptr<CallManager>(new CallManagerImpl(call));
  };
  return parts;
}

// ------------------------------------------------------------ life

CallContext::CallContext(RtcContext& context, const std::string& configDir, SessionParts parts)
    : context_(context),
      parameters_(std::make_unique<CallParameterCollection>(context.parameters)),
      parts_(std::move(parts)),
      bridge_(new SessionBridge(*this)),
      mediaEngine_(parts_.mediaEngine),
      configDir_(configDir) {
  installParameterCallbacks();
  setupChannelProfile(parameters_->misc.channelProfile.get());
  context_.parameters.setDefaultHandler(this);
  // A cached policy profile is applied first (the engine is idle now), so
  // that the local configuration file's parameters come after it.
  policyService_ = std::make_unique<PolicyService>(*this, false);
  recordingService_ = std::make_unique<RecordingService>(*this);
  doLastmileTest(parameters_->network.lastmileTest.get());
  localConfigApplied_ = loadConfigFromFile(configDir_);
  if (localConfigApplied_) policyService_->localConfigLoaded = true;
}

CallContext::~CallContext() {
  resetToIdleMode();
  // Ending a call may have started it again; it uses this context's loop.
  lastmileTest_.reset();
  flvService_.reset();
  recordingService_.reset();
  policyService_.reset();
  clearParameterCallbacks();
  context_.parameters.setDefaultHandler(nullptr);
  deleteCallSession();
  proxy_.reset();
  portAllocator_.reset();
  // The adapter goes before the encoder: until the media engine is gone its
  // encoder thread may still ask for SEI bytes.
  attachedMediaEngine_ = nullptr;
  mediaEngine_.reset();
  seiEncoderView_.store(nullptr, std::memory_order_release);
  seiEncoder_.reset();
  parameters_.reset();
}

void CallContext::deleteCallSession() {
  // Nothing reaches a call manager or peer manager while it is destroyed.
  callManager_ = nullptr;
  ownedCallManager_.reset();
  peerManager_ = nullptr;
  ownedPeerManager_.reset();
}

void CallContext::attachCallSession(CallManager* callManager, MediaEngine* mediaEngine,
                                    PeerManager* peerManager) {
  if (ownedCallManager_ && ownedCallManager_.get() != callManager) {
    callManager_ = nullptr;
    ownedCallManager_.reset();
  }
  if (ownedPeerManager_ && ownedPeerManager_.get() != peerManager) {
    peerManager_ = nullptr;
    ownedPeerManager_.reset();
  }
  callManager_ = callManager;
  peerManager_ = peerManager;
  attachedMediaEngine_ = mediaEngine;
}

// ------------------------------------------------------------ call control

int CallContext::startCall(const protocol::CmdJoinChannel& cmd) {
  if (cmd.channelKey.empty()) {
    context_.notification.onError(101, nullptr);
    return -101;
  }
  if (cmd.channelName.empty()) {
    context_.notification.onError(102, nullptr);
    return -102;
  }
  if (callMode_ != kIdle) {
    commons::log(commons::LOG_ERROR, "failed to join channel due to NOT in IDLE");
    context_.notification.onError(17, nullptr);
    return -17;
  }
  prepareContext(kInCall, &cmd);
  return callManager_ != nullptr ? callManager_->joinChannel(cmd) : 0;
}

int CallContext::stopCall(const protocol::CmdLeaveChannel& cmd) {
  if (callMode_ != kInCall) {
    commons::log(commons::LOG_ERROR, "failed to leave channel due to NOT in CALL");
    context_.notification.onError(18, nullptr);
    return -18;
  }
  if (!connected()) commons::log(commons::LOG_WARN, "leaving channel that was not joined yet");
  const int result = callManager_ != nullptr ? callManager_->leaveChannel(cmd) : 0;
  cleanupContext(kInCall);
  return result;
}

int CallContext::startEchoTest() {
  if (callMode_ != kIdle) {
    commons::log(commons::LOG_ERROR, "failed to start echo test due to NOT in IDLE");
    context_.notification.onError(5, nullptr);
    return -5;
  }
  commons::log(commons::LOG_INFO, "***ECHO TEST BEGIN");
  prepareContext(kEchoTest, nullptr);
  return callManager_ != nullptr ? callManager_->startEchoTest() : 0;
}

int CallContext::stopEchoTest() {
  if (callMode_ != kEchoTest) {
    commons::log(commons::LOG_ERROR, "failed to stop echo test due to NOT in ECHO TEST");
    context_.notification.onError(5, nullptr);
    return -5;
  }
  const int result = callManager_ != nullptr ? callManager_->stopEchoTest() : 0;
  cleanupContext(kEchoTest);
  return result;
}

void CallContext::resetToIdleMode() {
  if (callMode_ == kEchoTest) {
    stopEchoTest();
  } else if (callMode_ == kInCall) {
    stopCall(protocol::CmdLeaveChannel());
  }
}

void CallContext::clear() {
  cid_ = 0;
  uid_ = 0;
  joinRequestTs_ = 0;
  rtt_ = 0;
  setConnected(false);
  webSdkPeer_ = false;
  promotedToBroadcaster_ = false;
  sid_.clear();
  channelName_.clear();
  reportCache_.clear();
  regionFlag_ = -1;
  connectionState_ = kConnectionNormal;
  // What the previous call's control-server answer told.
  appDetail_.clear();
  serverTs_ = 0;
  serverTsLocalMs_ = 0;
}

void CallContext::prepareContext(int mode, const protocol::CmdJoinChannel* cmd) {
  clear();
  stopLastmileTest();
  CallParameterCollection& p = *parameters_;
  if (mode == kInCall) {
    if (p.misc.channelProfile.get() == kProfileLiveBroadcasting && clientRole_ == kRoleAudience) {
      p.audio.muteMe.set(true);
      p.video.muteMe.set(true);
      if (MediaEngine* media = mediaEngine()) {
        media->muteAudio(true);
        media->muteVideo(true);
      }
    }
    // The notification listens to the call-long signals from here on.
    context_.notification.onStartCall(this);
  }
  callMode_ = mode;
  if (cmd != nullptr) {
    joinRequestTs_ = cmd->requestTs;
    channelName_ = cmd->channelName;
    info_ = cmd->info;
    uid_ = cmd->uid;
    sid_ = commons::uuid();
    cid_ = 0;
    commons::log(commons::LOG_INFO, "***CALL BEGIN: appid:'%s' cname:'%s' info:'%s' sid:'%s'",
                 maskAppId(context_.appId).c_str(), channelName_.c_str(), info_.c_str(),
                 sid_.c_str());
    reportEnabled_ = true;
  } else {
    reportEnabled_ = false;
  }
  addRefMediaEngine();
  // The peer manager first, so its slots precede the call manager's on the
  // signals both connect to. A part this build does not make leaves an
  // attached stand-in in place.
  if (parts_.peerManager) {
    callManager_ = nullptr;
    ownedCallManager_.reset();
    peerManager_ = nullptr;
    ownedPeerManager_ = parts_.peerManager(*this);
    peerManager_ = ownedPeerManager_.get();
  }
  if (parts_.callManager) {
    callManager_ = nullptr;
    ownedCallManager_ = parts_.callManager(*this);
    callManager_ = ownedCallManager_.get();
  }
}

void CallContext::cleanupContext(int mode) {
  deleteCallSession();
  delRefMediaEngine();
  context_.dataStreamManager.clear();
  clear();
  callMode_ = kIdle;
  if (mode == kEchoTest) {
    context_.notification.onStopEchoTest();
    commons::log(commons::LOG_INFO, "***ECHO TEST END");
  } else {
    context_.notification.onEndCall(this);
    if (seiEncoder_) seiEncoder_->clear();
    commons::log(commons::LOG_INFO, "***CALL END");
  }
  CallParameterCollection& p = *parameters_;
  p.audio.muteMe.set(false);
  p.audio.mutePeers.set(false);
  p.video.muteMe.set(false);
  p.video.mutePeers.set(false);
  // The master key lives for one call.
  p.misc.encryptionMasterKey.set(std::string());
  if (MediaEngine* media = mediaEngine()) {
    media->muteAudio(false);
    media->muteVideo(false);
  }
  doLastmileTest(p.network.lastmileTest.get());
}

// ------------------------------------------------------------ the shared media engine

void CallContext::addRefMediaEngine() { mediaEngine_.addRef(*this); }

void CallContext::delRefMediaEngine() { mediaEngine_.delRef(); }

// ------------------------------------------------------------ call services

void CallContext::switchVideoStream(uint32_t uid, int32_t streamType) {
  commons::log(commons::LOG_INFO, "[cc] request to switch user %u video stream to %d", uid,
               streamType);
  int expected = -1;
  if (peerManager_ != nullptr && peerManager_->getPeerExpectedVideoStreamType(uid, expected) &&
      expected == streamType)
    return;
  signals_.switchVideoStream.emit(uid, streamType);
}

void CallContext::setSeiInfo(const protocol::CmdSeiLayout& layout) {
  if (!seiEncoder_) {
    seiEncoder_ = std::make_unique<SeiEncoder>();
    seiEncoderView_.store(seiEncoder_.get(), std::memory_order_release);
  }
  seiEncoder_->setSeiInfo(layout);
}

std::vector<uint8_t> CallContext::getSeiInfo() {
  std::vector<uint8_t> out;
  if (IRtcEngineEventHandlerEx* handler = context_.notification.getEventHandlerEx()) {
    const void* content = nullptr;
    int length = 0;
    if (handler->onCustomizedSei(&content, &length) && content != nullptr && length > 0 &&
        length <= kMaxCustomizedSei) {
      const uint8_t* bytes = static_cast<const uint8_t*>(content);
      out.assign(bytes, bytes + length);
      return out;
    }
  }
  if (SeiEncoder* encoder = seiEncoderView_.load(std::memory_order_acquire)) encoder->encode(out);
  return out;
}

bool CallContext::getVideoProfileOptions(VideoNetOptions& out) {
  const CallParameterCollection::Video& video = parameters_->video;
  return context_.getVideoOptionsByProfile(video.profile.first(), video.profile.second(), out);
}

int CallContext::networkType() const {
  NetworkMonitor* monitor = context_.networkMonitor();
  return monitor != nullptr ? monitor->networkType() : -1;
}

bool CallContext::isEncryptionEnabled() const {
  return context_.packetObserver.load() != nullptr ||
         !parameters_->misc.encryptionMasterKey.get().empty();
}

void CallContext::muteLocalAudioStream(bool mute) {
  parameters_->audio.muteMe.set(mute);
  if (MediaEngine* media = mediaEngine()) media->muteAudio(mute);
}

void CallContext::muteLocalVideoStream(bool mute) {
  parameters_->video.muteMe.set(mute);
  if (MediaEngine* media = mediaEngine()) media->muteVideo(mute);
}

void CallContext::onMediaEngineModeChanged(bool force) {
  if (MediaEngine* media = mediaEngine()) media->onApplicationModeChanged(force);
}

// ------------------------------------------------------------ transport context

namespace {

const char kRenewChannelKey[] = "rtc.renew_channel_key";

// A DNS look-up of the engine context; destroying it cancels the look-up.
class DnsRequest : public TransportRequest {
 public:
  void attach(commons::dns_parser* parser) { parser_.reset(parser); }

 private:
  std::unique_ptr<commons::dns_parser> parser_;
};

// The registry's answer for one key (the member of that name), or an
// invalid wrapper. Keys that cannot be written into a JSON text are refused.
JsonWrapper queryRegistry(RtcParameters& registry, const std::string& key) {
  if (key.empty() || key.find_first_of("\"\\") != std::string::npos) return JsonWrapper();
  JsonWrapper answer;
  registry.onGetParameters(("[\"" + key + "\"]").c_str(), answer);
  if (!answer.isValid()) return JsonWrapper();
  cJSON* node = answer.findNode(key.c_str());
  if (node == nullptr) return JsonWrapper();
  return JsonWrapper(cJSON_Duplicate(node, 1), true);
}

}  // namespace

commons::event_engine& CallContext::eventEngine() { return context_.eventLoop; }

std::string CallContext::appId() const { return context_.appId; }

std::vector<std::string> CallContext::getStringListParameter(const std::string& key) const {
  std::vector<std::string> list;
  const JsonWrapper value = queryRegistry(context_.parameters, key);
  if (!cJSON_IsArray(value.node())) return list;
  for (const cJSON* e = value.node()->child; e != nullptr; e = e->next) {
    if (cJSON_IsString(e) && e->valuestring != nullptr) list.emplace_back(e->valuestring);
  }
  return list;
}

int CallContext::getIntParameter(const std::string& key, int defaultValue) const {
  const JsonWrapper value = queryRegistry(context_.parameters, key);
  if (!cJSON_IsNumber(value.node())) return defaultValue;
  return value.node()->valueint;
}

void CallContext::setParameterHandler(const std::string& key, ParameterHandler handler) {
  if (key != kRenewChannelKey) return;
  auto& trigger = parameters_->network.renewChannelKey;
  if (handler) {
    trigger.setCallback(std::move(handler));
  } else {
    trigger.clearCallback();
  }
}

std::shared_ptr<commons::port_allocator> CallContext::portAllocator() const {
  return portAllocator_;
}

const commons::ip::sockaddr_t* CallContext::proxyServer() const { return proxy_.get(); }

bool CallContext::ipv6Only() const {
  NetworkMonitor* monitor = context_.networkMonitor();
  return monitor != nullptr && monitor->current().ipv6_only();
}

std::vector<uint8_t> CallContext::ipv6Prefix() const {
  NetworkMonitor* monitor = context_.networkMonitor();
  return monitor != nullptr ? monitor->ipv6Prefix() : std::vector<uint8_t>();
}

void CallContext::updateIpv6Prefix(const std::string& address) {
  if (NetworkMonitor* monitor = context_.networkMonitor()) monitor->updateIpv6Prefix(address);
}

std::unique_ptr<TransportRequest> CallContext::queryDns(const std::string& host,
                                                        DnsCallback callback) {
  auto request = std::make_unique<DnsRequest>();
  auto answered = std::make_shared<bool>(false);
  auto onAnswer = [callback, answered](int error, const std::vector<std::string>& addresses) {
    *answered = true;
    if (callback) callback(error, addresses);
  };
  // The request's address keys the look-up: one per live request.
  commons::dns_parser* parser = context_.queryDns(request.get(), host, std::move(onAnswer), true);
  request->attach(parser);
  // A look-up that could not start (no resolver, no name server) answers
  // with an error at once, so the caller is not left waiting.
  if (parser == nullptr && !*answered && callback) callback(-1, std::vector<std::string>());
  return request;
}

// ------------------------------------------------------------------ LinkContext

namespace {
// Slot of the call reporter's counter table that shows a link's stream flags.
constexpr size_t kStreamFlagsCounter = 72;
}  // namespace

ZelkJoinInfo CallContext::joinInfoOf(const protocol::CmdJoinChannel& cmd) const {
  ZelkJoinInfo join;
  join.ts = cmd.requestTs;
  join.channelKey = cmd.channelKey;
  join.channelName = cmd.channelName;
  join.info = cmd.info;
  join.uid = cmd.uid;
  return join;
}

LinkReceiver* CallContext::linkReceiver() { return callManager_; }

int CallContext::channelProfile() const { return parameters_->misc.channelProfile.get(); }
int CallContext::requestedClientRole() const { return parameters_->misc.clientRole.first(); }
const std::string& CallContext::clientRoleKey() const {
  return parameters_->misc.clientRole.second();
}
bool CallContext::localAudioMuted() const { return parameters_->audio.muteMe.get(); }
bool CallContext::localVideoMuted() const { return parameters_->video.muteMe.get(); }
bool CallContext::videoEnabled() const { return parameters_->video.enabled.get(); }
int CallContext::videoBitrateLimit() const { return parameters_->video.bitrateLimit.get(); }
bool CallContext::dualStreamMode() const { return parameters_->misc.dualStreamMode.get(); }
bool CallContext::hasZelList() const { return !parameters_->network.zelList.list().empty(); }
int CallContext::channelMode() const { return parameters_->network.channelMode.get(); }
const JsonWrapper& CallContext::iceServerList() const {
  return parameters_->network.iceList2.get();
}

std::string CallContext::engineVersion() const {
  const char* version = context_.engine.getVersion(nullptr);
  return version ? version : "";
}

const std::string& CallContext::deviceId() const { return context_.deviceId; }

const commons::network::network_info_t* CallContext::currentNetwork() const {
  NetworkMonitor* monitor = context_.networkMonitor();
  return monitor != nullptr ? &monitor->current() : nullptr;
}

sigslot::signal<sigslot::thread::st>* CallContext::dns64PrefixLearned() {
  NetworkMonitor* monitor = context_.networkMonitor();
  return monitor != nullptr ? &monitor->dns64PrefixLearned : nullptr;
}

void CallContext::countBroadcastBytes(bool received, uint32_t bytes) {
  CallStat* stat = callManager_ != nullptr ? callManager_->getCallStat() : nullptr;
  if (stat == nullptr) return;
  if (received) {
    stat->broadcastRxBytes += bytes;
  } else {
    stat->broadcastTxBytes += bytes;
  }
}

void CallContext::reportStreamFlags(uint32_t flags) {
  CallReporter* reporter = callManager_ != nullptr ? callManager_->callReporter() : nullptr;
  if (reporter == nullptr) return;
  std::vector<int32_t>& counters = reporter->counters();
  if (counters.size() > kStreamFlagsCounter)
    counters[kStreamFlagsCounter] = static_cast<int32_t>(flags);
}

void CallContext::setRexferBitrate(int kbps) {
  if (MediaEngine* media = mediaEngine()) media->setActualSendBitrate(-1, kbps);
}

void CallContext::requestLocalVideoStream(uint32_t requesterUid, int streamType) {
  if (MediaEngine* media = mediaEngine()) media->requestSwitchVideoStream(requesterUid, streamType);
}

void CallContext::onLinkWarning(int code) { context().notification.onWarning(code, ""); }

void CallContext::applyServerParameters(JsonWrapper& parameters) {
  context().parameters.onSetParameters(parameters, false, true);
}

int CallContext::profileBitrateLimitation(int defaultLimit) {
  if (!VideoProfile::quorinApp(context(), false)) return -1;
  return VideoProfile::getVideoBitrateLimitation(context(), defaultLimit);
}

LinkPeers* CallContext::linkPeers() { return peerManager_; }

bool CallContext::findSentAudioPacket(uint16_t seq, audio_packet_t& packet) const {
  AudioPacketCache* cache = callManager_ ? callManager_->audioPacketCache() : nullptr;
  return cache != nullptr && cache->find(seq, packet);
}

bool CallContext::findSentVideoPacket(uint16_t seq, video_packet_t& packet) const {
  VideoPacketCache* cache = callManager_ ? callManager_->videoPacketCache() : nullptr;
  return cache != nullptr && cache->find(seq, packet);
}

bool CallContext::findSentStreamMessage(uint16_t streamId, uint32_t seq,
                                        data_stream_packet_t& packet) const {
  DataStreamPacketCache* cache = callManager_ ? callManager_->dataStreamPacketCache() : nullptr;
  return cache != nullptr && cache->find(streamId, seq, packet);
}

}  // namespace rtc
}  // namespace kovra
