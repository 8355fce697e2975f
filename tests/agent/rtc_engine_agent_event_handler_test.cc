#include "agent/rtc_engine_agent_event_handler.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/commons/json_wrapper.h"
#include "tests/fakes/recording_agent_event_sink.h"

namespace kovra {
namespace agent {
namespace {

using commons::cjson::JsonWrapper;
using fakes::RecordingAgentEventSink;

using handler_call = std::function<void(rtc_engine_agent_event_handler&)>;

// Compares a produced message with the expected one member by member, in
// order: same keys (exact spelling), same JSON kinds, same values.
void expect_same_message(const std::string& expected_text, const std::string& actual_text) {
  SCOPED_TRACE("expected " + expected_text + ", got " + actual_text);
  JsonWrapper expected(expected_text.c_str());
  JsonWrapper actual(actual_text.c_str());
  ASSERT_TRUE(expected.isObject()) << "bad expectation";
  ASSERT_TRUE(actual.isObject());
  // One compact text per message.
  EXPECT_EQ(std::string::npos, actual_text.find_first_of("\n\t "));
  ASSERT_EQ(expected.getArraySize(), actual.getArraySize());
  const cJSON* want = expected.node()->child;
  const cJSON* got = actual.node()->child;
  for (; want && got; want = want->next, got = got->next) {
    EXPECT_STREQ(want->string, got->string);
    ASSERT_EQ(want->type & 0xFF, got->type & 0xFF) << "kind of " << want->string;
    if (cJSON_IsNumber(want)) {
      EXPECT_EQ(want->valuedouble, got->valuedouble) << want->string;
    }
    if (cJSON_IsString(want)) {
      EXPECT_STREQ(want->valuestring, got->valuestring) << want->string;
    }
  }
}

struct event_case {
  const char* name;
  // Agent state before the callback.
  bool joining;
  bool dynamic_key_mode;
  uint32_t local_uid;
  std::set<uint32_t> channels;
  handler_call call;
  // Messages sent on the control connection, in order.
  std::vector<std::string> expected;
};

std::string case_name(const ::testing::TestParamInfo<event_case>& info) {
  return info.param.name;
}

void prepare(RecordingAgentEventSink& sink, const event_case& c) {
  sink.joining = c.joining;
  sink.dynamic_key = c.dynamic_key_mode;
  sink.uid = c.local_uid;
  sink.channels = c.channels;
}

const std::vector<event_case>& event_cases() {
  using H = rtc_engine_agent_event_handler;
  static const std::vector<event_case> cases = {
      // Join replies.
      {"JoinSuccess", true, false, 0, {},
       [](H& h) { h.onJoinChannelSuccess("room", 4001, 30); },
       {R"({"command":"joinChannel","uid":4001,"code":true})"}},
      {"JoinSuccessLargestUid", true, false, 12, {},
       [](H& h) { h.onJoinChannelSuccess("room", 4294967295u, 30); },
       {R"({"command":"joinChannel","uid":4294967295,"code":true})"}},
      {"ErrorWhileJoining", true, false, 0, {},
       [](H& h) { h.onError(17, "join refused"); },
       {R"({"command":"joinChannel","code":17})"}},
      {"NegativeErrorWhileJoining", true, false, 0, {},
       [](H& h) { h.onError(-5, "refused"); },
       {R"({"command":"joinChannel","code":-5})"}},
      {"ConnectionLostWhileJoining", true, false, 0, {},
       [](H& h) { h.onConnectionLost(); },
       {R"({"command":"joinChannel","code":10})"}},
      {"JoinApiErrorWhileJoining", true, false, 0, {},
       [](H& h) { h.onApiCallExecuted("rtc.api.join_channel", -2); },
       {R"({"command":"joinChannel","code":-2})"}},
      {"JoinApiErrorNotJoining", false, false, 0, {},
       [](H& h) { h.onApiCallExecuted("rtc.api.join_channel", -2); },
       {}},
      {"JoinApiSuccessWhileJoining", true, false, 0, {},
       [](H& h) { h.onApiCallExecuted("rtc.api.join_channel", 0); },
       {}},
      // Events of a joined channel.
      {"Rejoin", false, false, 7, {},
       [](H& h) { h.onRejoinChannelSuccess("room-2", 7, 250); },
       {R"({"event":"onRejoinChannelSuccess","channel":"room-2","uid":7,"elapsed":250})"}},
      {"Warning", false, false, 0, {},
       [](H& h) { h.onWarning(104, "lookup channel timed out"); },
       {R"({"event":"warning","code":104})"}},
      {"NegativeWarning", true, false, 0, {},
       [](H& h) { h.onWarning(-8, nullptr); },
       {R"({"event":"warning","code":-8})"}},
      {"Error", false, false, 0, {},
       [](H& h) { h.onError(17, "x"); },
       {R"({"event":"error","code":17})"}},
      {"NegativeError", false, false, 0, {},
       [](H& h) { h.onError(-1000, nullptr); },
       {R"({"event":"error","code":-1000})"}},
      {"ConnectionLost", false, false, 0, {},
       [](H& h) { h.onConnectionLost(); },
       {R"({"event":"error","code":112})"}},
      {"ConnectionInterrupted", true, false, 0, {},
       [](H& h) { h.onConnectionInterrupted(); },
       {R"({"event":"error","code":111})"}},
      {"Leave", false, false, 5, {1, 2},
       [](H& h) { h.onLeaveChannel(rtc::RtcStats()); },
       {R"({"command":"leaveChannel","code":true})"}},
      {"FirstRemoteVideoDecoded", false, false, 0, {0, 56},
       [](H& h) { h.onFirstRemoteVideoDecoded(55, 640, 360, 100); },
       {R"({"command":"onAddVideoStream","uid":55})"}},
      {"FirstRemoteVideoDecodedAlreadyShown", false, false, 0, {55},
       [](H& h) { h.onFirstRemoteVideoDecoded(55, 640, 360, 100); },
       {}},
      {"UserOfflineQuit", false, false, 0, {},
       [](H& h) { h.onUserOffline(9, rtc::USER_OFFLINE_QUIT); },
       {R"({"command":"onPeerLeave","uid":9,"reason":0})"}},
      {"UserOfflineDropped", false, false, 0, {},
       [](H& h) { h.onUserOffline(3000000000u, rtc::USER_OFFLINE_DROPPED); },
       {R"({"command":"onPeerLeave","uid":3000000000,"reason":1})"}},
      {"UserMuteAudio", false, false, 0, {},
       [](H& h) { h.onUserMuteAudio(9, true); },
       {R"({"event":"onUserMuteAudio","uid":9,"muted":true})"}},
      {"UserUnmuteAudio", false, false, 0, {},
       [](H& h) { h.onUserMuteAudio(9, false); },
       {R"({"event":"onUserMuteAudio","uid":9,"muted":false})"}},
      {"UserMuteVideo", false, false, 0, {},
       [](H& h) { h.onUserMuteVideo(10, true); },
       {R"({"event":"onUserMuteVideo","uid":10,"muted":true})"}},
      {"UserUnmuteVideo", false, false, 0, {},
       [](H& h) { h.onUserMuteVideo(10, false); },
       {R"({"event":"onUserMuteVideo","uid":10,"muted":false})"}},
      {"UserEnableVideo", false, false, 0, {},
       [](H& h) { h.onUserEnableVideo(11, true); },
       {R"({"event":"onUserEnableVideo","uid":11,"enabled":true})"}},
      {"UserDisableVideo", false, false, 0, {},
       [](H& h) { h.onUserEnableVideo(11, false); },
       {R"({"event":"onUserEnableVideo","uid":11,"enabled":false})"}},
      {"CameraReady", false, false, 0, {},
       [](H& h) { h.onCameraReady(); },
       {R"({"event":"onCameraReady"})"}},
      {"VideoStopped", false, false, 0, {},
       [](H& h) { h.onVideoStopped(); },
       {R"({"event":"onVideoStopped"})"}},
      {"RequestChannelKey", false, false, 0, {},
       [](H& h) { h.onRequestChannelKey(); },
       {R"({"event":"onRequestChannelKey"})"}},
      {"RecordingStatus", false, false, 0, {},
       [](H& h) { h.onRefreshRecordingServiceStatus(2); },
       {R"({"command":"queryRecordingStatus","code":true,"status":2})"}},
      {"RecordingStatusNegative", false, false, 0, {},
       [](H& h) { h.onRefreshRecordingServiceStatus(-1); },
       {R"({"command":"queryRecordingStatus","code":true,"status":-1})"}},
      // Deferred replies through onApiCallExecuted.
      {"LeaveApiError", false, false, 0, {},
       [](H& h) { h.onApiCallExecuted("rtc.api.leave_channel", -3); },
       {R"({"command":"leaveChannel","code":-3})"}},
      {"LeaveApiSuccess", false, false, 0, {},
       [](H& h) { h.onApiCallExecuted("rtc.api.leave_channel", 0); },
       {}},
      {"RenewKey", false, false, 0, {},
       [](H& h) { h.onApiCallExecuted("rtc.renew_channel_key", 0); },
       {R"({"command":"renewChannelKey","code":true})"}},
      {"RenewKeyError", false, false, 0, {},
       [](H& h) { h.onApiCallExecuted("rtc.renew_channel_key", 109); },
       {R"({"command":"renewChannelKey","code":109})"}},
      {"RenewDynamicKey", false, true, 0, {},
       [](H& h) { h.onApiCallExecuted("rtc.renew_channel_key", 0); },
       {R"({"command":"renewChannelDynamicKey","code":true})"}},
      {"RenewDynamicKeyError", false, true, 0, {},
       [](H& h) { h.onApiCallExecuted("rtc.renew_channel_key", -7); },
       {R"({"command":"renewChannelDynamicKey","code":-7})"}},
      {"StartRecording", false, false, 0, {},
       [](H& h) { h.onApiCallExecuted("rtc.api.start_recording_service", 0); },
       {R"({"command":"startRecording","code":true})"}},
      {"StartRecordingError", false, false, 0, {},
       [](H& h) { h.onApiCallExecuted("rtc.api.start_recording_service", -113); },
       {R"({"command":"startRecording","code":-113})"}},
      {"StopRecording", false, false, 0, {},
       [](H& h) { h.onApiCallExecuted("rtc.api.stop_recording_service", 0); },
       {R"({"command":"stopRecording","code":true})"}},
      {"StopRecordingError", false, false, 0, {},
       [](H& h) { h.onApiCallExecuted("rtc.api.stop_recording_service", 113); },
       {R"({"command":"stopRecording","code":113})"}},
      {"QueryRecordingError", false, false, 0, {},
       [](H& h) { h.onApiCallExecuted("rtc.api.query_recording_service_status", -14); },
       {R"({"command":"queryRecordingStatus","code":-14})"}},
      {"QueryRecordingSuccess", false, false, 0, {},
       [](H& h) { h.onApiCallExecuted("rtc.api.query_recording_service_status", 0); },
       {}},
      {"OtherApi", true, true, 0, {},
       [](H& h) { h.onApiCallExecuted("rtc.api.mute_local_audio", -2); },
       {}},
      {"RenewKeyNameIsExact", false, false, 0, {},
       [](H& h) { h.onApiCallExecuted("rtc.api.renew_channel_key", 0); },
       {}},
      {"NullApiName", true, false, 0, {},
       [](H& h) { h.onApiCallExecuted(nullptr, -2); },
       {}},
  };
  return cases;
}

class EventMessageTest : public ::testing::TestWithParam<event_case> {};

TEST_P(EventMessageTest, SendsTheMessagesOfTheCallback) {
  const event_case& c = GetParam();
  RecordingAgentEventSink sink;
  prepare(sink, c);
  rtc_engine_agent_event_handler handler(&sink);
  c.call(handler);
  const std::vector<std::string> sent = sink.sent();
  ASSERT_EQ(c.expected.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) expect_same_message(c.expected[i], sent[i]);
}

TEST_P(EventMessageTest, SendsNothingWithoutAControlConnection) {
  const event_case& c = GetParam();
  RecordingAgentEventSink sink;
  prepare(sink, c);
  sink.connected = false;
  rtc_engine_agent_event_handler handler(&sink);
  c.call(handler);
  EXPECT_TRUE(sink.sent().empty());
}

TEST_P(EventMessageTest, HandlerWithoutAgentDoesNothing) {
  rtc_engine_agent_event_handler handler(nullptr);
  GetParam().call(handler);
  EXPECT_EQ(-3, handler.sendMessage(JsonWrapper(R"({"event":"x"})")));
}

INSTANTIATE_TEST_SUITE_P(AllCallbacks, EventMessageTest, ::testing::ValuesIn(event_cases()),
                         case_name);

// Every callback the page doesn't care about: no message, no state change.
TEST(AgentEventHandlerTest, IgnoredCallbacksSendNothingAndChangeNothing) {
  using H = rtc_engine_agent_event_handler;
  static const rtc::AudioVolumeInfo speakers[1] = {};
  static const char stream_data[] = "abc";
  const std::vector<handler_call> ignored = {
      [](H& h) { h.onAudioQuality(9, 3, 120, 5); },
      [](H& h) { h.onAudioVolumeIndication(speakers, 1, 200); },
      [](H& h) { h.onRtcStats(rtc::RtcStats()); },
      [](H& h) { h.onAudioDeviceStateChanged("mic", 0, 1); },
      [](H& h) { h.onAudioMixingFinished(); },
      [](H& h) { h.onVideoDeviceStateChanged("cam", 3, 1); },
      [](H& h) { h.onNetworkQuality(9, 1, 2); },
      [](H& h) { h.onLastmileQuality(2); },
      [](H& h) { h.onFirstLocalVideoFrame(640, 480, 30); },
      [](H& h) { h.onVideoSizeChanged(9, 320, 240, 90); },
      [](H& h) { h.onFirstRemoteVideoFrame(9, 320, 240, 40); },
      [](H& h) { h.onUserJoined(9, 40); },
      [](H& h) { h.onLocalVideoStats(rtc::LocalVideoStats()); },
      [](H& h) { h.onRemoteVideoStats(rtc::RemoteVideoStats()); },
      [](H& h) { h.onStreamMessage(9, 1, stream_data, 3); },
      [](H& h) { h.onStreamMessageError(9, 1, -114, 2, 0); },
      [](H& h) { h.onMediaEngineLoadSuccess(); },
      [](H& h) { h.onMediaEngineStartCallSuccess(); },
  };
  for (size_t i = 0; i < ignored.size(); ++i) {
    SCOPED_TRACE("ignored callback #" + std::to_string(i));
    RecordingAgentEventSink sink;
    sink.joining = true;
    sink.in_channel = true;
    sink.uid = 77;
    sink.channels = {9};
    rtc_engine_agent_event_handler handler(&sink);
    ignored[i](handler);
    EXPECT_TRUE(sink.actions().empty());
    EXPECT_TRUE(sink.joining);
    EXPECT_TRUE(sink.in_channel);
    EXPECT_EQ(77u, sink.uid);
    EXPECT_EQ(std::set<uint32_t>{9}, sink.channels);
  }
}

TEST(AgentEventHandlerTest, JoinSuccessEntersTheChannelWithTheEngineUid) {
  RecordingAgentEventSink sink;
  sink.joining = true;
  sink.uid = 0;  // the page let the engine pick
  rtc_engine_agent_event_handler handler(&sink);
  handler.onJoinChannelSuccess("room", 31337, 12);
  EXPECT_TRUE(sink.in_channel);
  EXPECT_FALSE(sink.joining);
  EXPECT_EQ(31337u, sink.uid);
  // Later trouble is an event, not a second join reply.
  handler.onConnectionLost();
  const std::vector<std::string> sent = sink.sent();
  ASSERT_EQ(2u, sent.size());
  expect_same_message(R"({"command":"joinChannel","uid":31337,"code":true})", sent[0]);
  expect_same_message(R"({"event":"error","code":112})", sent[1]);
}

TEST(AgentEventHandlerTest, SecondErrorOfOneJoinIsAnErrorEvent) {
  RecordingAgentEventSink sink;
  sink.joining = true;
  rtc_engine_agent_event_handler handler(&sink);
  handler.onError(17, "first");
  EXPECT_FALSE(sink.joining);
  handler.onError(18, "second");
  handler.onApiCallExecuted("rtc.api.join_channel", 19);
  const std::vector<std::string> sent = sink.sent();
  ASSERT_EQ(2u, sent.size());
  expect_same_message(R"({"command":"joinChannel","code":17})", sent[0]);
  expect_same_message(R"({"event":"error","code":18})", sent[1]);
}

TEST(AgentEventHandlerTest, JoinReplyThatCannotBeSentStillEndsTheJoin) {
  RecordingAgentEventSink sink;
  sink.joining = true;
  sink.connected = false;
  rtc_engine_agent_event_handler handler(&sink);
  handler.onConnectionLost();
  EXPECT_TRUE(sink.sent().empty());
  EXPECT_FALSE(sink.joining);
}

TEST(AgentEventHandlerTest, LeaveEndsTheCallThenDropsEveryVideoChannel) {
  RecordingAgentEventSink sink;
  sink.joining = true;
  sink.in_channel = true;
  sink.channels = {0, 5, 6};
  rtc_engine_agent_event_handler handler(&sink);
  handler.onLeaveChannel(rtc::RtcStats());
  EXPECT_FALSE(sink.in_channel);
  EXPECT_FALSE(sink.joining);
  EXPECT_TRUE(sink.channels.empty());
  const std::vector<std::string> actions = sink.actions();
  ASSERT_EQ(2u, actions.size());
  EXPECT_EQ(0u, actions[0].rfind("send:", 0)) << actions[0];
  expect_same_message(R"({"command":"leaveChannel","code":true})", actions[0].substr(5));
  EXPECT_EQ("clear", actions[1]);
}

TEST(AgentEventHandlerTest, LeaveWithoutAControlConnectionStillDropsTheChannels) {
  RecordingAgentEventSink sink;
  sink.connected = false;
  sink.in_channel = true;
  sink.channels = {0, 5};
  rtc_engine_agent_event_handler handler(&sink);
  handler.onLeaveChannel(rtc::RtcStats());
  EXPECT_FALSE(sink.in_channel);
  EXPECT_TRUE(sink.channels.empty());
  EXPECT_TRUE(sink.sent().empty());
}

TEST(AgentEventHandlerTest, ForcedAnnouncementIgnoresAnExistingChannel) {
  RecordingAgentEventSink sink;
  sink.channels = {42};
  rtc_engine_agent_event_handler handler(&sink);
  handler.onAddVideoStream(42, false);
  EXPECT_TRUE(sink.sent().empty());
  handler.onAddVideoStream(42, true);
  const std::vector<std::string> sent = sink.sent();
  ASSERT_EQ(1u, sent.size());
  expect_same_message(R"({"command":"onAddVideoStream","uid":42})", sent[0]);
  expect_same_message(sent[0], rtc_engine_agent_event_handler::addVideoStreamMessage(42));
}

TEST(AgentEventHandlerTest, SimpleAndErrorEventsCarryTheGivenValues) {
  RecordingAgentEventSink sink;
  rtc_engine_agent_event_handler handler(&sink);
  handler.fireSimpleEvent("onSomething");
  handler.fireErrorEvent(-2147483647 - 1);
  EXPECT_EQ(0, handler.sendMessage(JsonWrapper(R"({"event":"x","n":[1,2]})")));
  const std::vector<std::string> sent = sink.sent();
  ASSERT_EQ(3u, sent.size());
  expect_same_message(R"({"event":"onSomething"})", sent[0]);
  expect_same_message(R"({"event":"error","code":-2147483648})", sent[1]);
  EXPECT_EQ(R"({"event":"x","n":[1,2]})", sent[2]);
}

TEST(AgentEventHandlerTest, SendResultIsThatOfTheAgent) {
  RecordingAgentEventSink sink;
  sink.connected = false;
  rtc_engine_agent_event_handler handler(&sink);
  EXPECT_EQ(-3, handler.sendMessage(JsonWrapper(R"({"event":"x"})")));
}

}  // namespace
}  // namespace agent
}  // namespace kovra
