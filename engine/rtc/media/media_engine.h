// The media engine adapter's call-session face: what the call context, the
// call manager, the engine controller and the media edge links call. The
// adapter (che::ChatEngine) implements it in full; the shared media engine
// owns the adapter through it. Engine thread only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/rtc/packets/packet_filters.h"
#include "engine/rtc/media/video_net_options.h"

namespace kovra {
namespace media {
struct ChatEngineEventData;
}  // namespace media

namespace rtc {

// Audio options for the media engine. A negative number leaves a setting
// unchanged; a null codec name keeps the codec.
struct AudioNetOptions {
  const char* codecName = nullptr;
  int32_t dtxMode = -1;
  int32_t framesPerPacket = -1;
  int32_t interleavesPerPacket = -1;
  int32_t minPlayoutDelay = -1;  // ms
  int32_t maxPlayoutDelay = -1;  // ms
};

// The media engine is itself the audio filter of the call manager's audio
// receive chain (priority 3); its video filter is videoPacketFilter().
// Operations that need a part of the media engine that is missing answer -7
// (the defaults here: a face without a media engine behind it).
class MediaEngine : public AudioPacketFilter {
 public:
  ~MediaEngine() override {}
  // Audio receive filter: hands the packet to the audio engine; always 0 so
  // the filters after it still see the packet.
  int onFilterAudioPacket(audio_packet_t&) override { return 0; }
  // A video RTCP message of a remote user for the video engine.
  virtual int onRecvVideoRtcpPacket(uint32_t /*uid*/, const std::string& /*rtcp*/,
                                    bool /*flag*/) { return -7; }
  // Starts rendering the user's video (uid 0: the local preview) into the
  // view bound to it.
  virtual int startVideoRenderer(uint32_t uid) = 0;
  virtual int setAudioNetOptions(const AudioNetOptions& /*options*/) { return -7; }
  virtual int setVideoNetOptions(const VideoNetOptions& /*options*/) { return -7; }
  // A remote user asks for a key frame of our video.
  virtual int onRequestPeerKeyFrame(uint32_t /*uid*/) { return -7; }
  // The video engine's target send rate (bit/s) into out; 0.
  virtual int getSendTargetBitrate(unsigned int& /*out*/) { return -7; }
  // A receiver asks for another stream type of this client's video: -2 for
  // a type above 2, -7 without a video engine.
  virtual int requestSwitchVideoStream(uint32_t uid, int streamType) = 0;
  virtual int setVideoMinimumPlayout(uint32_t /*uid*/, int /*delayMs*/) { return -7; }
  // The uplink rate the links measured, for the video engine (kbit/s).
  virtual int setActualSendBitrate(int bitrate, int rexferBitrate) = 0;
  // Sends the media engine its mode when it changed (always when forced).
  virtual int onApplicationModeChanged(bool /*force*/) { return -7; }
  virtual int muteAudio(bool /*mute*/) { return -7; }
  virtual int muteVideo(bool /*mute*/) { return -7; }

  // What the call session needs beyond the operations above.
  // The video receive filter (priority 3 of the video receive chain), or
  // null.
  virtual VideoPacketFilter* videoPacketFilter() { return nullptr; }
  // A copy of the media engine's event counters (call statistics, system
  // monitor).
  virtual int getEngineEvents(media::ChatEngineEventData& /*data*/) { return -7; }
};

}  // namespace rtc
}  // namespace kovra
