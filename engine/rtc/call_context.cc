/*
 * Keeps the state of one call or echo test, moves it between idle, in-call and echo-test modes,
 * and answers the transport's questions about parameters, ports, proxy, IPv6 and DNS. Both start
 * methods demand kIdle and go through prepareContext; both stop methods demand their own mode and
 * go back to idle through cleanupContext. A refused command changes no state: it is raised at the
 * notification as a positive code and returned as the negative of it. The notification is told
 * when a call begins and ends, so that its call-long signals follow the mode. The transport
 * queries read the current parameters each time, so a changed setting shows at the next query.
 */
#include "engine/rtc/call_context.h"

#include <cjson/cJSON.h>

#include "engine/commons/dns_parser_manager.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/log.h"
#include "engine/commons/port_allocator.h"
#include "engine/commons/system_util.h"
#include "engine/rtc/network_monitor.h"
#include "engine/rtc/rtc_context.h"

namespace kovra {
namespace rtc {

// Keeps the first two and last two characters: "abcdefg" becomes "ab***fg", and an id of four
// characters or fewer comes back unchanged. Writing the limit as i + 2 avoids the unsigned wrap
// that size() - 2 would give for very short ids.
std::string maskAppId(const std::string& appId) {
  std::string masked = appId;
  for (size_t i = 2; i + 2 < masked.size(); ++i) masked[i] = '*';
  return masked;
}

CallContext::CallContext(RtcContext& context, const std::string& configDir)
    : context_(context),
      parameters_(std::make_unique<CallParameterCollection>(context.parameters)),
      configDir_(configDir) {
  // Done last, because from here on the registry can call onSetParameter and onGetParameter on
  // this object.
  context_.parameters.setDefaultHandler(this);
}

CallContext::~CallContext() {
  // Must come before parameters_ is released, since ending a call or echo test writes to those
  // parameters.
  resetToIdleMode();
  context_.parameters.setDefaultHandler(nullptr);
  parameters_.reset();
}

// The empty checks come before the mode check, so an empty key is answered with 101 in any mode.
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
  return 0;
}

int CallContext::stopCall(const protocol::CmdLeaveChannel&) {
  if (callMode_ != kInCall) {
    commons::log(commons::LOG_ERROR, "failed to leave channel due to NOT in CALL");
    context_.notification.onError(18, nullptr);
    return -18;
  }
  // Leaving before the join was answered is allowed: it is only logged, and the cleanup runs as
  // for a joined call.
  if (!connected_) commons::log(commons::LOG_WARN, "leaving channel that was not joined yet");
  cleanupContext(kInCall);
  return 0;
}

int CallContext::startEchoTest() {
  if (callMode_ != kIdle) {
    commons::log(commons::LOG_ERROR, "failed to start echo test due to NOT in IDLE");
    context_.notification.onError(5, nullptr);
    return -5;
  }
  commons::log(commons::LOG_INFO, "***ECHO TEST BEGIN");
  prepareContext(kEchoTest, nullptr);
  return 0;
}

int CallContext::stopEchoTest() {
  if (callMode_ != kEchoTest) {
    commons::log(commons::LOG_ERROR, "failed to stop echo test due to NOT in ECHO TEST");
    context_.notification.onError(5, nullptr);
    return -5;
  }
  cleanupContext(kEchoTest);
  return 0;
}

// Goes through the public stop methods, so the notification hears of the end as it would for an
// ordinary stop; in idle mode nothing happens.
void CallContext::resetToIdleMode() {
  if (callMode_ == kEchoTest) {
    stopEchoTest();
  } else if (callMode_ == kInCall) {
    stopCall(protocol::CmdLeaveChannel());
  }
}

void CallContext::setSeiInfo(const protocol::CmdSeiLayout& layout) {
  seiLayout_ = std::make_unique<protocol::CmdSeiLayout>(layout);
}

// Resets what belongs to a single call. The mode, the client role and the layout are not touched:
// the callers handle the mode, the role carries over to the next call, and cleanupContext drops
// the layout at the end of a call.
void CallContext::clear() {
  uid_ = 0;
  cid_ = 0;
  inCountry_ = -1;
  appDetail_.clear();
  serverTs_ = 0;
  serverTsLocalMs_ = 0;
  joinRequestTs_ = 0;
  connected_ = false;
  connectionState_ = 2;
  sid_.clear();
  channelName_.clear();
}

void CallContext::prepareContext(int mode, const protocol::CmdJoinChannel* cmd) {
  clear();
  // Set before the notification is told, because noteJoinFailure takes an error as the join's
  // answer only in kInCall. An echo test passes no command, so its channel, uid and sid stay
  // cleared and onStartCall is not called.
  callMode_ = mode;
  if (cmd != nullptr) {
    joinRequestTs_ = cmd->requestTs;
    channelName_ = cmd->channelName;
    info_ = cmd->info;
    uid_ = cmd->uid;
    sid_ = commons::uuid();
    commons::log(commons::LOG_INFO, "***CALL BEGIN: appid:'%s' cname:'%s' info:'%s' sid:'%s'",
                 maskAppId(context_.appId).c_str(), channelName_.c_str(), info_.c_str(),
                 sid_.c_str());
    // The notification listens to the call-long signals from here on.
    context_.notification.onStartCall(this);
  }
}

void CallContext::cleanupContext(int mode) {
  // The managers go first, so an error raised during the rest of the cleanup finds no call manager
  // to inform.
  callManager_ = nullptr;
  peerManager_ = nullptr;
  context_.dataStreamManager.clear();
  clear();
  callMode_ = kIdle;
  if (mode == kEchoTest) {
    context_.notification.onStopEchoTest();
    commons::log(commons::LOG_INFO, "***ECHO TEST END");
  } else {
    context_.notification.onEndCall(this);
    seiLayout_.reset();
    commons::log(commons::LOG_INFO, "***CALL END");
  }
  // These settings belong to the call but parameters_ outlives it, so a mute left on would carry
  // into the next call. This runs after an echo test too.
  parameters_->audio.muteMe.set(false);
  parameters_->audio.mutePeers.set(false);
  parameters_->video.muteMe.set(false);
  parameters_->video.mutePeers.set(false);
  parameters_->misc.encryptionMasterKey.set(std::string());
}

void CallContext::onClientRoleChanged(int role) {
  if (role == clientRole_) return;
  const int oldRole = clientRole_;
  // Stored before the signal is emitted, so a slot that asks this object sees the new role; the
  // old one travels as an argument. Setting the same role again emits nothing.
  clientRole_ = role;
  commons::log(commons::LOG_INFO, "set client role to %s",
               role == 1 ? "broadcaster" : "audience");
  signals_.clientRoleChanged.emit(oldRole, role);
}

int CallContext::onSetParameter(const std::string& key, const cJSON*) {
  if (key == "rtc.api.clear_video_compositing_layout") {
    // With no layout there is nothing to clear: a first request returns 0 and a second one
    // straight after it returns kParameterInvalid. The value sent with the key is ignored.
    if (!seiLayout_) return kParameterInvalid;
    seiLayout_.reset();
    return 0;
  }
  return kParameterNotHandled;
}

int CallContext::onGetParameter(const std::string& key, const char*, JsonWrapper& out) {
  if (key == "rtc.call_id") {
    // The sid is made anew for each call and cleared at its end, so outside a call the answer is
    // an empty string.
    out.setStringValue(sid_.c_str());
    return 0;
  }
  return kParameterInvalid;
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
  // A copy is returned because the node lies inside the answer's tree, which goes away with this
  // function. The 1 copies the children too, which getStringListParameter needs to walk an array.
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
    // Elements that are not strings are skipped, so ["a", 5, "b"] gives a and b. A missing key and
    // an empty array look the same to the caller.
    if (cJSON_IsString(e) && e->valuestring != nullptr) list.emplace_back(e->valuestring);
  }
  return list;
}

int CallContext::getIntParameter(const std::string& key, int defaultValue) const {
  const JsonWrapper value = queryRegistry(context_.parameters, key);
  // Only a JSON number counts, so the string "5" gives the default. For a fraction valueint drops
  // the decimals: 3.7 is returned as 3.
  if (!cJSON_IsNumber(value.node())) return defaultValue;
  return value.node()->valueint;
}

void CallContext::setParameterHandler(const std::string& key, ParameterHandler handler) {
  // Just one key can have a handler; for others the call does nothing. An empty handler removes
  // the callback set before.
  if (key != kRenewChannelKey) return;
  auto& trigger = parameters_->network.renewChannelKey;
  if (handler) {
    trigger.setCallback(std::move(handler));
  } else {
    trigger.clearCallback();
  }
}

std::shared_ptr<commons::port_allocator> CallContext::portAllocator() const {
  const auto& range = parameters_->network.udpPortRange;
  const int first = range.first();
  const int last = range.second();
  // The range needs two different ports: 40000 to 40100 passes, while 5000 to 5000 gives null. The
  // cached allocator is dropped then, though sockets that share it keep it alive.
  if (!(first > 0 && first < last && last <= 65535)) {
    portAllocator_.reset();
    return nullptr;
  }
  // Every socket of the call shares one allocator, so the range is made
  // once and kept while the setting stays the same.
  if (!portAllocator_ || portAllocatorFirst_ != first || portAllocatorLast_ != last) {
    portAllocator_ = std::make_shared<commons::port_allocator>(static_cast<uint16_t>(first),
                                                               static_cast<uint16_t>(last));
    portAllocatorFirst_ = first;
    portAllocatorLast_ = last;
  }
  return portAllocator_;
}

const commons::ip::sockaddr_t* CallContext::proxyServer() const {
  const auto& proxy = parameters_->network.proxyServer;
  const std::string& address = proxy.second();
  const int port = proxy.third();
  // A proxy counts only with type 0, a port from 1 to 65535 and a literal IP address; a host name
  // gives null, as no look-up is made here.
  if (proxy.first() != 0 || port <= 0 || port > 65535) return nullptr;
  if (!commons::ip::is_ipv4(address) && !commons::ip::is_ipv6(address)) return nullptr;
  // The result lives in a member that the next successful call overwrites, so a caller that needs
  // it longer should copy it.
  proxyAddress_ = commons::ip::to_address(address, static_cast<uint16_t>(port));
  return &proxyAddress_;
}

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
  // Shared with the lambda because the answer may come inside context_.queryDns or long after this
  // method has returned. It keeps the fallback at the end from answering a second time when the
  // look-up failed but had already called back.
  auto answered = std::make_shared<bool>(false);
  auto onAnswer = [callback, answered](int error, const std::vector<std::string>& addresses) {
    *answered = true;
    if (callback) callback(error, addresses);
  };
  // The request's address keys the look-up: one per live request.
  commons::dns_parser* parser = context_.queryDns(request.get(), host, std::move(onAnswer), true);
  // The request now owns the look-up, so the caller must hold the returned object until the answer
  // arrives.
  request->attach(parser);
  // A look-up that could not start (no resolver, no name server) answers
  // with an error at once, so the caller is not left waiting.
  if (parser == nullptr && !*answered && callback) callback(-1, std::vector<std::string>());
  return request;
}

}  // namespace rtc
}  // namespace kovra
