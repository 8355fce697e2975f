// Connections, command dispatch and messages of the agent; what each command
// does with the engine is in rtc_engine_agent_api.cc.
#include "agent/rtc_engine_agent.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "agent/engine_entry_points.h"
#include "agent/rtc_engine_agent_codes.h"
#include "agent/websocket_server_manager.h"
#include "engine/commons/json_wrapper.h"

namespace kovra {
namespace agent {

using commons::cjson::JsonWrapper;

namespace {

constexpr uint32_t kStateNew = 1u << CHANNEL_STATE_NEW;
constexpr uint32_t kStateControl = 1u << CHANNEL_STATE_CONTROL;
constexpr uint32_t kStateVideo = 1u << CHANNEL_STATE_VIDEO;
constexpr uint32_t kStateAny = kStateNew | kStateControl | kStateVideo;

// A string member, when present with the string type.
bool read_string(const JsonWrapper& request, const char* name, std::string& value) {
  return request.tryGetStringValue(name, value);
}

// The first of two string members that is present.
bool read_string_either(const JsonWrapper& request, const char* first, const char* second,
                        std::string& value) {
  return read_string(request, first, value) || read_string(request, second, value);
}

// A boolean member; a member of another type leaves value as it was.
void read_bool(const JsonWrapper& request, const char* name, bool& value) {
  if (request.isBoolean(name)) request.tryGetBooleanValue(name, value);
}

int abs_code(int code) { return code == INT_MIN ? INT_MAX : (code < 0 ? -code : code); }

}  // namespace

rtc_engine_agent::rtc_engine_agent(websocket_server_manager& manager) : manager_(manager) {
  manager_.set_event_handler(this);
}

rtc_engine_agent::~rtc_engine_agent() {
  // Servers still running must not call into a destroyed agent.
  if (manager_.event_handler() == this) manager_.set_event_handler(nullptr);
  api_destroy();
  clear_channels();
  std::lock_guard<std::mutex> lock(engine_mutex_);
  windows_.clear();
}

// --- net_engine_event_handler ---

bool rtc_engine_agent::on_channel_validate() { return !initialized_.load(); }

bool rtc_engine_agent::is_channel_alive(channel_context* context) {
  if (initialized_.load()) return true;
  if (context != nullptr) on_channel_closed(context);
  return false;
}

void rtc_engine_agent::on_channel_established(channel_context* context, bool reset) {
  (void)context;
  if (!reset) return;
  clear_channels();
  api_destroy();
}

void rtc_engine_agent::on_channel_closed(channel_context* context) {
  if (context == nullptr) return;
  switch (context->state) {
    case CHANNEL_STATE_CONTROL:
      clear_channels();
      api_destroy();
      break;
    case CHANNEL_STATE_VIDEO:
      close_channel(*context);
      break;
    default:
      break;
  }
}

const std::vector<std::string>& rtc_engine_agent::s_commands() {
  static const std::vector<std::string> commands = {
      "initialize", "getVersion", "renewChannelKey", "renewChannelDynamicKey", "joinChannel",
      "leaveChannel", "enableAudio", "disableAudio", "enableVideo", "disableVideo",
      "enableLocalVideo", "preview", "subscribe", "videoStat", "muteLocal", "unmuteLocal",
      "setVideoProfile", "getDevices", "selectDevice", "startRecording", "stopRecording",
      "queryRecordingStatus", "setParameters", "setEncryptionMode", "setEncryptionSecret",
      "getWindows", "startScreenSharing", "setScreenSharingWindow", "stopScreenSharing",
      "setChannelProfile", "setClientRole", "enableDualStreamMode",
  };
  return commands;
}

int rtc_engine_agent::on_channel_message(channel_context* context, const std::string& message,
                                         std::string& reply) {
  if (context == nullptr) return -2;
  JsonWrapper request(message.c_str());
  if (!request.isValid() || !request.isObject()) return -2;
  std::string command;
  if (!read_string(request, "command", command) || command.empty()) return -2;

  channel_context& record = *context;
  const uint32_t state = (record.state >= CHANNEL_STATE_NEW && record.state <= CHANNEL_STATE_VIDEO)
                             ? (1u << record.state)
                             : 0u;
  auto allowed = [&](uint32_t states) {
    if ((state & states) != 0) return true;
    send_message_ack(kErrWrongState, command, reply);
    return false;
  };
  auto ack = [&](int code) { send_message_ack(code, command, reply); };
  // Deferred replies come later as events; only an error is answered now.
  auto deferred = [&](int code) {
    if (code != 0) send_message_ack(code, command, reply);
  };

  const std::vector<std::string>& commands = s_commands();
  if (std::find(commands.begin(), commands.end(), command) == commands.end()) {
    // Not a command word, whatever the connection's state.
    ack(kErrInvalidArgument);
  } else if (command == "initialize") {
    if (!allowed(kStateNew)) return 0;
    std::string app_id;
    if (read_string(request, "appID", app_id)) {
      dynamic_key_mode_.store(false);
    } else if (read_string(request, "key", app_id)) {
      dynamic_key_mode_.store(true);
    }
    const int result = api_initialize(app_id, record);
    if (result == 0) record.state = CHANNEL_STATE_CONTROL;
    ack(result);
  } else if (command == "getVersion") {
    const char* version = getEngineVersion();
    send_message_ack(version == nullptr ? kErrNotReady : 0, command, reply,
                     [&](JsonWrapper& data) { data.setStringValue("version", version); });
  } else if (command == "renewChannelKey") {
    if (!allowed(kStateControl)) return 0;
    std::string key;
    read_string(request, "channelKey", key);
    deferred(api_renewChannelKey(key));
  } else if (command == "renewChannelDynamicKey") {
    if (!allowed(kStateControl)) return 0;
    std::string key;
    read_string(request, "key", key);
    dynamic_key_mode_.store(true);
    deferred(api_renewChannelKey(key));
  } else if (command == "joinChannel") {
    if (!allowed(kStateControl)) return 0;
    std::string key, channel;
    if (!read_string_either(request, "channelKey", "key", key) ||
        !read_string_either(request, "channelName", "channel", channel)) {
      ack(kErrInvalidArgument);
      return 0;
    }
    uint32_t uid = 0;
    request.tryGetUIntValue("uid", uid);
    deferred(api_joinChannel(key, channel, "WebAgent", uid));
  } else if (command == "leaveChannel") {
    if (!allowed(kStateControl)) return 0;
    const int result = api_leaveChannel();
    local_uid_.store(0);
    deferred(result);
  } else if (command == "enableAudio" || command == "disableAudio" || command == "enableVideo" ||
             command == "disableVideo") {
    if (!allowed(kStateControl)) return 0;
    uint32_t stream_id = 0;
    if (!request.tryGetUIntValue("streamID", stream_id)) {
      ack(kErrInvalidArgument);
      return 0;
    }
    const bool mute = command[0] == 'd';
    const bool audio = command.find("Audio") != std::string::npos;
    ack(audio ? api_muteAudio(stream_id, mute) : api_muteVideo(stream_id, mute));
  } else if (command == "enableLocalVideo") {
    if (!allowed(kStateControl)) return 0;
    if (!request.isBoolean("enabled")) {
      ack(kErrInvalidArgument);
      return 0;
    }
    bool enabled = false;
    read_bool(request, "enabled", enabled);
    ack(api_enableLocalVideo(enabled));
  } else if (command == "preview") {
    if (!allowed(kStateNew | kStateVideo)) return 0;
    if (!video_connection_allowed(record)) {
      ack(kErrWrongState);
      return 0;
    }
    bool audio = true, video = true;
    read_bool(request, "audio", audio);  // read for completeness; audio isn't sent as video
    read_bool(request, "video", video);
    int width = 0, height = 0;
    request.tryGetIntValue("viewWidth", width);
    request.tryGetIntValue("viewHeight", height);
    record.uid = 0;
    record.view_width = width;
    record.view_height = height;
    const int result = api_setupLocalStreams(record, video);
    if (result == 0) {
      record.state = CHANNEL_STATE_VIDEO;
      if (auto server = manager_.get_server(record.server_index))
        server->set_clear_before_send(record.connection, true);
    }
    ack(result);
  } else if (command == "subscribe") {
    if (!allowed(kStateNew | kStateVideo)) return 0;
    uint32_t uid = 0;
    if (!request.tryGetUIntValue("uid", uid) || uid == 0) {
      ack(kErrInvalidArgument);
      return 0;
    }
    if (!video_connection_allowed(record)) {
      ack(kErrWrongState);
      return 0;
    }
    int width = 0, height = 0;
    request.tryGetIntValue("viewWidth", width);
    request.tryGetIntValue("viewHeight", height);
    record.uid = uid;
    record.view_width = width;
    record.view_height = height;
    // A stream that can't be set up yet (no engine) is still subscribed:
    // the page keeps its connection and asks again later.
    (void)api_setupRemoteVideoStream(record, uid);
    record.state = CHANNEL_STATE_VIDEO;
    if (auto server = manager_.get_server(record.server_index))
      server->set_clear_before_send(record.connection, true);
    ack(0);
  } else if (command == "videoStat") {
    if (!allowed(kStateVideo)) return 0;
    report_video_stats(request);
  } else if (command == "muteLocal" || command == "unmuteLocal") {
    if (!allowed(kStateControl)) return 0;
    const bool mute = command == "muteLocal";
    ack(in_channel_.load() ? api_muteLocalStream(mute) : kErrNotInitialized);
  } else if (command == "setVideoProfile") {
    if (!allowed(kStateControl)) return 0;
    std::string profile;
    if (!read_string(request, "profile", profile)) {
      ack(kErrInvalidArgument);
      return 0;
    }
    bool swap = false;
    read_bool(request, "swapWidthAndHeight", swap);
    ack(api_setVideoProfile(profile, swap));
  } else if (command == "getDevices") {
    if (!allowed(kStateControl)) return 0;
    JsonWrapper devices;
    const int result = api_getDevices(devices);
    send_message_ack(result, command, reply,
                     [&](JsonWrapper& data) { data.setArrayValue("devices", devices); });
  } else if (command == "selectDevice") {
    if (!allowed(kStateControl)) return 0;
    JsonWrapper device = request.getObject("device");
    std::string device_id, kind;
    if (!device.isValid() || !device.isObject() || !read_string(device, "deviceId", device_id) ||
        !read_string(device, "kind", kind)) {
      ack(kErrInvalidArgument);
      return 0;
    }
    ack(api_selectDevices(device_id, kind));
  } else if (command == "startRecording" || command == "stopRecording") {
    if (!allowed(kStateControl)) return 0;
    std::string key;
    if (!read_string_either(request, "recordingKey", "key", key)) {
      ack(kErrInvalidArgument);
      return 0;
    }
    deferred(command == "startRecording" ? api_startRecordingService(key)
                                         : api_stopRecordingService(key));
  } else if (command == "queryRecordingStatus") {
    if (!allowed(kStateControl)) return 0;
    deferred(api_refreshRecordingServiceStatus());
  } else if (command == "setParameters" || command == "setEncryptionMode" ||
             command == "setEncryptionSecret") {
    if (!allowed(kStateControl)) return 0;
    const char* key = command == "setParameters"       ? "parameters"
                      : command == "setEncryptionMode" ? "mode"
                                                       : "secret";
    std::string value;
    if (!read_string(request, key, value)) {
      ack(kErrInvalidArgument);
      return 0;
    }
    if (command == "setParameters") {
      ack(api_setParameters(value));
    } else if (command == "setEncryptionMode") {
      ack(api_setEncryptionMode(value));
    } else {
      ack(api_setEncryptionSecret(value));
    }
  } else if (command == "getWindows") {
    if (!allowed(kStateControl)) return 0;
    JsonWrapper windows;
    const int result = api_getWindowList(windows);
    send_message_ack(result, command, reply,
                     [&](JsonWrapper& data) { data.setArrayValue("windows", windows); });
  } else if (command == "startScreenSharing") {
    if (!allowed(kStateControl)) return 0;
    std::string window;
    read_string(request, "window", window);
    ack(api_startScreenSharing(window));
  } else if (command == "setScreenSharingWindow") {
    if (!allowed(kStateControl)) return 0;
    std::string window;
    read_string(request, "windowId", window);
    ack(api_setScreenSharingWindow(window));
  } else if (command == "stopScreenSharing") {
    if (!allowed(kStateControl)) return 0;
    ack(api_stopScreenSharing());
  } else if (command == "setChannelProfile") {
    if (!allowed(kStateControl)) return 0;
    std::string profile;
    read_string(request, "profile", profile);
    if (profile == "communication") {
      ack(api_setChannelProfile(rtc::CHANNEL_PROFILE_COMMUNICATION));
    } else if (profile == "live-broadcasting") {
      ack(api_setChannelProfile(rtc::CHANNEL_PROFILE_LIVE_BROADCASTING));
    } else {
      ack(kErrInvalidArgument);
    }
  } else if (command == "setClientRole") {
    if (!allowed(kStateControl)) return 0;
    std::string role, key;
    read_string(request, "role", role);
    read_string(request, "key", key);
    if (role == "broadcaster") {
      ack(api_setClientRole(rtc::CLIENT_ROLE_BROADCASTER, key));
    } else if (role == "audience") {
      ack(api_setClientRole(rtc::CLIENT_ROLE_AUDIENCE, key));
    } else {
      ack(kErrInvalidArgument);
    }
  } else if (command == "enableDualStreamMode") {
    if (!allowed(kStateControl)) return 0;
    if (!request.isBoolean("enabled")) {
      ack(kErrInvalidArgument);
      return 0;
    }
    bool enabled = false;
    read_bool(request, "enabled", enabled);
    ack(api_enableDualStreamMode(enabled));
  } else {
    ack(kErrInvalidArgument);
  }
  return 0;
}

// --- messages ---

void rtc_engine_agent::send_message_ack(int code, const std::string& command, std::string& reply,
                                        const std::function<void(JsonWrapper&)>& fill) {
  JsonWrapper ack;
  ack.setObjectType();
  ack.setStringValue("command", command.c_str());
  if (code == 0) {
    if (fill) fill(ack);
    ack.setBooleanValue("code", true);
  } else {
    ack.setIntValue("code", abs_code(code));
  }
  reply = ack.toString();
}

int rtc_engine_agent::send_message(const std::string& text) {
  if (!initialized_.load()) return kErrNotInitialized;
  connection_handle connection;
  int32_t index = -1;
  {
    std::lock_guard<std::mutex> lock(control_mutex_);
    connection = control_connection_;
    index = control_server_index_;
  }
  std::shared_ptr<websocket_server> server = manager_.get_server(index);
  if (!server) return kErrNotInitialized;
  return server->send_message(connection, std::string(text));
}

void rtc_engine_agent::sendJoinChannelMessage(int code) {
  JsonWrapper message;
  message.setObjectType();
  message.setStringValue("command", "joinChannel");
  if (code == 0) {
    message.setUIntValue("uid", local_uid_.load());
    message.setBooleanValue("code", true);
  } else {
    message.setIntValue("code", code);
  }
  if (initialized_.load()) send_message(message.toString());
  joining_.store(false);
}

void rtc_engine_agent::onAddVideoStream(uint32_t uid, bool forced) {
  if (!forced && has_channel(uid)) return;
  JsonWrapper message;
  message.setObjectType();
  message.setStringValue("command", "onAddVideoStream");
  message.setUIntValue("uid", uid);
  send_message(message.toString());
}

// --- channels ---

void rtc_engine_agent::close_channel(const channel_context& record) {
  printLog(1, "[wa] close channel for user %u", record.uid);
  channel_ptr removed = remove_channel(record);
  // Dropped here, outside the channels lock.
  removed.reset();
}

void rtc_engine_agent::clear_channels() {
  printLog(1, "[wa] clear all channels");
  std::vector<channel_ptr> removed = take_all_channels();
  removed.clear();
}

bool rtc_engine_agent::video_connection_allowed(const channel_context& record) {
  if (!initialized_.load()) return true;
  std::lock_guard<std::mutex> lock(control_mutex_);
  // "null" (sandboxed frames, files) and a missing Origin name no page in
  // particular, so they never match another connection's.
  if (!record.has_origin || !control_has_origin_) return false;
  if (record.origin == "null" || control_origin_ == "null") return false;
  return record.origin == control_origin_;
}

void rtc_engine_agent::report_video_stats(const JsonWrapper& request) {
  uint32_t uid = 0;
  if (!request.tryGetUIntValue("uid", uid)) return;
  rtc::WebAgentVideoStats stats;
  if (uid == local_uid_.load()) uid = 0;
  stats.uid = uid;
  request.tryGetIntValue("latency", stats.latency);
  request.tryGetIntValue("fps", stats.fps);
  int32_t rate = 0, dropped = 0;
  if (get_channel_stats(uid, &rate, &dropped)) {
    stats.deliveredFps = rate;
    stats.droppedFrames = dropped;
  }
  api_reportVideoStats(stats);
}

// --- logging and version ---

void rtc_engine_agent::printLog(int filter, const char* format, ...) {
  // Callers on server threads hold the engine lock around engine work; the
  // engine pointer only changes under that lock.
  rtc::IRtcEngineEx* engine = engine_.get();
  if (engine == nullptr || format == nullptr) return;
  char text[255];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (n < 0) return;
  engine->printLog(filter, text);
}

const char* rtc_engine_agent::getEngineVersion() {
  const engine_entry_points& entry = host_engine_entry_points();
  return entry.version != nullptr ? entry.version(nullptr) : nullptr;
}

}  // namespace agent
}  // namespace kovra
