// G.711 A-law and mu-law expansion (decoder side only).
#pragma once

#include <cstdint>

// One sample per payload byte; speech type 1. -1 for a negative count.
int16_t KovraRtcG711_DecodeA(void* state, const uint8_t* encoded, int16_t len,
                             int16_t* decoded, int16_t* speech_type);
int16_t KovraRtcG711_DecodeU(void* state, const uint8_t* encoded, int16_t len,
                             int16_t* decoded, int16_t* speech_type);

// Single-code expansions of the standard.
int16_t KovraRtcG711_AlawToLinear(uint8_t code);
int16_t KovraRtcG711_UlawToLinear(uint8_t code);
