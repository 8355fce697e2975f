// The media engine adapter's call-session face, reduced to what the engine
// controller uses. The adapter implements it in full.
#pragma once

#include <cstdint>

namespace kovra {
namespace rtc {

class MediaEngine {
 public:
  virtual ~MediaEngine() {}
  // Starts rendering the user's video into the view bound to it.
  virtual int startVideoRenderer(uint32_t uid) = 0;
};

}  // namespace rtc
}  // namespace kovra
