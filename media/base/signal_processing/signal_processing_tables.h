// Constant tables of the fixed-point signal processing library. The values
// and how they were made are documented beside each definition.
#ifndef MEDIA_BASE_SIGNAL_PROCESSING_TABLES_H_
#define MEDIA_BASE_SIGNAL_PROCESSING_TABLES_H_

#include <stdint.h>

namespace KovraRTC {

// 256 normally distributed int16 values (random numbers).
extern const int16_t kRandNTable[256];

// Allpass coefficients of the by-2 filters: Q16 for DownsampleBy2 and
// UpsampleBy2, Q14 for the internal stages ([0] = Allpass1, [1] = Allpass2).
extern const uint16_t kResampleAllpass1[3];
extern const uint16_t kResampleAllpass2[3];
extern const int16_t kResampleAllpass[2][3];

// Polyphase rows of the fractional kernels (Q15).
extern const int16_t kCoefficients48To32[2][8];
extern const int16_t kCoefficients32To24[3][8];
extern const int16_t kCoefficients44To32[4][9];
extern const int16_t kCoefficients32To22[5][9];

// sin(2*pi*k/1024) in Q15; cos(2*pi*k/1024) = kSinTable1024[k + 256].
extern const int16_t kSinTable1024[1024];

// Swap pairs (i, bitreverse(i)) with i < bitreverse(i) of the 128 and
// 256 point bit-reversal permutations.
extern const int16_t index_7[112];
extern const int16_t index_8[240];

// Rising half of a Hann window in Q14.
extern const int16_t kHanningTable[256];

}  // namespace KovraRTC

#endif  // MEDIA_BASE_SIGNAL_PROCESSING_TABLES_H_
