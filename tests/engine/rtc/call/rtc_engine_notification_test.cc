// The event notification: API results, delivery on its own thread, the
// call signals each turned into their application callback, the join state,
// the error and warning code mapping, and the quality indications.
#include "engine/rtc/call/rtc_engine_notification.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/commons/clock.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/transport/zel_report_packets.h"
#include "engine/transport/zelk_client.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/recording_call_manager.h"
#include "tests/fakes/recording_rtc_event_handler.h"

namespace kovra {
namespace rtc {
namespace {

using Calls = std::vector<std::string>;
// The name raised last by delivered(). Tests must not raise it themselves, or the wait could end
// at the wrong call.
const char kMarker[] = "rtc.test.marker";
// Has to match, character for character, what the recording handler writes for the marker: a
// quoted name and the result 0.
const std::string kMarkerLine = "onApiCallExecuted(\"rtc.test.marker\",0)";

// An engine context whose notification delivers to a recording handler, with
// the engine's call context installed.
class NotificationTest : public ::testing::Test {
 protected:
  NotificationTest() {
    RtcEngineContextEx c;
    // The context hands this handler to its own notification, which is the one the tests use
    // through notification().
    c.eventHandler = &handler;
    c.isExHandler = true;
    c.appId = "app";
    c.deviceId = "test-device";
    context = std::make_unique<RtcContext>(engine, c);
    call = new CallContext(*context, "", CallContext::SessionParts());
    // Hands the call context over to the engine context and lets the notification learn about it,
    // as LearnsAndForgetsTheCallContext checks.
    context->resetTaskContext(call);
  }
  ~NotificationTest() override {
    // Delivery is stopped first, while the context, the call and the handler all still exist.
    context->notification.stopAsyncHandler(true);
    context.reset();
  }

  RtcEngineNotification& notification() { return context->notification; }
  CallContext::SignalCollection& signals() { return call->signals(); }

  // Starts a call with a complete join command. The name and uid come back in the join callbacks,
  // and the request time is the start of the elapsed time reported there.
  void joinCall(const std::string& channel = "room", uint32_t uid = 7) {
    protocol::CmdJoinChannel cmd;
    cmd.channelKey = "key";
    cmd.channelName = channel;
    cmd.uid = uid;
    cmd.requestTs = commons::steady_ms();
    // The ASSERT leaves only this helper, not the test that called it; the test is still marked as
    // failed.
    ASSERT_EQ(call->startCall(cmd), 0);
  }

  // Everything raised so far, in order: the delivery keeps raising order, so
  // once a marker raised last has arrived, nothing raised before it is
  // still on the way.
  Calls delivered() {
    // The marker takes the same way as any other API result, so quiet mode would swallow it. A
    // test that turns quiet on must turn it off before calling delivered(), or the wait runs out.
    notification().onApiCallExecuted(kMarker, 0);
    EXPECT_TRUE(fakes::wait_until([&] {
      Calls c = handler.calls();
      return !c.empty() && c.back() == kMarkerLine;
    }));
    Calls c = handler.calls();
    // Emptied so that the next call returns only what was raised after this one, which lets a test
    // check step by step.
    handler.clear();
    Calls out;
    // The marker is taken out again, so an empty result means that nothing else arrived.
    for (auto& line : c)
      if (line != kMarkerLine) out.push_back(line);
    return out;
  }

  // Declared before the context and so destroyed after it: the notification holds a pointer to it
  // and calls it from another thread.
  fakes::RecordingRtcEventHandler handler;
  fakes::IdleRtcEngine engine;
  std::unique_ptr<RtcContext> context;
  CallContext* call = nullptr;  // owned by the context
};

// ------------------------------------------------------------ lifecycle

TEST_F(NotificationTest, ReportsAbsoluteResultsUnlessQuiet) {
  notification().onApiCallExecuted("rtc.api.join_channel", -17);
  notification().setQuiet(true);
  notification().onApiCallExecuted("rtc.api.quiet", -2);
  // Turned off again before anything is checked. The result raised while quiet was dropped rather
  // than held back, as only the first one arrives.
  notification().setQuiet(false);
  EXPECT_EQ(delivered(), (Calls{"onApiCallExecuted(\"rtc.api.join_channel\",17)"}));
}

// A parameter refused on the engine thread reaches the application as a
// warning naming the key, with the absolute result as its code.
TEST_F(NotificationTest, RefusedParameterBecomesAWarningUnlessQuiet) {
  notification().onParameterRefused("che.audio.start_recording", -2);
  notification().setQuiet(true);
  notification().onParameterRefused("rtc.quiet", -2);
  notification().setQuiet(false);
  EXPECT_EQ(delivered(), (Calls{"onWarning(2,\"che.audio.start_recording\")"}));
}

// Records the thread and the name of each delivery. The lists are written on the delivery thread
// and read by the test, so both sides take the mutex.
class ThreadRecordingHandler : public IRtcEngineEventHandler {
 public:
  void onApiCallExecuted(const char* api, int) override {
    std::lock_guard<std::mutex> lock(mutex);
    threads.push_back(std::this_thread::get_id());
    names.push_back(api);
  }
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  std::vector<std::string> names;
};

TEST(RtcEngineNotification, DeliversOnItsOwnThreadInRaisingOrder) {
  fakes::IdleRtcEngine engine;
  RtcEngineContextEx c;
  c.appId = "app";
  c.deviceId = "test-device";
  RtcContext context(engine, c);
  ThreadRecordingHandler handler;
  // A notification of its own beside the one inside the context, which has no handler here. The
  // last argument says the handler is not the extended kind, hence the null from
  // getEventHandlerEx().
  RtcEngineNotification notification(context, &handler, false);
  EXPECT_EQ(notification.getEventHandler(), &handler);
  EXPECT_EQ(notification.getEventHandlerEx(), nullptr);
  // Each name is a temporary that is gone after its statement, so the right names can arrive later
  // only if the notification keeps its own copy.
  for (int i = 0; i < 50; ++i) notification.onApiCallExecuted(std::to_string(i).c_str(), 0);
  ASSERT_TRUE(fakes::wait_until([&] {
    std::lock_guard<std::mutex> lock(handler.mutex);
    return handler.names.size() == 50;
  }));
  // Stopped before the mutex is taken: the handler needs the same mutex, so stopping with it held
  // could block a delivery.
  notification.stopAsyncHandler(true);
  std::lock_guard<std::mutex> lock(handler.mutex);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(handler.names[i], std::to_string(i));
  for (const auto& id : handler.threads) {
    // The test thread raised all 50 events, so this shows that none was delivered directly from
    // the raising call.
    EXPECT_NE(id, std::this_thread::get_id());
    // All deliveries share one thread, which is what keeps them in raising order.
    EXPECT_EQ(id, handler.threads.front());
  }
}

TEST(RtcEngineNotification, WithoutAHandlerNothingIsDelivered) {
  fakes::IdleRtcEngine engine;
  RtcEngineContextEx c;
  c.appId = "app";
  c.deviceId = "test-device";
  RtcContext context(engine, c);
  RtcEngineNotification& notification = context.notification;
  EXPECT_EQ(notification.getEventHandler(), nullptr);
  EXPECT_FALSE(notification.isExHandler());
  commons::perf_counter_data counters;
  // Without a handler there is no delivery queue to measure, so the call reports false.
  EXPECT_FALSE(notification.getQueuePerfCounters(counters));
  // The call signals still reach it and change the join state only.
  auto* call = new CallContext(context, "");
  context.resetTaskContext(call);
  notification.onJoinedChannel();
  EXPECT_EQ(notification.joinState(), RtcEngineNotification::kJoined);
  signal::ZelEventData event;
  event.event = 109;
  // The code 109 would give an error and a key request if there were a handler. Here this line and
  // the API result after it only have to pass without one.
  call->signals().zelEvent.emit(event);
  notification.onApiCallExecuted("x", 0);
  notification.stopAsyncHandler(true);
}

TEST_F(NotificationTest, LearnsAndForgetsTheCallContext) {
  EXPECT_EQ(notification().callContext(), call);
  // The context owned the call, so the pointer in the fixture is not used after this line.
  context->removeTaskContext(CallContext::kTaskContextId);
  EXPECT_EQ(notification().callContext(), nullptr);
  // Forgetting the call does not touch the handler: it is still set and still the extended kind.
  EXPECT_TRUE(notification().isExHandler());
  EXPECT_EQ(notification().getEventHandlerEx(), &handler);
}

// ------------------------------------------------------------ signal table

struct SignalCase {
  // Used as the failure message, since all cases share a single check.
  const char* name;
  // Given the signal collection when the case runs, so the table can be built before the call is
  // started.
  std::function<void(CallContext::SignalCollection&)> emit;
  Calls expected;
};

protocol::simple_receive_stat_data receiveStat(uint16_t bandwidth, uint16_t j95, uint16_t delay,
                                               uint8_t lost800) {
  // Only the figures passed in should reach the callback. The others get different values, so
  // picking the wrong one shows: with a j95 of 30 and a delay of 20 the result is 50, while j90
  // would give 23.
  protocol::simple_receive_stat_data s;
  s.bandwidth = bandwidth;
  s.jitter.base = 1;
  s.jitter.j100 = 99;
  s.jitter.j95 = j95;
  s.jitter.j90 = 3;
  s.delay = delay;
  s.loss.lost_400 = 1;
  s.loss.lost_800 = lost800;
  s.loss.lost = 2;
  return s;
}

TEST_F(NotificationTest, EachCallSignalBecomesItsCallback) {
  using S = CallContext::SignalCollection;
  const std::vector<SignalCase> cases = {
      {"signalStrength", [](S& s) { s.signalStrength.emit(3); }, {"onLastmileQuality(3)"}},
      {"zelkEvent warning",
       [](S& s) {
         signal::ZelkEventData e;
         e.code = 103;
         s.zelkEvent.emit(e);
       },
       {"onWarning(103,null)"}},
      {"zelEvent error",
       [](S& s) {
         signal::ZelEventData e;
         e.event = 109;
         s.zelEvent.emit(e);
       },
       {"onError(109,null)", "onRequestChannelKey()"}},
      {"audioStat",
       [](S& s) {
         protocol::PAudioReport_v4 r;
         r.peerUid = 9;
         r.delay = 40;
         r.jitterDelay = 60;
         r.jitterLost = 31;
         // Must not show in the result: the reported delay is 40 + 60 = 100, without these 500.
         // The loss of 31 falls in quality 4.
         r.jitterExtra = 500;
         s.audioStat.emit(r, signal::AudioReportData2());
       },
       {"onAudioQuality(9,4,100,31)"}},
      {"videoStat",
       [](S& s) {
         protocol::PVideoStats v;
         v.local.sentBitrate = 500;
         v.local.sentFrameRate = 15;
         protocol::PRemoteVideoStat a;
         a.uid = 5;
         a.delay = 80;
         a.width = 640;
         a.height = 360;
         a.receivedBitrate = 300;
         a.receivedFrameRate = 12;
         a.rxStreamType = 1;
         protocol::PRemoteVideoStat b;
         // Only uid and size are set for this peer, so its line shows the defaults: zeros, and -1
         // for the stream type.
         b.uid = 6;
         b.width = 320;
         b.height = 180;
         v.remotes = {a, b};
         s.videoStat.emit(v);
       },
       {"onLocalVideoStats(500,15)", "onRemoteVideoStats(5,80,640,360,300,12,1)",
        "onRemoteVideoStats(6,0,320,180,0,0,-1)"}},
      {"audioListenerStat",
       [](S& s) { s.audioListenerStat.emit(5, receiveStat(64, 30, 20, 7)); },
       {"onAudioTransportQuality(5,64,50,7)"}},
      {"videoListenerStat",
       [](S& s) { s.videoListenerStat.emit(6, receiveStat(900, 65535, 2, 12)); },
       // The delay wraps at 16 bits.
       {"onVideoTransportQuality(6,900,1,12)"}},
      {"firstVideoFrame local", [](S& s) { s.firstVideoFrame.emit(true, 0, 640, 480, 120); },
       {"onFirstLocalVideoFrame(640,480,120)"}},
      {"firstVideoFrame remote", [](S& s) { s.firstVideoFrame.emit(false, 5, 320, 240, 90); },
       {"onFirstRemoteVideoFrame(5,320,240,90)"}},
      {"userJoined", [](S& s) { s.userJoined.emit(8, 1500); }, {"onUserJoined(8,1500)"}},
      {"userOffline", [](S& s) { s.userOffline.emit(8, 1); }, {"onUserOffline(8,1)"}},
      {"userMuteAudio", [](S& s) { s.userMuteAudio.emit(8, true); },
       {"onUserMuteAudio(8,true)"}},
      {"userMuteVideo", [](S& s) { s.userMuteVideo.emit(8, false); },
       {"onUserMuteVideo(8,false)"}},
      {"userEnableVideo", [](S& s) { s.userEnableVideo.emit(8, true); },
       {"onUserEnableVideo(8,true)"}},
      {"streamMessageError",
       [](S& s) {
         signal::DataStreamEventData e;
         e.uid = 8;
         e.streamId = 3;
         e.error = 117;
         // Different from the cached count below, so the order of the last two callback arguments
         // is checked as well.
         e.missed = 4;
         e.cached = 2;
         s.streamMessageError.emit(e);
       },
       {"onStreamMessageError(8,3,117,4,2)"}},
  };
  // The state the table depends on: most signals are only heard during a call, userOffline only
  // while connected, and the transport quality callbacks only with their parameter on.
  joinCall();
  call->setConnected(true);
  call->parameters().misc.audioQualityIndication.set(true);
  call->parameters().misc.transportQualityIndication.set(true);
  for (const auto& c : cases) {
    c.emit(signals());
    // Collected after each case, so a stray callback is blamed on the signal that caused it.
    EXPECT_EQ(delivered(), c.expected) << c.name;
  }
}

TEST_F(NotificationTest, CallSignalsReachItOnlyDuringACall) {
  // Raised before the call starts and therefore lost: it does not turn up later either. The signal
  // strength needs no call and arrives.
  signals().userJoined.emit(8, 10);
  signals().signalStrength.emit(2);
  EXPECT_EQ(delivered(), (Calls{"onLastmileQuality(2)"}));
  joinCall();
  signals().userJoined.emit(8, 20);
  ASSERT_EQ(call->stopCall(protocol::CmdLeaveChannel()), 0);
  // The call is over, so this one is dropped, while the signal strength after it still gets
  // through.
  signals().userJoined.emit(8, 30);
  signals().signalStrength.emit(4);
  EXPECT_EQ(delivered(), (Calls{"onUserJoined(8,20)", "onLastmileQuality(4)"}));
  // A second call connects once again, not twice.
  joinCall();
  // If the second start had added to the connections of the first, this one signal would give two
  // callbacks.
  signals().userMuteAudio.emit(8, true);
  EXPECT_EQ(delivered(), (Calls{"onUserMuteAudio(8,true)"}));
}

TEST_F(NotificationTest, UserOfflineOnlyWhileConnected) {
  joinCall();
  // Raised before the connection is up and dropped. The second one uses another uid, so the result
  // shows which of the two got through.
  signals().userOffline.emit(8, 0);
  call->setConnected(true);
  signals().userOffline.emit(9, 2);
  EXPECT_EQ(delivered(), (Calls{"onUserOffline(9,2)"}));
}

TEST_F(NotificationTest, QualityIndicationsFollowTheirParameters) {
  joinCall();
  protocol::PAudioReport_v4 report;
  report.peerUid = 4;
  report.jitterLost = 20;
  // Defaults: audio quality on, transport quality off.
  signals().audioStat.emit(report, signal::AudioReportData2());
  // Nothing comes of this one, as transport quality is still off. The audio report before it gives
  // quality 3 for a loss of 20.
  signals().audioListenerStat.emit(4, receiveStat(10, 1, 1, 1));
  EXPECT_EQ(delivered(), (Calls{"onAudioQuality(4,3,0,20)"}));
  call->parameters().misc.audioQualityIndication.set(false);
  signals().audioStat.emit(report, signal::AudioReportData2());
  signals().videoListenerStat.emit(4, receiveStat(10, 1, 1, 1));
  EXPECT_EQ(delivered(), Calls{});
}

TEST_F(NotificationTest, AudioQualityFromTheLossFigure) {
  struct Case {
    uint16_t lost;
    int quality;
  };
  // Both sides of each limit: 0 is quality 1, up to 10 is 2, up to 30 is 3, up to 50 is 4, and
  // anything above, up to the largest 16-bit value, is 5.
  const Case cases[] = {{0, 1}, {1, 2}, {10, 2}, {11, 3}, {30, 3}, {31, 4},
                        {50, 4}, {51, 5}, {100, 5}, {65535, 5}};
  joinCall();
  for (const Case& c : cases) {
    protocol::PAudioReport_v4 report;
    report.peerUid = 3;
    // With the 2 below this makes 65537, which leaves 1 in 16 bits, the delay in each expected
    // line.
    report.delay = 65535;
    report.jitterDelay = 2;  // the delay wraps at 16 bits
    report.jitterLost = c.lost;
    signals().audioStat.emit(report, signal::AudioReportData2());
    EXPECT_EQ(delivered(), (Calls{"onAudioQuality(3," + std::to_string(c.quality) + ",1," +
                                  std::to_string(c.lost) + ")"}))
        << c.lost;
  }
}

// ------------------------------------------------------------ errors and warnings

TEST_F(NotificationTest, ServerEventCodesBecomeErrorsOrWarnings) {
  struct Case {
    // Picks the signal that carries the code: zelkEvent when true, zelEvent when false.
    bool controlServer;
    int code;
    Calls expected;
  };
  // The same code can differ by source: 101 and 110 are errors from the control server but
  // warnings from the other. 109 is an error with a key request from both, and 0 raises nothing.
  const std::vector<Case> cases = {
      {true, 0, {}},
      {true, 101, {"onError(101,null)"}},
      {true, 102, {"onError(102,null)"}},
      {true, 103, {"onWarning(103,null)"}},
      {true, 104, {"onWarning(104,null)"}},
      {true, 109, {"onError(109,null)", "onRequestChannelKey()"}},
      {true, 110, {"onError(110,null)", "onRequestChannelKey()"}},
      {false, 0, {}},
      {false, 101, {"onWarning(101,null)"}},
      {false, 109, {"onError(109,null)", "onRequestChannelKey()"}},
      {false, 110, {"onWarning(110,null)"}},
      {false, -1, {"onWarning(-1,null)"}},
  };
  for (const Case& c : cases) {
    if (c.controlServer) {
      signal::ZelkEventData e;
      e.code = static_cast<uint32_t>(c.code);
      signals().zelkEvent.emit(e);
    } else {
      signal::ZelEventData e;
      e.event = c.code;
      signals().zelEvent.emit(e);
    }
    EXPECT_EQ(delivered(), c.expected) << (c.controlServer ? "zelk " : "zel ") << c.code;
  }
}

TEST_F(NotificationTest, NoKeyRequestOnceTheServiceAbortedTheConnection) {
  // In this state the errors are still reported, but neither 110 nor 109 is followed by a request
  // for a new key.
  call->setConnectionState(3);
  notification().onError(110, nullptr);
  notification().onError(109, "bad key");
  // Out of the aborted state, the same error 110 asks for a key again.
  call->setConnectionState(1);
  notification().onError(110, nullptr);
  // Not each error asks for a key, and a warning with code 110 does not either: the request hangs
  // on the error callback and its code.
  notification().onError(17, nullptr);
  notification().onWarning(110, nullptr);
  EXPECT_EQ(delivered(), (Calls{"onError(110,null)", "onError(109,\"bad key\")",
                                "onError(110,null)", "onRequestChannelKey()",
                                "onError(17,null)", "onWarning(110,null)"}));
  // Without a call context there is nobody to renew the key for.
  context->removeTaskContext(CallContext::kTaskContextId);
  notification().onError(110, nullptr);
  EXPECT_EQ(delivered(), (Calls{"onError(110,null)"}));
}

// ------------------------------------------------------------ join state

int elapsedOf(const std::string& line) {
  // Takes the digits after the last comma, and atoi stops at the closing bracket: a line ending in
  // ",42,250003)" gives 250003. Searching from the end keeps commas in a channel name out of it.
  return std::atoi(line.substr(line.rfind(',') + 1).c_str());
}

TEST_F(NotificationTest, FirstJoinIsReportedOnceWithTheTimeSinceTheRequest) {
  joinCall("room", 42);
  // Moves the clock by 250 seconds instead of waiting. The clock is not frozen, so the real
  // running time comes on top, which is what the 60,000 ms of room below is for.
  commons::advance_steady_clock_for_testing(250000);
  notification().onJoinedChannel();
  // A success while already joined changes nothing and must not be reported again.
  notification().onJoinedChannel();
  const Calls calls = delivered();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rfind("onJoinChannelSuccess(\"room\",42,", 0), 0u) << calls[0];
  const int elapsed = elapsedOf(calls[0]);
  EXPECT_GE(elapsed, 250000);
  EXPECT_LT(elapsed, 250000 + 60000);
  EXPECT_EQ(notification().joinState(), RtcEngineNotification::kJoined);
}

TEST_F(NotificationTest, InterruptionThenSuccessIsARejoinUntilTheCallIsLeft) {
  joinCall("room", 42);
  notification().onJoinedChannel();
  notification().onConnectionInterrupted();
  EXPECT_EQ(notification().joinState(), RtcEngineNotification::kInterrupted);
  // Reported to the application, but it does not end the interruption: the next success still
  // counts as a rejoin.
  notification().onConnectionLost();
  notification().onJoinedChannel();
  // Once rejoined, a further success is as silent as one after the first join.
  notification().onJoinedChannel();
  EXPECT_EQ(notification().joinState(), RtcEngineNotification::kRejoined);
  notification().onConnectionInterrupted();
  notification().onJoinedChannel();
  RtcStats stats;
  stats.duration = 12;
  // Sets the state back to not joined, without which the success raised below would be taken for a
  // repeat.
  notification().onLeaveChannel(stats);
  EXPECT_EQ(notification().joinState(), RtcEngineNotification::kNotJoined);
  notification().onJoinedChannel();
  Calls calls = delivered();
  // Nine events were raised; the repeated success is the one that gives no callback.
  ASSERT_EQ(calls.size(), 8u);
  // After leaving, the next success is a first join again.
  const Calls names = {"onJoinChannelSuccess", "onConnectionInterrupted", "onConnectionLost",
                       "onRejoinChannelSuccess", "onConnectionInterrupted",
                       "onRejoinChannelSuccess", "onLeaveChannel", "onJoinChannelSuccess"};
  // Compares only the names, since the elapsed times in the join lines vary from run to run.
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(calls[i].substr(0, calls[i].find('(')), names[i]) << i;
  EXPECT_EQ(calls[3].rfind("onRejoinChannelSuccess(\"room\",42,", 0), 0u);
  EXPECT_EQ(calls[6], "onLeaveChannel({12,0,0,0,0,0,0,0,0,0,0,0})");
}

// An error while the join is unanswered is the join's answer for the
// application (the agent replies to "joinChannel" with it): the call
// manager hears of it, and no success of that call follows.
TEST_F(NotificationTest, AnErrorWhileTheJoinIsUnansweredIsItsOnlyAnswer) {
  struct Case {
    const char* name;
    int code;
    // The expected outcome: whether this error settles the open join, so that no success may
    // follow it.
    bool answersTheJoin;
    bool managerExists;  // the media adapter is made before the call manager
    bool joinedBefore;
  };
  // The code alone does not decide. 17 and 5 leave an open join open, and 1003 settles it while
  // unanswered but not once the join has succeeded.
  const Case cases[] = {
      {"media engine not loaded", 1001, true, false, false},
      {"camera refused", 1501, true, true, false},
      {"camera failed", 1003, true, true, false},
      {"a second join refused", 17, false, true, false},
      {"an echo test refused", 5, false, true, false},
      {"after the join succeeded", 1003, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new one for each case, so the failures it was told of belong to this case alone.
    fakes::RecordingCallManager manager;
    joinCall();
    // Attached before the error here, or only after it further down. The second order covers an
    // error that arrives before there is a manager to tell.
    if (c.managerExists) call->attachCallSession(&manager, nullptr, nullptr);
    if (c.joinedBefore) notification().onJoinedChannel();
    // Drains the success of a case that joined beforehand, so the list checked below starts with
    // the error.
    delivered();
    notification().onError(c.code, nullptr);
    if (!c.managerExists) call->attachCallSession(&manager, nullptr, nullptr);
    // The late success. It is suppressed if the error answered the join, reported if the join is
    // still open, and a silent repeat if the call had joined before.
    notification().onJoinedChannel();

    const Calls calls = delivered();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "onError(" + std::to_string(c.code) + ",null)");
    const bool successReported =
        calls.size() == 2 && calls[1].rfind("onJoinChannelSuccess(", 0) == 0;
    EXPECT_EQ(successReported, !c.answersTheJoin && !c.joinedBefore);
    EXPECT_EQ(calls.size(), successReported ? 2u : 1u);
    EXPECT_EQ(notification().joinFailed(), c.answersTheJoin);
    // The manager hears of a failed join only if it was attached when the error came. In the first
    // case joinFailed() is true and yet the manager was told nothing.
    const std::vector<int> told =
        c.answersTheJoin && c.managerExists ? std::vector<int>{c.code} : std::vector<int>{};
    EXPECT_EQ(manager.joinFailures, told);

    // Ends the call while the manager of this case still exists, and clears the failed mark for
    // the next join.
    ASSERT_EQ(call->stopCall(protocol::CmdLeaveChannel()), 0);
    EXPECT_FALSE(notification().joinFailed());
    // Resets the join state as well, or the next case would start as already joined.
    notification().onLeaveChannel(RtcStats());
    delivered();
  }
}

TEST_F(NotificationTest, EndingTheEchoTestResetsTheJoinStateSilently) {
  ASSERT_EQ(call->startEchoTest(), 0);
  notification().onJoinedChannel();
  notification().onConnectionInterrupted();
  // Ends in the same state as leaving a channel, but without an onLeaveChannel: only the join and
  // the interruption are delivered.
  ASSERT_EQ(call->stopEchoTest(), 0);
  EXPECT_EQ(notification().joinState(), RtcEngineNotification::kNotJoined);
  Calls calls = delivered();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], "onConnectionInterrupted()");
}

// ------------------------------------------------------------ direct operations

TEST_F(NotificationTest, DirectOperationsBecomeTheirCallbacks) {
  notification().onEvent(RTC_EVENT_MEDIA_ENGINE_LOAD_SUCCESS, nullptr);
  notification().onEvent(RTC_EVENT_CAMERA_READY, nullptr);
  notification().onEvent(RTC_EVENT_MEDIA_ENGINE_START_CALL_SUCCESS, nullptr);
  notification().onEvent(RTC_EVENT_VIDEO_STOPPED, nullptr);
  // An event code without a callback: nothing for it appears between the video stop and the
  // network quality below.
  notification().onEvent(static_cast<RTC_EVENT>(1008), "x");
  notification().onNetworkStat(5, 1, 2);
  notification().onSignalStrenth(6);
  notification().onFirstFrameDecoded(5, 320, 240, 77);
  notification().onVideoSizeChanged(5, 640, 480, 90);
  notification().onChatEngineEvent(12);
  notification().onAudioDeviceStateChange("mic", 0, 1);
  notification().onVideoDeviceStateChange("cam", 3, 2);
  // The expected line shows the two bytes as hex, so payloads that are not text can be compared
  // too.
  notification().onStreamMessage(5, 2, "\x01\x02", 2);
  notification().onRefreshRecordingServiceStatus(1);
  notification().onRecap("\xff", 1);
  // Has no callback of its own, so the expected list goes straight from the recap to the
  // statistics.
  notification().onLogging(1, "ignored");
  notification().onRtcStats(RtcStats());
  // Only uid and volume are set, and those are the two figures the handler prints for each
  // speaker, as in 1:100.
  AudioVolumeInfo speakers[2];
  speakers[0].uid = 1;
  speakers[0].volume = 100;
  speakers[1].uid = 2;
  speakers[1].volume = 50;
  notification().onAudioVolumeIndication(speakers, 2, 150);
  // Checked as one list, so the order of the callbacks across all these operations is part of the
  // test.
  EXPECT_EQ(delivered(),
            (Calls{"onMediaEngineLoadSuccess()", "onCameraReady()",
                   "onMediaEngineStartCallSuccess()", "onVideoStopped()",
                   "onNetworkQuality(5,1,2)", "onLastmileQuality(6)",
                   "onFirstRemoteVideoDecoded(5,320,240,77)", "onVideoSizeChanged(5,640,480,90)",
                   "onMediaEngineEvent(12)", "onAudioDeviceStateChanged(\"mic\",0,1)",
                   "onVideoDeviceStateChanged(\"cam\",3,2)", "onStreamMessage(5,2,<0102>,2)",
                   "onRefreshRecordingServiceStatus(1)", "onRecap(<ff>,1)",
                   "onRtcStats({0,0,0,0,0,0,0,0,0,0,0,0})",
                   "onAudioVolumeIndication([1:100,2:50],2,150)"}));
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
