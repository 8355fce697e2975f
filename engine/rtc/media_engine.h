// The media engine adapter's call-session face, reduced to what the engine
// controller and the media edge links use. The adapter implements it in full.
#pragma once

#include <cstdint>

namespace kovra {
namespace rtc {

class MediaEngine {
 public:
  virtual ~MediaEngine() {}
  // Starts rendering the user's video into the view bound to it.
  virtual int startVideoRenderer(uint32_t uid) = 0;
  // A receiver asks for another stream type of this client's video: -2 for
  // a type above 2, -7 without a video engine.
  virtual int requestSwitchVideoStream(uint32_t uid, int streamType) = 0;
  // The uplink rate the links measured, for the video engine (kbit/s).
  virtual int setActualSendBitrate(int bitrate, int rexferBitrate) = 0;
};

}  // namespace rtc
}  // namespace kovra
