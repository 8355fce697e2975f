// The uniform G.722.1 Annex C interface that the coded recording files use:
// 640 samples (20 ms at 32 kHz) per frame, bit rate / 400 bytes per frame.
#pragma once

#include <cstdint>

struct G7221CEncInst;
struct G7221CDecInst;

// 0, or -1 when no encoder can be made.
int16_t KovraRtcG7221C_CreateEncoder(G7221CEncInst** encoder);
int16_t KovraRtcG7221C_FreeEncoder(G7221CEncInst* encoder);
// Frames of 640 samples at bit rate / 50 bits; 0.
int16_t KovraRtcG7221C_EncoderInit(G7221CEncInst* encoder, int32_t bit_rate);
// Collects samples; when 640 are pending, codes them into out as 16-bit
// words in host order and returns the bytes written, otherwise 0.
int16_t KovraRtcG7221C_Encode(G7221CEncInst* encoder, const int16_t* samples, int16_t count,
                              int16_t* out);

// 0, or -1 when no decoder can be made.
int16_t KovraRtcG7221C_CreateDecoder(G7221CDecInst** decoder);
int16_t KovraRtcG7221C_FreeDecoder(G7221CDecInst* decoder);
// The 16-bit words per frame at that bit rate, or -3.
int16_t KovraRtcG7221C_DecoderInit(G7221CDecInst* decoder, int32_t bit_rate);
// Decodes one frame of the initialised size into 640 samples; 640.
int16_t KovraRtcG7221C_Decode(G7221CDecInst* decoder, const int16_t* words, int16_t length,
                              int16_t* samples);
