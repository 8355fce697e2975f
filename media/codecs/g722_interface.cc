/*
 * Wraps a G.722 coder in create, init, code and free calls that report failure as -1. Create only
 * allocates zeroed memory; init then has to set up the state for 64000 bit/s in packed form before
 * any coding. The state lives in the instance from call to call, so each stream and direction
 * needs its own. The coding calls check their arguments first and otherwise return the codec's own
 * count.
 */
#include "media/codecs/g722_interface.h"

#include <cstdlib>

#include "media/codecs/g722/g722_enc_dec.h"

struct G722EncInst {
  g722_encode_state state;
};
struct G722DecInst {
  g722_decode_state state;
};

int16_t KovraRtcG722_CreateEncoder(G722EncInst** enc_inst) {
  if (enc_inst == nullptr) return -1;
  *enc_inst = static_cast<G722EncInst*>(std::calloc(1, sizeof(G722EncInst)));
  return *enc_inst ? 0 : -1;
}

int16_t KovraRtcG722_EncoderInit(G722EncInst* enc_inst) {
  if (enc_inst == nullptr) return -1;
  return KovraRtc_g722_encode_init(&enc_inst->state, 64000, G722_PACKED) ? 0 : -1;
}

int16_t KovraRtcG722_FreeEncoder(G722EncInst* enc_inst) {
  std::free(enc_inst);
  return 0;
}

int16_t KovraRtcG722_Encode(G722EncInst* enc_inst, const int16_t* speech_in,
                            int16_t len, uint8_t* encoded) {
  // The codec takes 16 kHz samples in pairs; an odd count would leave a
  // sample behind (and older code read past the input), so it is refused.
  if (enc_inst == nullptr || speech_in == nullptr || encoded == nullptr) return -1;
  if (len < 0 || (len & 1)) return -1;
  return static_cast<int16_t>(
      KovraRtc_g722_encode(&enc_inst->state, encoded, speech_in, len));
}

int16_t KovraRtcG722_CreateDecoder(G722DecInst** dec_inst) {
  if (dec_inst == nullptr) return -1;
  *dec_inst = static_cast<G722DecInst*>(std::calloc(1, sizeof(G722DecInst)));
  return *dec_inst ? 0 : -1;
}

int16_t KovraRtcG722_DecoderInit(G722DecInst* dec_inst) {
  if (dec_inst == nullptr) return -1;
  return KovraRtc_g722_decode_init(&dec_inst->state, 64000, G722_PACKED) ? 0 : -1;
}

int16_t KovraRtcG722_FreeDecoder(G722DecInst* dec_inst) {
  std::free(dec_inst);
  return 0;
}

int16_t KovraRtcG722_Decode(G722DecInst* dec_inst, const uint8_t* encoded,
                            int16_t len, int16_t* decoded, int16_t* speech_type) {
  // Set before the checks, so it is 1 even when the call fails.
  if (speech_type) *speech_type = 1;
  // Each byte yields two samples at this rate, so 16383 bytes give 32766, which still fits the
  // int16_t result; 16384 would give 32768.
  if (dec_inst == nullptr || decoded == nullptr || len < 0 || len > 16383) return -1;
  if (len > 0 && encoded == nullptr) return -1;
  return static_cast<int16_t>(
      KovraRtc_g722_decode(&dec_inst->state, decoded, encoded, len));
}
