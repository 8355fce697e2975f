// The engine's call state, reduced to what the engine controller needs
// today: call and echo-test control with their checks and error events, the
// call parameters over the registry (it is the registry's default handler),
// the call id, the compositing layout kept for the encoder, and the two
// performance-collection signals. The call session (call manager, peers,
// media adapter) attaches here as its chapters land. Engine thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/commons/queue_perf_profiler.h"
#include "engine/commons/sigslot.h"
#include "engine/rtc/call_parameter_collection.h"
#include "engine/rtc/rtc_engine_commands.h"
#include "engine/rtc/rtc_parameters.h"
#include "engine/rtc/task_context.h"

namespace kovra {
namespace rtc {

class CallManager;
class MediaEngine;
class RtcContext;

class CallContext : public TaskContextBase<2>, public IRtcParameter {
 public:
  // The call's internal event bus, as far as the engine core raises it.
  struct SignalCollection {
    // Raised when the periodic counters are gathered.
    sigslot::signal<sigslot::thread::st, commons::perf_counter_data&> collectInboundPerfCounters;
    sigslot::signal<sigslot::thread::st, commons::perf_counter_data&>
        collectOutboundPerfCounters;
  };

  enum CallMode : int { kIdle = 0, kInCall = 1, kEchoTest = 2 };

  CallContext(RtcContext& context, const std::string& configDir);
  ~CallContext() override;
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  // -101 without a channel key, -102 without a channel name, -17 when not
  // idle (each also raised as an error event); else starts the call, 0.
  int startCall(const protocol::CmdJoinChannel& cmd);
  // -18 when not in a call (and the error event); else ends it, 0.
  int stopCall(const protocol::CmdLeaveChannel& cmd);
  // -5 in the wrong mode (and the error event 5).
  int startEchoTest();
  int stopEchoTest();
  // Ends whatever runs.
  void resetToIdleMode();
  // Keeps the layout for the compositing-layout encoder.
  void setSeiInfo(const protocol::CmdSeiLayout& layout);

  int callMode() const { return callMode_; }
  bool connected() const { return connected_; }
  const std::string& channelName() const { return channelName_; }
  const std::string& sid() const { return sid_; }
  uint32_t uid() const { return uid_; }
  uint64_t joinRequestTs() const { return joinRequestTs_; }
  // The last layout set, or null (none set, or cleared).
  const protocol::CmdSeiLayout* seiLayout() const { return seiLayout_.get(); }

  // Present only while a call runs; null until the call session exists.
  CallManager* callManager() const { return callManager_; }
  // The media adapter, or null while nobody holds the media engine.
  MediaEngine* mediaEngine() const { return mediaEngine_; }
  // The call manager and media adapter, while they are not made here yet,
  // can be put in place from outside (not owned).
  void attachCallSession(CallManager* callManager, MediaEngine* mediaEngine) {
    callManager_ = callManager;
    mediaEngine_ = mediaEngine;
  }

  SignalCollection& signals() { return signals_; }
  CallParameterCollection& parameters() { return *parameters_; }
  RtcContext& context() { return context_; }

  // Default handler of the registry.
  int onSetParameter(const std::string& key, const cJSON* value) override;
  int onGetParameter(const std::string& key, const char* argument, JsonWrapper& out) override;

 private:
  void prepareContext(int mode, const protocol::CmdJoinChannel* cmd);
  void cleanupContext(int mode);
  void clear();

  RtcContext& context_;
  SignalCollection signals_;
  std::unique_ptr<CallParameterCollection> parameters_;
  CallManager* callManager_ = nullptr;
  MediaEngine* mediaEngine_ = nullptr;
  std::unique_ptr<protocol::CmdSeiLayout> seiLayout_;
  std::string configDir_;
  std::string channelName_;
  std::string info_;
  std::string sid_;
  uint32_t uid_ = 0;
  uint64_t joinRequestTs_ = 0;
  bool connected_ = false;
  int callMode_ = kIdle;
};

// The application id as the call-begin line shows it: every character from
// the third to the third-last replaced by '*'.
std::string maskAppId(const std::string& appId);

}  // namespace rtc
}  // namespace kovra
