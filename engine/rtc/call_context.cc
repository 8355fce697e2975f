#include "engine/rtc/call_context.h"

#include "engine/commons/log.h"
#include "engine/commons/system_util.h"
#include "engine/rtc/rtc_context.h"

namespace kovra {
namespace rtc {

std::string maskAppId(const std::string& appId) {
  std::string masked = appId;
  for (size_t i = 2; i + 2 < masked.size(); ++i) masked[i] = '*';
  return masked;
}

CallContext::CallContext(RtcContext& context, const std::string& configDir)
    : context_(context),
      parameters_(std::make_unique<CallParameterCollection>(context.parameters)),
      configDir_(configDir) {
  context_.parameters.setDefaultHandler(this);
}

CallContext::~CallContext() {
  resetToIdleMode();
  context_.parameters.setDefaultHandler(nullptr);
  parameters_.reset();
}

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
  parameters_->audio.muteMe.set(false);
  parameters_->audio.mutePeers.set(false);
  parameters_->video.muteMe.set(false);
  parameters_->video.mutePeers.set(false);
  parameters_->misc.encryptionMasterKey.set(std::string());
}

void CallContext::onClientRoleChanged(int role) {
  if (role == clientRole_) return;
  const int oldRole = clientRole_;
  clientRole_ = role;
  commons::log(commons::LOG_INFO, "set client role to %s",
               role == 1 ? "broadcaster" : "audience");
  signals_.clientRoleChanged.emit(oldRole, role);
}

int CallContext::onSetParameter(const std::string& key, const cJSON*) {
  if (key == "rtc.api.clear_video_compositing_layout") {
    if (!seiLayout_) return kParameterInvalid;
    seiLayout_.reset();
    return 0;
  }
  return kParameterNotHandled;
}

int CallContext::onGetParameter(const std::string& key, const char*, JsonWrapper& out) {
  if (key == "rtc.call_id") {
    out.setStringValue(sid_.c_str());
    return 0;
  }
  return kParameterInvalid;
}

}  // namespace rtc
}  // namespace kovra
