/*
 * Evaluates one Gaussian in fixed point, without the constant 1/sqrt(2 pi), as inv_std * exp(-(x -
 * mean)^2 / (2 std^2)), and hands back (x - mean) / std^2 through delta.
 */
#include "media/audio_processing/vad/vad_core.h"

namespace {
const int32_t kCompVar = 22005;
const int16_t kLog2Exp = 5909;  // log2(e) in Q12
}  // namespace

int32_t KovraRtcVad_GaussianProbability(int16_t input, int16_t mean, int16_t std,
                                        int16_t* delta) {
  int32_t tmp32 = 131072 + (std >> 1);
  int16_t inv_std = static_cast<int16_t>(KovraRtcSpl_DivW32W16(tmp32, std));  // Q10
  int16_t tmp16 = static_cast<int16_t>(inv_std >> 2);                          // Q8
  int16_t inv_std2 = static_cast<int16_t>((tmp16 * tmp16) >> 2);               // Q14
  tmp16 = static_cast<int16_t>(input << 3);                                    // Q7
  tmp16 = static_cast<int16_t>(tmp16 - mean);
  *delta = static_cast<int16_t>((inv_std2 * tmp16) >> 10);  // Q11
  // One shift more than Q10 needs supplies the division by 2.
  tmp32 = (*delta * tmp16) >> 9;                            // Q10
  int16_t exp_value = 0;
  // The limit also keeps the scaled exponent in 16 bits: 22004 * 5909 >> 12 is 31743. Larger
  // distances give 0.
  if (tmp32 < kCompVar) {
    // exp(-x) = 2^(-x log2 e), with a linear fraction.
    tmp16 = static_cast<int16_t>((kLog2Exp * tmp32) >> 12);
    tmp16 = static_cast<int16_t>(-tmp16);
    // For 2^-1.5, tmp16 is -1536: the fraction bits give 1536 and the shift count rounds up to 2,
    // so the result is 384, or 0.375 in Q10.
    exp_value = static_cast<int16_t>(0x0400 | (tmp16 & 0x03FF));
    tmp16 = static_cast<int16_t>(tmp16 ^ 0xFFFF);
    tmp16 = static_cast<int16_t>(tmp16 >> 10);
    tmp16 = static_cast<int16_t>(tmp16 + 1);
    exp_value = tmp16 >= 16 ? 0 : static_cast<int16_t>(exp_value >> tmp16);
  }
  return inv_std * exp_value;  // Q20
}
