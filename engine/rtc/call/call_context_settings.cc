// The call context's parameter side: the checks and change callbacks it
// installs on the call parameters, the channel profile and client role
// settings, the configuration file, and the call-level keys it answers as
// the registry's default handler.
#include <cjson/cJSON.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "engine/commons/net/ip.h"
#include "engine/commons/log.h"
#include "engine/commons/net/port_allocator.h"
#include "engine/report/sender/report_service.h"
#include "engine/rtc/call/call_constants.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/call/call_manager.h"
#include "engine/rtc/media/media_engine.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/media/sei_encoder.h"
#include "engine/services/flv/http_flv_service.h"
#include "engine/services/recording/recording_service.h"
#include "engine/services/nettest/last_mile_test.h"

namespace kovra {
namespace rtc {

using commons::log;
using commons::LOG_ERROR;
using commons::LOG_INFO;
using commons::LOG_WARN;

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A JSON number that is a whole number in [low, high].
bool wholeNumberIn(const cJSON* node, double low, double high, double& out) {
  if (!cJSON_IsNumber(node)) return false;
  const double v = node->valuedouble;
  if (!(v >= low && v <= high) || v != static_cast<double>(static_cast<int64_t>(v))) return false;
  out = v;
  return true;
}

}  // namespace

// ------------------------------------------------------------ callbacks and checks

void CallContext::installParameterCallbacks() {
  CallParameterCollection& p = *parameters_;
  p.network.lastmileTest.setCallback([this](const bool& enabled) { onLastmileTest(enabled); });
  p.video.profile.setFilter(
      [this](int& profile, bool& swap) { return onVideoProfileChanged(profile, swap); });
  p.video.preview.setCallback([this](const bool& start) { onVideoPreview(start); });
  p.video.enabled.setCallback([this](const bool& enabled) { onEnableVideo(enabled); });
  p.misc.encryptionMode.setFilter([this](std::string& mode) { return checkEncryptionMode(mode); });
  p.misc.channelProfile.setFilter([this](int& profile) { return checkChannelProfile(profile); });
  p.network.udpPortRange.setFilter(
      [this](int& first, int& last) { return checkUdpPortRange(first, last); });
  p.network.proxyServer.setFilter([this](int& type, std::string& address, int& port) {
    return checkProxyServer(type, address, port);
  });
}

void CallContext::clearParameterCallbacks() {
  CallParameterCollection& p = *parameters_;
  p.network.lastmileTest.clearCallback();
  p.video.profile.clearFilter();
  p.video.preview.clearCallback();
  p.video.enabled.clearCallback();
  p.misc.encryptionMode.clearFilter();
  p.misc.channelProfile.clearFilter();
  p.network.udpPortRange.clearFilter();
  p.network.proxyServer.clearFilter();
  removeLiveBroadcastingCallbacks();
}

void CallContext::reportApiCall(const char* api, int result) {
  context_.notification.onApiCallExecuted(api, result);
}

int CallContext::checkEncryptionMode(std::string& mode) {
  if (callMode_ == kInCall) return kParameterRefusedInCall;
  const std::string lower = lowerCase(mode);
  if (!lower.empty() && lower != "aes-128-xts" && lower != "aes-256-xts") return kParameterInvalid;
  mode = lower;
  return 0;
}

int CallContext::checkChannelProfile(int profile) {
  if (callMode_ == kInCall) return kParameterRefusedInCall;
  if (static_cast<unsigned>(profile) > static_cast<unsigned>(kProfileGame))
    return kParameterInvalid;
  // Stored before it is set up, so that the media adapter decides its mode
  // from the new profile and not from the one it replaces.
  parameters_->misc.channelProfile.set(profile);
  setupChannelProfile(profile);
  return 0;
}

int CallContext::checkUdpPortRange(int first, int last) {
  if (!(first > 0 && first < last && last <= 65535)) return kParameterInvalid;
  if (callMode_ == kInCall || portAllocator_) return kParameterInvalid;
  // Every socket of the engine takes its ports from this one allocator.
  portAllocator_ = std::make_shared<commons::port_allocator>(static_cast<uint16_t>(first),
                                                             static_cast<uint16_t>(last));
  log(LOG_INFO, "udp port range is set to %d-%d", first, last);
  // The report sender's next bind takes its port from the range too.
  context_.getReportService().setPortAllocator(portAllocator_);
  return 0;
}

int CallContext::checkProxyServer(int type, const std::string& address, int port) {
  if (callMode_ == kInCall || type != 0 || port <= 0 || port > 65535 || address.empty() || proxy_)
    return kParameterInvalid;
  const bool ipv6 = address.find(':') != std::string::npos;
  if (!ipv6 && !commons::ip::is_ipv4(address)) {
    // A host name would need a look-up first; the relay is left unset.
    log(LOG_WARN, "proxy server '%s' is not an address, ignored", address.c_str());
    return 0;
  }
  const commons::ip::sockaddr_t relay = commons::ip::to_address(address, static_cast<uint16_t>(port));
  // Text that does not parse gives the all-zero address, which is no relay.
  if (commons::ip::address_text(relay).empty()) {
    log(LOG_WARN, "proxy server '%s' is not an address, ignored", address.c_str());
    return 0;
  }
  proxy_ = std::make_unique<commons::ip::sockaddr_t>(relay);
  log(LOG_INFO, "proxy server is set to %s", commons::ip::to_string(relay).c_str());
  // Reports go through the relay as well (the sender keeps its own copy).
  context_.getReportService().setProxyServer(proxy_.get());
  return 0;
}

// The test runs only outside a call, or while the call is a live
// broadcast's audience; a call that starts (or an audience member turning
// broadcaster) ends it.
int CallContext::doLastmileTest(bool enable) {
  if (!enable) {
    stopLastmileTest();
    return 0;
  }
  if (lastmileTest_) return 0;
  const bool idle = callMode_ == kIdle || callMode_ == kEchoTest;
  const bool audience = parameters_->misc.channelProfile.get() == kProfileLiveBroadcasting &&
                        clientRole_ == kRoleAudience;
  if (idle || audience) lastmileTest_ = std::make_unique<LastMileTest>(*this);
  return 0;
}

void CallContext::stopLastmileTest() {
  if (!lastmileTest_) return;
  const LastMileTest::NetworkState& state = lastmileTest_->networkState();
  reportCache_.lastmileFigure1 = state.quality;
  reportCache_.lastmileFigure2 = state.loss;
  lastmileTest_.reset();
}

void CallContext::onLastmileTest(bool enabled) {
  doLastmileTest(enabled);
  reportApiCall(enabled ? "rtc.api.enable_lastmile_test" : "rtc.api.disable_lastmile_test", 0);
}

int CallContext::onVideoProfileChanged(int profile, bool swap) {
  VideoNetOptions options;
  if (!context_.getVideoOptionsByProfile(profile, swap, options)) return kParameterInvalid;
  if (MediaEngine* media = mediaEngine()) media->setVideoNetOptions(options);
  log(LOG_INFO, "video profile is set to %d swap %s", profile, boolText(swap));
  return 0;
}

void CallContext::onVideoPreview(bool start) {
  const char* action = start ? "start" : "stop";
  if (callMode_ != kIdle) {
    log(LOG_ERROR, "API call failed to %s video preview due to not in idle mode", action);
    return;
  }
  log(LOG_INFO, "API call to %s video preview", action);
  if (start) {
    if (!previewHeld_) {
      previewHeld_ = true;
      addRefMediaEngine();
    }
    signals_.enableVideo.emit(true);
    reportApiCall("rtc.api.start_preview", 0);
  } else {
    if (previewHeld_) {
      previewHeld_ = false;
      delRefMediaEngine();
    }
    signals_.enableVideo.emit(false);
    reportApiCall("rtc.api.stop_preview", 0);
  }
}

void CallContext::onEnableVideo(bool enabled) {
  log(LOG_INFO, "API call to %s video", enabled ? "enable" : "disable");
  signals_.enableVideo.emit(enabled);
  reportApiCall(enabled ? "rtc.api.enable_video" : "rtc.api.disable_video", 0);
}

void CallContext::onLocalViewSettingChanged(bool) {
  // The mirror setting is part of the broadcaster's mode: send it again.
  if (MediaEngine* media = mediaEngine()) media->onApplicationModeChanged(true);
}

void CallContext::onDualStreamModeChanged(bool enabled) {
  JsonWrapper values;
  values.setObjectType();
  values.setBooleanValue("che.video.enableLowBitRateStream", enabled);
  context_.parameters.onSetParameters(values, true, true);
}

// ------------------------------------------------------------ channel profile and client role

void CallContext::installLiveBroadcastingCallbacks() {
  CallParameterCollection& p = *parameters_;
  p.video.localMirrored.setCallback(
      [this](const bool& mirrored) { onLocalViewSettingChanged(mirrored); });
  p.misc.clientRole.setFilter([this](int& role, std::string& permissionKey) {
    return onRequestChangeClientRole(role, permissionKey);
  });
  p.misc.dualStreamMode.setCallback(
      [this](const bool& enabled) { onDualStreamModeChanged(enabled); });
}

void CallContext::removeLiveBroadcastingCallbacks() {
  CallParameterCollection& p = *parameters_;
  p.video.localMirrored.clearCallback();
  p.misc.clientRole.clearFilter();
  p.misc.dualStreamMode.clearCallback();
}

void CallContext::setupChannelProfile(int profile) {
  if (profile == kProfileCommunication || profile == kProfileGame) {
    removeLiveBroadcastingCallbacks();
    initializeChannelProfileAndClientRoleSettings(profile, clientRole_);
    if (MediaEngine* media = mediaEngine()) media->onApplicationModeChanged(false);
  } else if (profile == kProfileLiveBroadcasting) {
    installLiveBroadcastingCallbacks();
    initializeChannelProfileAndClientRoleSettings(profile, clientRole_);
  }
}

bool CallContext::initializeChannelProfileAndClientRoleSettings(int profile, int role) {
  int audioDelay = 0;
  int videoDelay = 0;
  bool mute = false;
  if (profile == kProfileCommunication || profile == kProfileGame) {
    audioDelay = 100;
    videoDelay = 500;
  } else if (profile == kProfileLiveBroadcasting && role == kRoleBroadcaster) {
    audioDelay = 350;
    videoDelay = 350;
  } else if (profile == kProfileLiveBroadcasting && role == kRoleAudience) {
    audioDelay = 1000;
    videoDelay = 1000;
    mute = true;
  } else {
    return false;
  }
  CallParameterCollection& p = *parameters_;
  p.audio.minPlayoutDelay.set(audioDelay);
  p.video.minPlayoutDelay.set(videoDelay);
  p.audio.muteMe.set(mute);
  p.video.muteMe.set(mute);
  if (MediaEngine* media = mediaEngine()) {
    media->muteAudio(mute);
    media->muteVideo(mute);
    AudioNetOptions options;
    options.minPlayoutDelay = audioDelay;
    media->setAudioNetOptions(options);
  }
  return true;
}

void CallContext::onClientRoleChanged(int role) {
  if (role == clientRole_) return;
  if (!initializeChannelProfileAndClientRoleSettings(parameters_->misc.channelProfile.get(),
                                                     role)) {
    log(LOG_WARN, "error setting client role to %d", role);
    return;
  }
  const int oldRole = clientRole_;
  clientRole_ = role;
  promotedToBroadcaster_ = false;
  if (callMode_ == kInCall && oldRole == kRoleAudience && role == kRoleBroadcaster) {
    promotedToBroadcaster_ = true;
    stopLastmileTest();
  }
  log(LOG_INFO, "set client role to %s", role == kRoleBroadcaster ? "broadcaster" : "audience");
  signals_.clientRoleChanged.emit(oldRole, role);
  if (MediaEngine* media = mediaEngine()) media->onApplicationModeChanged(false);
}

int CallContext::onRequestChangeClientRole(int role, const std::string& permissionKey) {
  // A role change the engine makes itself is not reported as API calls.
  RtcEngineNotification& notification = context_.notification;
  const bool wasQuiet = notification.isQuiet();
  notification.setQuiet(true);
  int result = 0;
  if (permissionKey.empty()) {
    onClientRoleChanged(role);
  } else if (role == kRoleBroadcaster || role == kRoleAudience) {
    // The request the media edge server gets carries the stored role and key.
    parameters_->misc.clientRole.set(role, permissionKey);
    if (callManager_ != nullptr) callManager_->sendClientRoleChangeReq();
  } else {
    result = -1;
  }
  notification.setQuiet(wasQuiet);
  return result;
}

// ------------------------------------------------------------ configuration file

bool CallContext::loadConfigFromFile(const std::string& directory) {
  std::string path;
  if (!directory.empty()) {
    path = directory;
    const char last = directory.back();
    if (last != '/' && last != '\\') path += '/';
  }
  path += kConfigFileName;
  JsonWrapper config;
  if (!config.fromFile(path.c_str())) return false;
  log(LOG_INFO, "configuration file %s applied", path.c_str());
  context_.parameters.onSetParameters(config, true, true);
  return true;
}

// ------------------------------------------------------------ default handler

int CallContext::setRemoteVideoStream(const cJSON* value) {
  if (!cJSON_IsObject(value)) return kParameterInvalid;
  double uid = 0;
  double stream = -1;
  if (const cJSON* node = cJSON_GetObjectItem(value, "uid")) {
    if (!wholeNumberIn(node, 0, 4294967295.0, uid)) return kParameterInvalid;
  }
  if (const cJSON* node = cJSON_GetObjectItem(value, "stream")) {
    if (!wholeNumberIn(node, -2147483648.0, 2147483647.0, stream)) return kParameterInvalid;
  }
  const uint32_t remote = static_cast<uint32_t>(uid);
  const int type = static_cast<int>(stream);
  if (remote == 0 || remote == uid_ || type < 0 || type > 3) return kParameterInvalid;
  switchVideoStream(remote, type);
  return 0;
}

int CallContext::onSetParameter(const std::string& key, const cJSON* value) {
  if (key == LogFileParameter::kKey) return logFile_.onSetParameter(key, value);
  if (key == "rtc.log_filter") {
    double mask = 0;
    if (!wholeNumberIn(value, 0, 4294967295.0, mask)) return kParameterInvalid;
    commons::log_config::set_log_filters(static_cast<uint32_t>(mask));
    return 0;
  }
  if (key == "rtc.video.set_remote_video_stream") return setRemoteVideoStream(value);
  if (key == "rtc.api.start_recording_service" || key == "rtc.api.stop_recording_service") {
    if (!cJSON_IsString(value) || value->valuestring == nullptr || value->valuestring[0] == 0 ||
        !recordingService_)
      return kParameterInvalid;
    return key == "rtc.api.start_recording_service"
               ? recordingService_->startRecording(value->valuestring)
               : recordingService_->stopRecording(value->valuestring);
  }
  if (key == "rtc.api.query_recording_service_status") {
    if (!cJSON_IsTrue(value) || !recordingService_) return kParameterInvalid;
    return recordingService_->queryStatus();
  }
  if (key == "rtc.api.video.start_play_stream") {
    // A new player replaces the old one; a URL holds the media engine for
    // the stream's audio and video.
    flvService_ = std::make_unique<HttpFlvService>(*this);
    if (!cJSON_IsString(value) || value->valuestring == nullptr || value->valuestring[0] == 0)
      return kParameterInvalid;
    // One reference for the player however often a stream is started.
    if (!flvHoldsMedia_) addRefMediaEngine();
    flvHoldsMedia_ = true;
    if (mediaEngine() != nullptr && flvService_->connect(value->valuestring) != 0) {
      // A refused URL plays nothing: the page hears it, and nothing is held.
      delRefMediaEngine();
      flvHoldsMedia_ = false;
      return kParameterInvalid;
    }
    return 0;
  }
  if (key == "rtc.api.video.stop_play_stream") {
    if (!flvService_) return kParameterInvalid;
    flvService_->disconnect();
    if (flvHoldsMedia_) delRefMediaEngine();
    flvHoldsMedia_ = false;
    return 0;
  }
  if (key == "rtc.api.clear_video_compositing_layout") {
    if (!seiEncoder_) return kParameterInvalid;
    seiEncoder_->clear();
    return 0;
  }
  return kParameterNotHandled;
}

int CallContext::onGetParameter(const std::string& key, const char*, JsonWrapper& out) {
  if (key == "rtc.call_id") {
    out.setStringValue(sid_.c_str());
    return 0;
  }
  if (key == "rtc.addref_media_engine") {
    addRefMediaEngine();
    out.setIntValue(0);
    return 0;
  }
  if (key == "rtc.delref_media_engine") {
    delRefMediaEngine();
    out.setIntValue(0);
    return 0;
  }
  return kParameterInvalid;
}

}  // namespace rtc
}  // namespace kovra
