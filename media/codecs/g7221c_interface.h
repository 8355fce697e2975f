// Uniform codec functions over G.722.1 Annex C (32 kHz, 640-sample frames),
// used by the coded recording files. Declared here; they are defined
// together with the codec.
#pragma once

#include <cstdint>

struct G7221C_encinst_t_;
struct G7221C_decinst_t_;
typedef struct G7221C_encinst_t_ G7221C_encinst_t;
typedef struct G7221C_decinst_t_ G7221C_decinst_t;

int16_t KovraRtcG7221C_CreateEncoder(G7221C_encinst_t** inst);
int16_t KovraRtcG7221C_EncoderInit(G7221C_encinst_t* inst, int32_t bit_rate);
int16_t KovraRtcG7221C_Encode(G7221C_encinst_t* inst, const int16_t* speech, int16_t len,
                              uint8_t* encoded);
int16_t KovraRtcG7221C_FreeEncoder(G7221C_encinst_t* inst);
int16_t KovraRtcG7221C_CreateDecoder(G7221C_decinst_t** inst);
int16_t KovraRtcG7221C_DecoderInit(G7221C_decinst_t* inst, int32_t bit_rate);
int16_t KovraRtcG7221C_Decode(G7221C_decinst_t* inst, const uint8_t* encoded, int16_t len,
                              int16_t* decoded);
int16_t KovraRtcG7221C_FreeDecoder(G7221C_decinst_t* inst);
