// Turns every engine callback into an event (an RTC_EVENT id and a packed
// payload) and every event back into the application's callback. Between the
// two steps a subclass may move the event to another thread; strings, arrays
// and records are copied into the payload, so nothing that points into engine
// state outlives the raising call.
//
// Holds no lock. Used directly, it calls the application on the raising
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/rtc/api/i_rtc_engine_event_handler.h"

namespace kovra {
namespace rtc {

namespace protocol {
namespace evt {
struct EventPacket;
}  // namespace evt
}  // namespace protocol

class StreamRtcEventHandler : public IRtcEngineEventHandlerEx {
 public:
  // handler: the application's handler, not owned, may be null. isExHandler:
  // the application said its handler is an IRtcEngineEventHandlerEx; only
  // then are the extended callbacks and its raw onEvent used.
  StreamRtcEventHandler(IRtcEngineEventHandler* handler, bool isExHandler);
  ~StreamRtcEventHandler() override;

  StreamRtcEventHandler(const StreamRtcEventHandler&) = delete;
  StreamRtcEventHandler& operator=(const StreamRtcEventHandler&) = delete;

  // Raising side, any thread: each packs its arguments and hands the event to
  // this object's own onEvent. Results of the delivery are ignored.
  void onJoinChannelSuccess(const char* channel, uint32_t uid, int elapsed) override;
  void onRejoinChannelSuccess(const char* channel, uint32_t uid, int elapsed) override;
  void onWarning(int warn, const char* msg) override;
  void onError(int err, const char* msg) override;
  void onAudioQuality(uint32_t uid, int quality, uint16_t delay, uint16_t lost) override;
  void onAudioVolumeIndication(const AudioVolumeInfo* speakers, unsigned int speakerNumber,
                               int totalVolume) override;
  void onLeaveChannel(const RtcStats& stats) override;
  void onRtcStats(const RtcStats& stats) override;
  void onAudioDeviceStateChanged(const char* deviceId, int deviceType,
                                 int deviceState) override;
  void onVideoDeviceStateChanged(const char* deviceId, int deviceType,
                                 int deviceState) override;
  void onNetworkQuality(uint32_t uid, int txQuality, int rxQuality) override;
  void onLastmileQuality(int quality) override;
  void onFirstLocalVideoFrame(int width, int height, int elapsed) override;
  void onFirstRemoteVideoDecoded(uint32_t uid, int width, int height, int elapsed) override;
  void onVideoSizeChanged(uint32_t uid, int width, int height, int rotation) override;
  void onFirstRemoteVideoFrame(uint32_t uid, int width, int height, int elapsed) override;
  void onUserJoined(uint32_t uid, int elapsed) override;
  void onUserOffline(uint32_t uid, USER_OFFLINE_REASON_TYPE reason) override;
  void onUserMuteAudio(uint32_t uid, bool muted) override;
  void onUserMuteVideo(uint32_t uid, bool muted) override;
  void onUserEnableVideo(uint32_t uid, bool enabled) override;
  void onApiCallExecuted(const char* api, int error) override;
  void onLocalVideoStats(const LocalVideoStats& stats) override;
  void onRemoteVideoStats(const RemoteVideoStats& stats) override;
  void onCameraReady() override;
  void onVideoStopped() override;
  void onConnectionLost() override;
  void onConnectionInterrupted() override;
  void onRefreshRecordingServiceStatus(int status) override;
  void onStreamMessage(uint32_t uid, int streamId, const char* data, size_t length) override;
  void onStreamMessageError(uint32_t uid, int streamId, int code, int missed,
                            int cached) override;
  void onMediaEngineLoadSuccess() override;
  void onMediaEngineStartCallSuccess() override;
  void onRequestChannelKey() override;
  void onAudioTransportQuality(uint32_t uid, unsigned int bitrate, uint16_t delay,
                               uint16_t lost) override;
  void onVideoTransportQuality(uint32_t uid, unsigned int bitrate, uint16_t delay,
                               uint16_t lost) override;
  void onRecap(const char* recapData, int length) override;

  // Delivering side: decodes the event and calls the application's handler.
  // payload is null for an event that carries none. True when the event was
  // handled; false with no application handler, for an id that is not an
  // event, or for a payload that is missing or malformed (then no callback is
  // made).
  bool onEvent(RTC_EVENT id, std::string* payload) override;

  void onMediaEngineEvent(int evt) override;

  IRtcEngineEventHandler* getEventHandler() const { return handler_; }
  bool isExHandler() const { return handlerEx_ != nullptr; }

 protected:
  // Packs the packet into a payload string (alive only for this call) and
  // hands it to onEvent; returns what onEvent returns. A payload that would
  // pass 65,535 bytes is dropped with a warning and false.
  bool emitEvent(RTC_EVENT id, const protocol::evt::EventPacket& packet);

 private:
  bool decode(RTC_EVENT id, const std::string* payload);

  IRtcEngineEventHandler* handler_;
  // The same handler when it is extended, else null.
  IRtcEngineEventHandlerEx* handlerEx_;
};

}  // namespace rtc
}  // namespace kovra
