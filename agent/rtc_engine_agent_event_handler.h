// The agent's callback object for the engine. The engine calls it on its
// notification thread; it turns the callbacks the page cares about into JSON
// messages on the control connection: the deferred replies of "joinChannel",
// "leaveChannel", the key renewals and the recording commands, and events
// about the channel, remote users and the camera. Callbacks it doesn't
// handle keep the interface's empty default.
//
// Messages that complete a command carry "command", pure events carry
// "event". Codes are the engine's values as reported, never made positive
// (unlike the acknowledgements of the command dispatcher).
#pragma once

#include <cstdint>
#include <string>

#include "engine/rtc/api/i_rtc_engine_event_handler.h"

namespace kovra {
namespace commons {
namespace cjson {
class JsonWrapper;
}  // namespace cjson
}  // namespace commons

namespace agent {

// What the event handler needs of the agent that owns it. The agent
// implements it; tests put a recording fake in its place. Every operation is
// called on the engine's notification thread and must never take the engine
// lock.
class rtc_engine_agent_event_sink {
 public:
  // Sends the compact JSON text on the control connection. -3 and nothing
  // sent when the agent isn't initialized or the control connection's server
  // is gone.
  virtual int send_message(const std::string& text) = 0;
  // True when the video channel table holds a channel for uid; read under
  // the channels lock.
  virtual bool has_video_channel(uint32_t uid) const = 0;
  // Drops every video channel (the channel references are released after the
  // channels lock, as the agent's clear_channels does).
  virtual void clear_channels() = 0;

  // The agent's atomic flags and the local uid.
  virtual bool is_joining() const = 0;
  virtual void set_joining(bool joining) = 0;
  virtual void set_in_channel(bool in_channel) = 0;
  virtual uint32_t local_uid() const = 0;
  virtual void set_local_uid(uint32_t uid) = 0;
  // True when the page identified itself with "key" or renewed with
  // "renewChannelDynamicKey": picks the key renewal reply's command word.
  virtual bool dynamic_key_mode() const = 0;

 protected:
  ~rtc_engine_agent_event_sink() = default;
};

class rtc_engine_agent_event_handler : public rtc::IRtcEngineEventHandler {
 public:
  // agent is not owned and must outlive the handler; null sends nothing.
  explicit rtc_engine_agent_event_handler(rtc_engine_agent_event_sink* agent);
  ~rtc_engine_agent_event_handler() override = default;

  rtc_engine_agent_event_handler(const rtc_engine_agent_event_handler&) = delete;
  rtc_engine_agent_event_handler& operator=(const rtc_engine_agent_event_handler&) = delete;

  // IRtcEngineEventHandler (notification thread).
  void onJoinChannelSuccess(const char* channel, uint32_t uid, int elapsed) override;
  void onRejoinChannelSuccess(const char* channel, uint32_t uid, int elapsed) override;
  void onWarning(int warn, const char* msg) override;
  void onError(int err, const char* msg) override;
  void onLeaveChannel(const rtc::RtcStats& stats) override;
  void onFirstRemoteVideoDecoded(uint32_t uid, int width, int height, int elapsed) override;
  void onUserOffline(uint32_t uid, rtc::USER_OFFLINE_REASON_TYPE reason) override;
  void onUserMuteAudio(uint32_t uid, bool muted) override;
  void onUserMuteVideo(uint32_t uid, bool muted) override;
  void onUserEnableVideo(uint32_t uid, bool enabled) override;
  void onApiCallExecuted(const char* api, int error) override;
  void onCameraReady() override;
  void onVideoStopped() override;
  void onConnectionLost() override;
  void onConnectionInterrupted() override;
  void onRefreshRecordingServiceStatus(int status) override;
  void onRequestChannelKey() override;

  // The join reply: {"command":"joinChannel","uid": local uid,"code":true}
  // for 0, {"command":"joinChannel","code": code} otherwise. Joining is
  // cleared afterwards whether or not the reply could be sent.
  void sendJoinChannelMessage(int code);
  // The stream announcement {"command":"onAddVideoStream","uid": uid};
  // unless forced, only when no video channel shows the uid yet.
  void onAddVideoStream(uint32_t uid, bool forced);
  // Sends the compact text of value; -3 when it can't be sent.
  int sendMessage(const commons::cjson::JsonWrapper& value);
  // {"event": name}
  void fireSimpleEvent(const char* name);
  // {"event":"error","code": code}
  void fireErrorEvent(int code);

  // The announcement text, for the agent's own forced announcements.
  static std::string addVideoStreamMessage(uint32_t uid);

 private:
  // {"command": command,"code": true for 0, else code}
  void sendCommandResult(const char* command, int code);

  rtc_engine_agent_event_sink* agent_;
};

}  // namespace agent
}  // namespace kovra
