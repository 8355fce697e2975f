// The application's callback interface. The engine calls these on its
// notification thread ("RtcEngineNotificationThread"), one at a time. Texts,
// byte buffers, records and arrays passed in are valid only during the call.
//
// The order of the virtual operations is part of the binary interface that
// applications are built against: never reorder, insert or remove one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/rtc/api/rtc_engine_types.h"
#include "engine/rtc/api/rtc_error_code.h"
#include "engine/rtc/api/rtc_event.h"

namespace kovra {
namespace rtc {

// Every callback has an empty default body, so an application overrides only
// what it needs.
class IRtcEngineEventHandler {
 public:
  virtual ~IRtcEngineEventHandler() {}

  virtual void onJoinChannelSuccess(const char* channel, uint32_t uid, int elapsed) {
    (void)channel; (void)uid; (void)elapsed;
  }
  virtual void onRejoinChannelSuccess(const char* channel, uint32_t uid, int elapsed) {
    (void)channel; (void)uid; (void)elapsed;
  }
  virtual void onWarning(int warn, const char* msg) { (void)warn; (void)msg; }
  virtual void onError(int err, const char* msg) { (void)err; (void)msg; }
  virtual void onAudioQuality(uint32_t uid, int quality, uint16_t delay, uint16_t lost) {
    (void)uid; (void)quality; (void)delay; (void)lost;
  }
  virtual void onAudioVolumeIndication(const AudioVolumeInfo* speakers,
                                       unsigned int speakerNumber, int totalVolume) {
    (void)speakers; (void)speakerNumber; (void)totalVolume;
  }
  virtual void onLeaveChannel(const RtcStats& stats) { (void)stats; }
  virtual void onRtcStats(const RtcStats& stats) { (void)stats; }
  virtual void onAudioDeviceStateChanged(const char* deviceId, int deviceType,
                                         int deviceState) {
    (void)deviceId; (void)deviceType; (void)deviceState;
  }
  virtual void onAudioMixingFinished() {}
  virtual void onVideoDeviceStateChanged(const char* deviceId, int deviceType,
                                         int deviceState) {
    (void)deviceId; (void)deviceType; (void)deviceState;
  }
  virtual void onNetworkQuality(uint32_t uid, int txQuality, int rxQuality) {
    (void)uid; (void)txQuality; (void)rxQuality;
  }
  virtual void onLastmileQuality(int quality) { (void)quality; }
  virtual void onFirstLocalVideoFrame(int width, int height, int elapsed) {
    (void)width; (void)height; (void)elapsed;
  }
  virtual void onFirstRemoteVideoDecoded(uint32_t uid, int width, int height, int elapsed) {
    (void)uid; (void)width; (void)height; (void)elapsed;
  }
  virtual void onVideoSizeChanged(uint32_t uid, int width, int height, int rotation) {
    (void)uid; (void)width; (void)height; (void)rotation;
  }
  virtual void onFirstRemoteVideoFrame(uint32_t uid, int width, int height, int elapsed) {
    (void)uid; (void)width; (void)height; (void)elapsed;
  }
  virtual void onUserJoined(uint32_t uid, int elapsed) { (void)uid; (void)elapsed; }
  virtual void onUserOffline(uint32_t uid, USER_OFFLINE_REASON_TYPE reason) {
    (void)uid; (void)reason;
  }
  virtual void onUserMuteAudio(uint32_t uid, bool muted) { (void)uid; (void)muted; }
  virtual void onUserMuteVideo(uint32_t uid, bool muted) { (void)uid; (void)muted; }
  virtual void onUserEnableVideo(uint32_t uid, bool enabled) { (void)uid; (void)enabled; }
  // api: a name beginning "rtc.api."; error: 0 on success.
  virtual void onApiCallExecuted(const char* api, int error) { (void)api; (void)error; }
  virtual void onLocalVideoStats(const LocalVideoStats& stats) { (void)stats; }
  virtual void onRemoteVideoStats(const RemoteVideoStats& stats) { (void)stats; }
  virtual void onCameraReady() {}
  virtual void onVideoStopped() {}
  virtual void onConnectionLost() {}
  virtual void onConnectionInterrupted() {}
  virtual void onRefreshRecordingServiceStatus(int status) { (void)status; }
  virtual void onStreamMessage(uint32_t uid, int streamId, const char* data, size_t length) {
    (void)uid; (void)streamId; (void)data; (void)length;
  }
  virtual void onStreamMessageError(uint32_t uid, int streamId, int code, int missed,
                                    int cached) {
    (void)uid; (void)streamId; (void)code; (void)missed; (void)cached;
  }
  virtual void onMediaEngineLoadSuccess() {}
  virtual void onMediaEngineStartCallSuccess() {}
  virtual void onRequestChannelKey() {}
};

// The extended callbacks. The engine uses them only when the application says
// at initialisation that its handler is of this kind.
class IRtcEngineEventHandlerEx : public IRtcEngineEventHandler {
 public:
  // bitrate in kbps received.
  virtual void onAudioTransportQuality(uint32_t uid, unsigned int bitrate, uint16_t delay,
                                       uint16_t lost) {
    (void)uid; (void)bitrate; (void)delay; (void)lost;
  }
  virtual void onVideoTransportQuality(uint32_t uid, unsigned int bitrate, uint16_t delay,
                                       uint16_t lost) {
    (void)uid; (void)bitrate; (void)delay; (void)lost;
  }
  virtual void onRecap(const char* recapData, int length) { (void)recapData; (void)length; }
  // Every event in its packed form (null payload for an event that carries
  // none), before it is turned into a callback. Returning true consumes it:
  // no callback follows.
  virtual bool onEvent(RTC_EVENT id, std::string* payload) {
    (void)id; (void)payload;
    return false;
  }
  virtual void onLogEvent(int level, const char* message, int length) {
    (void)level; (void)message; (void)length;
  }
  virtual void onMediaEngineEvent(int evt) { (void)evt; }
  // Lets the application attach its own SEI bytes to the next video frame;
  // false for none.
  virtual bool onCustomizedSei(const void** content, int* length) {
    (void)content; (void)length;
    return false;
  }
};

}  // namespace rtc
}  // namespace kovra
