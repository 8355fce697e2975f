// The kit's engine event handler: turns the engine's callbacks (on the
// engine's notification thread) into the kit's blocks and delegate messages,
// on the kit's main queue (KovraMainQueue) or at once on the calling thread,
// as the kit's isDispatchedMainQueue says. Every conversion happens on the
// calling thread; queued work holds its own copies and references.
#pragma once

#import <Foundation/Foundation.h>

#include "engine/rtc/api/i_rtc_engine_event_handler.h"

@class KovraRtcEngineKit;

namespace kovra {
namespace rtc {

class RtcEngineEventHandlerIosImpl : public IRtcEngineEventHandlerEx {
 public:
  // owner: not retained; the kit owns this object and deletes it.
  explicit RtcEngineEventHandlerIosImpl(id owner) : owner_(owner) {}
  ~RtcEngineEventHandlerIosImpl() override {}

  id getEngine() const { return owner_; }

  void onJoinChannelSuccess(const char* channel, uint32_t uid, int elapsed) override;
  void onRejoinChannelSuccess(const char* channel, uint32_t uid, int elapsed) override;
  void onWarning(int warn, const char* msg) override;
  void onError(int err, const char* msg) override;
  void onAudioQuality(uint32_t uid, int quality, uint16_t delay, uint16_t lost) override;
  void onAudioVolumeIndication(const AudioVolumeInfo* speakers, unsigned int speakerNumber,
                               int totalVolume) override;
  void onLeaveChannel(const RtcStats& stats) override;
  void onRtcStats(const RtcStats& stats) override;
  void onAudioDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) override;
  void onAudioMixingFinished() override;
  void onVideoDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) override;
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
  void onMediaEngineEvent(int evt) override;

 protected:
  // The owner as a kit, or nil when it is none.
  KovraRtcEngineKit* ownerKit() const;
  // The owner as a kit, or nil when it is none or its teardown began.
  KovraRtcEngineKit* deliveringKit() const;

 private:
  void deviceStateChanged(const char* deviceId, int deviceType, int deviceState);

  id owner_;
};

// The extension's handler: adds the transport quality reports, which go to
// the delegate on the main queue whatever the kit's dispatch setting.
class RtcEngineEventHandlerIosImplEx : public RtcEngineEventHandlerIosImpl {
 public:
  explicit RtcEngineEventHandlerIosImplEx(id owner) : RtcEngineEventHandlerIosImpl(owner) {}

  void onAudioTransportQuality(uint32_t uid, unsigned int bitrate, uint16_t delay,
                               uint16_t lost) override;
  void onVideoTransportQuality(uint32_t uid, unsigned int bitrate, uint16_t delay,
                               uint16_t lost) override;
  void onRecap(const char* recapData, int length) override;
};

}  // namespace rtc
}  // namespace kovra
