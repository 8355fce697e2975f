// The engine controller's handlers, driven on the test thread: frames go
// through the uri table as on the engine thread, and the outcome is read
// from the call context, the application's callbacks and the log.
#include "engine/rtc/front/rtc_engine_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/commons/log.h"
#include "engine/rtc/api/i_rtc_engine.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/call/call_manager.h"
#include "engine/rtc/call/call_reporter.h"
#include "engine/rtc/media/media_engine.h"
#include "engine/rtc/core/rtc_context.h"
#include "engine/rtc/media/sei_encoder.h"
#include "tests/fakes/engine_test_support.h"
#include "tests/fakes/idle_rtc_engine.h"
#include "tests/fakes/recording_call_manager.h"
#include "tests/fakes/recording_log_bridge.h"
#include "tests/fakes/recording_rtc_event_handler.h"
#include "tests/fakes/silent_control_server.h"

namespace kovra {
namespace rtc {
namespace protocol {
namespace {

class FakeReporter : public CallReporter {
 public:
  int sendWebAgentVideoStats(const CmdWebAgentVideoStats& stats) override {
    videoStats.push_back(stats.fps);
    return 0;
  }
  int sendExternalPimloCounters(const CmdReportPimloCounters& counters) override {
    pimlo.push_back(static_cast<int>(counters.counters.size()));
    return 0;
  }
  std::vector<int> videoStats;
  std::vector<int> pimlo;
};

class FakeCallManager : public fakes::RecordingCallManager {
 public:
  std::vector<std::string>& sent = sentStreamMessages;
};

class FakeMediaEngine : public MediaEngine {
 public:
  int startVideoRenderer(uint32_t uid) override {
    renderers.push_back(uid);
    return 0;
  }
  int requestSwitchVideoStream(uint32_t, int) override { return -7; }
  int setActualSendBitrate(int, int) override { return -7; }
  std::vector<uint32_t> renderers;
};

class RtcEngineControllerTest : public ::testing::Test {
 protected:
  RtcEngineControllerTest() {
    RtcEngineContextEx c;
    c.eventHandler = &handler;
    c.appId = "app-id";
    context = std::make_unique<RtcContext>(engine, c);
    controller = std::make_unique<RtcEngineController>(*context);
  }
  ~RtcEngineControllerTest() override {
    controller.reset();
    if (context) context->notification.stopAsyncHandler(true);
    context.reset();
  }

  void dispatch(const commons::packet& command) {
    commons::packer p;
    ASSERT_GT(command.pack(p), 0);
    controller->dispatcher().on_event(std::string(p.data(), p.length()));
  }
  // Started, its joins sent to a control server of the test's own.
  void startService() {
    CmdStartService start;
    start.dataDir = dir.path();
    dispatch(start);
    context->parameters.onSetParameters(control.zelk_parameters().c_str(), false, true);
  }
  CallContext* callContext() {
    return static_cast<CallContext*>(context->getTaskContext(2));
  }
  bool sawCall(const std::string& line) {
    return fakes::wait_until([&] {
      for (const auto& c : handler.calls())
        if (c == line) return true;
      return false;
    });
  }
  CmdJoinChannel join(const char* key) {
    CmdJoinChannel cmd;
    cmd.channelKey = key;
    cmd.channelName = "room";
    cmd.uid = 3;
    return cmd;
  }

  fakes::scoped_log_recorder logs;
  fakes::scratch_dir dir;
  fakes::silent_control_server control;
  fakes::RecordingRtcEventHandler handler;
  fakes::IdleRtcEngine engine;
  std::unique_ptr<RtcContext> context;
  std::unique_ptr<RtcEngineController> controller;
};

TEST_F(RtcEngineControllerTest, RegistersEveryCommandUri) {
  for (uint16_t uri : {1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 20, 21})
    EXPECT_TRUE(controller->dispatcher().has_handler(uri)) << uri;
  EXPECT_EQ(controller->dispatcher().size(), 17u);
}

TEST_F(RtcEngineControllerTest, StartAndStopServiceInstallAndRemoveTheCallContext) {
  startService();
  ASSERT_NE(callContext(), nullptr);
  EXPECT_EQ(context->dataDir, dir.path());
  EXPECT_TRUE(context->cacheManager.initialized());
  EXPECT_NE(context->networkMonitor(), nullptr);
  EXPECT_EQ(context->notification.callContext(), callContext());
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.start_engine\",0)"));
  dispatch(CmdStopService());
  EXPECT_EQ(callContext(), nullptr);
  EXPECT_EQ(context->notification.callContext(), nullptr);
  EXPECT_EQ(context->networkMonitor(), nullptr);
  EXPECT_EQ(context->pluginManager(), nullptr);
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.stop_engine\",0)"));
}

TEST_F(RtcEngineControllerTest, AnEmptyChannelKeyIsReplacedByTheApplicationId) {
  startService();
  dispatch(join(""));
  EXPECT_EQ(callContext()->callMode(), CallContext::kInCall);
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.join_channel\",0)"));
}

TEST_F(RtcEngineControllerTest, WithoutAnApplicationIdAnEmptyKeyFailsTheJoin) {
  controller.reset();
  context->notification.stopAsyncHandler(true);
  RtcEngineContextEx c;
  c.eventHandler = &handler;
  c.appId = "";
  context = std::make_unique<RtcContext>(engine, c);
  controller = std::make_unique<RtcEngineController>(*context);
  startService();
  dispatch(join(""));
  EXPECT_EQ(callContext()->callMode(), CallContext::kIdle);
  EXPECT_TRUE(sawCall("onError(101,null)"));
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.join_channel\",101)"));
}

TEST_F(RtcEngineControllerTest, CommandsNeedingACallReportNoCallWhileIdle) {
  startService();
  FakeCallManager manager;
  callContext()->attachCallSession(&manager, nullptr);
  CmdStreamMessage message;
  message.streamId = 1;
  message.seq = 1;
  message.message = "m";
  dispatch(message);
  EXPECT_TRUE(manager.sent.empty());
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.send_stream_message\",113)"));
  dispatch(CmdWebAgentVideoStats());
  dispatch(CmdReportPimloCounters());
  EXPECT_EQ(logs->count("failed to report web agent video stats", commons::LOG_ERROR), 1u);
  EXPECT_EQ(logs->count("failed to report external counters", commons::LOG_ERROR), 1u);
}

TEST_F(RtcEngineControllerTest, InACallTheCallSessionGetsTheCommands) {
  startService();
  dispatch(join("key"));
  FakeReporter reporter;
  FakeCallManager manager;
  FakeMediaEngine media;
  callContext()->attachCallSession(&manager, &media);

  CmdStreamMessage message;
  message.streamId = 0xC001;
  message.seq = 4;
  message.message = "hello";
  dispatch(message);
  EXPECT_EQ(manager.sent, std::vector<std::string>{"49153:4:hello"});

  // A call without a reporter: nothing happens, nothing is logged.
  CmdWebAgentVideoStats stats;
  stats.fps = 25;
  dispatch(stats);
  EXPECT_EQ(logs->count("failed to report web agent video stats"), 0u);
  manager.reporter = &reporter;
  dispatch(stats);
  CmdReportPimloCounters counters;
  counters.counters = {{3000, 1}, {3001, 2}};
  dispatch(counters);
  EXPECT_EQ(reporter.videoStats, std::vector<int>{25});
  EXPECT_EQ(reporter.pimlo, std::vector<int>{2});

  CmdSetVideoCanvas canvas;
  canvas.uid = 8;
  dispatch(canvas);
  EXPECT_EQ(media.renderers, std::vector<uint32_t>{8});
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.set_video_canvas\",0)"));
  for (const auto& c : handler.calls()) EXPECT_NE(c, "onApiCallExecuted(\"rtc.api.send_stream_message\",113)");

  // The leave reaches the call manager before the call is cleaned up.
  dispatch(CmdLeaveChannel());
  EXPECT_EQ(manager.leaves, 1);
  EXPECT_EQ(callContext()->callManager(), nullptr);
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.leave_channel\",0)"));
}

TEST_F(RtcEngineControllerTest, TheLayoutGoesToTheCallContextAlsoWhenIdle) {
  startService();
  CmdSeiLayout layout;
  layout.canvasWidth = 320;
  layout.regions.push_back({5, 0, 0, 1, 1, 0, 1, 1});
  dispatch(layout);
  // The call context's encoder has it: its next block describes the canvas.
  ASSERT_NE(callContext()->seiEncoder(), nullptr);
  const std::vector<uint8_t> block = callContext()->getSeiInfo();
  sei::VideoCompositingLayout decoded;
  ASSERT_TRUE(SeiEncoder::decode(block.data(), block.size(), decoded));
  EXPECT_EQ(decoded.canvas.width, 320);
  ASSERT_EQ(decoded.regions.size(), 1u);
  EXPECT_EQ(decoded.regions[0].uid, 5);
  // Without a call context the command reports that there is no call.
  dispatch(CmdStopService());
  dispatch(layout);
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.set_sei_info\",113)"));
  dispatch(join("k"));
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.join_channel\",113)"));
}

TEST_F(RtcEngineControllerTest, ReportMessagesAndRatings) {
  startService();
  CmdReportMessage empty;
  dispatch(empty);
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.send_report_message\",2)"));
  CmdCallRate rate;
  dispatch(rate);
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.rate\",2)"));
  // The report service is made on first use.
  EXPECT_FALSE(context->hasReportService());
  CmdReportMessage one;
  one.data = "x";
  dispatch(one);
  EXPECT_TRUE(context->hasReportService());
  // No report server is configured: the sender answers -4.
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.send_report_message\",4)"));
}

TEST_F(RtcEngineControllerTest, SetProfileMergesOrReplaces) {
  startService();
  CmdSetProfile set;
  set.profile = "{\"a\":{\"b\":1}}";
  dispatch(set);
  set.profile = "{\"a\":{\"c\":2}}";
  set.merge = 1;
  dispatch(set);
  EXPECT_EQ(context->getProfile()->toString(), "{\"a\":{\"b\":1,\"c\":2}}");
  set.profile = "{}";
  dispatch(set);
  EXPECT_EQ(context->getProfile()->toString(), "{\"a\":{\"b\":1,\"c\":2}}");
  set.merge = 0;
  dispatch(set);
  EXPECT_EQ(context->getProfile()->toString(), "{}");
  set.profile = "{broken";
  dispatch(set);
  EXPECT_FALSE(context->getProfile()->isValid());
}

TEST_F(RtcEngineControllerTest, EchoTestsAreReportedWithTheCallContextsResult) {
  startService();
  CmdEchoTest echo;
  echo.start = 1;
  dispatch(echo);
  EXPECT_EQ(callContext()->callMode(), CallContext::kEchoTest);
  dispatch(join("k"));
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.join_channel\",17)"));
  dispatch(echo);
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.start_echo_test\",5)"));
  echo.start = 0;
  dispatch(echo);
  EXPECT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.stop_echo_test\",0)"));
  EXPECT_EQ(callContext()->callMode(), CallContext::kIdle);
}

TEST_F(RtcEngineControllerTest, InboundFiguresComeFromTheRequestQueueAndStartANewWindow) {
  startService();
  RequestQueue queue(context->eventLoop.base(), [](std::string&) {});
  controller->setRequestQueue(&queue);
  queue.push(std::string("a"), commons::steady_ms() - 40);
  queue.push(std::string("b"), commons::steady_ms());
  event_base_loop(context->eventLoop.base(), EVLOOP_NONBLOCK);
  queue.push(std::string("c"));

  commons::perf_counter_data data;
  data.queue_length = 1;
  data.samples = 1;
  data.mean_delay = 1000;
  data.max_delay = 5;
  callContext()->signals().collectInboundPerfCounters.emit(data);
  EXPECT_EQ(data.queue_length, 2u);
  EXPECT_EQ(data.samples, 3u);
  EXPECT_EQ(data.mean_delay, 1000u);
  EXPECT_GE(data.max_delay, 40u);

  commons::perf_counter_data again;
  callContext()->signals().collectInboundPerfCounters.emit(again);
  EXPECT_EQ(again.samples, 0u);
  EXPECT_EQ(again.max_delay, 0u);
  EXPECT_EQ(again.queue_length, 1u);

  // The start-engine event has been delivered: one sample at least.
  ASSERT_TRUE(sawCall("onApiCallExecuted(\"rtc.api.start_engine\",0)"));
  commons::perf_counter_data outbound;
  callContext()->signals().collectOutboundPerfCounters.emit(outbound);
  EXPECT_GE(outbound.samples, 1u);
  controller->setRequestQueue(nullptr);
}

TEST(PerfCounters, AddingKeepsTheLargerDelays) {
  commons::perf_counter_data into{3, 10, 7, 50};
  addPerfCounters(into, commons::perf_counter_data{2, 5, 9, 20});
  EXPECT_EQ(into.queue_length, 5u);
  EXPECT_EQ(into.samples, 15u);
  EXPECT_EQ(into.mean_delay, 9u);
  EXPECT_EQ(into.max_delay, 50u);
}

}  // namespace
}  // namespace protocol
}  // namespace rtc
}  // namespace kovra
