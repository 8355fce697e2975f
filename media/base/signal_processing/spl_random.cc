// Random numbers of the signal processing library: a linear congruential
// generator on a caller-owned 31-bit seed.
#include "media/base/signal_processing/signal_processing.h"
#include "media/base/signal_processing/signal_processing_tables.h"

uint32_t KovraRtcSpl_IncreaseSeed(uint32_t* seed) {
  *seed = (*seed * 69069u + 1u) & 0x7FFFFFFFu;
  return *seed;
}

int16_t KovraRtcSpl_RandU(uint32_t* seed) {
  return (int16_t)(KovraRtcSpl_IncreaseSeed(seed) >> 16);  // 0 .. 32767
}

int16_t KovraRtcSpl_RandN(uint32_t* seed) {
  return KovraRTC::kRandNTable[KovraRtcSpl_IncreaseSeed(seed) >> 23];
}

int16_t KovraRtcSpl_RandUArray(int16_t* vector, int16_t vector_length,
                               uint32_t* seed) {
  for (int i = 0; i < vector_length; ++i) vector[i] = KovraRtcSpl_RandU(seed);
  return vector_length;
}
