// The engine object end to end: every operation's argument and state checks
// (before and after start), the start and its second call, what the engine
// thread reports back, the two synchronous reads and their time-outs, and
// release with work still queued.
#include "engine/rtc/front/rtc_engine.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/commons/json_wrapper.h"
#include "engine/commons/log.h"
#include "engine/commons/net/network_info.h"
#include "engine/commons/packet.h"
#include "engine/rtc/api/i_device_manager.h"
#include "engine/rtc/api/i_media_engine.h"
#include "engine/rtc/api/i_packet_observer.h"
#include "engine/rtc/api/i_rtc_engine_parameter.h"
#include "engine/rtc/media/chat_engine_lib.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/media/video_net_options.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/gated_log_bridge.h"
#include "tests/fakes/recording_rtc_event_handler.h"
#include "tests/fakes/silent_control_server.h"
#include "tests/fakes/thread_names.h"

namespace kovra {
namespace rtc {
namespace {

using commons::cjson::JsonWrapper;
using util::AutoPtr;
using util::IString;

// Sixteen characters, which the call log shows masked: the first two, twelve stars and the last
// two.
constexpr char kAppId[] = "0123456789abcdef";

// Leaves packets untouched and lets them pass. The tests use it for its address: as a valid
// argument, and to see that the context holds the registered pointer.
class NullObserver : public IPacketObserver {
 public:
  bool onOutgoingAudioPacket(PacketBuffer&) override { return true; }
  bool onOutgoingVideoPacket(PacketBuffer&) override { return true; }
  bool onIncomingAudioPacket(PacketBuffer&) override { return true; }
  bool onIncomingVideoPacket(PacketBuffer&) override { return true; }
};

// Names of this process's live threads.
std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      // Skips the "." and ".." entries, which are not tasks.
      if (e->d_name[0] == '.') continue;
      const std::string task = std::string("/proc/self/task/") + e->d_name;
      if (kovra::fakes::TaskExiting(task)) continue;  // joined, not yet reaped
      std::ifstream comm(task + "/comm");
      std::string name;
      std::getline(comm, name);
      names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

// The descriptor opened for the directory itself is counted too. Since that happens on each
// successful call, two counts can still be compared with each other; the absolute number means
// little.
size_t openFileCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Compares the whole name, so a caller must pass it as the kernel stores it, cut to 15 bytes.
bool hasThread(const std::string& name) {
  for (const auto& n : threadNames())
    if (n == name) return true;
  return false;
}

// Fixture with a real engine, a log bridge that can block the thread writing a chosen line, and a
// handler that records callbacks. Log filters and bridge are process-wide, so the old values are
// saved and put back. The bridge is installed in the initializer list, which works because logs is
// declared before savedBridge_ and is already built by then.
class RtcEngineTest : public ::testing::Test {
 protected:
  RtcEngineTest()
      : savedFilters_(commons::log_config::enabled_filters.load()),
        savedBridge_(commons::set_log_bridge(&logs)) {
    // The tests count log lines at these levels, so the filters are set here and do not depend on
    // what ran before.
    commons::log_config::set_log_filters(commons::LOG_INFO | commons::LOG_WARN |
                                         commons::LOG_ERROR | commons::LOG_FATAL);
  }
  ~RtcEngineTest() override {
    // The gate opens first: a test that failed while holding the engine thread would otherwise
    // leave release waiting for it without end. The bridge goes back after the release because the
    // engine logs while it stops, and logs is destroyed only after this body.
    logs.open();
    if (engine != nullptr) engine->release(true);
    commons::set_log_bridge(savedBridge_);
    commons::log_config::set_log_filters(savedFilters_);
  }

  // A context that passes the start checks; tests spoil one field at a time to reach a particular
  // refusal. The app id is a parameter so that an empty one can be passed.
  RtcEngineContextEx contextEx(const char* appId = kAppId) {
    RtcEngineContextEx c;
    c.eventHandler = &handler;
    c.isExHandler = true;
    c.appId = appId;
    c.configDir = dir.path();
    c.dataDir = dir.path() + "/data";
    c.pluginDir = dir.path();
    return c;
  }
  int start() { return engine->initializeEx(contextEx()); }
  // Started, its joins sent to a control server of the test's own.
  void startAndWait() {
    ASSERT_EQ(start(), 0);
    // The return value of start only says that the command was taken. This callback shows that the
    // engine thread has carried it out.
    ASSERT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.start_engine\",0)"));
    ASSERT_EQ(engine->setParameters(control.zelk_parameters().c_str()), 0);
  }
  // Waits until the application received the callback (as the recording
  // handler writes it).
  bool sawCall(const std::string& line) {
    // Callbacks arrive on another thread, so the record is polled. An older identical line also
    // satisfies this at once; a test that expects the same line twice must clear the handler in
    // between.
    return fakes::wait_until([&] {
      for (const auto& c : handler.calls())
        if (c == line) return true;
      return false;
    });
  }
  // Takes the record as it stands, without waiting, so a callback still on its way is not counted.
  size_t countCalls(const std::string& line) {
    size_t n = 0;
    for (const auto& c : handler.calls())
      if (c == line) ++n;
    return n;
  }
  // Lets every command queued so far run: a read goes behind them.
  void settle() {
    // The content does not matter. The read blocks until the engine thread answers, and that is
    // the wait the caller wants.
    JsonWrapper ignored;
    ASSERT_EQ(engine->getProfile(ignored), 0);
  }

  fakes::gated_log_bridge logs;
  fakes::scratch_dir dir;
  fakes::silent_control_server control;
  fakes::RecordingRtcEventHandler handler;
  // Ended through release, not delete. A test that releases it must set the pointer to nullptr, or
  // the destructor would release it a second time.
  RtcEngine* engine = new RtcEngine();

 private:
  uint32_t savedFilters_;
  commons::log_bridge* savedBridge_;
};

// One row of a table of calls: the name identifies the row in a failure message, and the expected
// value is what the call returns directly, not what the engine thread reports later.
struct CheckCase {
  const char* name;
  std::function<int(RtcEngine&)> call;
  int expected;
};

// The layout holds just a pointer to its regions, so the region is static and outlives the
// returned copy. Its uid, width and height are non-zero because a zero in the uid or the width
// makes the layout refused.
VideoCompositingLayout oneRegionLayout() {
  static VideoCompositingLayout::Region region = [] {
    VideoCompositingLayout::Region r;
    r.uid = 3;
    r.width = 0.5;
    r.height = 0.5;
    return r;
  }();
  VideoCompositingLayout layout;
  layout.regions = &region;
  layout.regionCount = 1;
  return layout;
}

// Pairs good and bad arguments to show which check comes first. With good ones an unstarted engine
// mostly answers -7, while a bad argument gets its own code even then: renewChannelKey("k") gives
// -7 and renewChannelKey(nullptr) gives -2. printLog is the exception and succeeds without a
// start.
const std::vector<CheckCase>& beforeStartCases() {
  // These are static so that the lambdas can use them without a capture and the pointers stay
  // valid after this function returns. The 2000 bytes are well over the 1024 that a stream message
  // may have.
  static const std::string big(2000, 'x');
  static const int ids[] = {3000};
  static const int values[] = {1};
  static NullObserver observer;
  static const std::vector<CheckCase> cases = {
      {"queryInterface", [](RtcEngine& e) { void* p = nullptr; return e.queryInterface(INTERFACE_ID_MEDIA_ENGINE, &p); }, -7},
      {"joinChannel", [](RtcEngine& e) { return e.joinChannel(nullptr, "c", nullptr, 0); }, -7},
      {"leaveChannel", [](RtcEngine& e) { return e.leaveChannel(); }, -7},
      {"renewChannelKey", [](RtcEngine& e) { return e.renewChannelKey("k"); }, -7},
      {"renewChannelKey_null", [](RtcEngine& e) { return e.renewChannelKey(nullptr); }, -2},
      {"setChannelProfile", [](RtcEngine& e) { return e.setChannelProfile(CHANNEL_PROFILE_GAME); }, -7},
      {"setChannelProfile_3", [](RtcEngine& e) { return e.setChannelProfile(static_cast<CHANNEL_PROFILE_TYPE>(3)); }, -2},
      {"setChannelProfile_negative", [](RtcEngine& e) { return e.setChannelProfile(static_cast<CHANNEL_PROFILE_TYPE>(-1)); }, -2},
      {"setClientRole", [](RtcEngine& e) { return e.setClientRole(CLIENT_ROLE_BROADCASTER, nullptr); }, -7},
      {"setClientRole_0", [](RtcEngine& e) { return e.setClientRole(static_cast<CLIENT_ROLE_TYPE>(0), nullptr); }, -2},
      {"startEchoTest", [](RtcEngine& e) { return e.startEchoTest(); }, -7},
      {"stopEchoTest", [](RtcEngine& e) { return e.stopEchoTest(); }, -7},
      {"enableLastmileTest", [](RtcEngine& e) { return e.enableLastmileTest(); }, -7},
      {"disableLastmileTest", [](RtcEngine& e) { return e.disableLastmileTest(); }, -7},
      {"enableVideo", [](RtcEngine& e) { return e.enableVideo(); }, -7},
      {"disableVideo", [](RtcEngine& e) { return e.disableVideo(); }, -7},
      {"startPreview", [](RtcEngine& e) { return e.startPreview(); }, -7},
      {"stopPreview", [](RtcEngine& e) { return e.stopPreview(); }, -7},
      {"setVideoProfile", [](RtcEngine& e) { return e.setVideoProfile(VIDEO_PROFILE_DEFAULT, false); }, -7},
      {"setVideoProfile_negative", [](RtcEngine& e) { return e.setVideoProfile(VIDEO_PROFILE_CUSTOM, false); }, -2},
      {"setVideoProfile_10", [](RtcEngine& e) { return e.setVideoProfile(static_cast<VIDEO_PROFILE_TYPE>(10), false); }, -4},
      {"setupRemoteVideo", [](RtcEngine& e) { VideoCanvas c; c.uid = 5; return e.setupRemoteVideo(c); }, -7},
      {"setupRemoteVideo_uid0", [](RtcEngine& e) { return e.setupRemoteVideo(VideoCanvas()); }, -2},
      {"setupLocalVideo", [](RtcEngine& e) { return e.setupLocalVideo(VideoCanvas()); }, -7},
      {"enableAudio", [](RtcEngine& e) { return e.enableAudio(); }, -7},
      {"disableAudio", [](RtcEngine& e) { return e.disableAudio(); }, -7},
      {"getCallId", [](RtcEngine& e) { AutoPtr<IString> s; return e.getCallId(s); }, -7},
      {"rate", [](RtcEngine& e) { return e.rate("id", 5, nullptr); }, -7},
      {"rate_null", [](RtcEngine& e) { return e.rate(nullptr, 5, nullptr); }, -2},
      {"complain_empty", [](RtcEngine& e) { return e.complain("", "d"); }, -2},
      {"registerPacketObserver", [](RtcEngine& e) { return e.registerPacketObserver(&observer); }, -7},
      {"setEncryptionMode", [](RtcEngine& e) { return e.setEncryptionMode("aes-128-xts"); }, -7},
      {"setEncryptionSecret", [](RtcEngine& e) { return e.setEncryptionSecret("s"); }, -7},
      {"createDataStream", [](RtcEngine& e) { int id = 0; return e.createDataStream(&id, true, true); }, -7},
      {"createDataStream_null", [](RtcEngine& e) { return e.createDataStream(nullptr, true, true); }, -2},
      {"sendStreamMessage", [](RtcEngine& e) { return e.sendStreamMessage(1, "x", 1); }, -7},
      {"sendStreamMessage_2000", [](RtcEngine& e) { return e.sendStreamMessage(1, big.data(), big.size()); }, -114},
      {"sendStreamMessage_null", [](RtcEngine& e) { return e.sendStreamMessage(1, nullptr, 1); }, -2},
      {"setVideoCompositingLayout", [](RtcEngine& e) { return e.setVideoCompositingLayout(oneRegionLayout()); }, -7},
      {"clearVideoCompositingLayout", [](RtcEngine& e) { return e.clearVideoCompositingLayout(); }, -7},
      {"setVideoCanvas", [](RtcEngine& e) { return e.setVideoCanvas(VideoCanvas()); }, -7},
      {"setParameters", [](RtcEngine& e) { return e.setParameters("{}"); }, -7},
      {"getParameters", [](RtcEngine& e) { JsonWrapper j; return e.getParameters("[]", j); }, -7},
      {"setProfile", [](RtcEngine& e) { return e.setProfile("{}", false); }, -7},
      {"getProfile", [](RtcEngine& e) { JsonWrapper j; return e.getProfile(j); }, -7},
      {"notifyNetworkChange", [](RtcEngine& e) { return e.notifyNetworkChange(commons::network::network_info_t()); }, -7},
      {"sendReportMessage", [](RtcEngine& e) { return e.sendReportMessage("x", 1, 0); }, -7},
      {"sendReportMessage_0", [](RtcEngine& e) { return e.sendReportMessage("x", 0, 0); }, -2},
      {"getOptionsByVideoProfile", [](RtcEngine& e) { VideoNetOptions o; return e.getOptionsByVideoProfile(30, o); }, -7},
      {"setLogCallback", [](RtcEngine& e) { return e.setLogCallback(false); }, -7},
      {"makeQualityReportUrl", [](RtcEngine& e) { AutoPtr<IString> s; return e.makeQualityReportUrl("c", 1, 0, QUALITY_REPORT_JSON, s); }, -7},
      {"reportWebAgentVideoStats", [](RtcEngine& e) { return e.reportWebAgentVideoStats(WebAgentVideoStats()); }, -7},
      {"setVideoProfileEx", [](RtcEngine& e) { return e.setVideoProfileEx(320, 240, 15, 200); }, -7},
      {"postRequest", [](RtcEngine& e) { commons::packer p; return e.postRequest(p); }, -7},
      {"reportPimloCounters", [](RtcEngine& e) { return e.reportPimloCounters(ids, values, 1, 1); }, -7},
      {"reportPimloCounters_0", [](RtcEngine& e) { return e.reportPimloCounters(ids, values, 0, 1); }, -2},
      {"printLog", [](RtcEngine& e) { return e.printLog(1, "before start"); }, 0},
  };
  return cases;
}

TEST_F(RtcEngineTest, EveryOperationBeforeStartAnswersItsCheck) {
  // One engine serves all rows, which works because none of them starts it.
  for (const CheckCase& c : beforeStartCases())
    EXPECT_EQ(c.call(*engine), c.expected) << c.name;
  int build = 0;
  EXPECT_STREQ(engine->getVersion(&build), "1.9.1");
  EXPECT_EQ(build, 190);
  EXPECT_STREQ(engine->getErrorDescription(101), "APP ID is invalid");
  // A code without a description gives an empty text, not a null pointer, so the result can be
  // printed as it is.
  EXPECT_STREQ(engine->getErrorDescription(19), "");
  EXPECT_EQ(engine->getRtcContext(), nullptr);
  EXPECT_STREQ(engine->getSourceVersion(), "Unknown");
}

TEST_F(RtcEngineTest, EveryOperationAfterStartAnswersItsCheck) {
  startAndWait();
  // Two pairs at the limits: 1024 bytes are accepted as a stream message and 1025 refused with
  // -114; 1200 are accepted as a report message and 1201 refused with -2.
  static const std::string exactly1024(1024, 'm');
  static const std::string over1024(1025, 'm');
  static const std::string report1200(1200, 'r');
  static const std::string report1201(1201, 'r');
  int streamId = 0;
  // A stream must exist before the size rows mean anything, since an unknown id is refused with
  // -2. As this is the only stream, id 3 in the table is unknown.
  ASSERT_EQ(engine->createDataStream(&streamId, false, false), 0);
  const std::vector<CheckCase> cases = {
      {"joinChannel_null_key", [](RtcEngine& e) { return e.joinChannel(nullptr, "room 1", nullptr, 0); }, 0},
      {"joinChannel_bad_name", [](RtcEngine& e) { return e.joinChannel("k", "a/b", nullptr, 0); }, -102},
      {"joinChannel_null_name", [](RtcEngine& e) { return e.joinChannel("k", nullptr, nullptr, 0); }, -102},
      {"queryInterface_5", [](RtcEngine& e) { void* p = nullptr; return e.queryInterface(static_cast<INTERFACE_ID_TYPE>(5), &p); }, -2},
      {"queryInterface_null_out", [](RtcEngine& e) { return e.queryInterface(INTERFACE_ID_MEDIA_ENGINE, nullptr); }, -2},
      {"setVideoProfile_42", [](RtcEngine& e) { return e.setVideoProfile(static_cast<VIDEO_PROFILE_TYPE>(42), true); }, -4},
      {"setVideoProfile_43", [](RtcEngine& e) { return e.setVideoProfile(static_cast<VIDEO_PROFILE_TYPE>(43), true); }, 0},
      {"setClientRole", [](RtcEngine& e) { return e.setClientRole(CLIENT_ROLE_AUDIENCE, nullptr); }, 0},
      {"sendStreamMessage_1024", [streamId](RtcEngine& e) { return e.sendStreamMessage(streamId, exactly1024.data(), exactly1024.size()); }, 0},
      {"sendStreamMessage_1025", [streamId](RtcEngine& e) { return e.sendStreamMessage(streamId, over1024.data(), over1024.size()); }, -114},
      {"sendStreamMessage_unknown", [](RtcEngine& e) { return e.sendStreamMessage(3, "x", 1); }, -2},
      {"sendStreamMessage_id0", [](RtcEngine& e) { return e.sendStreamMessage(0, "x", 1); }, -2},
      {"sendReportMessage_1200", [](RtcEngine& e) { return e.sendReportMessage(report1200.data(), report1200.size(), 1); }, 0},
      {"sendReportMessage_1201", [](RtcEngine& e) { return e.sendReportMessage(report1201.data(), report1201.size(), 1); }, -2},
      {"setVideoCompositingLayout_empty", [](RtcEngine& e) { return e.setVideoCompositingLayout(VideoCompositingLayout()); }, -2},
      {"setVideoCompositingLayout", [](RtcEngine& e) { return e.setVideoCompositingLayout(oneRegionLayout()); }, 0},
      {"printLog_16", [](RtcEngine& e) { return e.printLog(16, "x"); }, -2},
      {"printLog_null", [](RtcEngine& e) { return e.printLog(1, nullptr); }, -2},
      {"setParameters_empty", [](RtcEngine& e) { return e.setParameters(""); }, -2},
      {"setParameters_null", [](RtcEngine& e) { return e.setParameters(nullptr); }, -2},
      {"getParameters_null", [](RtcEngine& e) { JsonWrapper j; return e.getParameters(nullptr, j); }, -2},
      {"setProfile_null", [](RtcEngine& e) { return e.setProfile(nullptr, true); }, -2},
      {"makeQualityReportUrl_no_channel", [](RtcEngine& e) { AutoPtr<IString> s; return e.makeQualityReportUrl(nullptr, 1, 0, QUALITY_REPORT_JSON, s); }, -2},
      {"makeQualityReportUrl_listener0", [](RtcEngine& e) { AutoPtr<IString> s; return e.makeQualityReportUrl("c", 0, 0, QUALITY_REPORT_JSON, s); }, -2},
      {"getOptionsByVideoProfile_31", [](RtcEngine& e) { VideoNetOptions o; return e.getOptionsByVideoProfile(31, o); }, -2},
      {"reportPimloCounters_null", [](RtcEngine& e) { int v = 1; return e.reportPimloCounters(nullptr, &v, 1, 1); }, -2},
      {"postRequest_header_only_missing", [](RtcEngine& e) { commons::packer p; return e.postRequest(p); }, -2},
      {"setLogCallback_off", [](RtcEngine& e) { return e.setLogCallback(false); }, 0},
  };
  // The rows run in order on the same started engine. A 0 here means that the call was accepted;
  // what the engine thread makes of it does not show in this table.
  for (const CheckCase& c : cases) EXPECT_EQ(c.call(*engine), c.expected) << c.name;
  // Two rows cause this line: the name with a slash and the null name.
  EXPECT_EQ(logs.count("API call to join: Invalid channel name", commons::LOG_ERROR), 2u);
  EXPECT_EQ(logs.count("API call to setVideoCompositingLayout: user list cannot be empty",
                       commons::LOG_ERROR),
            1u);
  // Two rows again: the missing channel and the listener id 0.
  EXPECT_EQ(logs.count("Invalid parameters to make report url", commons::LOG_ERROR), 2u);
  // The refused profile is logged before it is refused.
  EXPECT_EQ(logs.count("API call to setVideoProfile 42 swap true"), 1u);
}

TEST_F(RtcEngineTest, InitializeChecksItsContextAndASecondCallChangesNothing) {
  // The refused starts run on the engine that is started further down, so the test also shows that
  // a refusal leaves it usable. An empty and a null app id are treated alike.
  RtcEngineContextEx c = contextEx("");
  EXPECT_EQ(engine->initializeEx(c), -101);
  c.appId = nullptr;
  EXPECT_EQ(engine->initializeEx(c), -101);
  c = contextEx();
  c.eventHandler = nullptr;
  EXPECT_EQ(engine->initializeEx(c), -2);
  RtcEngineContext plain;
  plain.eventHandler = &handler;
  plain.appId = "";
  EXPECT_EQ(engine->initialize(plain), -101);
  // No context exists after a refusal, so nothing was half built.
  EXPECT_EQ(engine->getRtcContext(), nullptr);
  EXPECT_FALSE(engine->started());

  startAndWait();
  // The pointer is kept to compare later: an equal address after the second start shows that the
  // context was not replaced.
  RtcContext* context = engine->getRtcContext();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->appId, kAppId);
  // Started already: 0, and the same context.
  EXPECT_EQ(start(), 0);
  EXPECT_EQ(engine->getRtcContext(), context);
  // A second start command, had one been queued, would run before this read is answered. Counting
  // without it could miss the command and pass too early.
  settle();
  EXPECT_EQ(countCalls("onApiCallExecuted(\"rtc.api.start_engine\",0)"), 1u);
  EXPECT_EQ(logs.count_containing("Kovra Rtc Engine SDK ver 1.9.1 build 190, built on "), 1u);
}

TEST_F(RtcEngineTest, ThePlainInitializeTreatsTheHandlerAsNotExtended) {
  RtcEngineContext plain;
  plain.eventHandler = &handler;
  plain.appId = kAppId;
  ASSERT_EQ(engine->initialize(plain), 0);
  ASSERT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.start_engine\",0)"));
  // Turning the log callback on needs an extended handler, which this start did not declare; with
  // isExHandler set, as in contextEx(), the engine accepts calls to this operation.
  EXPECT_EQ(engine->setLogCallback(true), -2);
  EXPECT_FALSE(engine->getRtcContext()->notification.isExHandler());
}

// Each call returns 0 once it is queued, and the real outcome comes later through
// onApiCallExecuted with a positive code. The order matters, as each step relies on the state left
// by the one before: idle, in a call, idle, in the echo test, idle.
TEST_F(RtcEngineTest, CallControlReachesTheEngineThreadAndReportsBack) {
  startAndWait();
  EXPECT_EQ(engine->joinChannel(nullptr, "room", "info", 7), 0);
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.join_channel\",0)"));
  // The line is written by another thread, so it is awaited, not just counted. The app id in it
  // must be masked.
  EXPECT_TRUE(fakes::wait_until([&] {
    return logs.count_containing("***CALL BEGIN: appid:'01************ef' cname:'room' info:'info'") ==
           1;
  }));
  // The first call is still up, so this join is refused with 17, reported both as an error and as
  // the result of the operation. A different key makes no difference.
  EXPECT_EQ(engine->joinChannel("k", "room", nullptr, 7), 0);
  EXPECT_TRUE(sawCall("onError(17,null)"));
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.join_channel\",17)"));
  EXPECT_EQ(engine->leaveChannel(), 0);
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.leave_channel\",0)"));
  // The first leave ended the call, so this one finds none and is answered with 18.
  EXPECT_EQ(engine->leaveChannel(), 0);
  EXPECT_TRUE(sawCall("onError(18,null)"));
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.leave_channel\",18)"));
  EXPECT_EQ(engine->startEchoTest(), 0);
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.start_echo_test\",0)"));
  EXPECT_EQ(engine->stopEchoTest(), 0);
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.stop_echo_test\",0)"));
  // The test is already stopped; the result is 5, a wrong-state answer that is checked here
  // through the operation's callback.
  EXPECT_EQ(engine->stopEchoTest(), 0);
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.stop_echo_test\",5)"));
  // This build has no media engine to create: the join (and the echo test)
  // each raised that error once, the refused join nothing more.
  if (ChatEngineEntries::product().createChatEngine == nullptr) {
    EXPECT_EQ(countCalls("onError(1001,\"load chat engine error\")"), 2u);
  }
}

TEST_F(RtcEngineTest, ParametersAndTheCallIdGoThroughTheRegistry) {
  startAndWait();
  AutoPtr<IString> callId;
  // No call: the call id is empty.
  EXPECT_EQ(engine->getCallId(callId), -1);
  ASSERT_EQ(engine->setParameters("{\"rtc.report_level\":5}"), 0);
  JsonWrapper answer;
  // A key the registry does not know is left out of the answer; it does not make the whole read
  // fail.
  ASSERT_EQ(engine->getParameters("[\"rtc.report_level\",\"rtc.no_such_key\"]", answer), 0);
  EXPECT_EQ(answer.toString(), "{\"rtc.report_level\":5}");

  // Typed setters land on the call parameters.
  ASSERT_EQ(engine->setVideoProfile(static_cast<VIDEO_PROFILE_TYPE>(40), true), 0);
  ASSERT_EQ(engine->enableVideo(), 0);
  ASSERT_EQ(engine->setChannelProfile(CHANNEL_PROFILE_LIVE_BROADCASTING), 0);
  ASSERT_EQ(engine->setClientRole(CLIENT_ROLE_BROADCASTER, "perm"), 0);
  ASSERT_EQ(engine->getParameters("[\"rtc.video.profile\",\"rtc.video.enabled\","
                                  "\"rtc.channel_profile\",\"rtc.client_role\"]",
                                  answer),
            0);
  EXPECT_EQ(answer.toString(),
            "{\"rtc.video.profile\":[40,1],\"rtc.video.enabled\":true,"
            "\"rtc.channel_profile\":1,\"rtc.client_role\":[1,\"perm\"]}");

  ASSERT_EQ(engine->joinChannel(nullptr, "room", nullptr, 0), 0);
  // There is no wait for the join's callback in between, so this read must be answered after the
  // join has run.
  ASSERT_EQ(engine->getCallId(callId), 0);
  ASSERT_TRUE(callId);
  const std::string id = callId->c_str();
  // The id is 32 upper-case hexadecimal digits without separators.
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;

  // The channel profile does not change during a call.
  ASSERT_EQ(engine->setChannelProfile(CHANNEL_PROFILE_COMMUNICATION), 0);
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.channel_profile\",5)"));
  ASSERT_EQ(engine->getParameters("[\"rtc.channel_profile\"]", answer), 0);
  EXPECT_EQ(answer.toString(), "{\"rtc.channel_profile\":1}");
}

TEST_F(RtcEngineTest, SecretsNeverReachTheLog) {
  startAndWait();
  ASSERT_EQ(engine->setEncryptionSecret("s3cr3t-master"), 0);
  ASSERT_EQ(engine->renewChannelKey("ch4nnel-key"), 0);
  // Both commands must have finished before the log is searched; otherwise the missing secrets
  // would prove nothing.
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.encryption.master_key\",0)"));
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.renew_channel_key\",0)"));
  EXPECT_EQ(logs.count_containing("s3cr3t-master"), 0u);
  EXPECT_EQ(logs.count_containing("ch4nnel-key"), 0u);
  // The call itself is logged, without its value. This also shows that the bridge was catching
  // lines, so the zero counts above mean something.
  EXPECT_EQ(logs.count("API call to setEncryptionSecret"), 1u);
}

// The text contains "%s" and "%n": used as a format string it would read arguments that were never
// passed. It must reach the bridge byte for byte, and the engine need not be started for that.
TEST_F(RtcEngineTest, PrintLogWritesTheTextUnchanged) {
  EXPECT_EQ(engine->printLog(2048, "100%s done %n"), 0);
  EXPECT_EQ(logs.count("100%s done %n", 2048), 1u);
  EXPECT_EQ(engine->printLog(0x8000, "x"), 0);
}

// The second argument of setProfile chooses between merging and replacing. From {"a":1}, merging
// {"b":2} gives both keys, merging {} changes nothing, and replacing with {} empties the profile.
TEST_F(RtcEngineTest, ProfileAnswersAreIndependentCopies) {
  startAndWait();
  JsonWrapper profile;
  ASSERT_EQ(engine->getProfile(profile), 0);
  EXPECT_EQ(profile.toString(), "{}");
  ASSERT_EQ(engine->setProfile("{\"a\":1}", false), 0);
  JsonWrapper first;
  ASSERT_EQ(engine->getProfile(first), 0);
  EXPECT_EQ(first.toString(), "{\"a\":1}");
  ASSERT_EQ(engine->setProfile("{\"b\":2}", true), 0);
  JsonWrapper second;
  ASSERT_EQ(engine->getProfile(second), 0);
  // The earlier answer still shows the old profile after the merge, so it shares no data with the
  // engine's copy.
  EXPECT_EQ(first.toString(), "{\"a\":1}");
  EXPECT_EQ(second.toString(), "{\"a\":1,\"b\":2}");
  ASSERT_EQ(engine->setProfile("{}", true), 0);
  ASSERT_EQ(engine->getProfile(second), 0);
  EXPECT_EQ(second.toString(), "{\"a\":1,\"b\":2}");
  ASSERT_EQ(engine->setProfile("{}", false), 0);
  ASSERT_EQ(engine->getProfile(second), 0);
  EXPECT_EQ(second.toString(), "{}");
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.set_profile\",0)"));
}

TEST_F(RtcEngineTest, SynchronousReadsTimeOutWithMinusTenAndLateAnswersAreDropped) {
  startAndWait();
  // Short limits keep the two expected time-outs brief.
  engine->setSyncReadTimeouts(50, 50);
  // Hold the engine thread inside the parameter handler's log line.
  logs.arm("test.hold_engine_thread");
  ASSERT_EQ(engine->setParameters("{\"test.hold_engine_thread\":1}"), 0);
  // The reads must not start before the thread is really stuck in the log line, or they could be
  // answered in time.
  ASSERT_TRUE(logs.wait_held(10000));
  JsonWrapper parameters;
  EXPECT_EQ(engine->getParameters("[\"rtc.report_level\"]", parameters), -10);
  JsonWrapper profile;
  EXPECT_EQ(engine->getProfile(profile), -10);
  // A timed-out read leaves the caller's object as it was, still without a value.
  EXPECT_FALSE(parameters.isValid());
  // Raised again before the gate opens, because the next read has to wait until the thread has
  // worked through everything held up behind it.
  engine->setSyncReadTimeouts(10000, 3000);
  logs.open();
  // The two late answers go to nobody; this read gets its own.
  ASSERT_EQ(engine->setParameters("{\"rtc.report_level\":7}"), 0);
  // Three reads have been queued by now and are answered in order. The value 7 was set after the
  // first two, so seeing it shows that this read did not receive one of the late answers.
  ASSERT_EQ(engine->getParameters("[\"rtc.report_level\"]", parameters), 0);
  EXPECT_EQ(parameters.toString(), "{\"rtc.report_level\":7}");
}

TEST_F(RtcEngineTest, InterfacesHandedOut) {
  startAndWait();
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(engine->queryInterface(INTERFACE_ID_MEDIA_ENGINE, &first), 0);
  ASSERT_EQ(engine->queryInterface(INTERFACE_ID_MEDIA_ENGINE, &second), 0);
  // Unlike the device managers below, the media engine is one object, and a second query hands out
  // the same address.
  EXPECT_EQ(first, second);
  auto* media = static_cast<IMediaEngine*>(first);
  // The media library's video engine entries are bound: the call reaches it.
  EXPECT_EQ(media->registerVideoRenderFactory(nullptr), 0);
  media->release();
  void* self = nullptr;
  ASSERT_EQ(engine->queryInterface(INTERFACE_ID_RTC_ENGINE_EX, &self), 0);
  // The inner cast matters: converting to a base class may shift the address, and a void pointer
  // loses the type. The caller will cast back to IRtcEngineEx, so exactly that address must come
  // out.
  EXPECT_EQ(self, static_cast<void*>(static_cast<IRtcEngineEx*>(engine)));
  EXPECT_EQ(engine->queryInterface(INTERFACE_ID_AUDIO_DEVICE_MANAGER, nullptr), -2);
  // The device managers are new objects, each released by its holder.
  void* audio = nullptr;
  void* video = nullptr;
  ASSERT_EQ(engine->queryInterface(INTERFACE_ID_AUDIO_DEVICE_MANAGER, &audio), 0);
  ASSERT_EQ(engine->queryInterface(INTERFACE_ID_VIDEO_DEVICE_MANAGER, &video), 0);
  ASSERT_NE(audio, nullptr);
  ASSERT_NE(video, nullptr);
  static_cast<IAudioDeviceManager*>(audio)->release();
  static_cast<IVideoDeviceManager*>(video)->release();
  // The parameter interface reaches the same registry.
  AutoPtr<IRtcEngineParameter> parameter;
  ASSERT_TRUE(parameter.queryInterface(engine, INTERFACE_ID_RTC_ENGINE_PARAMETER));
  // Written and read back through the typed interface, with the same key the JSON calls use
  // elsewhere.
  ASSERT_EQ(parameter->setInt("rtc.report_level", 9), 0);
  int level = 0;
  ASSERT_EQ(parameter->getInt("rtc.report_level", level), 0);
  EXPECT_EQ(level, 9);
  NullObserver observer;
  EXPECT_EQ(engine->registerPacketObserver(&observer), 0);
  // The context holds the address it was given, not a copy of the observer.
  EXPECT_EQ(engine->getRtcContext()->packetObserver.load(), &observer);
}

// Handing out a device manager needs an answer from the engine thread. If none comes, the query
// gives the time-out code of the synchronous reads and leaves the out pointer null.
TEST_F(RtcEngineTest, ADeviceManagerIsNotHandedOutWhenTheEngineThreadDoesNotAnswer) {
  startAndWait();
  engine->setSyncReadTimeouts(50, 50);
  logs.arm("test.hold_engine_thread");
  ASSERT_EQ(engine->setParameters("{\"test.hold_engine_thread\":1}"), 0);
  ASSERT_TRUE(logs.wait_held(10000));
  void* manager = nullptr;
  EXPECT_EQ(engine->queryInterface(INTERFACE_ID_VIDEO_DEVICE_MANAGER, &manager), -10);
  EXPECT_EQ(manager, nullptr);
  // The limits go back up before the gate opens, so that the query below outlasts the backlog.
  engine->setSyncReadTimeouts(10000, 3000);
  logs.open();
  // Once the thread answers again, so does the manager.
  AAudioDeviceManager audio(*engine);
  EXPECT_TRUE(audio);
}

TEST_F(RtcEngineTest, DataStreamsAreLimitedToFive) {
  startAndWait();
  std::vector<int> ids;
  // The flags vary so that their place in the id shows: the first alternates, starting with true,
  // and the second stays true.
  for (int i = 0; i < 5; ++i) {
    int id = 0;
    ASSERT_EQ(engine->createDataStream(&id, i % 2 == 0, true), 0);
    ids.push_back(id);
  }
  // The low part counts up from 1, the first flag adds 0x8000 and the second 0x4000. For i = 0
  // that gives 0x8000 + 0x4000 + 1 = 0xC001; for i = 1 the first flag is off, which leaves 0x4002.
  EXPECT_EQ(ids, (std::vector<int>{0xC001, 0x4002, 0xC003, 0x4004, 0xC005}));
  int sixth = -1;
  EXPECT_EQ(engine->createDataStream(&sixth, false, false), -116);
  // The refused call does not touch the caller's variable.
  EXPECT_EQ(sixth, -1);
  EXPECT_EQ(logs.count("failed to allocate stream id", commons::LOG_ERROR), 1u);
  // Idle: the engine thread has no call to send it in.
  EXPECT_EQ(engine->sendStreamMessage(ids[0], "m", 1), 0);
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.send_stream_message\",113)"));
}

TEST_F(RtcEngineTest, VideoOptionsAndTheCustomProfile) {
  startAndWait();
  VideoNetOptions options;
  // 30 is the last index accepted in this build's tests; 31 is refused with -2 in the table of
  // started calls.
  ASSERT_EQ(engine->getOptionsByVideoProfile(30, options), 0);
  EXPECT_EQ(options.width, 640);
  EXPECT_EQ(options.height, 360);
  EXPECT_EQ(options.frameRate, 15);
  EXPECT_EQ(options.bitrate, 400);
  // These four values become the custom profile, which is then read under index -1.
  // setVideoProfile refuses VIDEO_PROFILE_CUSTOM, so that call is no way to select it.
  ASSERT_EQ(engine->setVideoProfileEx(320, 240, 15, 200), 0);
  ASSERT_EQ(engine->getOptionsByVideoProfile(-1, options), 0);
  EXPECT_EQ(options.width, 320);
  EXPECT_EQ(options.bitrate, 200);
  JsonWrapper answer;
  // The registry records the selection as [-1,0]: the custom index, with swap off.
  ASSERT_EQ(engine->getParameters("[\"rtc.video.profile\"]", answer), 0);
  EXPECT_EQ(answer.toString(), "{\"rtc.video.profile\":[-1,0]}");
}

TEST_F(RtcEngineTest, QualityReportAddressIsEscapedAndLocal) {
  startAndWait();
  AutoPtr<IString> url;
  // The listener is passed first and the speaker second, while the address names the speaker
  // first; the different values 7 and 9 would expose a mix-up. In the channel name the ampersand
  // becomes %26 and the space a plus sign, so the name cannot split into further parameters.
  ASSERT_EQ(engine->makeQualityReportUrl("a&b c", 7, 9, QUALITY_REPORT_HTML, url), 0);
  EXPECT_STREQ(url->c_str(),
               "http://127.0.0.1/zeldk/public/report?speaker=9&listener=7"
               "&venderID=0123456789abcdef&channelName=a%26b+c&needHtml=1");
}

TEST_F(RtcEngineTest, CompositingLayoutReachesTheCallContext) {
  startAndWait();
  // With no layout set there is nothing to clear, and the result is 2.
  ASSERT_EQ(engine->clearVideoCompositingLayout(), 0);
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.clear_video_compositing_layout\",2)"));
  handler.clear();
  // The layout is not read back. The evidence is the next clear, which now succeeds with 0 where
  // it gave 2 before. No wait is needed between the two calls because commands run in the order
  // they were queued.
  ASSERT_EQ(engine->setVideoCompositingLayout(oneRegionLayout()), 0);
  ASSERT_EQ(engine->clearVideoCompositingLayout(), 0);
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.clear_video_compositing_layout\",0)"));
}

TEST_F(RtcEngineTest, OtherCommandsReportTheirOutcome) {
  startAndWait();
  VideoCanvas canvas;
  // The view only has to be a non-null pointer for this test, and the canvas's own address serves.
  canvas.view = &canvas;
  ASSERT_EQ(engine->setupLocalVideo(canvas), 0);
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.set_video_canvas\",0)"));
  // The direct return of 0 says that the rating was queued. The sender's -4 reaches the
  // application as positive 4, like other results in onApiCallExecuted.
  ASSERT_EQ(engine->rate("call", 5, nullptr), 0);
  // No report server is configured: the sender answers -4.
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.rate\",4)"));
  ASSERT_EQ(engine->sendReportMessage("r", 1, 3), 0);
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.send_report_message\",4)"));
  commons::network::network_info_t info;
  // Type 1 is what the engine's log calls 'LAN'; the log line is the outcome checked for this
  // command.
  info.network_type = 1;
  ASSERT_EQ(engine->notifyNetworkChange(std::move(info)), 0);
  EXPECT_TRUE(fakes::wait_until([&] { return logs.count_containing("-> 'LAN'") == 1; }));
  WebAgentVideoStats stats;
  // Here too the call returns 0 and the failure shows in the log, so the test waits for the error
  // line.
  ASSERT_EQ(engine->reportWebAgentVideoStats(stats), 0);
  EXPECT_TRUE(fakes::wait_until(
      [&] { return logs.count("failed to report web agent video stats", commons::LOG_ERROR) == 1; }));
}

TEST_F(RtcEngineTest, ThreadsAreNamedAndEndWithRelease) {
  // The baselines are taken with the fixture already built, so its own threads and files, such as
  // those of the control server, are on both sides of the comparison.
  const std::vector<std::string> before = threadNames();
  const size_t filesBefore = openFileCount();
  startAndWait();
  // This name has exactly 15 characters, so it appears uncut.
  EXPECT_TRUE(hasThread("RtcEngineThread"));
  // The kernel keeps 15 bytes of "RtcEngineNotificationThread".
  EXPECT_TRUE(hasThread("RtcEngineNotifi"));
  // The checks below follow without any waiting, so release(true) may return only after both
  // threads have ended and their descriptors are closed.
  engine->release(true);
  engine = nullptr;
  EXPECT_FALSE(hasThread("RtcEngineThread"));
  EXPECT_FALSE(hasThread("RtcEngineNotifi"));
  EXPECT_EQ(threadNames().size(), before.size());
  EXPECT_EQ(openFileCount(), filesBefore);
  EXPECT_EQ(logs.count("Kovra Rtc Engine stopped"), 1u);
}

// Fills both queues while the engine thread is blocked, then releases. The backlog must neither
// hang the release nor leave threads or descriptors behind.
TEST_F(RtcEngineTest, ReleaseWithWorkStillQueued) {
  const size_t threadsBefore = threadNames().size();
  const size_t filesBefore = openFileCount();
  startAndWait();
  int streamId = 0;
  ASSERT_EQ(engine->createDataStream(&streamId, true, true), 0);
  logs.arm("test.hold_engine_thread");
  ASSERT_EQ(engine->setParameters("{\"test.hold_engine_thread\":1}"), 0);
  // Once the thread is held, nothing queued below can run, so the work is certain to be pending
  // when the release begins.
  ASSERT_TRUE(logs.wait_held(10000));
  // Queued behind the held handler: requests, and stream messages on the
  // lower-priority queue (within the per-second limit of 30).
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(engine->setParameters("{\"rtc.report_level\":1}"), 0);
    ASSERT_EQ(engine->joinChannel(nullptr, "room", nullptr, 1), 0);
  }
  for (int i = 0; i < 20; ++i) ASSERT_EQ(engine->sendStreamMessage(streamId, "m", 1), 0);
  // Release blocks until the engine thread ends, and that thread waits for the gate. Calling it on
  // this thread would mean that logs.open() is never reached.
  std::thread releaser([this] { engine->release(true); });
  // Release waits for the engine thread, which is still held.
  logs.open();
  // Joined before the count, so that the helper thread itself is not taken for one left behind.
  releaser.join();
  engine = nullptr;
  EXPECT_EQ(threadNames().size(), threadsBefore);
  EXPECT_EQ(openFileCount(), filesBefore);
}

TEST_F(RtcEngineTest, ReleaseWithoutStartAndRestartAfterRelease) {
  // An engine that was never started has no threads to stop, and its release must cope with that.
  // A fresh object replaces it, since a released one cannot be used again.
  engine->release(false);
  engine = new RtcEngine();
  startAndWait();
  // The second engine starts while the first is still running, so both must live in one process
  // without disturbing each other.
  RtcEngine* second = new RtcEngine();
  fakes::RecordingRtcEventHandler otherHandler;
  RtcEngineContextEx c = contextEx();
  c.eventHandler = &otherHandler;
  ASSERT_EQ(second->initializeEx(c), 0);
  // sawCall looks at the fixture's handler, so the second engine's callback is searched for here
  // in its own record.
  EXPECT_TRUE(fakes::wait_until([&] {
    for (const auto& call : otherHandler.calls())
      if (call == "onApiCallExecuted(\"rtc.api.start_engine\",0)") return true;
    return false;
  }));
  // Released before the function ends because otherHandler is a local object, and a running engine
  // could still call it.
  second->release(true);
}

}  // namespace
}  // namespace rtc
}  // namespace kovra
