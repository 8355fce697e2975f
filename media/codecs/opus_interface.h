// Uniform codec functions over libopus.
#pragma once

#include <cstdint>

struct KovraRtcOpusEncInst;
struct KovraRtcOpusDecInst;
typedef struct KovraRtcOpusEncInst OpusEncInst;
typedef struct KovraRtcOpusDecInst OpusDecInst;

// application 0: voice, 1: audio; anything else fails. 0 or -1.
int16_t KovraRtcOpus_EncoderCreate(OpusEncInst** inst, int32_t sample_rate,
                                   int32_t channels, int32_t application);
int16_t KovraRtcOpus_EncoderFree(OpusEncInst* inst);
// Codes samples (per channel, at most 2880) into at most length_encoded_buffer
// bytes. Frame sizes libopus cannot take in one call (30 ms, 50 ms) are coded
// as 10 ms frames joined into one packet. Returns the byte count, 1 for the
// first discontinuous-transmission frame of a run and 0 for the rest of it,
// -1 on failure.
int16_t KovraRtcOpus_Encode(OpusEncInst* inst, const int16_t* audio_in,
                            int16_t samples, int16_t length_encoded_buffer,
                            uint8_t* encoded);
int16_t KovraRtcOpus_SetBitRate(OpusEncInst* inst, int32_t rate);
int16_t KovraRtcOpus_SetPacketLossRate(OpusEncInst* inst, int32_t loss_percent);
int16_t KovraRtcOpus_EnableFec(OpusEncInst* inst);
int16_t KovraRtcOpus_EnableDtx(OpusEncInst* inst);

int16_t KovraRtcOpus_DecoderCreate(OpusDecInst** inst, int32_t sample_rate,
                                   int32_t channels);
int16_t KovraRtcOpus_DecoderFree(OpusDecInst* inst);
int16_t KovraRtcOpus_DecoderInit(OpusDecInst* inst);
int KovraRtcOpus_DecoderChannels(const OpusDecInst* inst);
// Output room: 5760 samples per channel. An empty payload conceals one frame.
int16_t KovraRtcOpus_Decode(OpusDecInst* inst, const uint8_t* encoded,
                            int16_t encoded_bytes, int16_t* decoded,
                            int16_t* audio_type);
int16_t KovraRtcOpus_DecodePlc(OpusDecInst* inst, int16_t* decoded,
                               int16_t number_of_lost_frames);
int16_t KovraRtcOpus_DecodeFec(OpusDecInst* inst, const uint8_t* encoded,
                               int16_t encoded_bytes, int16_t* decoded,
                               int16_t* audio_type);
int KovraRtcOpus_PacketHasFec(const uint8_t* payload, int32_t payload_length_bytes);
int KovraRtcOpus_DurationEst(OpusDecInst* inst, const uint8_t* payload,
                             int payload_length_bytes);
int KovraRtcOpus_FecDurationEst(const uint8_t* payload, int payload_length_bytes);
