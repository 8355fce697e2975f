// The media engine adapter's life, modes, controls and "che." parameters.
// The packet paths are in media_packet_bridge.cc, the media engine's events
// and statistics in media_events.cc.
#include "engine/rtc/media/chat_engine.h"

#include <cjson/cJSON.h>
#include <event2/event.h>

#include <utility>

#include "engine/commons/async_queue.h"
#include "engine/commons/async_task.h"
#include "engine/commons/clock.h"
#include "engine/commons/event_engine.h"
#include "engine/commons/log.h"
#include "engine/rtc/call/call_context.h"
#include "engine/rtc/call/call_manager.h"
#include "engine/rtc/call/call_reporter.h"
#include "engine/rtc/media/chat_engine_lib.h"
#include "engine/rtc/media/media_engine_context.h"
#include "engine/rtc/peers/peer_manager.h"
#include "engine/rtc/core/rtc_context.h"
#include "media/audio_engine/chat_engine_entries.h"
#include "media/audio_engine/i_audio_engine.h"
#include "media/video_engine/i_video_engine.h"

namespace kovra {
namespace rtc {
namespace che {

using commons::log;
using commons::LOG_DEBUG;
using commons::LOG_ERROR;
using commons::LOG_INFO;
using commons::LOG_WARN;

namespace {

// The one key prefix this adapter answers for: the constructor registers it, the destructor
// unregisters it, and each parameter query in this file is limited to it.
constexpr const char kPrefix[] = "che.";
// The media engine's answer for a key whose part of the engine is not ready.
constexpr int kMediaEngineNotReady = -19;

// Errors, warnings and events the adapter raises.
constexpr int kErrorLoadChatEngine = 1001;
// Errors, warnings and events go out through separate notification calls, so a number is unique
// only within its kind: 1002 is both this event and the start-call error below.
constexpr int kEventLoadChatEngine = 1002;
constexpr int kErrorStartCall = 1002;
constexpr int kErrorStartCamera = 1003;
constexpr int kEventStartCamera = 1005;
constexpr int kEventStartCall = 1006;
constexpr int kEventVideoDisabled = 1007;
constexpr int kErrorNoCameraRight = 1501;
constexpr int kWarningInvalidLocalView = 8;
constexpr int kWarningVideoEngine = 16;

// Steady time has no relation to the wall clock, so these values are good only for differences
// such as elapsed times and send gaps.
int64_t nowMs() { return static_cast<int64_t>(commons::steady_ms()); }

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

// The handler and the signals are hooked up before the media engine is created, because
// initializeEngine() already queries the "che." parameters through this object. A failed
// initialisation does not throw: the object lives on, the failure is raised as an error, and while
// chatEngine_ is null most controls answer -7.
ChatEngine::ChatEngine(CallContext& context)
    : context_(context),
      reservedParameters_{"che.audio.volume_indication", "che.audio.recap.interval"} {
  context_.context().parameters.registerHandler2(kPrefix, this);

  CallContext::SignalCollection& s = context_.signals();
  s.joinedChannel.connect(this, &ChatEngine::onJoinedChannel);
  s.leaveChannel.connect(this, &ChatEngine::onLeaveChannel);
  s.userJoined.connect(this, &ChatEngine::onPeerJoined);
  s.userOffline.connect(this, &ChatEngine::onPeerOffline);
  s.enableVideo.connect(this, &ChatEngine::onEnableVideo);
  s.listenerJitter.connect(this, &ChatEngine::onAudioVideoSync);
  s.collectInboundPerfCounters.connect(this, &ChatEngine::onCollectInboundPerfCounters);
  s.collectOutboundPerfCounters.connect(this, &ChatEngine::onCollectOutboundPerfCounters);
  s.playStreaming.connect(this, &ChatEngine::onPlayStreaming);
  context_.parameters().video.capture.setCallback(
      [this](const bool& enabled) { onEnableLocalVideo(enabled); });
  // The layout the application set (or its own SEI bytes), as the call
  // context keeps them; the encoder thread asks for them per frame.
  CallContext* call = &context_;
  setSeiSource([call](std::vector<uint8_t>& out) {
    out = call->getSeiInfo();
    return !out.empty();
  });

  if (initializeEngine() != 0)
    raiseError(kErrorLoadChatEngine, "load chat engine error");
  else
    raiseEvent(kEventLoadChatEngine, "load chat engine success");
}

// The capture callback and the parameter handler go first, so neither can reach the adapter while
// it is taken apart. The media engine is terminated next, while the queues its threads push onto
// still exist. Only then are the SEI source, the workers, the timer and the queues released.
ChatEngine::~ChatEngine() {
  context_.parameters().video.capture.clearCallback();
  context_.context().parameters.unregisterHandler2(kPrefix);
  destroyEngine();
  {
    // The encoder thread reads the source under the same lock. The lambda set in the constructor
    // holds a bare pointer to the call context, so it must not outlive this object's use of that
    // context.
    std::lock_guard<std::mutex> guard(seiSourceLock_);
    seiSource_ = nullptr;
  }
  seiBuffer_.clear();
  videoTask_.reset();
  audioTask_.reset();
  callTimer_.reset();
  videoQueue_.reset();
  audioQueue_.reset();
  disconnect_all();
}

// ---------------------------------------------------------------- life

int ChatEngine::initializeEngine() {
  // Return codes: -7 when the library or the engine object cannot be had, -1 when the engine
  // object exists but its init fails. In the second case chatEngine_ stays set, so a repeated call
  // skips the creation and goes straight to init.
  if (!chatEngineLib.initialize()) {
    log(LOG_ERROR, "[che] cannot load chat engine!");
    return -7;
  }
  if (chatEngine_ == nullptr) {
    RtcContext& rtc = context_.context();
    chat_engine_context_t shared;
    IMediaEngineContext* mediaContext = rtc.mediaEngineContext();
    // The shared context is passed on only if the lock succeeded, and it is unlocked right after
    // the creation call whether or not that call gave an engine. Without a lock the engine is
    // created with a null context.
    const bool locked = mediaContext != nullptr && mediaContext->lockContext(shared) == 0;
    std::string profile;
    // The profile is copied into a local string because profileText points into it; the string has
    // to live until createChatEngine has returned.
    rtc.withProfile([&profile](JsonWrapper& p) { profile = p.toString(); });
    const char* profileText = profile.empty() ? nullptr : profile.c_str();
    chat_engine_context_t* sharedArg = locked ? &shared : nullptr;
    log(LOG_INFO, "[che] create chat engine, ctx:%p profile:%p", static_cast<void*>(sharedArg),
        static_cast<const void*>(profileText));
    // The media engine's recordings, dumps and played files stay inside
    // the engine's data directory.
    if (::setChatEngineDataDirectory(rtc.dataDir.c_str()) != 0)
      log(LOG_WARN, "[che] data directory unusable, media files are refused");
    chatEngine_ = chatEngineLib.createChatEngine(profileText, sharedArg);
    if (locked) mediaContext->unlockContext(shared);
    if (chatEngine_ == nullptr) return -7;
    // The mode is worked out and sent before init(), so the media engine already knows its role
    // when it initialises. The "che." parameters follow for the same reason, and they are queried
    // again once init and the audio and video set-up are done.
    soloBroadcaster_ = determinBroadcasterMode();
    onApplicationModeChanged(false);
    rtc.parameters.queryParameters(kPrefix, this, false);
  }
  if (chatEngine_->init(this) != 0) return -1;
  // The audio queue is made and published before initAudio() registers this object as the
  // transport, since from then on the audio engine may hand over packets. The check keeps an
  // existing queue when initialisation runs again.
  if (!audioQueue_) {
    audioQueue_ = makeQueue(kAudioQueuePriority);
    audioQueuePtr_.store(audioQueue_.get());
  }
  initAudio();
  if (context_.parameters().video.enabled.get()) initVideo();
  // The second pass serves keys that got -19 in the first one: onSetParameter() kept them pending,
  // and the parts of the engine they address may be ready now.
  context_.context().parameters.queryParameters(kPrefix, this, false);
  log(LOG_INFO, "[che] chat engine initialized");
  return 0;
}

// Can be called repeatedly: once audioEngine_ is set it returns 0 without registering the
// transport and the statistics source again.
int ChatEngine::initAudio() {
  if (chatEngine_ == nullptr) return -7;
  if (audioEngine_ != nullptr) return 0;
  audioEngine_ = chatEngine_->getAudioEngine();
  if (audioEngine_ == nullptr) return -1;
  audioEngine_->registerTransport(this);
  audioEngine_->registerNetEQStatistics(this);
  return 0;
}

// Can be called repeatedly, and is called by both initializeEngine() and enableVideo(). On failure
// videoEngine_ stays null, so a later enableVideo() tries again; each failed try raises warning
// 16.
int ChatEngine::initVideo() {
  if (videoEngine_ != nullptr) return 0;
  int result = 0;
  if (chatEngine_ == nullptr) {
    result = -7;
  } else if (chatEngine_->initVideo() != 0) {
    log(LOG_ERROR, "failed to initialize chat engine video engine");
    result = -1;
  } else if ((videoEngine_ = chatEngine_->getVideoEngine()) == nullptr) {
    result = -1;
  }
  if (result != 0) {
    raiseWarning(kWarningVideoEngine, nullptr);
    return result;
  }
  videoEngine_->setListener(this);
  // Counters and profile are set only after videoEngine_ has been assigned, because
  // setVideoNetOptions() answers -7 for a size, bitrate or frame rate without a video engine.
  resetVideoSequences();
  setVideoProfile();
  // Nothing of the video engine runs yet, so nothing pushes onto the old
  // queue while it is replaced.
  videoQueuePtr_.store(nullptr);
  // The pointer the media threads read is null during the swap and is set only once the new queue
  // is complete. A task queued in between is dropped by queueVideoTask() instead of reaching a
  // deleted queue.
  videoQueue_ = makeQueue(kVideoQueuePriority);
  videoQueuePtr_.store(videoQueue_.get());
  // Video keys that came before the video engine existed were answered with -19 and kept; this
  // query offers them again.
  context_.context().parameters.queryParameters(kPrefix, this, false);
  return 0;
}

void ChatEngine::destroyEngine() {
  if (chatEngine_ == nullptr) return;
  log(LOG_INFO, "[che] chat engine destroying");
  // Must run while chatEngine_ is still set, since stopping the call and the renders needs it.
  // Both branches of onLeaveChannel() also drop the video worker, which may hold a task with a
  // bare video engine pointer (see onTimer()), so no such task is left when the engine is
  // released.
  onLeaveChannel();
  media::IChatEngine* engine = chatEngine_;
  // The members are cleared before terminate(), so a control that runs during the shutdown gets -7
  // instead of using an engine that is going away.
  chatEngine_ = nullptr;
  audioEngine_ = nullptr;
  videoEngine_ = nullptr;
  engine->terminate();
  engine->release();
  log(LOG_INFO, "[che] chat engine destroyed");
}

std::unique_ptr<ChatEngine::TaskQueue> ChatEngine::makeQueue(int priority) {
  // The queue wakes the engine's event loop, and its handler runs each task there. The test for an
  // empty task is needed because calling an empty std::function throws.
  auto queue = std::make_unique<TaskQueue>(context_.context().eventLoop.base(),
                                           [](EngineTask& task) {
                                             if (task) task();
                                           });
  // In libevent a lower number is served first, so with audio at 1 and video at 2 waiting audio
  // tasks are handled before waiting video tasks when both queues are ready.
  if (queue->wakeup_event != nullptr) event_priority_set(queue->wakeup_event, priority);
  queue->size_limit = kQueueLimit;
  return queue;
}

void ChatEngine::queueAudioTask(EngineTask task, uint64_t enqueueMs) {
  // The pointer is loaded once, so the test and the push see the same queue. With no queue
  // published the task is silently dropped, as happens to video tasks before initVideo() has
  // succeeded.
  if (TaskQueue* queue = audioQueuePtr_.load()) queue->push(std::move(task), enqueueMs);
}

void ChatEngine::queueVideoTask(EngineTask task, uint64_t enqueueMs) {
  if (TaskQueue* queue = videoQueuePtr_.load()) queue->push(std::move(task), enqueueMs);
}

// ---------------------------------------------------------------- call control

bool ChatEngine::isInCall() {
  if (chatEngine_ == nullptr) return false;
  const bool calling = chatEngine_->isCalling();
  log(LOG_DEBUG, "[che] isCalling res:%s****", boolText(calling));
  return calling;
}

// Starts the media engine first, then the filter, the audio worker and, if enabled, video. The
// result is that of the last step that ran, so a non-zero answer may come from startVideo() after
// the start-call success event has been raised.
int ChatEngine::startCall() {
  if (chatEngine_ == nullptr) return -7;
  const int64_t begin = nowMs();
  log(LOG_INFO, "[che] start call begins");
  int result = chatEngine_->startCall();
  if (result != 0) {
    // Reported once per call: the join gets no success after this error
    // (the call manager stops answering the join, and this call does not
    // start the media engine again).
    startCallFailed_ = true;
    raiseError(kErrorStartCall, "start call error");
    if (CallManager* manager = context_.callManager()) manager->onJoinFailed(kErrorStartCall);
  } else {
    refreshOuterFilter();
    startAudioThread();
    raiseEvent(kEventStartCall, "start call success");
    if (videoEngine_ != nullptr && context_.parameters().video.enabled.get())
      result = startVideo();
  }
  // Figures of an earlier call are wiped before the two send times are set to now. Starting from
  // now rather than 0 matters to onTimer(), which ignores 0: an audio engine that never sends a
  // packet is then counted as stalled once more than 2000 ms have passed.
  clearSendTimes();
  if (result == 0) {
    const int64_t now = nowMs();
    lastAudioSend_.store(now);
    lastVideoSend_.store(now);
    callTimer_ = context_.context().eventLoop.create_timer([this] { onTimer(); }, kCallTimerMs,
                                                           true);
  }
  log(LOG_INFO, "[che] start call returns %d, elapsed %d", result,
      static_cast<int>(nowMs() - begin));
  return result;
}

// The timer goes first so that it cannot fire on a call that is ending. The outer filter goes
// last, since media threads may still apply it until the media engine has stopped. The clean-up is
// done whatever the media engine answers.
int ChatEngine::stopCall() {
  if (chatEngine_ == nullptr) return -7;
  const int64_t begin = nowMs();
  clearSendTimes();
  callTimer_.reset();
  log(LOG_INFO, "[che] stopCall begins");
  const int result = chatEngine_->stopCall();
  stopAudioThread();
  clearOuterFilter();
  log(LOG_INFO, "[che] stop call returns %d, elapsed %d", result,
      static_cast<int>(nowMs() - begin));
  return result;
}

// Copies the audio call parameters into one option set. A codec that is not configured is left
// out, so that setAudioNetOptions() does not refuse the whole set with -2 for an empty name.
void ChatEngine::setupAudioOptions() {
  const CallParameterCollection::Audio& audio = context_.parameters().audio;
  AudioNetOptions options;
  if (!audio.codec.get().empty()) options.codecName = audio.codec.get().c_str();
  options.dtxMode = audio.dtx.get();
  options.framesPerPacket = audio.framesPerPacket.get();
  options.interleavesPerPacket = audio.interleavesPerPacket.get();
  options.minPlayoutDelay = audio.minPlayoutDelay.get();
  options.maxPlayoutDelay = audio.maxPlayoutDelay.get();
  setAudioNetOptions(options);
}

// ---------------------------------------------------------------- signal slots

void ChatEngine::onJoinedChannel(int32_t) {
  // The call manager exists from here on; a media call that runs already
  // (started by the stream puller) takes its filter too.
  refreshOuterFilter();
  // True when onPlayStreaming() started the media call before the join. The mode, the timer and
  // the audio options are then left as they are, and only the filter has been refreshed.
  if (isInCall()) return;
  if (startCallFailed_) {
    // The failure of this call's media start has been reported; a later
    // start must not follow it with a success.
    log(LOG_WARN, "[che] media start failed earlier in this call, not retried");
    return;
  }
  // Done anew for each join because profile and role may have changed since the last one. For
  // profile 1 with role 2 the flag becomes false; for profile 1 with role 1 it becomes true and
  // the client starts as solo broadcaster until checkBroadcasterMode() sees a peer.
  soloBroadcaster_ = determinBroadcasterMode();
  onApplicationModeChanged(false);
  if (startCall() != 0)
    log(LOG_ERROR, "[che] error calling startCall()");
  else
    setupAudioOptions();
}

// Runs on the leave signal and also from destroyEngine(), so it has to work without a running call
// and without a video engine.
void ChatEngine::onLeaveChannel() {
  if (context_.parameters().video.preview.get()) {
    // Local capture and the preview go on; only the remote renders stop.
    if (chatEngine_ != nullptr && videoEngine_ != nullptr)
      setBoolParameter("che.video.peer.stop_all_renders", true);
    stopVideoThread();
  } else {
    disableVideo();
  }
  stopCall();
  // Video sending is switched back on so that a mute from this call does not carry over into the
  // next one.
  muteVideo(false);
  startCallFailed_ = false;
}

// Starts or stops the media call for stream playing, without a join. Unlike onLeaveChannel(),
// switching it off ends local capture too, even while the preview is on.
void ChatEngine::onPlayStreaming(bool on) {
  if (on) {
    if (isInCall()) return;
    if (startCall() != 0)
      log(LOG_ERROR, "[che] error calling startCall()");
    else
      setupAudioOptions();
    return;
  }
  disableVideo();
  stopCall();
  startCallFailed_ = false;
}

void ChatEngine::onPeerJoined(uint32_t, int32_t) { checkBroadcasterMode(); }

// The remote render is stopped first, then the mode is checked, since the last peer leaving can
// turn a broadcaster back into a solo one.
void ChatEngine::onPeerOffline(uint32_t uid, int32_t) {
  stopRemoteVideo(uid);
  checkBroadcasterMode();
}

void ChatEngine::onEnableVideo(bool enabled) {
  if (enabled)
    enableVideo();
  else
    disableVideo();
}

// ---------------------------------------------------------------- modes

int ChatEngine::channelProfile() const {
  return context_.parameters().misc.channelProfile.get();
}

// False only for profile 1 with a role other than 1. For profiles 0 and 2 it answers true, but
// determineMediaEngineMode() does not look at the flag there.
bool ChatEngine::determinBroadcasterMode() {
  return !(channelProfile() == 1 && context_.clientRole() != 1);
}

// Matters only to a role 1 client in profile 1. Example: a solo broadcaster whose peer count goes
// from 0 to 1 gets solo = false, which differs from the stored flag, so the mode is sent again as
// plain broadcaster. It runs on peer signals and on each timer tick while connected, and does
// nothing when the flag already fits.
void ChatEngine::checkBroadcasterMode() {
  PeerManager* peers = context_.peerManager();
  if (peers == nullptr || channelProfile() != 1 || context_.clientRole() != 1) return;
  const bool solo = peers->peerCount() == 0;
  if (solo == soloBroadcaster_) return;
  soloBroadcaster_ = solo;
  onApplicationModeChanged(false);
}

// Maps profile and role to the media engine's mode. Profile 0 and profile 2 ignore the role;
// profile 1 depends on it. Any other pair, such as profile 1 with role 0, gives -1, which
// onApplicationModeChanged() does not pass on.
int ChatEngine::determineMediaEngineMode() {
  const int profile = channelProfile();
  const int role = context_.clientRole();
  if (profile == 0) return media::IChatEngine::MEDIA_ENGINE_ROLE_COMMUNICATION;
  if (profile == 2) return 4;
  if (profile == 1 && role == 2) return media::IChatEngine::MEDIA_ENGINE_ROLE_AUDIENCE;
  if (profile == 1 && role == 1)
    return soloBroadcaster_ ? media::IChatEngine::MEDIA_ENGINE_ROLE_SOLO_BROADCASTER
                            : media::IChatEngine::MEDIA_ENGINE_ROLE_BROADCASTER;
  log(LOG_ERROR, "[che] unknown channel profile: %d", profile);
  return -1;
}

// Without force an unchanged mode is not sent again. With force it is, which also refreshes the
// settings that travel with it, such as videoEnabled and dualStream.
int ChatEngine::onApplicationModeChanged(bool force) {
  const int mode = determineMediaEngineMode();
  if (!force && mode == lastEngineMode_) return 0;
  if (chatEngine_ == nullptr) return -7;
  if (mode < 0 || mode > 4) return -5;
  const CallParameterCollection& p = context_.parameters();
  JsonWrapper object;
  object.setObjectType();
  object.setBooleanValue("videoEnabled", p.video.enabled.get());
  // The extra fields depend on the mode. Profile 2, for example, gives mode 4, so the object holds
  // videoEnabled, the engine profile and "mode":4, but neither dualStream nor localMirrored.
  if (mode == 1 || mode == 2) {
    object.setBooleanValue("dualStream", p.misc.dualStreamMode.get());
    object.setBooleanValue("localMirrored", p.video.localMirrored.get());
  } else if (mode == 0 || mode == 4) {
    context_.context().withProfile(
        [&object](JsonWrapper& profile) { object.setObjectValue("profile", profile); });
  }
  object.setIntValue("mode", mode);
  const int result = chatEngine_->setObjectParameter("che.engine_mode", object.toString().c_str());
  // Remembered only when the media engine accepted it, so after a failure the next unforced call
  // sends the mode again.
  if (result == 0) lastEngineMode_ = mode;
  return result;
}

// ---------------------------------------------------------------- video control

int ChatEngine::enableVideo() {
  if (initVideo() != 0) return -1;
  // Outside a call and without a preview only the video engine is prepared. Capture then waits for
  // startCall(), which starts video itself when it is enabled.
  if (context_.callMode() == CallContext::kInCall || context_.parameters().video.preview.get())
    return startVideo();
  return 0;
}

// The worker is started on every path past the enabled check, even when capture fails. A failure
// of startLocalVideo() raises warning 16 here in addition to whatever that method has raised.
int ChatEngine::startVideo() {
  if (!context_.parameters().video.enabled.get()) return -7;
  if (videoEngine_ == nullptr) {
    startVideoThread();
    raiseWarning(kWarningVideoEngine, nullptr);
    return -7;
  }
  if (videoEngine_->isCapturing()) {
    startVideoThread();
    return 0;
  }
  const int result = startLocalVideo();
  startVideoThread();
  if (result != 0) raiseWarning(kWarningVideoEngine, nullptr);
  return result;
}

int ChatEngine::startLocalVideo() {
  const CallParameterCollection::Video& video = context_.parameters().video;
  // Capture switched off counts as success, so a user who only watches gets no warning from
  // startVideo().
  if (!video.capture.get()) {
    log(LOG_INFO, "[che] local video capture is disabled");
    return 0;
  }
  if (videoEngine_ == nullptr) return -7;
  if (videoEngine_->isCapturing()) {
    log(LOG_INFO, "[che] startLocalVideo: video capture has been enabled");
  } else {
    resetVideoSequences();
    // The codec is reset before setVideoCodec(), which sets it only when the video engine accepts
    // the name. An empty or unknown name therefore leaves it at kNoVideoCodec (99) for this
    // capture.
    currentVideoCodec_ = kNoVideoCodec;
    localVideoStart_ = nowMs();
    setVideoCodec(video.codec.get().c_str());
    setVideoProfile();
    const int result = videoEngine_->startCapture(nullptr);
    if (result != 0) {
      log(LOG_ERROR, "[che] Unable to start capture video, res=%d", result);
      // A missing camera permission gets its own error, 1501, so the application can tell it from
      // other camera failures, which give 1003.
      if (result == media::IVideoEngine::kErrorNoCameraPermission) {
        raiseError(kErrorNoCameraRight, "no right to access camera");
        return result;
      }
      raiseError(kErrorStartCamera, "start camera error");
      return result;
    }
    // Success of startCapture() alone is not reported; the event goes out only if the video engine
    // also says that it is capturing.
    if (videoEngine_->isCapturing()) raiseEvent(kEventStartCamera, "start camera success");
  }
  // Also reached when capture was already running, so that the local view is started again. A
  // failure here leaves the capture on and is raised as warning 8, not as an error.
  const int result = videoEngine_->startLocalRender();
  if (result != 0) {
    log(LOG_ERROR, "[che] Unable to start render local video, res=%d", result);
    raiseWarning(kWarningInvalidLocalView, "invalid view for local video");
    return result;
  }
  return 0;
}

int ChatEngine::disableVideo() {
  if (chatEngine_ == nullptr) return -7;
  if (videoEngine_ != nullptr) {
    // Read before anything is stopped, because afterwards both answers would be false. It keeps
    // the "video disabled" event from being raised again when video is already off.
    const bool wasActive = videoEngine_->isCapturing() || videoEngine_->isRemoteRendering();
    videoEngine_->stopLocalRender();
    videoEngine_->stopCapture();
    setBoolParameter("che.video.peer.stop_all_renders", true);
    stopVideoThread();
    if (wasActive) raiseEvent(kEventVideoDisabled, "video disabled");
  } else {
    stopVideoThread();
  }
  currentVideoCodec_ = kNoVideoCodec;
  return 0;
}

void ChatEngine::onEnableLocalVideo(bool enabled) {
  if (videoEngine_ == nullptr) return;
  log(LOG_INFO, "[che] enable local video: %s", boolText(enabled));
  if (!enabled) return;
  videoEngine_->stopCapture();
  if (videoEngine_->isCapturing()) {
    log(LOG_WARN, "[che] onEnableLocalVideo: video capture has been enabled");
    return;
  }
  resetVideoSequences();
  currentVideoCodec_ = kNoVideoCodec;
  localVideoStart_ = nowMs();
  setVideoCodec(context_.parameters().video.codec.get().c_str());
  setVideoProfile();
}

// User 0 stands for all remote users. The parameter call takes a signed int, so a large id goes
// over as a negative number with the same bits: 3000000000 becomes -1294967296.
int ChatEngine::stopRemoteVideo(uint32_t uid) {
  if (videoEngine_ == nullptr) return 0;
  if (chatEngine_ == nullptr) return -7;
  if (uid == 0) return setBoolParameter("che.video.peer.stop_all_renders", true);
  return setIntParameter("che.video.peer.stop_render", static_cast<int>(uid));
}

int ChatEngine::startVideoRenderer(uint32_t uid) {
  if (videoEngine_ == nullptr) return -7;
  if (uid == 0) return videoEngine_->startLocalRender();
  return videoEngine_->startRemoteRender(uid);
}

// ---------------------------------------------------------------- options and codecs

int ChatEngine::setVideoProfile() {
  VideoNetOptions profile;
  if (!context_.getVideoProfileOptions(profile)) {
    log(LOG_ERROR, "[che] cannot setVideoProfile: getVideoProfileOptions() returns false");
    return -4;
  }
  log(LOG_INFO, "[che] setVideoProfile: %dx%d %d fps %d kbps", profile.width, profile.height,
      profile.frameRate, profile.bitrate);
  // Only size, frame rate and bitrate are taken over. The other fields keep their defaults, so
  // whatever else the profile carries, such as a codec or a FEC level, is not applied from here.
  VideoNetOptions options;
  options.width = profile.width;
  options.height = profile.height;
  options.frameRate = profile.frameRate;
  options.bitrate = profile.bitrate;
  return setVideoNetOptions(options);
}

// Names are matched exactly, in lower case; "default" selects the same codec as "evp". An unknown
// name gives -2 and leaves both the video engine and currentVideoCodec_ as they were.
int ChatEngine::setVideoCodec(const char* name) {
  if (name == nullptr || *name == '\0') return -2;
  if (videoEngine_ == nullptr) return -7;
  const std::string codec = name;
  media::IVideoEngine::VideoCodecType id;
  if (codec == "vp8") {
    id = media::IVideoEngine::kVideoCodecVp8;
  } else if (codec == "h264") {
    id = media::IVideoEngine::kVideoCodecH264;
  } else if (codec == "evp" || codec == "default") {
    id = media::IVideoEngine::kVideoCodecEvp;
  } else if (codec == "e264") {
    id = media::IVideoEngine::kVideoCodecE264;
  } else {
    return -2;
  }
  const int result = videoEngine_->setCodec(id);
  if (result == 0) currentVideoCodec_ = id;
  return result;
}

int ChatEngine::setAudioCodec(const char* name) {
  if (chatEngine_ == nullptr) return -7;
  if (name == nullptr || *name == '\0') return -2;
  return setStringParameter("che.audio.codec.name", name);
}

// Options are applied one after another and the first failure ends the method, so those before it
// stay in force. Negative numbers and a null codec name mean "leave as it is".
int ChatEngine::setAudioNetOptions(const AudioNetOptions& options) {
  if (audioEngine_ == nullptr) return -7;
  int result = 0;
  // In profile 1 the codec, DTX and packet interleave settings are skipped unless the web H.264
  // interop option is on. The playout delays below are applied in either case.
  if (channelProfile() != 1 || context_.parameters().video.webH264InteropEnable.get()) {
    if (options.codecName != nullptr) {
      if (chatEngine_ == nullptr) return -7;
      if (*options.codecName == '\0') return -2;
      if ((result = setStringParameter("che.audio.codec.name", options.codecName)) != 0)
        return result;
    }
    if (options.dtxMode >= 0 &&
        (result = audioEngine_->setDTXStatus(static_cast<media::DTX_MODE>(options.dtxMode))) != 0)
      return result;
    if (options.framesPerPacket > 0 && options.interleavesPerPacket >= 0) {
      result = audioEngine_->setMultiFrameInterleave(options.framesPerPacket,
                                                     options.interleavesPerPacket);
      if (result != 0) return result;
      if (std::vector<int32_t>* counters = reporterCounters()) {
        // Both slots are written only if the table reaches index 23; a shorter table is left
        // untouched.
        if (counters->size() > 23) {
          (*counters)[22] = options.framesPerPacket;
          (*counters)[23] = options.interleavesPerPacket;
        }
      }
    }
  }
  if (options.minPlayoutDelay >= 0 &&
      (result = audioEngine_->setNetEQMinimumPlayoutDelay(options.minPlayoutDelay)) != 0)
    return result;
  if (options.maxPlayoutDelay >= 0 &&
      (result = audioEngine_->setNetEQMaximumPlayoutDelay(options.maxPlayoutDelay)) != 0)
    return result;
  return 0;
}

// As with the audio options, the first failure ends the method and earlier settings stay. The
// video engine is required only for the fields that address it directly; the later ones go through
// the parameter calls and need chatEngine_ alone.
int ChatEngine::setVideoNetOptions(const VideoNetOptions& options) {
  if (chatEngine_ == nullptr) return -7;
  int result = 0;
  if (options.codec >= 0) {
    if (videoEngine_ == nullptr) return -7;
    result = videoEngine_->setCodec(static_cast<media::IVideoEngine::VideoCodecType>(options.codec));
    if (result != 0) return result;
    currentVideoCodec_ = options.codec;
  }
  // Width and height are applied only as a pair, so setting just one of them has no effect.
  if (options.width > 0 && options.height >= 1) {
    if (videoEngine_ == nullptr) return -7;
    result = videoEngine_->setCodecResolution(static_cast<uint16_t>(options.width),
                                              static_cast<uint16_t>(options.height));
    if (result != 0) return result;
  }
  if (options.bitrate > 0) {
    if (videoEngine_ == nullptr) return -7;
    // The option is in kbps and the video engine is given bits per second: 800 becomes 800000.
    result = videoEngine_->setMaxVideoBitrate(static_cast<unsigned int>(options.bitrate) * 1000u);
    if (result != 0) return result;
  }
  if (options.frameRate > 0) {
    if (videoEngine_ == nullptr) return -7;
    result = videoEngine_->setCodecRates(0, static_cast<unsigned int>(options.frameRate));
    if (result != 0) return result;
  }
  if (options.adjustedFrameRate > 0 &&
      (result = setIntParameter("che.video.local.adjust.frame_rate", options.adjustedFrameRate)) != 0)
    return result;
  if (options.fecLevel >= 0 &&
      (result = setIntParameter("che.video.set_send_fec_level", options.fecLevel)) != 0)
    return result;
  if (options.autoResize >= 0 &&
      (result = setBoolParameter("che.video.enableAutoVideoResize", options.autoResize != 0)) != 0)
    return result;
  if (options.lowBitrateStream >= 0) {
    log(LOG_INFO, "[che] set video stream dual mode: low-bitrate %s",
        boolText(options.lowBitrateStream != 0));
    // The jump is made each time this option is present, whether it switches the low stream on or
    // off. The counter is 16 bits wide and wraps: 65000 + 4096 gives 3560.
    lowStreamSeq_.fetch_add(kLowStreamSeqJump);
    return setBoolParameter("che.video.enableLowBitRateStream", options.lowBitrateStream != 0);
  }
  return 0;
}

int ChatEngine::muteAudio(bool mute) {
  if (chatEngine_ == nullptr) return -7;
  return setBoolParameter("che.audio.mute_me", mute);
}

int ChatEngine::muteVideo(bool mute) {
  if (chatEngine_ == nullptr) return -7;
  // The key says whether to send, so the value is the opposite of mute: muting passes false.
  return setBoolParameter("che.video.local.send", !mute);
}

int ChatEngine::getSendTargetBitrate(unsigned int& out) {
  if (videoEngine_ == nullptr) return -7;
  out = videoEngine_->getSendTargetBitRate();
  return 0;
}

int ChatEngine::getEngineEvents(media::ChatEngineEventData& data) {
  if (chatEngine_ == nullptr) return -7;
  return chatEngine_->getEngineEvents(data);
}

// ---------------------------------------------------------------- parameters

int ChatEngine::setBoolParameter(const char* key, bool value) {
  return chatEngine_ != nullptr ? chatEngine_->setBoolParameter(key, value) : -7;
}

int ChatEngine::setIntParameter(const char* key, int value) {
  return chatEngine_ != nullptr ? chatEngine_->setIntParameter(key, value) : -7;
}

int ChatEngine::setStringParameter(const char* key, const char* value) {
  return chatEngine_ != nullptr ? chatEngine_->setStringParameter(key, value) : -7;
}

int ChatEngine::setObjectParameter(const char* key, const char* json) {
  return chatEngine_ != nullptr ? chatEngine_->setObjectParameter(key, json) : -7;
}

bool ChatEngine::isReservedParameter(const std::string& key) const {
  return reservedParameters_.count(key) != 0;
}

// Picks the typed setter from the JSON type. Null and arrays are refused with -1. Numbers go over
// as cJSON's int value, so 2.7 arrives as 2.
int ChatEngine::onSetParameter(const std::string& key, const cJSON* value) {
  if (chatEngine_ == nullptr) return -7;
  if (value == nullptr) return -1;
  int result;
  const char* name = key.c_str();
  if (cJSON_IsBool(value)) {
    result = chatEngine_->setBoolParameter(name, cJSON_IsTrue(value) != 0);
  } else if (cJSON_IsNumber(value)) {
    result = chatEngine_->setIntParameter(name, value->valueint);
  } else if (cJSON_IsString(value)) {
    result = chatEngine_->setStringParameter(name, value->valuestring ? value->valuestring : "");
  } else if (cJSON_IsObject(value)) {
    char* text = cJSON_PrintUnformatted(value);
    // The text is copied and then released with cJSON's own free function. A failed print gives an
    // empty string, which is answered with -1 and never reaches the media engine.
    const std::string json = text != nullptr ? text : "";
    cJSON_free(text);
    if (json.empty()) return -1;
    result = chatEngine_->setObjectParameter(name, json.c_str());
  } else {
    return -1;
  }
  // -20 keeps the value for a later media engine: a part that is not ready
  // yet, and the reserved keys whatever the answer, so they survive a new
  // media engine.
  if (result == kMediaEngineNotReady) return kParameterKeepPending;
  // A reserved key is kept only after the media engine has accepted it; if it was refused, the
  // engine's own code is returned.
  if (result == 0 && isReservedParameter(key)) return kParameterKeepPending;
  return result;
}

// The media engine's answer is text that has to parse as JSON. An answer that does not leave a
// valid value in out gives -1, even though the media engine reported success.
int ChatEngine::onGetParameter(const std::string& key, const char* argument, JsonWrapper& out) {
  if (chatEngine_ == nullptr) return -7;
  media::util::AutoPtr<media::util::IString> text;
  const int result = chatEngine_->getParameter(key.c_str(), argument, text);
  if (result != 0) return result;
  out.parse(text ? text->c_str() : nullptr);
  return out.isValid() ? 0 : -1;
}

// ---------------------------------------------------------------- call timer

void ChatEngine::onTimer() {
  if (context_.connected()) {
    const int64_t lastAudio = lastAudioSend_.load();
    // Example: the last packet left 2500 ms ago, which is over the 2000 ms limit, so counter 2
    // goes up by one, and again on each later tick while the silence lasts. While audio is muted
    // or no send time is set, nothing is counted.
    if (!context_.parameters().audio.muteMe.get() && lastAudio != 0 &&
        nowMs() - lastAudio > static_cast<int64_t>(kCallTimerMs)) {
      // The audio engine stopped handing packets over while unmuted.
      std::vector<int32_t>* counters = reporterCounters();
      if (counters != nullptr && counters->size() >= 3) ++(*counters)[2];
    }
    checkBroadcasterMode();
  }
  if (media::IVideoEngine* video = videoEngine_) {
    // With a video worker the check runs there, ahead of the tasks already waiting; without one it
    // runs right here. The task holds a bare pointer, which is why the worker must be gone before
    // the video engine is released.
    if (videoTask_)
      videoTask_->push_front([video] { video->checkUserOffline(); });
    else
      video->checkUserOffline();
  }
}

// ---------------------------------------------------------------- threads

bool ChatEngine::encryptionEnabled() const { return context_.isEncryptionEnabled(); }

// Without packet encryption no worker is made, and audioTask_ stays null, so users of the task
// have to test it. An existing task is started again rather than replaced, which would drop what
// it holds.
void ChatEngine::startAudioThread() {
  if (!encryptionEnabled()) return;
  log(LOG_DEBUG, "packet encryption is ON");
  if (audioTask_)
    audioTask_->start();
  else
    audioTask_ = std::make_unique<commons::async_task>("RtcAudioThread", true);
}

void ChatEngine::startVideoThread() {
  if (!encryptionEnabled()) return;
  if (videoTask_)
    videoTask_->start();
  else
    videoTask_ = std::make_unique<commons::async_task>("RtcVideoThread", true);
}

// Deleting the task drops what it still holds and joins its thread.
void ChatEngine::stopAudioThread() { audioTask_.reset(); }

void ChatEngine::stopVideoThread() { videoTask_.reset(); }

// ---------------------------------------------------------------- raising

void ChatEngine::raiseError(int code, const char* message) {
  context_.context().notification.onError(code, message);
}

// The message may be null: the video engine warning is raised without a text.
void ChatEngine::raiseWarning(int code, const char* message) {
  context_.context().notification.onWarning(code, message);
}

void ChatEngine::raiseEvent(int id, const char* message) {
  context_.context().notification.onEvent(static_cast<RTC_EVENT>(id), message);
}

// ---------------------------------------------------------------- call context views

CallReporter* ChatEngine::callReporter() {
  // The call manager can be absent, for example before a join, so callers have to expect null here
  // and in reporterCounters().
  CallManager* manager = context_.callManager();
  return manager != nullptr ? manager->callReporter() : nullptr;
}

std::vector<int32_t>* ChatEngine::reporterCounters() {
  CallReporter* reporter = callReporter();
  // The pointer leads into the reporter's own table and is valid only as long as that reporter.
  // Callers here fetch it afresh for each use and do not store it.
  return reporter != nullptr ? &reporter->counters() : nullptr;
}

void ChatEngine::callContextSwitchVideoStream(uint32_t uid, int32_t stream) {
  context_.switchVideoStream(uid, stream);
}

uint16_t ChatEngine::callRtt() const { return context_.rtt(); }

void ChatEngine::setSeiSource(SeiSource source) {
  // The encoder thread may be using the source at this moment, so the exchange is made under the
  // lock. An empty function is allowed and means that no SEI is sent.
  std::lock_guard<std::mutex> guard(seiSourceLock_);
  seiSource_ = std::move(source);
}

}  // namespace che
}  // namespace rtc
}  // namespace kovra
