#include "media/base/common_audio/window_generator.h"

#include <cmath>
#include <complex>

#include "media/base/system/checks.h"
#include "media/base/common_audio/math_constants.h"

namespace KovraRTC {

namespace {

// Modified Bessel function of order 0 by its polynomial approximation in
// y = (x / 3.75)^2. Complex so that a slightly negative 1 - r^2 from rounding
// stays well defined.
std::complex<float> I0(std::complex<float> x) {
  std::complex<float> y = x / 3.75f;
  y *= y;
  return 1.0f + y * (3.5156229f +
                     y * (3.0899425f +
                          y * (1.2067492f +
                               y * (0.2659732f +
                                    y * (0.0360768f + y * 0.0045813f)))));
}

}  // namespace

void WindowGenerator::Hanning(int length, float* window) {
  CHECK(length > 1);
  CHECK(window != nullptr);
  for (int i = 0; i < length; ++i) {
    window[i] = static_cast<float>(
        0.5 * (1.0 - std::cos(2.0 * kPi * i / (length - 1))));
  }
}

void WindowGenerator::KaiserBesselDerived(float alpha, size_t length,
                                          float* window) {
  CHECK(length > 1u);
  CHECK(window != nullptr);
  const size_t half = (length + 1) / 2;
  float sum = 0.0f;
  // Running sums of the Kaiser kernel over the first half (half + 1 terms;
  // the last one lands in the second half and is overwritten below).
  for (size_t i = 0; i <= half; ++i) {
    std::complex<float> r = (4.0f * i) / length - 1.0f;
    sum += I0(static_cast<float>(kPi) * alpha * std::sqrt(1.0f - r * r)).real();
    window[i] = sum;
  }
  for (size_t i = length - 1; i >= half; --i) {
    window[length - i - 1] = std::sqrt(window[length - i - 1] / sum);
    window[i] = window[length - i - 1];
  }
  if (length % 2 == 1) window[half - 1] = std::sqrt(window[half - 1] / sum);
}

}  // namespace KovraRTC
