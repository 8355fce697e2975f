// The engine thread's receiver of API requests: the uri table the request
// queues' frames are dispatched through and one handler per internal
// command. Handlers run on the engine thread, call into the engine context
// and the call context, and tell the application the outcome through
// onApiCallExecuted ("rtc.api." names) or answer a waiting synchronous read.
#pragma once

#include "engine/commons/event_dispatcher.h"
#include "engine/commons/queue_perf_profiler.h"
#include "engine/commons/sigslot.h"
#include "engine/rtc/core/rtc_engine_commands.h"
#include "engine/rtc/front/rtc_engine_request.h"

namespace kovra {
namespace rtc {

class CallContext;
class RtcContext;

class RtcEngineController : public sigslot::has_slots<> {
 public:
  // Result reported for a command that needs a call when there is none.
  static constexpr int kNoCall = 113;

  explicit RtcEngineController(RtcContext& context);
  ~RtcEngineController() override;
  RtcEngineController(const RtcEngineController&) = delete;
  RtcEngineController& operator=(const RtcEngineController&) = delete;

  commons::event_dispatcher& dispatcher() { return dispatcher_; }
  // Set once the queue exists, before the engine thread runs; may be null.
  void setRequestQueue(RequestQueue* queue) { requestQueue_ = queue; }

  using From = const commons::ip::sockaddr_t*;
  void onStartService(protocol::CmdStartService& cmd, From from, bool udp);
  void onStopService(protocol::CmdStopService& cmd, From from, bool udp);
  void onJoinChannel(protocol::CmdJoinChannel& cmd, From from, bool udp);
  void onLeaveChannel(protocol::CmdLeaveChannel& cmd, From from, bool udp);
  void onSetParameters(protocol::CmdSetParameters& cmd, From from, bool udp);
  void onGetParameters(protocol::CmdGetParameters& cmd, From from, bool udp);
  void onEchoTest(protocol::CmdEchoTest& cmd, From from, bool udp);
  void onReportCallRate(protocol::CmdCallRate& cmd, From from, bool udp);
  void onSetProfile(protocol::CmdSetProfile& cmd, From from, bool udp);
  void onGetProfile(protocol::CmdGetProfile& cmd, From from, bool udp);
  void onNetworkChange(protocol::CmdNetworkInfo& cmd, From from, bool udp);
  void onSetVideoCanvas(protocol::CmdSetVideoCanvas& cmd, From from, bool udp);
  void onSendStreamMessage(protocol::CmdStreamMessage& cmd, From from, bool udp);
  void onSendReportMessage(protocol::CmdReportMessage& cmd, From from, bool udp);
  void onReportWebAgentVideoStats(protocol::CmdWebAgentVideoStats& cmd, From from, bool udp);
  void onSetVideoCompositingLayout(protocol::CmdSeiLayout& cmd, From from, bool udp);
  void onReportPimloCounters(protocol::CmdReportPimloCounters& cmd, From from, bool udp);

  void startEchoTest();
  void stopEchoTest();

  // Slots of the call context's performance-collection signals.
  void onCollectInboundPerfCounters(commons::perf_counter_data& data);
  void onCollectOutboundPerfCounters(commons::perf_counter_data& data);

 private:
  CallContext* callContext() const;
  void report(const char* api, int result);

  RtcContext& context_;
  commons::event_dispatcher dispatcher_;
  RequestQueue* requestQueue_ = nullptr;
};

// Adds a queue's figures to a record: lengths and samples add up, the mean
// and the maximum delay keep the larger value.
void addPerfCounters(commons::perf_counter_data& into, const commons::perf_counter_data& from);

}  // namespace rtc
}  // namespace kovra
