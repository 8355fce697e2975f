// Integer and fractional division of the signal processing library.
#include "media/base/signal_processing/signal_processing.h"

uint32_t KovraRtcSpl_DivU32U16(uint32_t num, uint16_t den) {
  if (den == 0) return 0xFFFFFFFFu;
  return num / den;
}

int32_t KovraRtcSpl_DivW32W16(int32_t num, int16_t den) {
  if (den == 0) return 0x7FFFFFFF;
  // In 64 bits so that the one overflowing quotient (-2^31 / -1) wraps.
  return KovraRtcSpl_WrapW32((int64_t)num / den);
}

int16_t KovraRtcSpl_DivW32W16ResW16(int32_t num, int16_t den) {
  if (den == 0) return 0x7FFF;
  return (int16_t)(uint16_t)(uint64_t)((int64_t)num / den);
}

int32_t KovraRtcSpl_DivResultInQ31(int32_t num, int32_t den) {
  if (num == 0) return 0;
  const bool negative = (num < 0) != (den < 0);
  uint32_t rest = num < 0 ? 0u - (uint32_t)num : (uint32_t)num;
  const uint32_t divisor = den < 0 ? 0u - (uint32_t)den : (uint32_t)den;
  uint32_t quotient = 0;
  // Restoring long division, one quotient bit per step.
  for (int k = 0; k < 31; ++k) {
    quotient <<= 1;
    rest <<= 1;
    if (rest >= divisor) {
      rest -= divisor;
      quotient |= 1;
    }
  }
  return negative ? (int32_t)(0u - quotient) : (int32_t)quotient;
}

namespace {

// Splits a Q31 value into a high word (Q15) and a low word holding the
// remaining 16 bits halved.
inline void SplitHiLow(int32_t v, int16_t* hi, int16_t* low) {
  *hi = (int16_t)(v >> 16);
  *low = (int16_t)(KovraRtcSpl_SubWrapW32(v, KovraRtcSpl_ShiftLeftW32(*hi, 16)) >> 1);
}

}  // namespace

int32_t KovraRtcSpl_DivW32HiLow(int32_t num, int16_t den_hi, int16_t den_low) {
  // Starting guess of 1/den in Q14 (den in [0.5, 1) as Q31, so den_hi is
  // in [2^14, 2^15)).
  const int16_t approx = (int16_t)KovraRtcSpl_DivW32W16(0x1FFFFFFF, den_hi);

  // den * approx in Q30.
  int32_t tmp = KovraRtcSpl_AddWrapW32(
      KovraRtcSpl_ShiftLeftW32((int32_t)den_hi * approx, 1),
      KovraRtcSpl_ShiftLeftW32(((int32_t)den_low * approx) >> 15, 1));
  // 2 - den * approx in Q30 (0x7FFFFFFF stands for 2.0).
  tmp = KovraRtcSpl_SubWrapW32(0x7FFFFFFF, tmp);

  // One Newton-Raphson step: approx * (2 - den * approx) = 1/den in Q29.
  int16_t tmp_hi, tmp_low;
  SplitHiLow(tmp, &tmp_hi, &tmp_low);
  tmp = KovraRtcSpl_ShiftLeftW32(
      KovraRtcSpl_AddWrapW32((int32_t)tmp_hi * approx,
                             ((int32_t)tmp_low * approx) >> 15),
      1);

  // num * (1/den): Q31 * Q29 >> 32 = Q28, then up to Q31.
  SplitHiLow(tmp, &tmp_hi, &tmp_low);
  int16_t num_hi, num_low;
  SplitHiLow(num, &num_hi, &num_low);
  tmp = KovraRtcSpl_AddWrapW32(
      KovraRtcSpl_AddWrapW32((int32_t)num_hi * tmp_hi,
                             ((int32_t)num_hi * tmp_low) >> 15),
      ((int32_t)num_low * tmp_hi) >> 15);
  return KovraRtcSpl_ShiftLeftW32(tmp, 3);
}
