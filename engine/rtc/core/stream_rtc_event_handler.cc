/*
 * Turns engine callbacks into packed events and hands them to the application's handler. Each
 * raising method fills a packet and passes it through emitEvent, which serialises it into a
 * string, or calls onEvent directly with a null payload when the event has no arguments. onEvent
 * offers the packed form to an extended application first, and if it is not consumed there, decode
 * unpacks it again and calls the matching typed callback. It all runs synchronously on the
 * caller's thread, with the two handler pointers as the only state used here. A field added to an
 * event has to be set on the raising side and read back in decode, or it is lost on the way.
 */
#include "engine/rtc/core/stream_rtc_event_handler.h"

#include <vector>

#include "engine/commons/log.h"
#include "engine/rtc/core/rtc_event_packets.h"

namespace kovra {
namespace rtc {

namespace evt = protocol::evt;

namespace {

// Media engine event code that means the audio mixing file has finished; it
// reaches every handler, unlike the other media engine events.
constexpr int32_t kMediaEngineEventAudioMixingFinished = 10;

// Building a std::string from a null pointer is undefined, so null becomes empty here. The packet
// cannot tell the two apart afterwards: a null channel reaches the application as "", while for
// error and warning messages decode turns empty back into null.
std::string textOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

// Copies the six totals that the leave report and the periodic statistics share. The four audio
// and video bitrates are left alone, and onRtcStats adds them itself.
evt::PCallStats callStatsBase(const RtcStats& stats) {
  evt::PCallStats p;
  p.duration = stats.duration;
  p.txBytes = stats.txBytes;
  p.rxBytes = stats.rxBytes;
  p.txKBitrate = stats.txKBitrate;
  p.rxKBitrate = stats.rxKBitrate;
  p.users = stats.users;
  return p;
}

// Inverse of callStatsBase, with the same six fields; a total added to one must be added to the
// other. The RTC_EVENT_RTC_STATS case copies the four audio and video bitrates on top.
RtcStats rtcStatsBase(const evt::PCallStats& p) {
  RtcStats stats;
  stats.duration = p.duration;
  stats.txBytes = p.txBytes;
  stats.rxBytes = p.rxBytes;
  stats.txKBitrate = p.txKBitrate;
  stats.rxKBitrate = p.rxKBitrate;
  stats.users = p.users;
  return stats;
}

// Packets that more than one event shares; the event id tells them apart.
evt::PJoinChannel joinPacket(const char* channel, uint32_t uid, int elapsed, uint8_t firstJoin) {
  // firstJoin is the only thing that separates a join from a rejoin, since both travel as
  // RTC_EVENT_JOIN_CHANNEL.
  evt::PJoinChannel p;
  p.channel = textOrEmpty(channel);
  p.uid = uid;
  p.elapsed = elapsed;
  p.firstJoin = firstJoin;
  return p;
}

// Errors and warnings have the same layout, so the packet alone does not say which it is; the
// caller must pair it with the right event id.
evt::PError errorPacket(int code, const char* msg) {
  evt::PError p;
  p.code = code;
  p.message = textOrEmpty(msg);
  return p;
}

evt::PMediaDeviceStateChanged deviceStatePacket(const char* deviceId, int deviceType,
                                                int deviceState) {
  evt::PMediaDeviceStateChanged p;
  p.deviceId = textOrEmpty(deviceId);
  p.deviceType = deviceType;
  p.deviceState = deviceState;
  return p;
}

// Serves both the first decoded and the first rendered remote frame events, which decode tells
// apart by id.
evt::PPeerFirstVideoFrame peerFirstFramePacket(uint32_t uid, int width, int height, int elapsed) {
  evt::PPeerFirstVideoFrame p;
  p.uid = uid;
  p.width = width;
  p.height = height;
  p.elapsed = elapsed;
  return p;
}

// The flag travels as 1 or 0, and decode reads any non-zero value as true. Its meaning, muted or
// enabled, comes from the event id alone.
evt::PPeerState peerStatePacket(uint32_t uid, bool state) {
  evt::PPeerState p;
  p.uid = uid;
  p.state = state ? 1 : 0;
  return p;
}

// audio is 1 for an audio report and 0 for a video one. Both kinds use the same event id, so
// decode picks the callback from this field.
evt::PTransportQuality transportQualityPacket(uint8_t audio, uint32_t uid, unsigned int bitrate,
                                              uint16_t delay, uint16_t lost) {
  evt::PTransportQuality p;
  p.audio = audio;
  p.uid = uid;
  p.bitrate = bitrate;
  p.delay = delay;
  p.lost = lost;
  return p;
}

// Reads a payload into a packet; an event that needs one and arrives
// without it, or with a short or inconsistent one, is refused.
bool readPacket(RTC_EVENT id, const std::string* payload, evt::EventPacket* packet) {
  // The null test has to come first because the payload is dereferenced for unpacking. A missing
  // payload and an empty one both show as 0 bytes in the log line below. On false the packet may
  // be partly filled and must not be used; the callers in decode return at once.
  if (payload && evt::unpackEvent(*payload, packet)) return true;
  commons::log(commons::LOG_WARN, "drop malformed event %d (%zu bytes)", static_cast<int>(id),
               payload ? payload->size() : static_cast<size_t>(0));
  return false;
}

}  // namespace

// The cast is unchecked: isExHandler must be true only if the object really is an
// IRtcEngineEventHandlerEx, otherwise calls through handlerEx_ are undefined. Both pointers then
// refer to the same application object. handlerEx_ is null for a plain handler and whenever
// handler is null, so testing it is enough before an extended callback.
StreamRtcEventHandler::StreamRtcEventHandler(IRtcEngineEventHandler* handler, bool isExHandler)
    : handler_(handler),
      handlerEx_(handler && isExHandler ? static_cast<IRtcEngineEventHandlerEx*>(handler)
                                        : nullptr) {}

// The application's handler is not deleted here. It belongs to the application and has to stay
// valid for as long as events are raised through this object.
StreamRtcEventHandler::~StreamRtcEventHandler() {}

// Returns true when the event was consumed by the extended application or decoded, false when it
// could not be packed, had no handler or was refused by decode. The raising methods ignore the
// result, so a dropped event shows up at most in the log.
bool StreamRtcEventHandler::emitEvent(RTC_EVENT id, const evt::EventPacket& packet) {
  std::string payload;
  // An oversized event is dropped whole, never truncated: a stream message of 70000 bytes produces
  // this warning and no callback at all.
  if (!evt::packEvent(packet, &payload)) {
    commons::log(commons::LOG_WARN, "drop event %d: payload exceeds 65535 bytes",
                 static_cast<int>(id));
    return false;
  }
  // The payload is a local string that dies when this call returns, so a handler that wants the
  // packed bytes later must copy them.
  return onEvent(id, &payload);
}

// ---------------------------------------------------------------- raising side

void StreamRtcEventHandler::onJoinChannelSuccess(const char* channel, uint32_t uid,
                                                 int elapsed) {
  // The last argument sets firstJoin: 1 here leads decode to onJoinChannelSuccess, 0 in the method
  // below leads it to onRejoinChannelSuccess.
  emitEvent(RTC_EVENT_JOIN_CHANNEL, joinPacket(channel, uid, elapsed, 1));
}

void StreamRtcEventHandler::onRejoinChannelSuccess(const char* channel, uint32_t uid,
                                                   int elapsed) {
  emitEvent(RTC_EVENT_JOIN_CHANNEL, joinPacket(channel, uid, elapsed, 0));
}

void StreamRtcEventHandler::onWarning(int warn, const char* msg) {
  emitEvent(RTC_EVENT_WARNING, errorPacket(warn, msg));
}

void StreamRtcEventHandler::onError(int err, const char* msg) {
  emitEvent(RTC_EVENT_ERROR, errorPacket(err, msg));
}

void StreamRtcEventHandler::onAudioQuality(uint32_t uid, int quality, uint16_t delay,
                                           uint16_t lost) {
  evt::PAudioQuality p;
  p.uid = uid;
  p.quality = quality;
  p.delay = delay;
  p.lost = lost;
  emitEvent(RTC_EVENT_AUDIO_QUALITY, p);
}

void StreamRtcEventHandler::onAudioVolumeIndication(const AudioVolumeInfo* speakers,
                                                    unsigned int speakerNumber,
                                                    int totalVolume) {
  evt::PPeerVolume p;
  // The total is carried unsigned and cast back to int in decode.
  p.totalVolume = static_cast<uint32_t>(totalVolume);
  // A null array is sent as an empty list whatever speakerNumber says, and the total still goes
  // out. For example, null with speakerNumber 3 and total 80 arrives as a null array, 0 speakers
  // and total 80.
  if (speakers) {
    p.speakers.reserve(speakerNumber);
    for (unsigned int i = 0; i < speakerNumber; ++i) {
      evt::PVolumeInfo v;
      v.uid = speakers[i].uid;
      v.volume = speakers[i].volume;
      p.speakers.push_back(v);
    }
  }
  emitEvent(RTC_EVENT_AUDIO_VOLUME_INDICATION, p);
}

void StreamRtcEventHandler::onLeaveChannel(const RtcStats& stats) {
  // The leave report carries the totals only; its audio and video figures are 0.
  emitEvent(RTC_EVENT_LEAVE_CHANNEL, callStatsBase(stats));
}

void StreamRtcEventHandler::onRtcStats(const RtcStats& stats) {
  // Starts from the shared totals and adds the four audio and video bitrates that the leave report
  // omits. The RTC_EVENT_RTC_STATS case must copy the same four back.
  evt::PCallStats p = callStatsBase(stats);
  p.txAudioKBitrate = stats.txAudioKBitrate;
  p.rxAudioKBitrate = stats.rxAudioKBitrate;
  p.txVideoKBitrate = stats.txVideoKBitrate;
  p.rxVideoKBitrate = stats.rxVideoKBitrate;
  emitEvent(RTC_EVENT_RTC_STATS, p);
}

void StreamRtcEventHandler::onAudioDeviceStateChanged(const char* deviceId, int deviceType,
                                                      int deviceState) {
  // Audio and video device changes share one packet layout, so the event id decides which callback
  // the application gets.
  emitEvent(RTC_EVENT_AUDIO_DEVICE_STATE_CHANGED,
            deviceStatePacket(deviceId, deviceType, deviceState));
}

void StreamRtcEventHandler::onVideoDeviceStateChanged(const char* deviceId, int deviceType,
                                                      int deviceState) {
  emitEvent(RTC_EVENT_VIDEO_DEVICE_STATE_CHANGED,
            deviceStatePacket(deviceId, deviceType, deviceState));
}

void StreamRtcEventHandler::onNetworkQuality(uint32_t uid, int txQuality, int rxQuality) {
  evt::PNetworkQuality p;
  p.uid = uid;
  p.txQuality = txQuality;
  p.rxQuality = rxQuality;
  emitEvent(RTC_EVENT_NETWORK_QUALITY, p);
}

void StreamRtcEventHandler::onLastmileQuality(int quality) {
  evt::PLastmileQuality p;
  p.quality = quality;
  emitEvent(RTC_EVENT_LASTMILE_QUALITY, p);
}

void StreamRtcEventHandler::onFirstLocalVideoFrame(int width, int height, int elapsed) {
  evt::PFirstVideoFrame p;
  p.width = width;
  p.height = height;
  p.elapsed = elapsed;
  emitEvent(RTC_EVENT_FIRST_LOCAL_VIDEO_FRAME, p);
}

void StreamRtcEventHandler::onFirstRemoteVideoDecoded(uint32_t uid, int width, int height,
                                                      int elapsed) {
  emitEvent(RTC_EVENT_FIRST_REMOTE_VIDEO_DECODED, peerFirstFramePacket(uid, width, height, elapsed));
}

void StreamRtcEventHandler::onVideoSizeChanged(uint32_t uid, int width, int height,
                                               int rotation) {
  evt::PVideoSizeChanged p;
  p.uid = uid;
  p.width = width;
  p.height = height;
  p.rotation = rotation;
  emitEvent(RTC_EVENT_VIDEO_SIZE_CHANGED, p);
}

void StreamRtcEventHandler::onFirstRemoteVideoFrame(uint32_t uid, int width, int height,
                                                    int elapsed) {
  emitEvent(RTC_EVENT_FIRST_REMOTE_VIDEO_FRAME, peerFirstFramePacket(uid, width, height, elapsed));
}

void StreamRtcEventHandler::onUserJoined(uint32_t uid, int elapsed) {
  evt::PPeerJoined p;
  p.uid = uid;
  p.elapsed = elapsed;
  emitEvent(RTC_EVENT_USER_JOINED, p);
}

void StreamRtcEventHandler::onUserOffline(uint32_t uid, USER_OFFLINE_REASON_TYPE reason) {
  evt::PPeerDropped p;
  p.uid = uid;
  // The enum is carried as a fixed 32-bit number and cast back to USER_OFFLINE_REASON_TYPE in
  // decode.
  p.reason = static_cast<int32_t>(reason);
  emitEvent(RTC_EVENT_USER_OFFLINE, p);
}

void StreamRtcEventHandler::onUserMuteAudio(uint32_t uid, bool muted) {
  emitEvent(RTC_EVENT_USER_MUTE_AUDIO, peerStatePacket(uid, muted));
}

void StreamRtcEventHandler::onUserMuteVideo(uint32_t uid, bool muted) {
  emitEvent(RTC_EVENT_USER_MUTE_VIDEO, peerStatePacket(uid, muted));
}

void StreamRtcEventHandler::onUserEnableVideo(uint32_t uid, bool enabled) {
  emitEvent(RTC_EVENT_USER_ENABLE_VIDEO, peerStatePacket(uid, enabled));
}

void StreamRtcEventHandler::onApiCallExecuted(const char* api, int error) {
  evt::PApiCallExecuted p;
  p.api = textOrEmpty(api);
  p.error = error;
  emitEvent(RTC_EVENT_API_CALL_EXECUTED, p);
}

void StreamRtcEventHandler::onLocalVideoStats(const LocalVideoStats& stats) {
  evt::PLocalVideoStats p;
  p.sentBitrate = stats.sentBitrate;
  p.sentFrameRate = stats.sentFrameRate;
  emitEvent(RTC_EVENT_LOCAL_VIDEO_STATS, p);
}

void StreamRtcEventHandler::onRemoteVideoStats(const RemoteVideoStats& stats) {
  evt::PPeerVideoStats p;
  p.uid = stats.uid;
  p.delay = stats.delay;
  p.width = stats.width;
  p.height = stats.height;
  p.receivedBitrate = stats.receivedBitrate;
  p.receivedFrameRate = stats.receivedFrameRate;
  p.rxStreamType = stats.rxStreamType;
  emitEvent(RTC_EVENT_REMOTE_VIDEO_STATS, p);
}

// Events without arguments skip emitEvent and go straight to onEvent with a null payload. An
// extended application therefore has to expect null in its onEvent, and the matching cases in
// decode never touch the payload.
void StreamRtcEventHandler::onCameraReady() { onEvent(RTC_EVENT_CAMERA_READY, nullptr); }

void StreamRtcEventHandler::onVideoStopped() { onEvent(RTC_EVENT_VIDEO_STOPPED, nullptr); }

void StreamRtcEventHandler::onConnectionLost() { onEvent(RTC_EVENT_CONNECTION_LOST, nullptr); }

void StreamRtcEventHandler::onConnectionInterrupted() {
  onEvent(RTC_EVENT_CONNECTION_INTERRUPTED, nullptr);
}

void StreamRtcEventHandler::onRefreshRecordingServiceStatus(int status) {
  evt::PRecordingServiceStatus p;
  p.status = status;
  emitEvent(RTC_EVENT_REFRESH_RECORDING_SERVICE_STATUS, p);
}

void StreamRtcEventHandler::onStreamMessage(uint32_t uid, int streamId, const char* data,
                                            size_t length) {
  // Unlike onRecap, an empty message is still raised. The bytes are copied by length rather than
  // up to a terminator, so binary data with zero bytes in it is kept.
  evt::PStreamMessage p;
  p.uid = uid;
  p.streamId = streamId;
  // A null buffer carries nothing, whatever length comes with it.
  if (data && length > 0) p.data.assign(data, length);
  emitEvent(RTC_EVENT_STREAM_MESSAGE, p);
}

void StreamRtcEventHandler::onStreamMessageError(uint32_t uid, int streamId, int code,
                                                 int missed, int cached) {
  evt::PStreamMessageError p;
  p.uid = uid;
  p.streamId = streamId;
  // The code argument is stored in the packet's error field; decode passes it back in the same
  // position, between streamId and missed.
  p.error = code;
  p.missed = missed;
  p.cached = cached;
  emitEvent(RTC_EVENT_STREAM_MESSAGE_ERROR, p);
}

void StreamRtcEventHandler::onMediaEngineLoadSuccess() {
  onEvent(RTC_EVENT_MEDIA_ENGINE_LOAD_SUCCESS, nullptr);
}

void StreamRtcEventHandler::onMediaEngineStartCallSuccess() {
  onEvent(RTC_EVENT_MEDIA_ENGINE_START_CALL_SUCCESS, nullptr);
}

void StreamRtcEventHandler::onRequestChannelKey() {
  onEvent(RTC_EVENT_REQUEST_CHANNEL_KEY, nullptr);
}

void StreamRtcEventHandler::onAudioTransportQuality(uint32_t uid, unsigned int bitrate,
                                                    uint16_t delay, uint16_t lost) {
  // Only an extended handler has a callback for this event. With a plain handler it is packed,
  // decoded and then quietly ends in decode.
  emitEvent(RTC_EVENT_TRANSPORT_QUALITY, transportQualityPacket(1, uid, bitrate, delay, lost));
}

void StreamRtcEventHandler::onVideoTransportQuality(uint32_t uid, unsigned int bitrate,
                                                    uint16_t delay, uint16_t lost) {
  emitEvent(RTC_EVENT_TRANSPORT_QUALITY, transportQualityPacket(0, uid, bitrate, delay, lost));
}

void StreamRtcEventHandler::onRecap(const char* recapData, int length) {
  // Nothing is raised for an empty recap. The sign test must precede the conversion to size_t
  // below, where a length of -1 would become a huge count.
  if (!recapData || length <= 0) return;
  evt::PRecap p;
  p.recap.assign(recapData, static_cast<size_t>(length));
  emitEvent(RTC_EVENT_RECAP, p);
}

// The parameter has the same name as the namespace alias evt. Name lookup before :: ignores
// variables, so evt::PMediaEngineEvent still means the namespace, while plain evt below is the
// event code.
void StreamRtcEventHandler::onMediaEngineEvent(int evt) {
  evt::PMediaEngineEvent p;
  p.code = evt;
  emitEvent(RTC_EVENT_MEDIA_ENGINE_EVENT, p);
}

// ---------------------------------------------------------------- delivering side

bool StreamRtcEventHandler::onEvent(RTC_EVENT id, std::string* payload) {
  // decode calls through handler_ without testing it, so this check has to stay ahead of it. When
  // the extended application answers true, the typed callback for that event is skipped; when it
  // answers false, the same object gets the event a second time in typed form.
  if (!handler_) return false;
  // An extended application sees the packed event first and may consume it.
  if (handlerEx_ && handlerEx_->onEvent(id, payload)) return true;
  return decode(id, payload);
}

// Returns true once the event is recognised and its payload read, even if no callback was due, and
// false for a malformed payload or an unknown id. Strings and buffers given to the callbacks point
// into packets local to each case, so they are valid only during the callback.
bool StreamRtcEventHandler::decode(RTC_EVENT id, const std::string* payload) {
  IRtcEngineEventHandler* h = handler_;
  // Every case returns by itself; only an id without a case leaves the switch and reaches the
  // false at the end. A new event needs its own case here or the application never gets a typed
  // callback for it.
  switch (id) {
    case RTC_EVENT_NOOP:
      // Counts as handled although no callback is made.
      return true;

    case RTC_EVENT_ERROR:
    case RTC_EVENT_WARNING: {
      evt::PError p;
      if (!readPacket(id, payload, &p)) return false;
      // An empty message becomes null, so the application must be ready for a null msg. onError(5,
      // "") and onError(5, nullptr) both arrive as code 5 with null.
      const char* msg = p.message.empty() ? nullptr : p.message.c_str();
      if (id == RTC_EVENT_ERROR)
        h->onError(p.code, msg);
      else
        h->onWarning(p.code, msg);
      return true;
    }

    // The next seven events carry no arguments. Their payload is not looked at, so null is fine
    // and so is anything else.
    case RTC_EVENT_MEDIA_ENGINE_LOAD_SUCCESS:
      h->onMediaEngineLoadSuccess();
      return true;
    case RTC_EVENT_CAMERA_READY:
      h->onCameraReady();
      return true;
    case RTC_EVENT_MEDIA_ENGINE_START_CALL_SUCCESS:
      h->onMediaEngineStartCallSuccess();
      return true;
    case RTC_EVENT_VIDEO_STOPPED:
      h->onVideoStopped();
      return true;
    case RTC_EVENT_REQUEST_CHANNEL_KEY:
      h->onRequestChannelKey();
      return true;
    case RTC_EVENT_CONNECTION_LOST:
      h->onConnectionLost();
      return true;
    case RTC_EVENT_CONNECTION_INTERRUPTED:
      h->onConnectionInterrupted();
      return true;

    case RTC_EVENT_TRANSPORT_QUALITY: {
      evt::PTransportQuality p;
      if (!readPacket(id, payload, &p)) return false;
      // The payload is read before this test, so a malformed report is refused for a plain handler
      // too, while a well-formed one counts as handled without a callback.
      if (handlerEx_) {
        if (p.audio)
          handlerEx_->onAudioTransportQuality(p.uid, p.bitrate, p.delay, p.lost);
        else
          handlerEx_->onVideoTransportQuality(p.uid, p.bitrate, p.delay, p.lost);
      }
      return true;
    }

    case RTC_EVENT_AUDIO_QUALITY: {
      evt::PAudioQuality p;
      if (!readPacket(id, payload, &p)) return false;
      h->onAudioQuality(p.uid, p.quality, p.delay, p.lost);
      return true;
    }

    case RTC_EVENT_MEDIA_ENGINE_EVENT: {
      evt::PMediaEngineEvent p;
      if (!readPacket(id, payload, &p)) return false;
      // Code 10 goes to onAudioMixingFinished on any handler and is not repeated through
      // onMediaEngineEvent. Any other code, say 11, reaches extended handlers only; a plain one
      // hears nothing and the event still counts as handled.
      if (p.code == kMediaEngineEventAudioMixingFinished)
        h->onAudioMixingFinished();
      else if (handlerEx_)
        handlerEx_->onMediaEngineEvent(p.code);
      return true;
    }

    case RTC_EVENT_AUDIO_DEVICE_STATE_CHANGED:
    case RTC_EVENT_VIDEO_DEVICE_STATE_CHANGED: {
      evt::PMediaDeviceStateChanged p;
      if (!readPacket(id, payload, &p)) return false;
      if (id == RTC_EVENT_AUDIO_DEVICE_STATE_CHANGED)
        h->onAudioDeviceStateChanged(p.deviceId.c_str(), p.deviceType, p.deviceState);
      else
        h->onVideoDeviceStateChanged(p.deviceId.c_str(), p.deviceType, p.deviceState);
      return true;
    }

    case RTC_EVENT_API_CALL_EXECUTED: {
      evt::PApiCallExecuted p;
      if (!readPacket(id, payload, &p)) return false;
      // A null api name on the raising side arrives here as an empty string, not as null.
      h->onApiCallExecuted(p.api.c_str(), p.error);
      return true;
    }

    case RTC_EVENT_JOIN_CHANNEL: {
      evt::PJoinChannel p;
      if (!readPacket(id, payload, &p)) return false;
      if (p.firstJoin)
        h->onJoinChannelSuccess(p.channel.c_str(), p.uid, p.elapsed);
      else
        h->onRejoinChannelSuccess(p.channel.c_str(), p.uid, p.elapsed);
      return true;
    }

    case RTC_EVENT_LEAVE_CHANNEL: {
      evt::PCallStats p;
      if (!readPacket(id, payload, &p)) return false;
      // rtcStatsBase passes on the six totals only, in line with what onLeaveChannel sends.
      h->onLeaveChannel(rtcStatsBase(p));
      return true;
    }

    case RTC_EVENT_RTC_STATS: {
      evt::PCallStats p;
      if (!readPacket(id, payload, &p)) return false;
      // The totals come from the shared helper; the four bitrates below are what sets this event
      // apart from the leave report, which uses the same packet type.
      RtcStats stats = rtcStatsBase(p);
      stats.rxAudioKBitrate = p.rxAudioKBitrate;
      stats.txAudioKBitrate = p.txAudioKBitrate;
      stats.rxVideoKBitrate = p.rxVideoKBitrate;
      stats.txVideoKBitrate = p.txVideoKBitrate;
      h->onRtcStats(stats);
      return true;
    }

    case RTC_EVENT_NETWORK_QUALITY: {
      evt::PNetworkQuality p;
      if (!readPacket(id, payload, &p)) return false;
      h->onNetworkQuality(p.uid, p.txQuality, p.rxQuality);
      return true;
    }

    case RTC_EVENT_USER_OFFLINE: {
      evt::PPeerDropped p;
      if (!readPacket(id, payload, &p)) return false;
      h->onUserOffline(p.uid, static_cast<USER_OFFLINE_REASON_TYPE>(p.reason));
      return true;
    }

    case RTC_EVENT_USER_JOINED: {
      evt::PPeerJoined p;
      if (!readPacket(id, payload, &p)) return false;
      h->onUserJoined(p.uid, p.elapsed);
      return true;
    }

    case RTC_EVENT_USER_MUTE_AUDIO:
    case RTC_EVENT_USER_MUTE_VIDEO:
    case RTC_EVENT_USER_ENABLE_VIDEO: {
      evt::PPeerState p;
      if (!readPacket(id, payload, &p)) return false;
      const bool state = p.state != 0;
      // The three ids share one packet, so the last branch stands for RTC_EVENT_USER_ENABLE_VIDEO.
      // An id added to the case labels above needs its own test here, or it would be reported as a
      // video enable.
      if (id == RTC_EVENT_USER_MUTE_AUDIO)
        h->onUserMuteAudio(p.uid, state);
      else if (id == RTC_EVENT_USER_MUTE_VIDEO)
        h->onUserMuteVideo(p.uid, state);
      else
        h->onUserEnableVideo(p.uid, state);
      return true;
    }

    case RTC_EVENT_LASTMILE_QUALITY: {
      evt::PLastmileQuality p;
      if (!readPacket(id, payload, &p)) return false;
      h->onLastmileQuality(p.quality);
      return true;
    }

    case RTC_EVENT_RECAP: {
      evt::PRecap p;
      if (!readPacket(id, payload, &p)) return false;
      // The size fits an int, since emitEvent does not let a payload above 65535 bytes through.
      // The recap is passed with its length, so the receiver should not rely on a terminator.
      if (handlerEx_) handlerEx_->onRecap(p.recap.data(), static_cast<int>(p.recap.size()));
      return true;
    }

    case RTC_EVENT_AUDIO_VOLUME_INDICATION: {
      evt::PPeerVolume p;
      if (!readPacket(id, payload, &p)) return false;
      // The packet's entries are a different type from the application's AudioVolumeInfo, so they
      // are copied one by one into an array that lives until the callback returns.
      std::vector<AudioVolumeInfo> speakers(p.speakers.size());
      for (size_t i = 0; i < p.speakers.size(); ++i) {
        speakers[i].uid = p.speakers[i].uid;
        speakers[i].volume = p.speakers[i].volume;
      }
      // data() of an empty vector may or may not be null, so null is passed explicitly to give the
      // application one predictable form for no speakers.
      h->onAudioVolumeIndication(speakers.empty() ? nullptr : speakers.data(),
                                 static_cast<unsigned int>(speakers.size()),
                                 static_cast<int>(p.totalVolume));
      return true;
    }

    case RTC_EVENT_FIRST_REMOTE_VIDEO_FRAME:
    case RTC_EVENT_FIRST_REMOTE_VIDEO_DECODED: {
      evt::PPeerFirstVideoFrame p;
      if (!readPacket(id, payload, &p)) return false;
      if (id == RTC_EVENT_FIRST_REMOTE_VIDEO_FRAME)
        h->onFirstRemoteVideoFrame(p.uid, p.width, p.height, p.elapsed);
      else
        h->onFirstRemoteVideoDecoded(p.uid, p.width, p.height, p.elapsed);
      return true;
    }

    case RTC_EVENT_LOCAL_VIDEO_STATS: {
      evt::PLocalVideoStats p;
      if (!readPacket(id, payload, &p)) return false;
      LocalVideoStats stats;
      stats.sentBitrate = p.sentBitrate;
      stats.sentFrameRate = p.sentFrameRate;
      h->onLocalVideoStats(stats);
      return true;
    }

    case RTC_EVENT_REMOTE_VIDEO_STATS: {
      evt::PPeerVideoStats p;
      if (!readPacket(id, payload, &p)) return false;
      // Each field set in onRemoteVideoStats is copied back by name; one left out here would never
      // reach the application.
      RemoteVideoStats stats;
      stats.uid = p.uid;
      stats.delay = p.delay;
      stats.width = p.width;
      stats.height = p.height;
      stats.receivedBitrate = p.receivedBitrate;
      stats.receivedFrameRate = p.receivedFrameRate;
      stats.rxStreamType = p.rxStreamType;
      h->onRemoteVideoStats(stats);
      return true;
    }

    case RTC_EVENT_FIRST_LOCAL_VIDEO_FRAME: {
      evt::PFirstVideoFrame p;
      if (!readPacket(id, payload, &p)) return false;
      h->onFirstLocalVideoFrame(p.width, p.height, p.elapsed);
      return true;
    }

    case RTC_EVENT_STREAM_MESSAGE: {
      evt::PStreamMessage p;
      if (!readPacket(id, payload, &p)) return false;
      // A message raised from a null buffer arrives as a length of 0 with a pointer that is not
      // null, so the receiver has to go by the length.
      h->onStreamMessage(p.uid, p.streamId, p.data.data(), p.data.size());
      return true;
    }

    case RTC_EVENT_REFRESH_RECORDING_SERVICE_STATUS: {
      evt::PRecordingServiceStatus p;
      if (!readPacket(id, payload, &p)) return false;
      h->onRefreshRecordingServiceStatus(p.status);
      return true;
    }

    case RTC_EVENT_STREAM_MESSAGE_ERROR: {
      evt::PStreamMessageError p;
      if (!readPacket(id, payload, &p)) return false;
      h->onStreamMessageError(p.uid, p.streamId, p.error, p.missed, p.cached);
      return true;
    }

    case RTC_EVENT_VIDEO_SIZE_CHANGED: {
      evt::PVideoSizeChanged p;
      if (!readPacket(id, payload, &p)) return false;
      h->onVideoSizeChanged(p.uid, p.width, p.height, p.rotation);
      return true;
    }
  }
  // Not an event (1003, 13009, ...).
  return false;
}

}  // namespace rtc
}  // namespace kovra
