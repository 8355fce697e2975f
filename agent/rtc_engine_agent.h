// The web agent proper: the event handler of every local WebSocket server,
// the engine's external video render factory (through its video channel
// table) and the owner of the engine from "initialize" until the page's
// control connection closes. It reads the page's JSON commands, checks the
// connection's state, calls the engine and answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/channel_context.h"
#include "agent/net_engine_event_handler.h"
#include "agent/rtc_engine_agent_event_handler.h"
#include "agent/video_channel_host.h"
#include "agent/video_channel_table.h"
#include "engine/commons/auto_ptr.h"
#include "engine/rtc/api/i_rtc_engine.h"

namespace kovra {
namespace commons {
namespace cjson {
class JsonWrapper;
}  // namespace cjson
}  // namespace commons

namespace rtc {
class IRtcEngineEventHandler;
}  // namespace rtc

namespace agent {

class websocket_server_manager;

// The platform's window number of a window offered by "getWindows".
struct WindowInfo {
  int32_t window_number = 0;
};

// What a platform's window enumeration fills: the agent's window table and
// the array of the "getWindows" reply. Entries are added with
// add_window_entry so that every platform hands out the same ids and titles.
struct EnumWindowInfo {
  std::unordered_map<std::string, WindowInfo>* windows = nullptr;
  commons::cjson::JsonWrapper* array = nullptr;
  // Why the platform gave no list at all; the agent logs it.
  std::string error;
};

// Appends {"windowId": a fresh uuid, "title": Base64 of the title's UTF-8
// bytes, without line breaks} and enters the id in the table. A window
// number 0 names no window and is skipped, and so is a window for which the
// system could make no uuid.
void add_window_entry(EnumWindowInfo& info, int32_t window_number, const std::string& title);

// A platform's window enumeration: false (error filled) when the platform
// gives no window list. Runs on the control connection's thread under the
// agent's engine lock.
using window_enumeration = bool (*)(EnumWindowInfo& info);

class rtc_engine_agent : public net_engine_event_handler,
                         public video_channel_table,
                         public video_channel_host,
                         public rtc_engine_agent_event_sink {
 public:
  // Becomes the manager's event handler (and so every server's).
  explicit rtc_engine_agent(websocket_server_manager& manager);
  ~rtc_engine_agent() override;
  rtc_engine_agent(const rtc_engine_agent&) = delete;
  rtc_engine_agent& operator=(const rtc_engine_agent&) = delete;

  // net_engine_event_handler: server loop threads.
  bool on_channel_validate() override;
  bool is_channel_alive(channel_context* context) override;
  void on_channel_established(channel_context* context, bool reset) override;
  int on_channel_message(channel_context* context, const std::string& message,
                         std::string& reply) override;
  void on_channel_closed(channel_context* context) override;

  // video_channel_host
  bool is_in_channel() const override { return in_channel_.load(); }
  websocket_server_manager& server_manager() override { return manager_; }
  void onAddVideoStream(uint32_t uid, bool forced) override;

  // Sends text on the control connection; -3 when the agent isn't
  // initialized or the control connection's server is gone.
  int send_message(const std::string& text) override;
  // The deferred reply of "joinChannel"; clears joining whether sent or not.
  void sendJoinChannelMessage(int code);
  // Fills reply with the acknowledgement of command (code 0: success).
  // The acknowledgement {"command", ..., "code"}; on success fill adds the
  // reply's own members before "code".
  static void send_message_ack(int code, const std::string& command, std::string& reply,
                               const std::function<void(commons::cjson::JsonWrapper&)>& fill = nullptr);
  void close_channel(const channel_context& record);
  void clear_channels() override;
  int api_destroy();
  // Lines begin "[wa] "; logged through the engine only while one exists.
  void printLog(int filter, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // The engine library's version text, or null.
  static const char* getEngineVersion();

  // Flags and state the event handler reads and changes (notification thread).
  bool is_initialized() const { return initialized_.load(); }
  bool is_joining() const override { return joining_.load(); }
  void set_joining(bool joining) override { joining_.store(joining); }
  void set_in_channel(bool in_channel) override { in_channel_.store(in_channel); }
  uint32_t local_uid() const override { return local_uid_.load(); }
  void set_local_uid(uint32_t uid) override { local_uid_.store(uid); }
  bool dynamic_key_mode() const override { return dynamic_key_mode_.load(); }
  bool has_video_channel(uint32_t uid) const override { return has_channel(uid); }

  // Command handlers: 0 or a negative error; -3 without an engine.
  // record: the requesting connection, which becomes the control
  // connection on success.
  int api_initialize(const std::string& app_id, const channel_context& record);
  int api_renewChannelKey(const std::string& key);
  int api_joinChannel(const std::string& key, const std::string& channel, const std::string& info,
                      uint32_t uid);
  int api_leaveChannel();
  int api_muteAudio(uint32_t uid, bool mute);
  int api_muteVideo(uint32_t uid, bool mute);
  int api_enableLocalVideo(bool enabled);
  int api_setupLocalStreams(channel_context& record, bool video);
  int api_setupRemoteVideoStream(channel_context& record, uint32_t uid);
  int api_muteLocalStream(bool mute);
  int api_setVideoProfile(const std::string& name, bool swap);
  int api_setChannelProfile(int profile);
  int api_setClientRole(int role, const std::string& key);
  int api_enableDualStreamMode(bool enabled);
  int api_setParameters(const std::string& parameters);
  int api_setEncryptionMode(const std::string& mode);
  int api_setEncryptionSecret(const std::string& secret);
  int api_reportVideoStats(const rtc::WebAgentVideoStats& stats);
  // Devices, windows, screen sharing and recording.
  int api_getDevices(commons::cjson::JsonWrapper& devices);
  int api_selectDevices(const std::string& device_id, const std::string& kind);
  int api_getWindowList(commons::cjson::JsonWrapper& windows);
  int api_startScreenSharing(const std::string& window_id);
  int api_setScreenSharingWindow(const std::string& window_id);
  int api_stopScreenSharing();
  int api_startRecordingService(const std::string& key);
  int api_stopRecordingService(const std::string& key);
  int api_refreshRecordingServiceStatus();

  // The profile names the page may use, with the engine's profile values.
  static const std::unordered_map<std::string, int>& s_videoProfiles();
  // Every command word the page may send, in the dispatcher's order. Any
  // other word is answered with code 2 before the connection's state is
  // looked at; docs/protocol.md describes each of them.
  static const std::vector<std::string>& s_commands();

  // Makes the engine "initialize" creates in place of the engine library's
  // (null restores it); for tests and fuzzing harnesses that drive the
  // command table without an engine thread.
  using engine_factory = rtc::IRtcEngine* (*)();
  static void set_engine_factory_for_testing(engine_factory factory);

  // Whether "initialize" points the engine's log at the agent's log folder
  // ("rtc.log_file"; on by default). A host whose engine keeps its own log
  // location turns it off before its servers start.
  static void set_engine_log_file_enabled(bool enabled);

  // The window list behind "getWindows", brought by the host program (null:
  // this platform lists no windows).
  void set_window_enumeration(window_enumeration enumeration);

 private:
  // The engine's state after "initialize" and after every leave; the
  // engine lock is held.
  void do_configureEngine();
  // The engine lock is held; fills canvas for the record's channel.
  int setup_video_channel(const channel_context& record, rtc::VideoCanvas& canvas);
  // A video connection may serve only the page that holds the control
  // connection.
  bool video_connection_allowed(const channel_context& record);
  void report_video_stats(const commons::cjson::JsonWrapper& request);
  // The window number of an id of the last "getWindows"; false when the
  // id is not in the table. An empty id is the whole desktop (0).
  bool find_window_number(const std::string& window_id, int32_t& number) const;
  // The engine lock is held.
  void release_engine();

  websocket_server_manager& manager_;
  std::mutex engine_mutex_;
  util::AutoPtr<rtc::IRtcEngineEx> engine_;
  rtc::IRtcEngineEventHandler* event_handler_ = nullptr;
  std::unordered_map<std::string, WindowInfo> windows_;
  window_enumeration window_enumeration_ = nullptr;  // under the engine lock

  std::atomic<bool> initialized_{false};
  std::atomic<bool> in_channel_{false};
  std::atomic<bool> joining_{false};
  std::atomic<uint32_t> local_uid_{0};
  std::atomic<bool> dynamic_key_mode_{false};
  bool video_enabled_ = false;

  // Where deferred replies and events go; set by "initialize".
  std::mutex control_mutex_;
  connection_handle control_connection_;
  int32_t control_server_index_ = -1;
  std::string control_origin_;
  bool control_has_origin_ = false;
};

}  // namespace agent
}  // namespace kovra
