// The agent's command handlers: what each page command does with the engine.
#include <atomic>
#include <filesystem>
#include <memory>
#include <utility>

#include "agent/engine_entry_points.h"
#include "agent/page_destinations.h"
#include "agent/rtc_engine_agent.h"
#include "agent/rtc_engine_agent_codes.h"
#include "engine/commons/json_wrapper.h"
#include "engine/commons/system_util.h"
#include "engine/rtc/api/i_media_engine.h"
#include "engine/rtc/api/i_rtc_engine_event_handler.h"
#include "engine/rtc/api/i_rtc_engine_parameter.h"

#include "agent/rtc_engine_agent_event_handler.h"

namespace kovra {
namespace agent {

namespace {

const char* text_of(bool value) { return value ? "true" : "false"; }

std::atomic<rtc_engine_agent::engine_factory> g_engine_factory{nullptr};
std::atomic<bool> g_engine_log_file{true};

// The engine log beside the engine's own, in the one log directory the
// engine accepts (the program's own log folder).
std::string agent_log_file() {
  const std::string logs = commons::get_log_dir();
  if (logs.empty()) return std::string();
  return (std::filesystem::path(logs) / "Kovrant.log").string();
}

}  // namespace

const std::unordered_map<std::string, int>& rtc_engine_agent::s_videoProfiles() {
  static const std::unordered_map<std::string, int> profiles = {
      {"120P", 0},     {"120P_3", 2},   {"180P", 10},    {"180P_3", 12},  {"180P_4", 13},
      {"240P", 20},    {"240P_3", 22},  {"240P_4", 23},  {"360P", 30},    {"360P_3", 32},
      {"360P_4", 33},  {"360P_6", 35},  {"360P_7", 36},  {"360P_8", 37},  {"360P_9", 38},
      {"360P_10", 39}, {"360P_11", 100}, {"480P", 40},   {"480P_3", 42},  {"480P_4", 43},
      {"480P_6", 45},  {"480P_8", 47},  {"480P_9", 48},  {"480P_10", 49}, {"720P", 50},
      {"720P_3", 52},  {"720P_5", 54},  {"720P_6", 55},
  };
  return profiles;
}

// --- engine life ---

void rtc_engine_agent::release_engine() {
  if (engine_) printLog(1, "[wa] Rtc Engine destroyed");
  engine_.reset();
  delete event_handler_;
  event_handler_ = nullptr;
  video_enabled_ = false;
}

void rtc_engine_agent::set_engine_factory_for_testing(engine_factory factory) {
  g_engine_factory.store(factory);
}

void rtc_engine_agent::set_engine_log_file_enabled(bool enabled) { g_engine_log_file.store(enabled); }

int rtc_engine_agent::api_initialize(const std::string& app_id, const channel_context& record) {
  if (app_id.empty()) return kErrInvalidAppId;
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (engine_) {
    printLog(4, "[wa] Rtc Engine is already initialized");
    return kErrAlreadyInitialized;
  }
  initialized_.store(false);
  in_channel_.store(false);
  video_enabled_ = false;
  {
    std::lock_guard<std::mutex> control(control_mutex_);
    control_connection_.reset();
    control_server_index_ = -1;
    control_origin_.clear();
    control_has_origin_ = false;
  }

  const engine_entry_points& entry = host_engine_entry_points();
  if (entry.prepare != nullptr) entry.prepare();
  const engine_factory factory = g_engine_factory.load();
  rtc::IRtcEngine* created =
      factory != nullptr ? factory() : (entry.create != nullptr ? entry.create() : nullptr);
  if (created == nullptr) return kErrFailed;
  auto* engine = dynamic_cast<rtc::IRtcEngineEx*>(created);
  if (engine == nullptr) {
    created->release(false);
    return kErrFailed;
  }
  engine_.reset(engine);
  if (event_handler_ == nullptr) event_handler_ = new rtc_engine_agent_event_handler(this);

  rtc::RtcEngineContext context;
  context.eventHandler = event_handler_;
  context.appId = app_id.c_str();
  const int result = engine_->initialize(context);
  if (result != 0) {
    // Keeping a half-made engine would answer every later "initialize" with
    // "already initialized" until restart; let the page try again.
    engine_.reset();
    delete event_handler_;
    event_handler_ = nullptr;
    return result;
  }

  printLog(1, "[wa] Rtc Engine initialized");
  void* media_engine = nullptr;
  if (engine_->queryInterface(rtc::INTERFACE_ID_MEDIA_ENGINE, &media_engine) == 0 &&
      media_engine != nullptr) {
    static_cast<rtc::IMediaEngine*>(media_engine)->registerVideoRenderFactory(this);
  }
  engine_->setupLocalVideo(rtc::VideoCanvas{nullptr, 1, 0, nullptr});
  const std::string log_file = g_engine_log_file.load() ? agent_log_file() : std::string();
  if (!log_file.empty()) {
    rtc::AParameter parameter(*engine_);
    if (parameter) parameter->setString("rtc.log_file", log_file.c_str());
  }
  do_configureEngine();
  {
    std::lock_guard<std::mutex> control(control_mutex_);
    control_connection_ = record.connection;
    control_server_index_ = record.server_index;
    control_origin_ = record.origin;
    control_has_origin_ = record.has_origin;
  }
  initialized_.store(true);
  return 0;
}

int rtc_engine_agent::api_destroy() {
  initialized_.store(false);
  in_channel_.store(false);
  joining_.store(false);
  std::lock_guard<std::mutex> lock(engine_mutex_);
  release_engine();
  return 0;
}

void rtc_engine_agent::do_configureEngine() {
  if (!engine_) return;
  if (engine_->enableVideo() == 0) video_enabled_ = true;
  rtc::RtcEngineParameters parameters(*engine_);
  parameters.setParameters(
      "{\"rtc.video.capture\":false,\"che.video.local.capture\":false,"
      "\"che.video.local.render\":false,\"che.video.local.send\":false}");
  parameters.setParameters("{\"rtc.audio.mute_me\":true,\"che.audio.mute_me\":true}");
  parameters.setParameters("{\"rtc.video.mute_me\":true,\"che.video.local.send\":false}");
}

// --- channel ---

int rtc_engine_agent::api_renewChannelKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  printLog(1, "[wa] renew channel key");
  return engine_->renewChannelKey(key.c_str());
}

int rtc_engine_agent::api_joinChannel(const std::string& key, const std::string& channel,
                                      const std::string& info, uint32_t uid) {
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  printLog(1, "[wa] join channel");
  const int result = engine_->joinChannel(key.c_str(), channel.c_str(), info.c_str(), uid);
  if (result == 0) {
    joining_.store(true);
    local_uid_.store(uid);
  }
  return result;
}

int rtc_engine_agent::api_leaveChannel() {
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  printLog(1, "[wa] leave channel");
  const int result = engine_->leaveChannel();
  do_configureEngine();
  return result;
}

int rtc_engine_agent::api_muteAudio(uint32_t uid, bool mute) {
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  printLog(1, "[wa] mute audio");
  if (uid == local_uid_.load()) uid = 0;
  rtc::RtcEngineParameters parameters(*engine_);
  if (uid == 0)
    return parameters.setParameters("{\"rtc.audio.mute_me\":%s,\"che.audio.mute_me\":%s}",
                                    text_of(mute), text_of(mute));
  return parameters.setObject("rtc.audio.mute_peer", "{\"uid\":%u,\"mute\":%s}", uid,
                              text_of(mute));
}

int rtc_engine_agent::api_muteVideo(uint32_t uid, bool mute) {
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  printLog(1, "[wa] mute video");
  if (uid == local_uid_.load()) uid = 0;
  rtc::RtcEngineParameters parameters(*engine_);
  if (uid == 0)
    return parameters.setParameters("{\"rtc.video.mute_me\":%s,\"che.video.local.send\":%s}",
                                    text_of(mute), text_of(!mute));
  const int result = parameters.setObject("rtc.video.mute_peer", "{\"uid\":%u,\"mute\":%s}", uid,
                                          text_of(mute));
  if (result == 0) set_channel_mute_state(uid, mute);
  return result;
}

int rtc_engine_agent::api_muteLocalStream(bool mute) {
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  printLog(1, "[wa] muteLocal audio and video Stream");
  rtc::RtcEngineParameters parameters(*engine_);
  int result = parameters.setParameters("{\"rtc.audio.mute_me\":%s,\"che.audio.mute_me\":%s}",
                                        text_of(mute), text_of(mute));
  if (result == 0)
    result = parameters.setParameters("{\"rtc.video.mute_me\":%s,\"che.video.local.send\":%s}",
                                      text_of(mute), text_of(!mute));
  return result;
}

int rtc_engine_agent::api_enableLocalVideo(bool enabled) {
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  const char* e = text_of(enabled);
  rtc::RtcEngineParameters parameters(*engine_);
  return parameters.setParameters(
      "{\"rtc.video.capture\":%s,\"che.video.local.capture\":%s,"
      "\"che.video.local.render\":%s,\"che.video.local.send\":%s}",
      e, e, e, e);
}

// --- video streams ---

int rtc_engine_agent::setup_video_channel(const channel_context& record, rtc::VideoCanvas& canvas) {
  if (!engine_) return kErrNoEngine;
  printLog(1, "[wa] setup video channel for user %d", static_cast<int>(record.uid));
  auto channel = std::make_shared<VideoStreamChannel>(*this, record);
  channel_ptr old = replace_channel(record.uid, channel);
  // The replaced channel ends here, outside the channels lock.
  old.reset();
  if (!video_enabled_ && engine_->enableVideo() == 0) video_enabled_ = true;
  canvas.view = channel.get();
  canvas.renderMode = 1;
  canvas.uid = record.uid;
  return 0;
}

int rtc_engine_agent::api_setupLocalStreams(channel_context& record, bool video) {
  record.uid = 0;
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  const char* v = text_of(video);
  {
    rtc::RtcEngineParameters parameters(*engine_);
    parameters.setParameters(
        "{\"rtc.video.capture\":%s,\"che.video.local.capture\":%s,"
        "\"che.video.local.render\":%s,\"che.video.local.send\":%s}",
        v, v, v, v);
  }
  rtc::VideoCanvas canvas{nullptr, 1, 0, nullptr};
  if (video && setup_video_channel(record, canvas) == 0) engine_->setupLocalVideo(canvas);
  return 0;
}

int rtc_engine_agent::api_setupRemoteVideoStream(channel_context& record, uint32_t uid) {
  record.uid = uid;
  std::lock_guard<std::mutex> lock(engine_mutex_);
  rtc::VideoCanvas canvas{nullptr, 1, 0, nullptr};
  if (setup_video_channel(record, canvas) == 0) engine_->setupRemoteVideo(canvas);
  return 0;
}

int rtc_engine_agent::api_setVideoProfile(const std::string& name, bool swap) {
  if (name.empty()) return kErrInvalidArgument;
  const auto& profiles = s_videoProfiles();
  auto it = profiles.find(name);
  if (it == profiles.end()) {
    printLog(1, "[wa] undefined video profile specified to setVideoProfile: %s", name.c_str());
    return kErrInvalidArgument;
  }
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  printLog(1, "[wa] setVideoProfile to %s swap %s", name.c_str(), text_of(swap));
  return engine_->setVideoProfile(static_cast<rtc::VIDEO_PROFILE_TYPE>(it->second), swap);
}

int rtc_engine_agent::api_setChannelProfile(int profile) {
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  return engine_->setChannelProfile(static_cast<rtc::CHANNEL_PROFILE_TYPE>(profile));
}

int rtc_engine_agent::api_setClientRole(int role, const std::string& key) {
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  return engine_->setClientRole(static_cast<rtc::CLIENT_ROLE_TYPE>(role), key.c_str());
}

int rtc_engine_agent::api_enableDualStreamMode(bool enabled) {
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  rtc::AParameter parameter(*engine_);
  if (!parameter) return kErrNoEngine;
  return parameter->setBool("rtc.dual_stream_mode", enabled);
}

int rtc_engine_agent::api_setParameters(const std::string& parameters) {
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  const int result = engine_->setParameters(parameters.c_str());
  // Where a page points the engine's traffic is worth a line each time.
  for (const std::string& change : describe_destination_changes(parameters))
    printLog(1, "[wa] page sets network destination %s (result %d)", change.c_str(), result);
  return result;
}

int rtc_engine_agent::api_setEncryptionMode(const std::string& mode) {
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  return engine_->setEncryptionMode(mode.c_str());
}

int rtc_engine_agent::api_setEncryptionSecret(const std::string& secret) {
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  return engine_->setEncryptionSecret(secret.c_str());
}

int rtc_engine_agent::api_reportVideoStats(const rtc::WebAgentVideoStats& stats) {
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  return engine_->reportWebAgentVideoStats(stats);
}

// --- devices, windows, screen sharing, recording ---

int rtc_engine_agent::api_getWindowList(commons::cjson::JsonWrapper& windows) {
  windows.setArrayType();
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  // Ids of an earlier list stop working, whatever this one finds.
  windows_.clear();
  if (window_enumeration_ == nullptr) {
    printLog(4, "[wa] getWindows: this platform lists no windows");
    return kErrFailed;
  }
  EnumWindowInfo info;
  info.windows = &windows_;
  info.array = &windows;
  if (!window_enumeration_(info)) {
    printLog(4, "[wa] getWindows: no window list (%s)", info.error.c_str());
    return kErrFailed;
  }
  return windows.getArraySize() > 0 ? 0 : kErrFailed;
}

bool rtc_engine_agent::find_window_number(const std::string& window_id, int32_t& number) const {
  number = 0;
  if (window_id.empty()) return true;
  auto it = windows_.find(window_id);
  if (it == windows_.end()) return false;
  number = it->second.window_number;
  return true;
}

// An id that is not in the table (unknown, or from an earlier list) is
// refused: sharing the whole desktop in its place would show the page's
// user more than they chose.
int rtc_engine_agent::api_startScreenSharing(const std::string& window_id) {
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  int32_t number = 0;
  if (!find_window_number(window_id, number)) {
    printLog(4, "[wa] startScreenSharing: unknown window id");
    return kErrInvalidArgument;
  }
  rtc::AParameter parameter(*engine_);
  if (!parameter) return kErrNoEngine;
  return parameter->setUInt("che.video.start_screen_capture", static_cast<unsigned int>(number));
}

int rtc_engine_agent::api_setScreenSharingWindow(const std::string& window_id) {
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  int32_t number = 0;
  if (!find_window_number(window_id, number)) {
    printLog(4, "[wa] setScreenSharingWindow: unknown window id");
    return kErrInvalidArgument;
  }
  rtc::AParameter parameter(*engine_);
  if (!parameter) return kErrNoEngine;
  return parameter->setUInt("che.video.set_screen_capture_window",
                            static_cast<unsigned int>(number));
}

int rtc_engine_agent::api_stopScreenSharing() {
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  rtc::AParameter parameter(*engine_);
  if (!parameter) return kErrNoEngine;
  return parameter->setBool("che.video.stop_screen_capture", true);
}

int rtc_engine_agent::api_startRecordingService(const std::string& key) {
  if (key.empty()) return kErrInvalidArgument;
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  printLog(1, "[wa] startRecordingService");
  rtc::AParameter parameter(*engine_);
  if (!parameter) return kErrNoEngine;
  return parameter->setString("rtc.api.start_recording_service", key.c_str());
}

int rtc_engine_agent::api_stopRecordingService(const std::string& key) {
  if (key.empty()) return kErrInvalidArgument;
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  printLog(1, "[wa] stopRecordingService");
  rtc::AParameter parameter(*engine_);
  if (!parameter) return kErrNoEngine;
  return parameter->setString("rtc.api.stop_recording_service", key.c_str());
}

int rtc_engine_agent::api_refreshRecordingServiceStatus() {
  std::lock_guard<std::mutex> lock(engine_mutex_);
  if (!engine_) return kErrNoEngine;
  printLog(1, "[wa] refreshRecordingServiceStatus");
  rtc::AParameter parameter(*engine_);
  if (!parameter) return kErrNoEngine;
  return parameter->setBool("rtc.api.query_recording_service_status", true);
}

}  // namespace agent
}  // namespace kovra
