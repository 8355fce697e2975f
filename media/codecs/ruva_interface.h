// Uniform codec functions over the RUVA codec ("RUVA" 16 kHz, "QERD"
// 32 kHz), defined in ruva_interface.cc. The bit rate travels as 32 bits:
// the wrapper accepts up to 40000 bit/s, which a 16-bit value cannot carry.
#pragma once

#include <cstdint>

struct RUVA_encinst_t_;
struct RUVA_decinst_t_;
typedef struct RUVA_encinst_t_ RUVA_encinst_t;
typedef struct RUVA_decinst_t_ RUVA_decinst_t;

int16_t KovraRtcRuva_CreateEncoder(RUVA_encinst_t** inst, int32_t sample_rate,
                                   int32_t bit_rate, int32_t cpu_power);
int16_t KovraRtcRuva_EncoderInit(RUVA_encinst_t* inst, int16_t dtx_on);
int16_t KovraRtcRuva_Encode(RUVA_encinst_t* inst, const int16_t* speech, int16_t samples,
                            int16_t max_bytes, uint8_t* encoded, int16_t* dtx_flag);
int16_t KovraRtcRuva_FreeEncoder(RUVA_encinst_t* inst);
int16_t KovraRtcRuva_CreateDecoder(RUVA_decinst_t** inst, int32_t sample_rate);
int16_t KovraRtcRuva_DecoderInit(RUVA_decinst_t* inst);
int16_t KovraRtcRuva_Decode(RUVA_decinst_t* inst, const uint8_t* encoded, int16_t len,
                            int16_t* decoded, int16_t* speech_type);
// Conceals one lost frame (the codec's own concealment, which also keeps
// its gains and predictors in step for the frame that follows the gap);
// the samples written, or -1.
int16_t KovraRtcRuva_DecodePlc(RUVA_decinst_t* inst, int16_t* decoded);
int16_t KovraRtcRuva_FreeDecoder(RUVA_decinst_t* inst);
