// Constant tables of the automatic gain control.
#pragma once

#include <cstdint>

namespace KovraRTC {

// 256 * log2(1 + e^i), Q8: the compressor curve's generating function.
extern const uint16_t kGenFuncTable[128];
// Cap of the applied gain during the first 5 s, Q20 linear (2^20 = 0 dB),
// one entry per 10 blocks.
extern const int32_t kAgcHoldonGainTable[50];
// 4096 * 10^(i * (10/31) / 20), Q12: supplementary digital gain 0..10 dB.
extern const uint16_t kGainTableAnalog[32];
// 1024 * 10^((i + 1) * (30/128) / 20), Q10: virtual microphone gain.
extern const uint16_t kGainTableVirtualMic[128];
// 1024 * 10^(-i / 127), Q10: virtual microphone attenuation.
extern const uint16_t kSuppressionTableVirtualMic[128];
// Weights of the level increase by normalised volume (fast and slow steps).
extern const int16_t kOffset1[8];
extern const int16_t kSlope1[8];
extern const int16_t kOffset2[8];
extern const int16_t kSlope2[8];

}  // namespace KovraRTC
