// Square roots of the signal processing library.
#include "media/base/signal_processing/signal_processing.h"

#include <cmath>

int32_t KovraRtcSpl_SqrtLocal(int32_t in) {
  // For x = in in [0.5, 1) write x = 1 + 2h, h = (x - 1) / 2 in [-0.25, 0):
  // sqrt(x) = 1 + h - h^2/2 + h^3/2 - 0.625 h^4 + 0.875 h^5 (Taylor series).
  // The sums are kept in 64 bits and wrapped at the end like int32.
  int64_t b = (int64_t)(in >> 1) - 0x40000000;       // h, Q31
  const int16_t h = (int16_t)(b >> 16);              // h, Q15
  b += 0x40000000;                                   // 1.0 is not a Q31
  b += 0x40000000;                                   // value: add 0.5 twice
  const int32_t h2 = (int32_t)h * h * 2;             // h^2, Q31
  b += (-(int64_t)h2) >> 1;                          // - h^2 / 2
  int32_t a = (-h2) >> 16;                           // -h^2, Q15
  a = a * a * 2;                                     // h^4, Q31
  int16_t t16 = (int16_t)(a >> 16);                  // h^4, Q15
  b += (int64_t)-20480 * t16 * 2;                    // - 0.625 h^4
  a = (int32_t)h * t16 * 2;                          // h^5, Q31
  t16 = (int16_t)(a >> 16);
  b += (int64_t)28672 * t16 * 2;                     // + 0.875 h^5
  t16 = (int16_t)(h2 >> 16);                         // h^2, Q15
  a = (int32_t)h * t16 * 2;                          // h^3, Q31
  b += a >> 1;                                       // + h^3 / 2
  b += 32768;                                        // round
  return KovraRtcSpl_WrapW32(b);
}

int32_t KovraRtcSpl_Sqrt(int32_t value) {
  if (value == 0) return 0;
  int32_t a = value;
  if (a < 0) a = (a == KOVRA_SPL_WORD32_MIN) ? KOVRA_SPL_WORD32_MAX : -a;

  const int16_t sh = KovraRtcSpl_NormW32(a);
  a = KovraRtcSpl_ShiftLeftW32(a, sh);  // in [2^30, 2^31)
  // Round to the upper 16 bits without overflowing.
  if (a < 0x7FFF8000) {
    a += 32768;
  } else {
    a = 0x7FFF0000;
  }
  const int16_t x_norm = (int16_t)(a >> 16);
  const int16_t nshift = (int16_t)(sh / 2);
  a = KovraRtcSpl_SqrtLocal((int32_t)x_norm << 16);

  if (2 * nshift == sh) {
    // An even normalisation leaves a factor sqrt(2): multiply by 2 * 11585
    // (1/sqrt(2) in Q14, times 4 = sqrt(2) in Q15) and round to an even
    // value.
    const int16_t t16 = (int16_t)(a >> 16);
    a = (int32_t)t16 * (11585 * 4);
    a += 32768;
    a &= 0x7FFF0000;
    a >>= 15;
  } else {
    a >>= 16;
  }
  a &= 0x0000FFFF;
  return a >> nshift;
}

int32_t KovraRtcSpl_SqrtFloor(int32_t value) {
  // The double-precision root is exact to within one for a 31-bit value;
  // the two corrections make it the exact floor.
  if (value <= 0) return 0;
  int64_t root = (int64_t)std::sqrt((double)value);
  while (root * root > value) --root;
  while ((root + 1) * (root + 1) <= value) ++root;
  return (int32_t)root;
}

void KovraRtcSpl_SqrtOfOneMinusXSquared(const int16_t* xQ15, int vector_length,
                                        int16_t* yQ15) {
  for (int i = 0; i < vector_length; ++i) {
    const int32_t sq = (int32_t)xQ15[i] * xQ15[i];  // Q30
    yQ15[i] = (int16_t)KovraRtcSpl_Sqrt(KovraRtcSpl_SubWrapW32(0x3FFFFFFF, sq));
  }
}
