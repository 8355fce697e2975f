// Window functions for block-based spectral processing.
#pragma once

#include <cstddef>

namespace KovraRTC {

class WindowGenerator {
 public:
  // window[i] = 0.5 (1 - cos(2 pi i / (length - 1))); length > 1.
  static void Hanning(int length, float* window);
  // Kaiser-Bessel-derived window with parameter alpha (the Kaiser shape is
  // pi * alpha); length > 1.
  static void KaiserBesselDerived(float alpha, size_t length, float* window);

 private:
  WindowGenerator() = delete;
};

}  // namespace KovraRTC
