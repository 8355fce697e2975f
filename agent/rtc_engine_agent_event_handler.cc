/*
 * Turns engine callbacks into compact JSON texts and hands them to the agent's sink. Most
 * callbacks build an object and end in sendMessage, while stream announcements go straight to the
 * sink with a text from addVideoStreamMessage. The sink's joining flag decides the route of a
 * failure: while it is set, an error or a lost connection becomes the joinChannel reply, and
 * sendJoinChannelMessage then clears it, so later failures go out as error events. Without a sink
 * nothing is sent.
 */
#include "agent/rtc_engine_agent_event_handler.h"

#include <cstring>

#include "engine/commons/json_wrapper.h"

namespace kovra {
namespace agent {

using commons::cjson::JsonWrapper;

namespace {

// Returned when there is nowhere to send.
constexpr int kNotSent = -3;

// Join reply code of a control server connection lost before the join
// completed; event code of a connection lost or interrupted afterwards.
constexpr int kJoinConnectionLost = 10;
constexpr int kConnectionInterrupted = 111;
constexpr int kConnectionLost = 112;

// The type is set before any member is added. Messages keyed by "command" start from here;
// make_event puts the "event" key on top.
JsonWrapper make_object() {
  JsonWrapper value;
  value.setObjectType();
  return value;
}

JsonWrapper make_event(const char* name) {
  JsonWrapper value = make_object();
  value.setStringValue("event", name);
  return value;
}

}  // namespace

rtc_engine_agent_event_handler::rtc_engine_agent_event_handler(
    rtc_engine_agent_event_sink* agent)
    : agent_(agent) {}

void rtc_engine_agent_event_handler::onJoinChannelSuccess(const char* channel, uint32_t uid,
                                                          int elapsed) {
  (void)channel;
  (void)elapsed;
  // The sink is used directly below, so the null check can't be left to the send helpers.
  if (!agent_) return;
  agent_->set_in_channel(true);
  // The uid must be stored before the reply is built, because sendJoinChannelMessage reads it back
  // through local_uid(). For uid 7 the page gets "uid":7 with "code":true.
  agent_->set_local_uid(uid);
  sendJoinChannelMessage(0);
}

void rtc_engine_agent_event_handler::onRejoinChannelSuccess(const char* channel, uint32_t uid,
                                                            int elapsed) {
  JsonWrapper value = make_event("onRejoinChannelSuccess");
  // The engine should always name the channel; an empty text keeps the key
  // present rather than dropping it.
  value.setStringValue("channel", channel ? channel : "");
  // Uids are unsigned 32-bit numbers; through the signed setter 4294967295 would come out as -1.
  value.setUIntValue("uid", uid);
  value.setIntValue("elapsed", elapsed);
  sendMessage(value);
}

void rtc_engine_agent_event_handler::onWarning(int warn, const char* msg) {
  (void)msg;  // the page gets the code only
  JsonWrapper value = make_event("warning");
  value.setIntValue("code", warn);
  sendMessage(value);
}

void rtc_engine_agent_event_handler::onError(int err, const char* msg) {
  (void)msg;
  // The same error takes one of two forms. While a join is pending, error 17 goes out as
  // {"command":"joinChannel","code":17} and the flag is cleared; a second 17 then becomes
  // {"event":"error","code":17}.
  if (agent_ && agent_->is_joining()) {
    sendJoinChannelMessage(err);
    return;
  }
  fireErrorEvent(err);
}

void rtc_engine_agent_event_handler::onLeaveChannel(const rtc::RtcStats& stats) {
  (void)stats;
  if (!agent_) return;
  // Both flags are lowered before the reply, so they already show the agent outside the channel
  // when the page learns of it. With joining down, a later error is reported as an event and not
  // as a join reply.
  agent_->set_in_channel(false);
  agent_->set_joining(false);
  sendCommandResult("leaveChannel", 0);
  agent_->clear_channels();
}

void rtc_engine_agent_event_handler::onFirstRemoteVideoDecoded(uint32_t uid, int width,
                                                               int height, int elapsed) {
  (void)width;
  (void)height;
  (void)elapsed;
  // Not forced, so a uid that already has a video channel isn't announced when its first frame is
  // decoded.
  onAddVideoStream(uid, false);
}

void rtc_engine_agent_event_handler::onUserOffline(uint32_t uid,
                                                   rtc::USER_OFFLINE_REASON_TYPE reason) {
  // Keyed by "command" like the stream announcement, not by "event" like the mute callbacks below.
  // The uid's video channel isn't touched here.
  JsonWrapper value = make_object();
  value.setStringValue("command", "onPeerLeave");
  value.setUIntValue("uid", uid);
  value.setIntValue("reason", static_cast<int>(reason));
  sendMessage(value);
}

void rtc_engine_agent_event_handler::onUserMuteAudio(uint32_t uid, bool muted) {
  JsonWrapper value = make_event("onUserMuteAudio");
  value.setUIntValue("uid", uid);
  value.setBooleanValue("muted", muted);
  sendMessage(value);
}

void rtc_engine_agent_event_handler::onUserMuteVideo(uint32_t uid, bool muted) {
  JsonWrapper value = make_event("onUserMuteVideo");
  value.setUIntValue("uid", uid);
  value.setBooleanValue("muted", muted);
  sendMessage(value);
}

void rtc_engine_agent_event_handler::onUserEnableVideo(uint32_t uid, bool enabled) {
  JsonWrapper value = make_event("onUserEnableVideo");
  value.setUIntValue("uid", uid);
  value.setBooleanValue("enabled", enabled);
  sendMessage(value);
}

// Picks the reply by the name of the finished engine call. Where success has its own callback,
// only the failure is answered here, otherwise the page would get two replies for one command.
// Other names are ignored.
void rtc_engine_agent_event_handler::onApiCallExecuted(const char* api, int error) {
  if (!api || !agent_) return;
  if (std::strcmp(api, "rtc.api.join_channel") == 0) {
    // Success is answered by onJoinChannelSuccess.
    if (error != 0 && agent_->is_joining()) sendJoinChannelMessage(error);
  } else if (std::strcmp(api, "rtc.api.leave_channel") == 0) {
    // Success is answered by onLeaveChannel.
    if (error != 0) sendCommandResult("leaveChannel", error);
  } else if (std::strcmp(api, "rtc.renew_channel_key") == 0) {
    // Answers success as well as failure, as no other callback here reports a renewed key. The
    // word follows the mode at the moment the result arrives: error 0 in dynamic key mode gives
    // {"command":"renewChannelDynamicKey","code":true}.
    sendCommandResult(agent_->dynamic_key_mode() ? "renewChannelDynamicKey"
                                                    : "renewChannelKey",
                      error);
  } else if (std::strcmp(api, "rtc.api.start_recording_service") == 0) {
    // Starting and stopping a recording have no success callback in this handler, so error 0 is
    // answered from these two branches too.
    sendCommandResult("startRecording", error);
  } else if (std::strcmp(api, "rtc.api.stop_recording_service") == 0) {
    sendCommandResult("stopRecording", error);
  } else if (std::strcmp(api, "rtc.api.query_recording_service_status") == 0) {
    // Success is answered by onRefreshRecordingServiceStatus.
    if (error != 0) sendCommandResult("queryRecordingStatus", error);
  }
}

void rtc_engine_agent_event_handler::onCameraReady() { fireSimpleEvent("onCameraReady"); }

void rtc_engine_agent_event_handler::onVideoStopped() { fireSimpleEvent("onVideoStopped"); }

void rtc_engine_agent_event_handler::onConnectionLost() {
  // A loss during a join has to answer the join, here with code 10. Sent as event 112 instead, it
  // would leave the page's command without a reply.
  if (agent_ && agent_->is_joining()) {
    sendJoinChannelMessage(kJoinConnectionLost);
    return;
  }
  fireErrorEvent(kConnectionLost);
}

// Leaves the joining flag alone: a pending join stays open and is answered by a later success,
// error or loss.
void rtc_engine_agent_event_handler::onConnectionInterrupted() {
  fireErrorEvent(kConnectionInterrupted);
}

// The success half of "queryRecordingStatus"; onApiCallExecuted sends the failure half. The status
// has its own key, so a status of 0 can't be taken for a result code.
void rtc_engine_agent_event_handler::onRefreshRecordingServiceStatus(int status) {
  JsonWrapper value = make_object();
  value.setStringValue("command", "queryRecordingStatus");
  value.setBooleanValue("code", true);
  value.setIntValue("status", status);
  sendMessage(value);
}

void rtc_engine_agent_event_handler::onRequestChannelKey() {
  fireSimpleEvent("onRequestChannelKey");
}

void rtc_engine_agent_event_handler::sendJoinChannelMessage(int code) {
  if (!agent_) return;
  JsonWrapper value = make_object();
  value.setStringValue("command", "joinChannel");
  if (code == 0) {
    value.setUIntValue("uid", agent_->local_uid());
    value.setBooleanValue("code", true);
  } else {
    value.setIntValue("code", code);
  }
  sendMessage(value);
  // Exactly one reply per join: whatever answers it later becomes an event.
  agent_->set_joining(false);
}

void rtc_engine_agent_event_handler::onAddVideoStream(uint32_t uid, bool forced) {
  if (!agent_) return;
  // A stream the page already shows isn't announced again.
  if (!forced && agent_->has_video_channel(uid)) return;
  agent_->send_message(addVideoStreamMessage(uid));
}

// The -3 comes from here without a sink, or from the sink itself. The callers in this class ignore
// the result, so a message that couldn't be sent isn't repeated.
int rtc_engine_agent_event_handler::sendMessage(const JsonWrapper& value) {
  if (!agent_) return kNotSent;
  return agent_->send_message(value.toString(false));
}

void rtc_engine_agent_event_handler::fireSimpleEvent(const char* name) {
  sendMessage(make_event(name));
}

void rtc_engine_agent_event_handler::fireErrorEvent(int code) {
  JsonWrapper value = make_event("error");
  value.setIntValue("code", code);
  sendMessage(value);
}

std::string rtc_engine_agent_event_handler::addVideoStreamMessage(uint32_t uid) {
  JsonWrapper value = make_object();
  value.setStringValue("command", "onAddVideoStream");
  value.setUIntValue("uid", uid);
  return value.toString(false);
}

void rtc_engine_agent_event_handler::sendCommandResult(const char* command, int code) {
  JsonWrapper value = make_object();
  value.setStringValue("command", command);
  // For "startRecording", 0 gives "code":true and -7 gives "code":-7, so the page can tell success
  // by the value's type.
  if (code == 0) {
    value.setBooleanValue("code", true);
  } else {
    value.setIntValue("code", code);
  }
  sendMessage(value);
}

}  // namespace agent
}  // namespace kovra
