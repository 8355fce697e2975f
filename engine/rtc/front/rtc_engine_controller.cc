#include "engine/rtc/front/rtc_engine_controller.h"

#include <algorithm>
#include <utility>

#include "engine/commons/log.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/call/call_manager.h"
#include "engine/rtc/call/call_reporter.h"
#include "engine/rtc/media/chat_engine_forwarders.h"
#include "engine/rtc/media/media_engine.h"
#include "engine/rtc/monitors/network_monitor.h"
#include "engine/report/sender/report_service.h"
#include "engine/rtc/core/rtc_context.h"

namespace kovra {
namespace rtc {

using commons::bind_handler;
using protocol::CmdCallRate;
using protocol::CmdEchoTest;
using protocol::CmdGetParameters;
using protocol::CmdGetProfile;
using protocol::CmdJoinChannel;
using protocol::CmdLeaveChannel;
using protocol::CmdNetworkInfo;
using protocol::CmdReportMessage;
using protocol::CmdReportPimloCounters;
using protocol::CmdSeiLayout;
using protocol::CmdSetParameters;
using protocol::CmdSetProfile;
using protocol::CmdSetVideoCanvas;
using protocol::CmdStartService;
using protocol::CmdStopService;
using protocol::CmdStreamMessage;
using protocol::CmdWebAgentVideoStats;

void addPerfCounters(commons::perf_counter_data& into, const commons::perf_counter_data& from) {
  into.queue_length += from.queue_length;
  into.samples += from.samples;
  into.mean_delay = std::max(into.mean_delay, from.mean_delay);
  into.max_delay = std::max(into.max_delay, from.max_delay);
}

RtcEngineController::RtcEngineController(RtcContext& context) : context_(context) {
  dispatcher_.emplace(CmdStartService::URI,
                      bind_handler<CmdStartService>(this, &RtcEngineController::onStartService));
  dispatcher_.emplace(CmdStopService::URI,
                      bind_handler<CmdStopService>(this, &RtcEngineController::onStopService));
  dispatcher_.emplace(CmdJoinChannel::URI,
                      bind_handler<CmdJoinChannel>(this, &RtcEngineController::onJoinChannel));
  dispatcher_.emplace(CmdLeaveChannel::URI,
                      bind_handler<CmdLeaveChannel>(this, &RtcEngineController::onLeaveChannel));
  dispatcher_.emplace(
      CmdSetParameters::URI,
      bind_handler<CmdSetParameters>(this, &RtcEngineController::onSetParameters));
  dispatcher_.emplace(
      CmdGetParameters::URI,
      bind_handler<CmdGetParameters>(this, &RtcEngineController::onGetParameters));
  dispatcher_.emplace(CmdEchoTest::URI,
                      bind_handler<CmdEchoTest>(this, &RtcEngineController::onEchoTest));
  dispatcher_.emplace(CmdCallRate::URI,
                      bind_handler<CmdCallRate>(this, &RtcEngineController::onReportCallRate));
  dispatcher_.emplace(CmdSetProfile::URI,
                      bind_handler<CmdSetProfile>(this, &RtcEngineController::onSetProfile));
  dispatcher_.emplace(CmdGetProfile::URI,
                      bind_handler<CmdGetProfile>(this, &RtcEngineController::onGetProfile));
  dispatcher_.emplace(CmdNetworkInfo::URI,
                      bind_handler<CmdNetworkInfo>(this, &RtcEngineController::onNetworkChange));
  dispatcher_.emplace(
      CmdSetVideoCanvas::URI,
      bind_handler<CmdSetVideoCanvas>(this, &RtcEngineController::onSetVideoCanvas));
  dispatcher_.emplace(
      CmdStreamMessage::URI,
      bind_handler<CmdStreamMessage>(this, &RtcEngineController::onSendStreamMessage));
  dispatcher_.emplace(
      CmdReportMessage::URI,
      bind_handler<CmdReportMessage>(this, &RtcEngineController::onSendReportMessage));
  dispatcher_.emplace(CmdWebAgentVideoStats::URI,
                      bind_handler<CmdWebAgentVideoStats>(
                          this, &RtcEngineController::onReportWebAgentVideoStats));
  dispatcher_.emplace(
      CmdSeiLayout::URI,
      bind_handler<CmdSeiLayout>(this, &RtcEngineController::onSetVideoCompositingLayout));
  dispatcher_.emplace(
      CmdReportPimloCounters::URI,
      bind_handler<CmdReportPimloCounters>(this, &RtcEngineController::onReportPimloCounters));
}

// The uri table goes with the dispatcher; the signal connections are cut by
// the receiver base.
RtcEngineController::~RtcEngineController() = default;

CallContext* RtcEngineController::callContext() const {
  return static_cast<CallContext*>(context_.getTaskContext(CallContext::kTaskContextId));
}

void RtcEngineController::report(const char* api, int result) {
  context_.notification.onApiCallExecuted(api, result);
}

void RtcEngineController::onStartService(CmdStartService& cmd, From, bool) {
  context_.startService(cmd);
  auto* callContext = new CallContext(context_, cmd.configDir);
  context_.resetTaskContext(callContext);
  callContext->signals().collectInboundPerfCounters.connect(
      this, &RtcEngineController::onCollectInboundPerfCounters);
  callContext->signals().collectOutboundPerfCounters.connect(
      this, &RtcEngineController::onCollectOutboundPerfCounters);
  report("rtc.api.start_engine", 0);
}

void RtcEngineController::onStopService(CmdStopService&, From, bool) {
  context_.removeTaskContext(CallContext::kTaskContextId);
  context_.stopService();
  report("rtc.api.stop_engine", 0);
}

void RtcEngineController::onJoinChannel(CmdJoinChannel& cmd, From, bool) {
  CallContext* callContext = this->callContext();
  if (callContext == nullptr) {
    report("rtc.api.join_channel", kNoCall);
    return;
  }
  if (cmd.channelKey.empty()) cmd.channelKey = context_.appId;
  report("rtc.api.join_channel", callContext->startCall(cmd));
}

void RtcEngineController::onLeaveChannel(CmdLeaveChannel& cmd, From, bool) {
  CallContext* callContext = this->callContext();
  if (callContext == nullptr) {
    report("rtc.api.leave_channel", kNoCall);
    return;
  }
  const int result = callContext->stopCall(cmd);
  commons::flush_log();
  report("rtc.api.leave_channel", result);
}

void RtcEngineController::onSetParameters(CmdSetParameters& cmd, From, bool) {
  context_.parameters.onSetParameters(cmd.parameters.c_str(), true, false);
}

void RtcEngineController::onGetParameters(CmdGetParameters& cmd, From, bool) {
  JsonWrapper answer;
  context_.parameters.onGetParameters(cmd.parameters.c_str(), answer);
  if (requestQueue_ != nullptr) requestQueue_->set_promise_result(std::move(answer));
}

void RtcEngineController::onEchoTest(CmdEchoTest& cmd, From, bool) {
  if (cmd.start != 0) {
    startEchoTest();
  } else {
    stopEchoTest();
  }
}

void RtcEngineController::startEchoTest() {
  CallContext* callContext = this->callContext();
  report("rtc.api.start_echo_test", callContext ? callContext->startEchoTest() : kNoCall);
}

void RtcEngineController::stopEchoTest() {
  CallContext* callContext = this->callContext();
  const int result = callContext ? callContext->stopEchoTest() : kNoCall;
  commons::flush_log();
  report("rtc.api.stop_echo_test", result);
}

void RtcEngineController::onReportCallRate(CmdCallRate& cmd, From, bool) {
  report("rtc.api.rate", CallReporter::sendCallRating(context_, cmd));
}

void RtcEngineController::onSetProfile(CmdSetProfile& cmd, From, bool) {
  context_.withProfile([&cmd](JsonWrapper& profile) {
    if (cmd.merge != 0) {
      profile.merge(cmd.profile.c_str());
    } else {
      profile.parse(cmd.profile.c_str());
    }
  });
  report("rtc.api.set_profile", 0);
}

void RtcEngineController::onGetProfile(CmdGetProfile&, From, bool) {
  // An independent copy, through the text form: later changes of the
  // context's profile must not reach the answer.
  std::string text;
  context_.withProfile([&text](JsonWrapper& profile) { text = profile.toString(); });
  JsonWrapper answer;
  answer.parse(text.c_str());
  if (requestQueue_ != nullptr) requestQueue_->set_promise_result(std::move(answer));
}

void RtcEngineController::onNetworkChange(CmdNetworkInfo& cmd, From, bool) {
  if (NetworkMonitor* monitor = context_.networkMonitor())
    monitor->onNetworkChange(cmd.takeNetworkInfo());
}

void RtcEngineController::onSetVideoCanvas(CmdSetVideoCanvas& cmd, From, bool) {
  void* view = reinterpret_cast<void*>(static_cast<uintptr_t>(cmd.view));
  bindUserView(cmd.uid, view, cmd.renderMode, nullptr);
  CallContext* callContext = this->callContext();
  if (callContext != nullptr && callContext->mediaEngine() != nullptr)
    callContext->mediaEngine()->startVideoRenderer(cmd.uid);
  report("rtc.api.set_video_canvas", 0);
}

void RtcEngineController::onSendStreamMessage(CmdStreamMessage& cmd, From, bool) {
  CallContext* callContext = this->callContext();
  if (callContext != nullptr && callContext->callMode() == CallContext::kInCall &&
      callContext->callManager() != nullptr) {
    callContext->callManager()->sendStreamMessage(cmd.streamId, cmd.seq, cmd.message);
    return;
  }
  report("rtc.api.send_stream_message", kNoCall);
}

void RtcEngineController::onSendReportMessage(CmdReportMessage& cmd, From, bool) {
  int result = -2;
  if (!cmd.data.empty())
    result = context_.getReportService().sendReport(cmd.data.data(), cmd.data.size(),
                                                    kReportLevelApplication, 3);
  report("rtc.api.send_report_message", result);
}

void RtcEngineController::onReportWebAgentVideoStats(CmdWebAgentVideoStats& cmd, From, bool) {
  CallContext* callContext = this->callContext();
  if (callContext == nullptr || callContext->callMode() != CallContext::kInCall) {
    commons::log(commons::LOG_ERROR, "failed to report web agent video stats");
    return;
  }
  CallManager* callManager = callContext->callManager();
  if (callManager != nullptr && callManager->callReporter() != nullptr)
    callManager->callReporter()->sendWebAgentVideoStats(cmd);
}

void RtcEngineController::onSetVideoCompositingLayout(CmdSeiLayout& cmd, From, bool) {
  CallContext* callContext = this->callContext();
  if (callContext == nullptr) {
    report("rtc.api.set_sei_info", kNoCall);
    return;
  }
  callContext->setSeiInfo(cmd);
}

void RtcEngineController::onReportPimloCounters(CmdReportPimloCounters& cmd, From, bool) {
  CallContext* callContext = this->callContext();
  if (callContext == nullptr || callContext->callMode() != CallContext::kInCall) {
    commons::log(commons::LOG_ERROR, "failed to report external counters");
    return;
  }
  CallManager* callManager = callContext->callManager();
  if (callManager != nullptr && callManager->callReporter() != nullptr)
    callManager->callReporter()->sendExternalPimloCounters(cmd);
}

void RtcEngineController::onCollectInboundPerfCounters(commons::perf_counter_data& data) {
  if (requestQueue_ == nullptr) return;
  commons::perf_counter_data counters;
  requestQueue_->get_counters(counters);
  requestQueue_->profiler().reset_window();
  addPerfCounters(data, counters);
}

void RtcEngineController::onCollectOutboundPerfCounters(commons::perf_counter_data& data) {
  commons::perf_counter_data counters;
  if (context_.notification.getQueuePerfCounters(counters)) addPerfCounters(data, counters);
}

}  // namespace rtc
}  // namespace kovra
