// The engine's single door to the application's event handler. Engine
// components call it directly and it listens to the call's signals; it
// decides which application callback an engine happening becomes, with which
// arguments, and whether it is reported at all: it keeps the join state that
// tells a first join from a rejoin, turns server event codes into errors or
// warnings, asks for a new channel key when the key has expired, derives the
// audio quality from the loss figure and honours the two quality-indication
// parameters. Callbacks go to the asynchronous event handler, which delivers
// them on "RtcEngineNotificationThread", so no operation here ever runs
// application code.
//
// Engine thread, except onAudioDeviceStateChange, onVideoDeviceStateChange
// and onChatEngineEvent, which the media adapter calls from media threads
// (they touch only the delivery queue, which has its own lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/commons/queue_perf_profiler.h"
#include "engine/commons/sigslot.h"
#include "engine/rtc/api/rtc_engine_types.h"
#include "engine/rtc/api/rtc_event.h"
#include "engine/rtc/core/rtc_parameters.h"

namespace kovra {
namespace rtc {

class AsyncRtcEventHandler;
class CallContext;
class IRtcEngineEventHandler;
class IRtcEngineEventHandlerEx;
class ITaskContext;
class RtcContext;

namespace signal {
struct ZelkEventData;
struct ZelEventData;
struct AudioReportData2;
struct DataStreamEventData;
}  // namespace signal

namespace protocol {
struct PAudioReport_v4;
struct PVideoStats;
struct simple_receive_stat_data;
}  // namespace protocol

class RtcEngineNotification : public IApiCallReporter,
                              public sigslot::has_slots<sigslot::thread::st> {
 public:
  enum JoinState : int { kNotJoined = 0, kJoined = 1, kRejoined = 2, kInterrupted = 3 };

  // handler: the application's, not owned, may be null (then nothing is
  // delivered). The delivery thread starts at once.
  RtcEngineNotification(RtcContext& context, IRtcEngineEventHandler* handler, bool isExHandler);
  // Stops the delivery without waiting for application code, then cuts
  // every signal connection.
  ~RtcEngineNotification() override;
  RtcEngineNotification(const RtcEngineNotification&) = delete;
  RtcEngineNotification& operator=(const RtcEngineNotification&) = delete;

  // Drops the events not yet delivered and stops the delivery thread; wait:
  // join it (bounded: a callback that does not return within 2 s is left
  // behind with a warning).
  void stopAsyncHandler(bool wait);
  // The delivery queue's figures since the last call (the window restarts).
  // False without a delivery.
  bool getQueuePerfCounters(commons::perf_counter_data& out);
  IRtcEngineEventHandler* getEventHandler() const;
  // The handler as the extended interface, or null when it is not one.
  IRtcEngineEventHandlerEx* getEventHandlerEx() const;
  bool isExHandler() const;

  // A context with id 2 becomes the call context: its signalStrength,
  // zelkEvent and zelEvent signals are connected for its life.
  void onTaskContextCreated(ITaskContext* context);
  void onTaskContextDestroyed(ITaskContext* context);
  // Connects / disconnects the call-long signals of the call context.
  void onStartCall(CallContext* callContext);
  void onEndCall(CallContext* callContext);

  // IApiCallReporter. The application gets the absolute value of the
  // result, unless quiet.
  bool isQuiet() const override { return quiet_; }
  void setQuiet(bool quiet) override { quiet_ = quiet; }
  void onApiCallExecuted(const char* api, int result) override;
  // A warning with the absolute value of the result and the key as its
  // message, unless quiet.
  void onParameterRefused(const char* key, int result) override;

  // Join state: a first join, a rejoin after an interruption, or nothing
  // when the success was already reported.
  void onJoinedChannel();
  void onLeaveChannel(const RtcStats& stats);
  void onStopEchoTest();
  void onRtcStats(const RtcStats& stats);
  void onConnectionLost();
  void onConnectionInterrupted();

  // 109 and 110 (channel key invalid or expired) also ask the application
  // for a new key unless the service aborted the connection. An error
  // raised while the join of the running call is unanswered (a media engine
  // that cannot be loaded, a camera that cannot start, ...) is the join's
  // answer for the application: the call manager is told, and no join
  // success of this call is reported after it.
  void onError(int code, const char* message);
  void onWarning(int code, const char* message);
  // Media engine events 1002, 1005, 1006 and 1007; other ids raise nothing.
  void onEvent(RTC_EVENT id, const char* message);
  void onNetworkStat(uint32_t uid, int txQuality, int rxQuality);
  void onSignalStrenth(int32_t quality);
  void onAudioVolumeIndication(const AudioVolumeInfo* speakers, unsigned int count,
                               int totalVolume);
  void onFirstFrameDecoded(uint32_t uid, int width, int height, int elapsed);
  void onVideoSizeChanged(uint32_t uid, int width, int height, int rotation);
  void onChatEngineEvent(int code);
  void onAudioDeviceStateChange(const char* deviceId, int deviceType, int state);
  void onVideoDeviceStateChange(const char* deviceId, int deviceType, int state);
  void onStreamMessage(uint32_t uid, uint16_t streamId, const char* data, size_t length);
  void onRefreshRecordingServiceStatus(int status);
  void onRecap(const char* data, int length);
  void onLogging(int level, const char* text);

  // Slots of the call's signals.
  void onZelkEvent(const signal::ZelkEventData& event);
  void onZelEvent(const signal::ZelEventData& event);
  void onAudioStat(const protocol::PAudioReport_v4& report, const signal::AudioReportData2& extra);
  void onVideoStats(const protocol::PVideoStats& stats);
  void onListenerStat(bool audio, uint32_t uid, const protocol::simple_receive_stat_data& stat);
  void onFirstVideoFrame(bool local, uint32_t uid, int32_t width, int32_t height,
                         int32_t elapsed);
  void onPeerJoined(uint32_t uid, int32_t elapsed);
  void onPeerOffline(uint32_t uid, int32_t reason);
  void onPeerMuteAudio(uint32_t uid, bool muted);
  void onPeerMuteVideo(uint32_t uid, bool muted);
  void onPeerEnableVideo(uint32_t uid, bool enabled);
  void onStreamMessageError(const signal::DataStreamEventData& event);

  // The context learned at its creation with id 2, or null.
  ITaskContext* callContext() const { return taskContext_; }
  int joinState() const { return joinState_; }
  // An error answered the running call's join.
  bool joinFailed() const { return joinFailed_; }

 private:
  void storeErrorCounter(int code, bool requireConnected);
  void noteJoinFailure(int code);

  RtcContext& context_;
  std::unique_ptr<AsyncRtcEventHandler> delivery_;
  int joinState_ = kNotJoined;
  bool joinFailed_ = false;
  bool quiet_ = false;
  ITaskContext* taskContext_ = nullptr;
  // The same object when it is the engine's call context.
  CallContext* callContext_ = nullptr;
};

}  // namespace rtc
}  // namespace kovra
