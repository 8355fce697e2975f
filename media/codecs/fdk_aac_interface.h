// Uniform codec functions for AAC. The encoder is FFmpeg's native AAC
// encoder (AAC-LC only) with our own 7-byte ADTS header (no CRC) in front of
// every frame; object type 5 (HE-AAC) is coded as AAC-LC frames at the same
// cadence: 2048 samples per channel give two LC frames in one payload. The
// decoder takes every ADTS frame of a payload.
#pragma once

#include <cstdint>

struct FDKAACEncInst;
struct FDKAACDecInst;

// Largest payload the decoder takes and largest input the encoder takes.
enum { kKovraAacMaxPayloadBytes = 4096, kKovraAacMaxInputSamples = 4096 };

int16_t KovraRtcFDKAAC_CreateEncoder(FDKAACEncInst** inst, int32_t bit_rate);
// object_type 2 AAC-LC, 5 HE-AAC; channels 1 or 2. Primes the encoder so
// that every 1024 samples per channel given to Encode come out as a frame.
int16_t KovraRtcFDKAAC_EncoderInit(FDKAACEncInst* inst, int16_t object_type,
                                   int32_t sample_rate, int16_t channels);
// As EncoderInit, choosing whether to prime and whether each frame gets an
// ADTS header (without one the payload is the raw AAC frame).
int16_t KovraRtcFDKAAC_EncoderInitEx(FDKAACEncInst* inst, int16_t object_type,
                                     int32_t sample_rate, int16_t channels, int prime,
                                     int adts);
// samples counts all channels (interleaved), a multiple of 1024 x channels,
// at most 4096. Returns the bytes written (ADTS frames), 0 when nothing came
// out, -1 on failure or when the frames do not fit max_bytes.
int16_t KovraRtcFDKAAC_Encode(FDKAACEncInst* inst, const int16_t* pcm, int16_t samples,
                              int16_t max_bytes, uint8_t* encoded);
int16_t KovraRtcFDKAAC_FreeEncoder(FDKAACEncInst* inst);

// adts non-zero: ADTS input; otherwise raw frames of the configuration set
// with KovraRtcFDKAAC_DecoderConfigRaw.
int16_t KovraRtcFDKAAC_CreateDecoder(FDKAACDecInst** inst, int16_t adts);
// mono 1: the output is mixed down to one channel.
int16_t KovraRtcFDKAAC_DecoderInit(FDKAACDecInst* inst, int16_t mono);
int16_t KovraRtcFDKAAC_DecoderConfigRaw(FDKAACDecInst* inst, int32_t sample_rate,
                                        int16_t channels);
// Decodes every frame of the payload (at most 4096 bytes) into at most
// 2048 x channels interleaved samples; returns samples per channel, -1 on a
// decoder error or an oversized payload. Speech type 0.
int16_t KovraRtcFDKAAC_Decode(FDKAACDecInst* inst, const uint8_t* encoded,
                              int16_t len, int16_t* decoded, int16_t* speech_type);
int16_t KovraRtcFDKAAC_FreeDecoder(FDKAACDecInst* inst);

// Writes the 7-byte ADTS header (MPEG-4, no CRC) of a frame of
// payload_bytes raw bytes; returns 7, or -1 for an unknown rate or a frame
// too long for the 13-bit length.
int KovraRtcAac_WriteAdtsHeader(uint8_t* out, int object_type, int sample_rate,
                                int channels, int payload_bytes);
