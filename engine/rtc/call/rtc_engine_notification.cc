/*
 * Engine calls and call signals come in here and leave as calls on one owned delivery object; with
 * no handler that object is absent, and the state keeping still runs. Signals are connected in two
 * layers: onTaskContextCreated connects three for as long as the call context lives, and
 * onStartCall connects the rest until onEndCall cuts them. joinState_ and joinFailed_ link the
 * paths: onJoinedChannel reads both before it reports a success, interruption and leaving move the
 * first, and onError can set the second through noteJoinFailure. Server event codes pass through
 * onError and onWarning, so they get the same bookkeeping as errors raised inside the engine.
 */
#include "engine/rtc/call/rtc_engine_notification.h"

#include <cstdlib>

#include "engine/commons/clock.h"
#include "engine/commons/log.h"
#include "engine/rtc/core/async_rtc_event_handler.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/call/call_manager.h"
#include "engine/rtc/core/task_context.h"
#include "engine/transport/zel_report_packets.h"
#include "engine/transport/zelk_client.h"

namespace kovra {
namespace rtc {

namespace {
// Codes that mean the channel key is invalid (109) or has expired (110).
bool isChannelKeyError(int code) { return code == 109 || code == 110; }

// Errors that refuse a new command (a second join, an echo test in the
// wrong mode) and say nothing about the join already under way.
bool isRefusedCommandError(int code) { return code == 17 || code == 5; }
}  // namespace

RtcEngineNotification::RtcEngineNotification(RtcContext& context,
                                             IRtcEngineEventHandler* handler, bool isExHandler)
    : context_(context) {
  if (handler != nullptr)
    delivery_ = std::make_unique<AsyncRtcEventHandler>(handler, isExHandler);
}

RtcEngineNotification::~RtcEngineNotification() {
  // The delivery goes first; the has_slots base then cuts every connection.
  delivery_.reset();
}

// Stopping keeps the delivery object, so getEventHandler and isExHandler still ask it afterwards;
// only the destructor lets it go.
void RtcEngineNotification::stopAsyncHandler(bool wait) {
  if (delivery_) delivery_->stop(wait);
}

bool RtcEngineNotification::getQueuePerfCounters(commons::perf_counter_data& out) {
  return delivery_ ? delivery_->getQueuePerfCounters(out) : false;
}

IRtcEngineEventHandler* RtcEngineNotification::getEventHandler() const {
  return delivery_ ? delivery_->getEventHandler() : nullptr;
}

// The cast has no runtime check. It rests on isExHandler alone, so the flag given to the
// constructor must match the real type of the handler.
IRtcEngineEventHandlerEx* RtcEngineNotification::getEventHandlerEx() const {
  return isExHandler() ? static_cast<IRtcEngineEventHandlerEx*>(getEventHandler()) : nullptr;
}

bool RtcEngineNotification::isExHandler() const {
  return delivery_ ? delivery_->isExHandler() : false;
}

// ------------------------------------------------------------ call context

void RtcEngineNotification::onTaskContextCreated(ITaskContext* context) {
  if (context == nullptr || context->getTaskContextId() != CallContext::kTaskContextId) return;
  // A context announced while another is held first takes the old one down, so two contexts never
  // feed the same slots. Announcing the same context twice disconnects and reconnects it, which
  // keeps each callback single.
  if (taskContext_ != nullptr) onTaskContextDestroyed(taskContext_);
  taskContext_ = context;
  // Only the engine's own call context carries signals.
  callContext_ = dynamic_cast<CallContext*>(context);
  // A context with the right id but another type stays in taskContext_, so callContext() returns
  // it and its destruction is still matched, but no signal is connected.
  if (callContext_ == nullptr) return;
  CallContext::SignalCollection& s = callContext_->signals();
  s.signalStrength.connect(this, &RtcEngineNotification::onSignalStrenth);
  s.zelkEvent.connect(this, &RtcEngineNotification::onZelkEvent);
  s.zelEvent.connect(this, &RtcEngineNotification::onZelEvent);
}

// Must run while the context is still alive, because its signals are reached through it. The
// pointer comparison leaves the current context alone when an already replaced one is destroyed.
void RtcEngineNotification::onTaskContextDestroyed(ITaskContext* context) {
  if (context == nullptr || context != taskContext_) return;
  if (callContext_ != nullptr) {
    CallContext::SignalCollection& s = callContext_->signals();
    // The context can go in the middle of a call, so the call-long connections are cut here as
    // well as the three made at creation.
    onEndCall(callContext_);
    s.signalStrength.disconnect(this);
    s.zelkEvent.disconnect(this);
    s.zelEvent.disconnect(this);
  }
  taskContext_ = nullptr;
  callContext_ = nullptr;
}

void RtcEngineNotification::onStartCall(CallContext* callContext) {
  if (callContext == nullptr) return;
  // A second start without an end must not double every callback.
  onEndCall(callContext);
  // The flag belongs to one call: an error that answered the previous join must not swallow the
  // success of this one.
  joinFailed_ = false;
  CallContext::SignalCollection& s = callContext->signals();
  s.audioStat.connect(this, &RtcEngineNotification::onAudioStat);
  s.videoStat.connect(this, &RtcEngineNotification::onVideoStats);
  // The audio and video signals carry the same arguments and nothing that tells them apart, so
  // each lambda adds the missing flag and one slot serves both. They are connected under this
  // object, which lets onEndCall cut them like the others.
  s.audioListenerStat.connect(
      this, [this](uint32_t uid, const protocol::simple_receive_stat_data& stat) {
        onListenerStat(true, uid, stat);
      });
  s.videoListenerStat.connect(
      this, [this](uint32_t uid, const protocol::simple_receive_stat_data& stat) {
        onListenerStat(false, uid, stat);
      });
  s.firstVideoFrame.connect(this, &RtcEngineNotification::onFirstVideoFrame);
  s.userJoined.connect(this, &RtcEngineNotification::onPeerJoined);
  s.userOffline.connect(this, &RtcEngineNotification::onPeerOffline);
  s.userMuteAudio.connect(this, &RtcEngineNotification::onPeerMuteAudio);
  s.userMuteVideo.connect(this, &RtcEngineNotification::onPeerMuteVideo);
  s.userEnableVideo.connect(this, &RtcEngineNotification::onPeerEnableVideo);
  s.streamMessageError.connect(this, &RtcEngineNotification::onStreamMessageError);
}

// Also runs when nothing is connected, since onStartCall calls it first. It must list each signal
// onStartCall connects; one left out would call its slot twice after the next start. joinState_ is
// not touched here: onLeaveChannel and onStopEchoTest put it back.
void RtcEngineNotification::onEndCall(CallContext* callContext) {
  if (callContext == nullptr) return;
  joinFailed_ = false;
  CallContext::SignalCollection& s = callContext->signals();
  s.audioStat.disconnect(this);
  s.videoStat.disconnect(this);
  s.audioListenerStat.disconnect(this);
  s.videoListenerStat.disconnect(this);
  s.firstVideoFrame.disconnect(this);
  s.userJoined.disconnect(this);
  s.userOffline.disconnect(this);
  s.userMuteAudio.disconnect(this);
  s.userMuteVideo.disconnect(this);
  s.userEnableVideo.disconnect(this);
  s.streamMessageError.disconnect(this);
}

// ------------------------------------------------------------ API results

void RtcEngineNotification::onApiCallExecuted(const char* api, int result) {
  if (quiet_) return;
  // Engine methods return negative codes while onError carries positive ones, so a result of -18
  // is delivered as 18 and both routes use the same numbers.
  const int code = std::abs(result);
  if (commons::log_enabled(commons::LOG_DEBUG))
    commons::log(commons::LOG_DEBUG, "api call executed: %s err %d", api ? api : "", code);
  if (delivery_) delivery_->onApiCallExecuted(api, code);
}

void RtcEngineNotification::onParameterRefused(const char* key, int result) {
  if (quiet_) return;
  // Using the warning path keeps a refused key away from the join: only onError calls
  // noteJoinFailure.
  onWarning(std::abs(result), key);
}

// ------------------------------------------------------------ join state

void RtcEngineNotification::onJoinedChannel() {
  // One success per join or rejoin.
  if (joinState_ == kJoined || joinState_ == kRejoined) return;
  // The application already had this join's answer: an error.
  if (joinFailed_) {
    commons::log(commons::LOG_WARN, "join channel success after the join failed, not reported");
    return;
  }
  // After kInterrupted the success counts as a rejoin, and from kNotJoined it is a first join.
  // Both results make the test at the top drop repeats until an interruption or a leave changes
  // the state again.
  joinState_ = joinState_ == kInterrupted ? kRejoined : kJoined;
  const char* channel = callContext_ ? callContext_->channelName().c_str() : "";
  const uint32_t uid = callContext_ ? callContext_->uid() : 0;
  const uint64_t requestTs = callContext_ ? callContext_->joinRequestTs() : 0;
  // Counted from the join request on the steady clock, for a rejoin too: a request at 1000 and a
  // success at 1350 give 350, however recent the interruption was.
  const int elapsed = static_cast<int>(commons::steady_ms() - requestTs);
  if (joinState_ == kRejoined) {
    commons::log(commons::LOG_INFO, "rejoin channel success: cname '%s' uid %u", channel, uid);
    if (delivery_) delivery_->onRejoinChannelSuccess(channel, uid, elapsed);
  } else {
    commons::log(commons::LOG_INFO, "join channel success: cname '%s' uid %u elapsed %d",
                 channel, uid, elapsed);
    if (delivery_) delivery_->onJoinChannelSuccess(channel, uid, elapsed);
  }
}

void RtcEngineNotification::onLeaveChannel(const RtcStats& stats) {
  // Without this reset the next join would find kJoined or kRejoined and its success would be
  // dropped as a repeat.
  joinState_ = kNotJoined;
  if (delivery_) delivery_->onLeaveChannel(stats);
}

// Ending an echo test resets the join state as leaving does, but no callback is raised for it.
void RtcEngineNotification::onStopEchoTest() { joinState_ = kNotJoined; }

void RtcEngineNotification::onRtcStats(const RtcStats& stats) {
  if (delivery_) delivery_->onRtcStats(stats);
}

// The join state stays as it is, so after an interruption and a loss a later success is still
// reported as a rejoin.
void RtcEngineNotification::onConnectionLost() {
  if (delivery_) delivery_->onConnectionLost();
}

void RtcEngineNotification::onConnectionInterrupted() {
  joinState_ = kInterrupted;
  if (delivery_) delivery_->onConnectionInterrupted();
}

// ------------------------------------------------------------ errors and warnings

void RtcEngineNotification::storeErrorCounter(int code, bool requireConnected) {
  // The latest error or warning code belongs in the call reporter's counter
  // slot 37; the reporter of this build does not report that slot yet, so
  // the conditions are checked and nothing more is done.
  if (callContext_ == nullptr) return;
  // Errors are considered only while connected; warnings pass requireConnected as false and skip
  // this test.
  if (requireConnected && !callContext_->connected()) return;
  if (callContext_->callManager() == nullptr) return;
  (void)code;
}

void RtcEngineNotification::noteJoinFailure(int code) {
  // Example: startCall during a running call raises 17. Counted here, it would mark the first,
  // still pending join as failed and its later success would never be reported.
  if (isRefusedCommandError(code)) return;
  // Without a running call there is no join to answer: when startCall on an idle context raises
  // 101 for an empty key, the mode is still kIdle and the code stops here.
  if (callContext_ == nullptr || callContext_->callMode() != CallContext::kInCall) return;
  // Once the join has succeeded, or the connection was interrupted, an error is passed on as an
  // ordinary one and leaves the join alone.
  if (joinState_ != kNotJoined) return;
  if (!joinFailed_)
    commons::log(commons::LOG_WARN, "join channel answered with error %d", code);
  // Raised before the call manager is told: should that end the call, onEndCall clears the flag,
  // and setting it afterwards would leave it up with no call. The log line appears for the first
  // error only, but the manager hears of each one.
  joinFailed_ = true;
  // The call manager may not exist yet (the media adapter is made first).
  if (CallManager* manager = callContext_->callManager()) manager->onJoinFailed(code);
}

// The join failure is recorded before the error is delivered, so the application cannot react to
// an error the engine has not yet taken in. The key request comes last: code 110 in connection
// state 2 gives onError and then onRequestChannelKey, while in state 3 it gives onError alone.
void RtcEngineNotification::onError(int code, const char* message) {
  storeErrorCounter(code, true);
  noteJoinFailure(code);
  if (delivery_) delivery_->onError(code, message);
  if (isChannelKeyError(code) && callContext_ != nullptr &&
      callContext_->connectionState() != 3 && delivery_)
    delivery_->onRequestChannelKey();
}

void RtcEngineNotification::onWarning(int code, const char* message) {
  storeErrorCounter(code, false);
  if (delivery_) delivery_->onWarning(code, message);
}

void RtcEngineNotification::onZelkEvent(const signal::ZelkEventData& event) {
  const int code = static_cast<int>(event.code);
  if (code == 0) return;
  // These four codes are errors and any other nonzero code is a warning, so 103 arrives as
  // onWarning(103). The choice matters beyond the callback's name, because only an error can fail
  // a pending join or lead to a key request.
  if (code == 101 || code == 102 || code == 109 || code == 110)
    onError(code, nullptr);
  else
    onWarning(code, nullptr);
}

void RtcEngineNotification::onZelEvent(const signal::ZelEventData& event) {
  const int code = static_cast<int>(event.event);
  if (code == 0) return;
  // This slot has its own, shorter rule: 109 is an error, and each other nonzero code is only a
  // warning, including 101 and 102.
  if (code == 109)
    onError(code, nullptr);
  else
    onWarning(code, nullptr);
}

// ------------------------------------------------------------ media and peers

void RtcEngineNotification::onEvent(RTC_EVENT id, const char*) {
  if (!delivery_) return;
  switch (id) {
    case RTC_EVENT_MEDIA_ENGINE_LOAD_SUCCESS:
      delivery_->onMediaEngineLoadSuccess();
      break;
    case RTC_EVENT_CAMERA_READY:
      delivery_->onCameraReady();
      break;
    case RTC_EVENT_MEDIA_ENGINE_START_CALL_SUCCESS:
      delivery_->onMediaEngineStartCallSuccess();
      break;
    case RTC_EVENT_VIDEO_STOPPED:
      delivery_->onVideoStopped();
      break;
    default:
      break;
  }
}

void RtcEngineNotification::onNetworkStat(uint32_t uid, int txQuality, int rxQuality) {
  if (delivery_) delivery_->onNetworkQuality(uid, txQuality, rxQuality);
}

// The signal is connected with the context and not with the call, so a quality figure can be
// delivered while no call is running.
void RtcEngineNotification::onSignalStrenth(int32_t quality) {
  if (delivery_) delivery_->onLastmileQuality(quality);
}

void RtcEngineNotification::onAudioVolumeIndication(const AudioVolumeInfo* speakers,
                                                    unsigned int count, int totalVolume) {
  if (delivery_) delivery_->onAudioVolumeIndication(speakers, count, totalVolume);
}

void RtcEngineNotification::onFirstFrameDecoded(uint32_t uid, int width, int height,
                                                int elapsed) {
  commons::log(commons::LOG_INFO, "onRemoteFirstFrameDecoded user %u resolution %d * %d, elapsed %u",
               uid, width, height, static_cast<unsigned>(elapsed));
  if (delivery_) delivery_->onFirstRemoteVideoDecoded(uid, width, height, elapsed);
}

void RtcEngineNotification::onVideoSizeChanged(uint32_t uid, int width, int height,
                                               int rotation) {
  if (delivery_) delivery_->onVideoSizeChanged(uid, width, height, rotation);
}

// Keep this and the two device state methods to delivery_ alone: the engine thread changes
// joinState_ and callContext_ without a lock.
void RtcEngineNotification::onChatEngineEvent(int code) {
  if (delivery_) delivery_->onMediaEngineEvent(code);
}

void RtcEngineNotification::onAudioDeviceStateChange(const char* deviceId, int deviceType,
                                                     int state) {
  if (delivery_) delivery_->onAudioDeviceStateChanged(deviceId, deviceType, state);
}

void RtcEngineNotification::onVideoDeviceStateChange(const char* deviceId, int deviceType,
                                                     int state) {
  if (delivery_) delivery_->onVideoDeviceStateChanged(deviceId, deviceType, state);
}

void RtcEngineNotification::onStreamMessage(uint32_t uid, uint16_t streamId, const char* data,
                                            size_t length) {
  if (delivery_) delivery_->onStreamMessage(uid, streamId, data, length);
}

void RtcEngineNotification::onRefreshRecordingServiceStatus(int status) {
  if (delivery_) delivery_->onRefreshRecordingServiceStatus(status);
}

void RtcEngineNotification::onRecap(const char* data, int length) {
  if (delivery_) delivery_->onRecap(data, length);
}

void RtcEngineNotification::onLogging(int, const char*) {}

void RtcEngineNotification::onAudioStat(const protocol::PAudioReport_v4& report,
                                        const signal::AudioReportData2&) {
  if (!delivery_ || callContext_ == nullptr ||
      !callContext_->parameters().misc.audioQualityIndication.get())
    return;
  const uint16_t lost = report.jitterLost;
  // The starting value 2 stands for losses of 1 to 10. The tests go from the highest limit down
  // and the first match wins: 0 gives 1, 11 to 30 give 3, 31 to 50 give 4, and 51 or more gives 5.
  // Testing for more than 10 first would turn a loss of 60 into 3.
  int quality = 2;
  if (lost == 0)
    quality = 1;
  else if (lost > 50)
    quality = 5;
  else if (lost > 30)
    quality = 4;
  else if (lost > 10)
    quality = 3;
  // Network delay and jitter delay are reported as one figure, so 120 and 30 give 150. The
  // callback value has 16 bits, which limits the sum to 65535.
  const uint16_t delay = static_cast<uint16_t>(report.delay + report.jitterDelay);
  delivery_->onAudioQuality(report.peerUid, quality, delay, lost);
}

// Unlike onAudioStat this grades nothing: the figures are handed on as they are, with jitter and
// delay added together, and a different parameter switches it on.
void RtcEngineNotification::onListenerStat(bool audio, uint32_t uid,
                                           const protocol::simple_receive_stat_data& stat) {
  if (!delivery_ || callContext_ == nullptr ||
      !callContext_->parameters().misc.transportQualityIndication.get())
    return;
  const unsigned int bitrate = stat.bandwidth;
  const uint16_t delay = static_cast<uint16_t>(stat.jitter.j95 + stat.delay);
  const uint16_t lost = stat.loss.lost_800;
  if (audio)
    delivery_->onAudioTransportQuality(uid, bitrate, delay, lost);
  else
    delivery_->onVideoTransportQuality(uid, bitrate, delay, lost);
}

// One report becomes one local callback followed by one for each remote entry, so three remotes
// give four callbacks and an empty list gives only the local one. Neither quality parameter
// applies here.
void RtcEngineNotification::onVideoStats(const protocol::PVideoStats& stats) {
  if (!delivery_) return;
  LocalVideoStats local;
  local.sentBitrate = stats.local.sentBitrate;
  local.sentFrameRate = stats.local.sentFrameRate;
  delivery_->onLocalVideoStats(local);
  for (const protocol::PRemoteVideoStat& r : stats.remotes) {
    // A fresh struct in each pass keeps one user's figures from leaking into the next user's
    // callback.
    RemoteVideoStats remote;
    remote.uid = r.uid;
    remote.delay = static_cast<int32_t>(r.delay);
    remote.width = r.width;
    remote.height = r.height;
    remote.receivedBitrate = r.receivedBitrate;
    remote.receivedFrameRate = r.receivedFrameRate;
    remote.rxStreamType = r.rxStreamType;
    delivery_->onRemoteVideoStats(remote);
  }
}

void RtcEngineNotification::onFirstVideoFrame(bool local, uint32_t uid, int32_t width,
                                              int32_t height, int32_t elapsed) {
  // Logged ahead of the delivery test, so the first frame shows in the log even when no handler
  // was given.
  commons::log(commons::LOG_INFO,
               local ? "onFirstVideoFrame local %u resolution %d * %d, elapsed %u"
                     : "onFirstVideoFrame remote %u resolution %d * %d, elapsed %u",
               uid, width, height, static_cast<unsigned>(elapsed));
  if (!delivery_) return;
  if (local)
    delivery_->onFirstLocalVideoFrame(width, height, elapsed);
  else
    delivery_->onFirstRemoteVideoFrame(uid, width, height, elapsed);
}

void RtcEngineNotification::onPeerJoined(uint32_t uid, int32_t elapsed) {
  if (delivery_) delivery_->onUserJoined(uid, elapsed);
}

void RtcEngineNotification::onPeerOffline(uint32_t uid, int32_t reason) {
  // A peer's departure is reported only while the call is connected; onPeerJoined has no such
  // condition. The reason is cast as it comes, without a range check.
  if (!delivery_ || callContext_ == nullptr || !callContext_->connected()) return;
  delivery_->onUserOffline(uid, static_cast<USER_OFFLINE_REASON_TYPE>(reason));
}

void RtcEngineNotification::onPeerMuteAudio(uint32_t uid, bool muted) {
  if (delivery_) delivery_->onUserMuteAudio(uid, muted);
}

void RtcEngineNotification::onPeerMuteVideo(uint32_t uid, bool muted) {
  if (delivery_) delivery_->onUserMuteVideo(uid, muted);
}

void RtcEngineNotification::onPeerEnableVideo(uint32_t uid, bool enabled) {
  if (delivery_) delivery_->onUserEnableVideo(uid, enabled);
}

void RtcEngineNotification::onStreamMessageError(const signal::DataStreamEventData& event) {
  if (delivery_)
    delivery_->onStreamMessageError(event.uid, event.streamId, event.error, event.missed,
                                    event.cached);
}

}  // namespace rtc
}  // namespace kovra
