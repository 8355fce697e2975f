// Video options handed to the media engine adapter and, through the engine
// interface, to applications that ask for the options of a video profile.
#pragma once

#include <cstdint>

namespace kovra {
namespace rtc {

// A negative number leaves a setting unchanged; for width, height, bitrate,
// frame rate and adjusted frame rate 0 does so too.
struct VideoNetOptions {
  int32_t codec = -1;
  int32_t width = -1;
  int32_t height = -1;
  int32_t bitrate = -1;  // maximum, kbit/s
  int32_t frameRate = -1;  // fps
  int32_t adjustedFrameRate = -1;
  int32_t fecLevel = -1;
  int32_t autoResize = -1;  // 0 or 1
  int32_t lowBitrateStream = -1;  // 0 or 1
};

}  // namespace rtc
}  // namespace kovra
