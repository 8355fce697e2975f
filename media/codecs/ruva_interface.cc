// Uniform codec functions over the RUVA codec ("RUVA" at 16 kHz, "QERD" at
// 32 kHz): holders of one RUVA encoder or decoder each.
#include "media/codecs/ruva_interface.h"

#include <cstdlib>

#include "media/codecs/ruva/ruva_codec.h"

// Each handle owns one codec instance, made in the create call and released in the matching free
// call. Create publishes the handle only once the codec instance exists, so a failed create with a
// usable out-pointer leaves null there. Encode and decode calls check their pointers, pass the
// buffers straight to the codec and fold its failures into -1.
struct RUVA_encinst_t_ {
  RUVA_Encoder* enc;
  int32_t frameLength;
};

struct RUVA_decinst_t_ {
  RUVA_Decoder* dec;
};

int16_t KovraRtcRuva_CreateEncoder(RUVA_encinst_t** inst, int32_t sample_rate, int32_t bit_rate,
                                   int32_t cpu_power) {
  if (inst == nullptr) return -1;
  *inst = nullptr;
  RUVA_encinst_t* h = static_cast<RUVA_encinst_t*>(std::calloc(1, sizeof(RUVA_encinst_t)));
  if (h == nullptr) return -1;
  // Machines that report little processing power get the cheaper mode.
  const RUVA_EncoderParams params{cpu_power != 0 ? 1 : 3, bit_rate, sample_rate, 0};
  h->enc = RUVA_Encoder_Init(&params);
  if (h->enc == nullptr) {
    std::free(h);
    return -1;
  }
  // Samples in 20 ms, the only length Encode accepts: 16000 / 50 = 320, 32000 / 50 = 640.
  h->frameLength = sample_rate / 50;
  *inst = h;
  return 0;
}

int16_t KovraRtcRuva_EncoderInit(RUVA_encinst_t* inst, int16_t dtx_on) {
  if (inst == nullptr) return -1;
  return static_cast<int16_t>(RUVA_Encoder_SetPar(inst->enc, 6, dtx_on));
}

int16_t KovraRtcRuva_Encode(RUVA_encinst_t* inst, const int16_t* speech, int16_t samples, int16_t max_bytes,
                            uint8_t* encoded, int16_t* dtx_flag) {
  if (inst == nullptr || speech == nullptr || encoded == nullptr) return -1;
  // The codec codes whole 20 ms frames only.
  if (samples != inst->frameLength) return -1;
  int16_t refresh = 0;
  const int n = RUVA_Encoder_Encode(inst->enc, speech, encoded, max_bytes, &refresh);
  // Written even when the codec call fails, but left untouched by the early returns above.
  if (dtx_flag) *dtx_flag = refresh;
  return static_cast<int16_t>(n < 0 ? -1 : n);
}

int16_t KovraRtcRuva_FreeEncoder(RUVA_encinst_t* inst) {
  if (inst == nullptr) return -1;
  // The codec instance goes first, because its only pointer lives in the holder.
  RUVA_Encoder_Uninit(inst->enc);
  std::free(inst);
  return 0;
}

int16_t KovraRtcRuva_CreateDecoder(RUVA_decinst_t** inst, int32_t sample_rate) {
  if (inst == nullptr) return -1;
  *inst = nullptr;
  RUVA_decinst_t* h = static_cast<RUVA_decinst_t*>(std::calloc(1, sizeof(RUVA_decinst_t)));
  if (h == nullptr) return -1;
  const RUVA_DecoderParams params{0, sample_rate};
  h->dec = RUVA_Decoder_Init(&params);
  if (h->dec == nullptr) {
    std::free(h);
    return -1;
  }
  *inst = h;
  return 0;
}

// Checks the handle only; decoder state carries on unchanged.
int16_t KovraRtcRuva_DecoderInit(RUVA_decinst_t* inst) { return inst == nullptr ? -1 : 0; }

int16_t KovraRtcRuva_Decode(RUVA_decinst_t* inst, const uint8_t* encoded, int16_t len, int16_t* decoded,
                            int16_t* speech_type) {
  if (speech_type) *speech_type = 0;
  if (inst == nullptr || decoded == nullptr) return -1;
  // The codec's return value is not used; this preset makes a call that writes no sample count
  // come back as -1.
  int16_t samples = -1;
  RUVA_Decoder_Decode(inst->dec, decoded, &samples, encoded, len, 0);
  return samples < -1 ? -1 : samples;
}

int16_t KovraRtcRuva_DecodePlc(RUVA_decinst_t* inst, int16_t* decoded) {
  if (inst == nullptr || decoded == nullptr) return -1;
  // Concealment has no payload, so a one-byte dummy keeps the input pointer valid, and the last
  // argument is 1 instead of Decode's 0.
  const uint8_t none = 0;
  int16_t samples = -1;
  RUVA_Decoder_Decode(inst->dec, decoded, &samples, &none, 1, 1);
  // Unlike Decode, which passes a count of 0 through, zero concealed samples count as failure
  // here.
  return samples <= 0 ? -1 : samples;
}

int16_t KovraRtcRuva_FreeDecoder(RUVA_decinst_t* inst) {
  if (inst == nullptr) return -1;
  RUVA_Decoder_Uninit(inst->dec);
  std::free(inst);
  return 0;
}
