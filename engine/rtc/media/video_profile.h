// The process-wide video profile table: a profile id stands for a capture
// and encoding setting (size, frame rate, bitrate). Row -1 is the custom
// profile that setVideoProfileEx fills.
#pragma once

#include "engine/rtc/media/video_net_options.h"

namespace kovra {
namespace rtc {

class RtcContext;

class VideoProfile {
 public:
  // Fills width, height (exchanged when swap), frame rate and bitrate of
  // the first row with this id; no other field. With the device profile's
  // customer flag on and a positive bitrate ceiling (bit/s) the bitrate
  // becomes the ceiling / 1000. False, and out untouched, for an unknown id.
  static bool getVideoOptionsByProfile(RtcContext& context, int profile, bool swap,
                                       VideoNetOptions& out);
  // Writes the custom row (each value cut to 16 bits). Any thread.
  static void setVideoProfile(int width, int height, int frameRate, int bitrate);
  // "lurex" of the device profile's "audioEngine" object, else def.
  static bool quorinApp(RtcContext& context, bool def);
  // "maxBitRateSupported" (bit/s) of the device profile's "audioEngine"
  // object, else def.
  static int getVideoBitrateLimitation(RtcContext& context, int def);
};

}  // namespace rtc
}  // namespace kovra
