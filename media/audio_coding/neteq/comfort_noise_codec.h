// Comfort-noise codec: silence descriptors in the RFC 3389 layout (a noise
// level byte and one byte per reflection coefficient) and the noise
// synthesis from them.
#pragma once

#include <cstdint>

enum {
  kCngMaxLpcOrder = 12,
  kCngMaxFrameSamples = 640,
  kCngErrorEncoderNotInitialized = 6120,
  kCngErrorLpcOrder = 6130,
  kCngErrorFrameSize = 6140,
  kCngErrorDecoderNotInitialized = 6220
};

struct CNG_enc_inst;
struct CNG_dec_inst;

// Noise levels: entry i is the energy of a level i dB below the reference.
extern const int32_t KovraRtcCng_kDbov[94];
extern const int16_t KovraRtcCng_kCorrWindow[12];

int16_t KovraRtcCng_CreateEnc(CNG_enc_inst** cng_inst);
int16_t KovraRtcCng_CreateDec(CNG_dec_inst** cng_inst);
int16_t KovraRtcCng_FreeEnc(CNG_enc_inst* cng_inst);
int16_t KovraRtcCng_FreeDec(CNG_dec_inst* cng_inst);
// order 1..12 (else error 6130, -1).
int16_t KovraRtcCng_InitEnc(CNG_enc_inst* cng_inst, uint16_t fs, int16_t interval,
                            int16_t quality);
int16_t KovraRtcCng_InitDec(CNG_dec_inst* cng_inst);
// Returns the SID length (order + 1) when one was written to sid_data, 0
// when not, -1 on error. bytes_out gets the same count.
int16_t KovraRtcCng_Encode(CNG_enc_inst* cng_inst, const int16_t* speech, int16_t nr_samples,
                           uint8_t* sid_data, int16_t* bytes_out, int16_t force_sid);
// Takes the parameters of a received SID; the payload is only read.
int16_t KovraRtcCng_UpdateSid(CNG_dec_inst* cng_inst, const uint8_t* sid, int16_t length);
// Writes n_samples (at most 640) of noise.
int16_t KovraRtcCng_Generate(CNG_dec_inst* cng_inst, int16_t* out_data, int16_t n_samples,
                             int16_t new_period);
int16_t KovraRtcCng_GetErrorCodeEnc(CNG_enc_inst* cng_inst);
int16_t KovraRtcCng_GetErrorCodeDec(CNG_dec_inst* cng_inst);
// Step-up recursion: reflection coefficients (Q15) to a polynomial of
// order + 1 values (Q12).
void KovraRtcCng_K2a16(const int16_t* k, int use_order, int16_t* a);
