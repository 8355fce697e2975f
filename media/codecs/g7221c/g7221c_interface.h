// Uniform codec functions over G.722.1 Annex C (32 kHz, 640-sample frames,
// bit rate / 50 bits per frame). The coded recording files of the audio
// engine are their users. The codec works on 16-bit words: a coded frame is
// bit rate / 800 words, handed out and taken back as words in host order;
// the encoder's result counts them in bytes (bit rate / 400), as every
// encoder of this interface does. Declared here once; the definitions come
// beside them (g7221c_interface.cc).
#pragma once

#include <cstdint>

struct G7221CEncInst;
struct G7221CDecInst;

// 0, or -1 when no encoder can be made (*encoder is then null).
int16_t KovraRtcG7221C_CreateEncoder(G7221CEncInst** encoder);
// 0.
int16_t KovraRtcG7221C_FreeEncoder(G7221CEncInst* encoder);
// Frames of 640 samples at bit rate / 50 bits; empties the pending frame. 0,
// or -1 when the encoder cannot be set up (a rate other than 24000, 32000
// and 48000).
int16_t KovraRtcG7221C_EncoderInit(G7221CEncInst* encoder, int32_t bit_rate);
// Appends count samples to the pending frame; the caller hands blocks that
// add up to exactly 640. When the frame is full it is coded into out (bit
// rate / 800 words in host order), emptied, and the bytes written
// (bit rate / 400) are returned; otherwise 0. -1 for a negative count or
// one that would run past the frame.
int16_t KovraRtcG7221C_Encode(G7221CEncInst* encoder, const int16_t* samples, int16_t count,
                              int16_t* out);

// 0, or -1 when no decoder can be made (*decoder is then null).
int16_t KovraRtcG7221C_CreateDecoder(G7221CDecInst** decoder);
// Frees the decoder and its work memory; 0.
int16_t KovraRtcG7221C_FreeDecoder(G7221CDecInst* decoder);
// The 16-bit words per frame at that bit rate (bit rate / 50 / 16), or -3
// when the decoder's work memory cannot be had (or the rate is not one of
// 24000, 32000 and 48000).
int16_t KovraRtcG7221C_DecoderInit(G7221CDecInst* decoder, int32_t bit_rate);
// Decodes one frame of length words (the count DecoderInit gave) into 640
// samples whose two lowest bits are clear; 640, or -1 for any other length
// or when the frame cannot be decoded.
int16_t KovraRtcG7221C_Decode(G7221CDecInst* decoder, const int16_t* words, int16_t length,
                              int16_t* samples);
