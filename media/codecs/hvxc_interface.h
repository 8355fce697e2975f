// Uniform codec functions over the HVXC codec ("HELP", 8 kHz, 2000 or
// 4000 bit/s, 160-sample frames into 5 or 10 bytes). Every instance keeps
// its own state, so encoders and decoders of both rates run side by side.
// Results: 0 or the byte/sample count; -1 for a missing instance, a failed
// initialisation or a payload that does not hold one frame (decoders need
// 5 bytes at 2000 bit/s and 10 at 4000 bit/s, at most 60).
#pragma once

#include <cstdint>

struct HVXC_encinst_t_;
struct HVXC_decinst_t_;
typedef struct HVXC_encinst_t_ HVXC_encinst_t;
typedef struct HVXC_decinst_t_ HVXC_decinst_t;

int16_t KovraRtcHvxc_CreateEncoder(HVXC_encinst_t** inst);
int16_t KovraRtcHvxc_EncoderInit(HVXC_encinst_t* inst, int32_t bit_rate);
int16_t KovraRtcHvxc_Encode(HVXC_encinst_t* inst, const int16_t* speech, int16_t unused1,
                            int16_t unused2, uint8_t* encoded);
int16_t KovraRtcHvxc_FreeEncoder(HVXC_encinst_t* inst);
int16_t KovraRtcHvxc_CreateDecoder(HVXC_decinst_t** inst);
int16_t KovraRtcHvxc_DecoderInit(HVXC_decinst_t* inst, int32_t bit_rate);
int16_t KovraRtcHvxc_Decode(HVXC_decinst_t* inst, const uint8_t* encoded, int16_t len,
                            int16_t* decoded, int16_t* speech_type);
int16_t KovraRtcHvxc_FreeDecoder(HVXC_decinst_t* inst);
