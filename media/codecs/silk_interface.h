// Uniform codec functions over the SILK codec: one 20 ms frame per packet,
// complexity 2, no FEC or DTX on the encoder side; the decoder writes one
// frame at the rate it was created with (the buffer holds rate / 50
// samples). Results: bytes or samples, or -1.
#pragma once

#include <cstdint>

struct SILK_encinst_t_;
struct SILK_decinst_t_;
typedef struct SILK_encinst_t_ SILK_encinst_t;
typedef struct SILK_decinst_t_ SILK_decinst_t;

int16_t KovraRtcSilk_CreateEncoder(SILK_encinst_t** inst, int32_t sample_rate,
                                   int32_t bit_rate);
int16_t KovraRtcSilk_EncoderInit(SILK_encinst_t* inst);
int16_t KovraRtcSilk_Encode(SILK_encinst_t* inst, const int16_t* speech, int16_t samples,
                            int16_t max_bytes, int16_t* main_length, uint8_t* encoded);
int16_t KovraRtcSilk_FreeEncoder(SILK_encinst_t* inst);
int16_t KovraRtcSilk_CreateDecoder(SILK_decinst_t** inst, int32_t sample_rate);
int16_t KovraRtcSilk_DecoderInit(SILK_decinst_t* inst);
int16_t KovraRtcSilk_Decode(SILK_decinst_t* inst, const uint8_t* encoded, int16_t len,
                            int16_t* decoded, int16_t* speech_type);
int16_t KovraRtcSilk_DecodePLC(SILK_decinst_t* inst, int16_t* decoded, int16_t unused);
int16_t KovraRtcSilk_FreeDecoder(SILK_decinst_t* inst);
