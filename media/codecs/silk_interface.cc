// Uniform codec functions over the SILK encoder and decoder of the
// collection.
#include "media/codecs/silk_interface.h"

#include <cstdlib>
#include <cstring>

#include "media/codecs/silk/silk_decoder.h"
#include "media/codecs/silk/silk_encoder.h"

// Owns one encoder: the opaque state block, allocated apart because its size is known only at run
// time, and the settings passed along with each encode call.
struct SILK_encinst_t_ {
  void* state;
  SKP_SILK_SDK_EncControlStruct control;
};

struct SILK_decinst_t_ {
  void* state;
  SKP_SILK_SDK_DecControlStruct control;
};

int16_t KovraRtcSilk_CreateEncoder(SILK_encinst_t** inst, int32_t sample_rate, int32_t bit_rate) {
  if (inst == nullptr) return -1;
  *inst = nullptr;
  SILK_encinst_t* e = static_cast<SILK_encinst_t*>(std::calloc(1, sizeof(SILK_encinst_t)));
  if (e == nullptr) return -1;
  int32_t size = 0;
  SKP_Silk_SDK_Get_Encoder_Size(&size);
  e->state = std::calloc(1, static_cast<size_t>(size));
  if (e->state == nullptr) {
    std::free(e);
    return -1;
  }
  // Runs before the assignments below because it is handed the control record too and could write
  // to it.
  SKP_Silk_SDK_InitEncoder(e->state, &e->control);
  e->control.inputRateHz = sample_rate;
  e->control.maxInternalRateHz = sample_rate;
  // 20 ms in samples: 16000 Hz gives 16000 / 1000 * 20 = 320. The division comes first, so a rate
  // that is not a multiple of 1000 loses its remainder.
  e->control.packetSamples = sample_rate / 1000 * 20;
  e->control.bitRateBps = bit_rate;
  e->control.complexity = 2;
  e->control.lossPercent = 0;
  e->control.useInbandFec = 0;
  e->control.useDtx = 0;
  *inst = e;
  return 0;
}

// Does nothing, as creation has already initialised the state; calling it does not reset a running
// encoder.
int16_t KovraRtcSilk_EncoderInit(SILK_encinst_t*) { return 0; }

int16_t KovraRtcSilk_Encode(SILK_encinst_t* inst, const int16_t* speech, int16_t samples, int16_t max_bytes,
                            int16_t* main_length, uint8_t* encoded) {
  if (inst == nullptr || speech == nullptr || encoded == nullptr || max_bytes < 0) return -1;
  // Goes in as the capacity of the output buffer and comes back as the packet size.
  int16_t nBytes = max_bytes;
  int16_t primary = 0;
  if (SKP_Silk_SDK_Encode(inst->state, &inst->control, speech, samples, encoded, &nBytes, &primary) != 0)
    return -1;
  if (main_length) *main_length = primary;
  return nBytes;
}

int16_t KovraRtcSilk_FreeEncoder(SILK_encinst_t* inst) {
  if (inst == nullptr) return -1;
  // The state goes first, since the only pointer to it lives in inst.
  std::free(inst->state);
  std::free(inst);
  return 0;
}

int16_t KovraRtcSilk_CreateDecoder(SILK_decinst_t** inst, int32_t sample_rate) {
  if (inst == nullptr) return -1;
  *inst = nullptr;
  SILK_decinst_t* d = static_cast<SILK_decinst_t*>(std::calloc(1, sizeof(SILK_decinst_t)));
  if (d == nullptr) return -1;
  int32_t size = 0;
  SKP_Silk_SDK_Get_Decoder_Size(&size);
  d->state = std::calloc(1, static_cast<size_t>(size));
  if (d->state == nullptr) {
    std::free(d);
    return -1;
  }
  SKP_Silk_SDK_InitDecoder(d->state);
  // The one control field set here; the others keep the zeros from calloc.
  d->control.API_sampleRate = sample_rate;
  *inst = d;
  return 0;
}

int16_t KovraRtcSilk_DecoderInit(SILK_decinst_t*) { return 0; }

int16_t KovraRtcSilk_Decode(SILK_decinst_t* inst, const uint8_t* encoded, int16_t len, int16_t* decoded,
                            int16_t* speech_type) {
  if (inst == nullptr || decoded == nullptr) return -1;
  // Written before decoding, so the caller reads 0 here even when the decode fails.
  if (speech_type) *speech_type = 0;
  int16_t n = 0;
  if (SKP_Silk_SDK_Decode(inst->state, &inst->control, 0, encoded, len, decoded, &n) != 0) return -1;
  return n;
}

// Fills in for a lost packet through the same decoder entry, with the loss flag at 1 and no
// payload. It works on the state that Decode uses, so the calls must follow packet order. The
// third argument is ignored.
int16_t KovraRtcSilk_DecodePLC(SILK_decinst_t* inst, int16_t* decoded, int16_t) {
  if (inst == nullptr || decoded == nullptr) return -1;
  int16_t n = 0;
  if (SKP_Silk_SDK_Decode(inst->state, &inst->control, 1, nullptr, 0, decoded, &n) != 0) return -1;
  return n;
}

int16_t KovraRtcSilk_FreeDecoder(SILK_decinst_t* inst) {
  if (inst == nullptr) return -1;
  std::free(inst->state);
  std::free(inst);
  return 0;
}
