// Uniform codec functions over the G.722 codec (64 kbit/s, 16 kHz, packed
// option, which is void at 64 kbit/s: one code byte per sample pair).
#pragma once

#include <cstdint>

struct G722EncInst;
struct G722DecInst;

int16_t KovraRtcG722_CreateEncoder(G722EncInst** enc_inst);
int16_t KovraRtcG722_EncoderInit(G722EncInst* enc_inst);
int16_t KovraRtcG722_FreeEncoder(G722EncInst* enc_inst);
// Codes len samples (an even count, at most 32766) into len / 2 bytes.
// -1 for a null argument, a negative or odd count.
int16_t KovraRtcG722_Encode(G722EncInst* enc_inst, const int16_t* speech_in,
                            int16_t len, uint8_t* encoded);

int16_t KovraRtcG722_CreateDecoder(G722DecInst** dec_inst);
int16_t KovraRtcG722_DecoderInit(G722DecInst* dec_inst);
int16_t KovraRtcG722_FreeDecoder(G722DecInst* dec_inst);
// Decodes len bytes into 2 * len samples (len at most 16383); speech type 1.
int16_t KovraRtcG722_Decode(G722DecInst* dec_inst, const uint8_t* encoded,
                            int16_t len, int16_t* decoded, int16_t* speech_type);
