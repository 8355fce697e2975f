#include "engine/rtc/front/rtc_engine.h"

#include <event2/event.h>

#include <cstdint>
#include <utility>

#include "engine/commons/log.h"
#include "engine/commons/packet.h"
#include "engine/commons/rtc_string.h"
#include "engine/commons/system_util.h"
#include "engine/rtc/api/i_rtc_engine_event_handler.h"
#include "engine/rtc/media/chat_engine_forwarders.h"
#include "engine/rtc/media/chat_engine_lib.h"
#include "engine/rtc/media/device_manager.h"
#include "engine/rtc/core/error_description.h"
#include "engine/rtc/media/log_callback.h"
#include "engine/rtc/media/media_engine_context.h"
#include "engine/rtc/media/media_engine_impl.h"
#include "engine/services/plugin_manager.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/front/rtc_engine_checks.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/front/rtc_engine_controller.h"
#include "engine/rtc/core/rtc_engine_parameter_impl.h"

namespace kovra {
namespace rtc {

using commons::LOG_ERROR;
using commons::LOG_INFO;
using commons::log;
using commons::cjson::JsonWrapper;

namespace {

// Wake-up priorities of the two request queues on the engine loop.
constexpr int kRequestQueuePriority = 0;
constexpr int kDataStreamQueuePriority = 3;
// Largest stream message and report message, bytes.
constexpr size_t kMaxStreamMessageLength = 1024;
constexpr size_t kMaxReportMessageLength = 1200;

std::unique_ptr<RequestQueue> makeQueue(RtcContext& context, RtcEngineController& controller,
                                        int priority) {
  auto queue = std::make_unique<RequestQueue>(
      context.eventLoop.base(),
      [&controller](std::string& frame) { controller.dispatcher().on_event(frame); });
  if (queue->wakeup_event != nullptr) event_priority_set(queue->wakeup_event, priority);
  return queue;
}

bool isLogFilter(int filter) {
  switch (filter) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 2048:
    case 0x8000:
      return true;
    default:
      return false;
  }
}

}  // namespace

RtcEngine::RtcEngine() = default;

RtcEngine::~RtcEngine() {
  stop(false);
  commons::close_log();
  std::lock_guard<std::mutex> guard(lock_);
  mediaEngine_.reset();
  DestroyTraceCallback(logCallback_);
  logCallback_ = nullptr;
}

const char* RtcEngine::getSdkVersion(int* build) {
  if (build != nullptr) *build = kSdkBuild;
  return kSdkVersion;
}

// --- lifecycle ---

void RtcEngine::release(bool wait) {
  stop(wait);
  delete this;
}

int RtcEngine::initialize(const RtcEngineContext& context) {
  RtcEngineContextEx ex;
  ex.eventHandler = context.eventHandler;
  ex.isExHandler = false;
  ex.appId = context.appId;
  return initializeEx(ex);
}

int RtcEngine::initializeEx(const RtcEngineContextEx& context) {
  if (context.appId == nullptr || context.appId[0] == '\0') return -101;
  if (context.eventHandler == nullptr) return -2;
  if (!context.configDir.empty() && !context.dataDir.empty() && !context.pluginDir.empty())
    return start(context);
  RtcEngineContextEx filled = context;
  if (filled.configDir.empty()) filled.configDir = commons::get_config_dir();
  if (filled.dataDir.empty()) filled.dataDir = commons::get_data_dir();
  if (filled.pluginDir.empty()) filled.pluginDir = PluginManager::getDefaultPluginDir();
  return start(filled);
}

int RtcEngine::start(const RtcEngineContextEx& context) {
  if (started_.load()) return 0;

  // An application that routes the log itself keeps its bridge.
  if (commons::get_log_bridge() == nullptr) commons::set_log_bridge(GetChatEngineLogBridge());
  const std::string logFile = commons::log_dir_of(context.dataDir) + "/" + kEngineLogFileName;
  commons::open_log(logFile.c_str(), kEngineLogSizeLimit);
  log(LOG_INFO, "Kovra Rtc Engine SDK ver %s build %d, built on %s %s", kSdkVersion, kSdkBuild,
      __DATE__, __TIME__);

  context_.reset();
  context_ = std::make_unique<RtcContext>(*this, context);
  if (context_->eventLoop.base() == nullptr) {
    context_.reset();
    return -21;
  }
  if (const char* profile = FindChatEngineProfile(context_->deviceId.c_str())) {
    auto device = std::make_unique<JsonWrapper>(profile);
    if (device->isValid()) context_->setProfile(device.release());
  }
  context_->setMediaEngineContext(IMediaEngineContext::create());

  controller_ = std::make_unique<RtcEngineController>(*context_);
  requestQueue_ = makeQueue(*context_, *controller_, kRequestQueuePriority);
  controller_->setRequestQueue(requestQueue_.get());
  request_ = std::make_unique<RtcEngineRequest>(*requestQueue_);
  thread_ = std::make_unique<std::thread>(&RtcEngine::run, this);

  started_.store(true);
  request_->startService(context);
  return 0;
}

void RtcEngine::run() {
  log(LOG_INFO, "Kovra Rtc Engine started");
  commons::set_thread_name("RtcEngineThread");
  context_->eventLoop.run();
  log(LOG_INFO, "Kovra Rtc Engine stopped");
}

void RtcEngine::stop(bool wait) {
  if (!started_.exchange(false)) return;
  // Its handler removes the call context, stops the services and breaks the
  // loop; frames behind it never run.
  request_->post(protocol::CmdStopService());
  if (thread_) {
    thread_->join();
    thread_.reset();
  }
  request_.reset();
  requestQueue_.reset();
  {
    std::lock_guard<std::mutex> guard(lock_);
    dataStreamPoster_.store(nullptr);
    dataStreamRequest_.reset();
    dataStreamQueue_.reset();
  }
  controller_.reset();
  if (wait && context_) context_->notification.stopAsyncHandler(true);
  context_.reset();
}

// --- helpers ---

int RtcEngine::setParameter(const char* key, const JsonWrapper& value) {
  if (!started_.load()) return -7;
  JsonWrapper object;
  object.setObjectType();
  object.setObjectValue(key, value);
  return request_->setParameters(object.toString());
}

int RtcEngine::setBoolParameter(const char* key, bool value) {
  JsonWrapper v;
  v.setBooleanValue(value);
  return setParameter(key, v);
}

int RtcEngine::setStringParameter(const char* key, const char* value) {
  JsonWrapper v;
  v.setStringValue(value != nullptr ? value : "");
  return setParameter(key, v);
}

int RtcEngine::getStringParameter(const char* key, std::string& value) {
  JsonWrapper query;
  query.setArrayType();
  query.addStringValueToArray(key);
  JsonWrapper answer;
  const int r = getParameters(query.toString().c_str(), answer);
  if (r != 0) return r;
  if (!answer.hasNode(key)) return -1;
  if (!answer.isString(key)) return -2;
  value = answer.getStringValue(key, "");
  return 0;
}

// --- IRtcEngine ---

int RtcEngine::queryInterface(INTERFACE_ID_TYPE iid, void** inter) {
  if (!started_.load()) return -7;
  if (inter == nullptr) return -2;
  switch (iid) {
    case INTERFACE_ID_AUDIO_DEVICE_MANAGER: {
      // The manager takes a media engine reference; without it none is
      // handed out.
      int result = 1;
      auto* manager = new AudioDeviceManager(this, result);
      if (result != 0) {
        AudioDeviceManager::discard(manager);
        return result;
      }
      *inter = static_cast<IAudioDeviceManager*>(manager);
      return 0;
    }
    case INTERFACE_ID_VIDEO_DEVICE_MANAGER: {
      int result = 1;
      auto* manager = new VideoDeviceManager(this, result);
      if (result != 0) {
        VideoDeviceManager::discard(manager);
        return result;
      }
      *inter = static_cast<IVideoDeviceManager*>(manager);
      return 0;
    }
    case INTERFACE_ID_RTC_ENGINE_PARAMETER:
      // The caller releases it.
      *inter = static_cast<IRtcEngineParameter*>(new RtcEngineParameterImpl(*this));
      return 0;
    case INTERFACE_ID_MEDIA_ENGINE: {
      std::lock_guard<std::mutex> guard(lock_);
      if (!mediaEngine_) mediaEngine_ = std::make_unique<MediaEngineImpl>();
      *inter = static_cast<IMediaEngine*>(mediaEngine_.get());
      return 0;
    }
    case INTERFACE_ID_RTC_ENGINE_EX:
      *inter = static_cast<IRtcEngineEx*>(this);
      return 0;
    default:
      return -2;
  }
}

const char* RtcEngine::getVersion(int* build) { return getSdkVersion(build); }

const char* RtcEngine::getErrorDescription(int code) { return rtc::getErrorDescription(code); }

int RtcEngine::joinChannel(const char* channelKey, const char* channelName, const char* info,
                           uint32_t uid) {
  if (!started_.load()) return -7;
  if (channelKey == nullptr && context_->appId.empty()) {
    log(LOG_ERROR, "API call to join: Invalid app id or channel key");
    return -2;
  }
  if (!isValidChannelName(channelName)) {
    log(LOG_ERROR, "API call to join: Invalid channel name");
    return -102;
  }
  log(LOG_INFO, "API call to join channel '%s' uid %u, SDK ver %s build %d", channelName, uid,
      kSdkVersion, kSdkBuild);
  return request_->joinChannel(channelKey, channelName, info, uid);
}

int RtcEngine::leaveChannel() {
  if (!started_.load()) return -7;
  log(LOG_INFO, "API call to leave channel");
  return request_->post(protocol::CmdLeaveChannel());
}

int RtcEngine::renewChannelKey(const char* channelKey) {
  if (channelKey == nullptr) return -2;
  if (!started_.load()) return -7;
  log(LOG_INFO, "API call to renew channel key");
  return setStringParameter("rtc.renew_channel_key", channelKey);
}

int RtcEngine::setChannelProfile(CHANNEL_PROFILE_TYPE profile) {
  if (static_cast<unsigned>(profile) > 2) return -2;
  if (!started_.load()) return -7;
  log(LOG_INFO, "API call to setChannelProfile %d", static_cast<int>(profile));
  JsonWrapper v;
  v.setIntValue(profile);
  return setParameter("rtc.channel_profile", v);
}

int RtcEngine::setClientRole(CLIENT_ROLE_TYPE role, const char* permissionKey) {
  if (role != CLIENT_ROLE_BROADCASTER && role != CLIENT_ROLE_AUDIENCE) return -2;
  log(LOG_INFO, "API call to setClientRole %d", static_cast<int>(role));
  JsonWrapper v;
  v.setArrayType();
  v.addIntValueToArray(role);
  v.addStringValueToArray(permissionKey != nullptr ? permissionKey : "");
  return setParameter("rtc.client_role", v);
}

int RtcEngine::startEchoTest() {
  if (!started_.load()) return -7;
  log(LOG_INFO, "API call to start echo test");
  protocol::CmdEchoTest cmd;
  cmd.start = 1;
  return request_->post(cmd);
}

int RtcEngine::stopEchoTest() {
  if (!started_.load()) return -7;
  log(LOG_INFO, "API call to stop echo test");
  protocol::CmdEchoTest cmd;
  cmd.start = 0;
  return request_->post(cmd);
}

int RtcEngine::enableLastmileTest() {
  if (!started_.load()) return -7;
  log(LOG_INFO, "API call to enable network test");
  return setBoolParameter("rtc.lastmile_test", true);
}

int RtcEngine::disableLastmileTest() {
  if (!started_.load()) return -7;
  log(LOG_INFO, "API call to disable network test");
  return setBoolParameter("rtc.lastmile_test", false);
}

int RtcEngine::enableVideo() {
  if (!started_.load()) return -7;
  log(LOG_INFO, "API call to enable video");
  return setBoolParameter("rtc.video.enabled", true);
}

int RtcEngine::disableVideo() {
  if (!started_.load()) return -7;
  log(LOG_INFO, "API call to disable video");
  return setBoolParameter("rtc.video.enabled", false);
}

int RtcEngine::startPreview() {
  if (!started_.load()) return -7;
  log(LOG_INFO, "API call to start preview");
  return setBoolParameter("rtc.video.preview", true);
}

int RtcEngine::stopPreview() {
  if (!started_.load()) return -7;
  log(LOG_INFO, "API call to stop preview");
  return setBoolParameter("rtc.video.preview", false);
}

int RtcEngine::setVideoProfile(VIDEO_PROFILE_TYPE profile, bool swapWidthAndHeight) {
  if (profile < 0) return -2;
  log(LOG_INFO, "API call to setVideoProfile %d swap %s", static_cast<int>(profile),
      swapWidthAndHeight ? "true" : "false");
  if (isRefusedVideoProfile(profile)) return -4;
  if (!started_.load()) return -7;
  JsonWrapper v;
  v.setArrayType();
  v.addIntValueToArray(profile);
  v.addBoolValueToArray(swapWidthAndHeight);
  return setParameter("rtc.video.profile", v);
}

int RtcEngine::setupRemoteVideo(const VideoCanvas& canvas) {
  if (canvas.uid == 0) return -2;
  log(LOG_INFO, "API call to setupRemoteVideo uid %u", canvas.uid);
  return setVideoCanvas(canvas);
}

int RtcEngine::setupLocalVideo(const VideoCanvas& canvas) {
  log(LOG_INFO, "API call to setupLocalVideo %p", canvas.view);
  VideoCanvas local = canvas;
  local.uid = 0;
  return setVideoCanvas(local);
}

int RtcEngine::enableAudio() {
  if (!started_.load()) return -7;
  log(LOG_INFO, "API call to enable audio");
  return setBoolParameter("che.disable.audio", false);
}

int RtcEngine::disableAudio() {
  if (!started_.load()) return -7;
  log(LOG_INFO, "API call to disable audio");
  return setBoolParameter("che.disable.audio", true);
}

int RtcEngine::getCallId(util::AutoPtr<util::IString>& callId) {
  if (!started_.load()) return -7;
  std::string id;
  const int r = getStringParameter("rtc.call_id", id);
  if (r != 0) return r;
  const bool empty = id.empty();
  callId.reset(new util::RtcString(std::move(id)));
  return empty ? -1 : 0;
}

int RtcEngine::rate(const char* callId, int rating, const char* description) {
  if (callId == nullptr || callId[0] == '\0') {
    log(LOG_ERROR, "API call failed rate() due to callId is invalid");
    return -2;
  }
  if (!started_.load()) return -7;
  log(LOG_INFO, "API call to rate: callId='%s' rating=%d", callId, rating);
  return request_->reportCallRate(callId, rating, description);
}

int RtcEngine::complain(const char* callId, const char* description) {
  return rate(callId, -1, description);
}

int RtcEngine::registerPacketObserver(IPacketObserver* observer) {
  if (!started_.load() || !context_) return -7;
  context_->packetObserver.store(observer);
  return 0;
}

int RtcEngine::setEncryptionMode(const char* encryptionMode) {
  if (!started_.load()) return -7;
  log(LOG_INFO, "API call to setEncryptionMode: '%s'", encryptionMode ? encryptionMode : "");
  return setStringParameter("rtc.encryption.mode", encryptionMode);
}

int RtcEngine::setEncryptionSecret(const char* secret) {
  if (!started_.load()) return -7;
  log(LOG_INFO, "API call to setEncryptionSecret");
  return setStringParameter("rtc.encryption.master_key", secret);
}

int RtcEngine::createDataStream(int* streamId, bool reliable, bool ordered) {
  if (streamId == nullptr) return -2;
  if (!started_.load() || !context_) return -7;
  const uint16_t id = context_->dataStreamManager.allocStreamId(reliable, ordered);
  if (id == 0) {
    log(LOG_ERROR, "failed to allocate stream id");
    return -116;
  }
  log(LOG_INFO, "API call to create data stream, id = %d", id);
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!dataStreamQueue_) {
      dataStreamQueue_ = makeQueue(*context_, *controller_, kDataStreamQueuePriority);
      dataStreamRequest_ = std::make_unique<RtcEngineRequest>(*dataStreamQueue_);
      dataStreamPoster_.store(dataStreamRequest_.get());
    }
  }
  *streamId = id;
  return 0;
}

int RtcEngine::sendStreamMessage(int streamId, const char* data, size_t length) {
  if (data == nullptr || length == 0) return -2;
  if (length > kMaxStreamMessageLength) return -114;
  if (!started_.load() || !context_) return -7;
  if (streamId <= 0 || streamId > UINT16_MAX) return -2;
  const uint16_t id = static_cast<uint16_t>(streamId);
  uint32_t seq = 0;
  const int r = context_->dataStreamManager.onSendStreamMessage(id, length, seq);
  if (r != 0) return r;
  RtcEngineRequest* poster = dataStreamPoster_.load();
  if (poster == nullptr) poster = request_.get();
  return poster->sendStreamMessage(id, seq, data, length);
}

int RtcEngine::setVideoCompositingLayout(const VideoCompositingLayout& layout) {
  if (!started_.load()) return -7;
  if (layout.regions == nullptr || layout.regionCount <= 0) {
    log(LOG_ERROR, "API call to setVideoCompositingLayout: user list cannot be empty");
    return -2;
  }
  log(LOG_INFO, "API call to setVideoCompositingLayout");
  return request_->setVideoCompositingLayout(layout);
}

int RtcEngine::clearVideoCompositingLayout() {
  if (!started_.load()) return -7;
  log(LOG_INFO, "API call to clearVideoCompositingLayout");
  return setBoolParameter("rtc.api.clear_video_compositing_layout", true);
}

// --- IRtcEngineEx ---

int RtcEngine::setVideoCanvas(const VideoCanvas& canvas) {
  if (!started_.load()) return -7;
  // The media library learns of the view at once, on this thread.
  pendingUserView(canvas.privateData, canvas.view, canvas.uid);
  protocol::CmdSetVideoCanvas cmd;
  cmd.uid = canvas.uid;
  cmd.view = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(canvas.view));
  cmd.renderMode = canvas.renderMode;
  return request_->post(cmd);
}

int RtcEngine::setParameters(const char* parameters) {
  if (!started_.load()) return -7;
  if (parameters == nullptr || parameters[0] == '\0') return -2;
  return request_->setParameters(parameters);
}

int RtcEngine::getParameters(const char* parameters, JsonWrapper& results) {
  if (!started_.load()) return -7;
  if (parameters == nullptr) return -2;
  return request_->getParameters(parameters, results, getParametersTimeoutMs_.load());
}

int RtcEngine::setProfile(const char* profile, bool merge) {
  if (!started_.load()) return -7;
  if (profile == nullptr) return -2;
  return request_->setProfile(profile, merge);
}

int RtcEngine::getProfile(JsonWrapper& result) {
  if (!started_.load()) return -7;
  return request_->getProfile(result, getProfileTimeoutMs_.load());
}

int RtcEngine::notifyNetworkChange(commons::network::network_info_t&& networkInfo) {
  if (!started_.load()) return -7;
  return request_->notifyNetworkChange(std::move(networkInfo));
}

int RtcEngine::sendReportMessage(const char* data, size_t length, int type) {
  if (data == nullptr || length < 1 || length > kMaxReportMessageLength) return -2;
  if (!started_.load()) return -7;
  return request_->sendReportMessage(data, length, type);
}

int RtcEngine::getOptionsByVideoProfile(int profile, VideoNetOptions& options) {
  if (!started_.load() || !context_) return -7;
  if (!context_->getVideoOptionsByProfile(profile, false, options)) return -2;
  return 0;
}

RtcContext* RtcEngine::getRtcContext() { return context_.get(); }

int RtcEngine::setLogCallback(bool enable) {
  if (!started_.load() || !context_) return -7;
  std::lock_guard<std::mutex> guard(lock_);
  if (!enable) {
    DestroyTraceCallback(logCallback_);
    logCallback_ = nullptr;
    return 0;
  }
  IRtcEngineEventHandlerEx* handler = context_->notification.getEventHandlerEx();
  if (handler == nullptr) return -2;
  // The new callback is installed before the old one goes, so a trace line
  // never finds a deleted callback.
  LogCallback* old = logCallback_;
  logCallback_ = CreateTraceCallback(handler);
  delete old;
  return 0;
}

int RtcEngine::makeQualityReportUrl(const char* channel, uint32_t listenerUid,
                                    uint32_t speakerUid, QUALITY_REPORT_FORMAT_TYPE format,
                                    util::AutoPtr<util::IString>& url) {
  if (!started_.load() || !context_) return -7;
  if (channel == nullptr || listenerUid == 0) {
    log(LOG_ERROR, "Invalid parameters to make report url");
    return -2;
  }
  std::string text;
  if (formatQualityReportUrl(context_->appId, channel, listenerUid, speakerUid, format, text) !=
      0)
    return -1;
  url.reset(new util::RtcString(std::move(text)));
  return 0;
}

const char* RtcEngine::getSourceVersion() { return "Unknown"; }

int RtcEngine::reportWebAgentVideoStats(const WebAgentVideoStats& stats) {
  if (!started_.load()) return -7;
  protocol::CmdWebAgentVideoStats cmd;
  cmd.uid = static_cast<int32_t>(stats.uid);
  cmd.latency = stats.latency;
  cmd.deliveredFps = stats.deliveredFps;
  cmd.fps = stats.fps;
  cmd.droppedFrames = stats.droppedFrames;
  return request_->post(cmd);
}

int RtcEngine::printLog(int filter, const char* message) {
  if (message == nullptr || !isLogFilter(filter)) return -2;
  // The text is never a format.
  commons::print_log(static_cast<uint32_t>(filter), message);
  return 0;
}

int RtcEngine::setVideoProfileEx(int width, int height, int frameRate, int bitrate) {
  if (!started_.load() || !context_) return -7;
  log(LOG_INFO, "API call to setVideoProfileEx %dx%d %d fps %d kbps", width, height, frameRate,
      bitrate);
  context_->setVideoProfileEx(width, height, frameRate, bitrate);
  JsonWrapper v;
  v.setArrayType();
  v.addIntValueToArray(VIDEO_PROFILE_CUSTOM);
  v.addBoolValueToArray(false);
  return setParameter("rtc.video.profile", v);
}

int RtcEngine::postRequest(commons::packer& request) {
  if (!started_.load()) return -7;
  return request_->post(request);
}

int RtcEngine::reportPimloCounters(const int* ids, const int* values, int count,
                                   uint32_t peerUid) {
  if (ids == nullptr || values == nullptr || count < 1) return -2;
  if (!started_.load()) return -7;
  return request_->reportPimloCounters(ids, values, count, peerUid);
}

}  // namespace rtc
}  // namespace kovra
