/*
 * Wraps the HVXC encoder and decoder in plain functions that work on an instance pointer and
 * report results as int16_t. Create allocates a holder and opens the codec handle, init sets 8 kHz
 * and the bit rate, each encode or decode call then handles one frame, and free closes the handle
 * before deleting its holder. Nothing here records whether init has run, so keeping that order is
 * up to the caller.
 */
#include "media/codecs/hvxc_interface.h"

#include <new>

#include "media/codecs/hvxc/hvxc_decoder.h"
#include "media/codecs/hvxc/hvxc_encoder.h"

// Holders of the codec's handles: the codec keeps all state per handle.
struct HVXC_encinst_t_ {
  EncHvxcHandle* handle;
};
struct HVXC_decinst_t_ {
  DecHvxcHandle* handle;
};

int16_t KovraRtcHvxc_CreateEncoder(HVXC_encinst_t** inst) {
  if (!inst) return -1;
  HVXC_encinst_t* h = new (std::nothrow) HVXC_encinst_t{nullptr};
  if (h) h->handle = EncHvxcOpen();
  // Covers both a failed allocation and a failed open. Deleting a null holder is allowed, and the
  // caller gets a null instance with nothing left to free.
  if (!h || !h->handle) {
    delete h;
    *inst = nullptr;
    return -1;
  }
  *inst = h;
  return 0;
}

int16_t KovraRtcHvxc_EncoderInit(HVXC_encinst_t* inst, int32_t bit_rate) {
  if (!inst || !inst->handle) return -1;
  EncHvxcConfig config{};
  config.sampleRate = 8000;
  // Any rate other than 4000 falls back to 2000. The header byte uses the same test, so the two
  // always agree.
  config.bitRate = bit_rate == 4000 ? 4000 : 2000;
  unsigned char header = bit_rate == 4000 ? 0x20 : 0x00;
  return EncHvxcInit(&config, inst->handle, &header) == 0 ? 0 : -1;
}

int16_t KovraRtcHvxc_Encode(HVXC_encinst_t* inst, const int16_t* speech, int16_t unused1,
                            int16_t unused2, uint8_t* encoded) {
  (void)unused1;
  (void)unused2;
  if (!inst || !inst->handle || !speech || !encoded) return -1;
  int bytes = 0;
  if (EncHvxcFrame(inst->handle, speech, encoded, &bytes) != 0) return -1;
  return static_cast<int16_t>(bytes);
}

int16_t KovraRtcHvxc_FreeEncoder(HVXC_encinst_t* inst) {
  if (!inst) return 0;
  EncHvxcFree(inst->handle);
  delete inst;
  return 0;
}

int16_t KovraRtcHvxc_CreateDecoder(HVXC_decinst_t** inst) {
  if (!inst) return -1;
  HVXC_decinst_t* h = new (std::nothrow) HVXC_decinst_t{nullptr};
  if (h) h->handle = DecHvxcOpen();
  if (!h || !h->handle) {
    delete h;
    *inst = nullptr;
    return -1;
  }
  *inst = h;
  return 0;
}

int16_t KovraRtcHvxc_DecoderInit(HVXC_decinst_t* inst, int32_t bit_rate) {
  if (!inst || !inst->handle) return -1;
  HvxcDecoderConfig config{};
  config.sampleRate = 8000;
  config.bitRate = bit_rate == 4000 ? 4000.0f : 2000.0f;
  config.lossRate = 0;
  config.delayMode = 1;
  unsigned char header = bit_rate == 4000 ? 0x20 : 0x00;
  return DecHvxcInit(&config, inst->handle, header) == 0 ? 0 : -1;
}

int16_t KovraRtcHvxc_Decode(HVXC_decinst_t* inst, const uint8_t* encoded, int16_t len,
                            int16_t* decoded, int16_t* speech_type) {
  // Written before the checks, so the caller gets 0 here even when decoding fails.
  if (speech_type) *speech_type = 0;
  if (!inst || !inst->handle) return -1;
  int used = 0, samples = 0;
  if (DecHvxcFrame(inst->handle, encoded, len, decoded, &used, &samples, 1.0f, 1.0f) != 0)
    return -1;
  return samples < 0 ? -1 : static_cast<int16_t>(samples);
}

int16_t KovraRtcHvxc_FreeDecoder(HVXC_decinst_t* inst) {
  if (!inst) return 0;
  DecHvxcFree(inst->handle);
  delete inst;
  return 0;
}
