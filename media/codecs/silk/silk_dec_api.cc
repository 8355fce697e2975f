/*
 * Entry points around a decoder state that lives in the caller's memory: ask for its size,
 * initialise it, then call SKP_Silk_SDK_Decode once per frame. When a packet holds several frames,
 * moreInternalDecoderFrames asks for another call, and nFramesDecoded tells whether the next one
 * starts a new packet. Frames are decoded into scratch at the internal rate, then copied or
 * resampled to the output rate. The two functions that inspect a packet parse it in a local state
 * and leave a running decoder untouched.
 */
#include <cstring>

#include "media/codecs/silk/silk_decoder.h"
#include "media/codecs/silk/silk_decoder_state.h"
#include "media/codecs/silk/silk_tables.h"

namespace {

// Parses one frame's side information (no synthesis) in a fresh state;
// false on a range-coder error.
bool ParseFrame(SKP_Silk_decoder_state* psDec, int first, int* term, int* vad, int* sigtype) {
  SKP_Silk_range_coder_state* rc = &psDec->sRC;
  // Only a packet's first frame carries the rate; later frames use the one stored below by the
  // previous call.
  const int fs_kHz = first ? SKP_Silk_decode_rate(rc) : psDec->fs_kHz;
  if (rc->error) return false;
  SKP_Silk_frame_indices idx;
  int32_t pulses[SKP_SILK_MAX_FRAME_LENGTH];
  SKP_Silk_decode_parameters(rc, &idx, fs_kHz, first, &psDec->typeOffsetPrev, pulses);
  SKP_Silk_range_decoder(term, rc, SKP_Silk_FrameTermination_CDF, SKP_Silk_FrameTermination_offset);
  if (rc->error) return false;
  psDec->fs_kHz = fs_kHz;
  *vad = idx.vadFlag;
  *sigtype = idx.sigtype;
  int used;
  SKP_Silk_range_coder_get_length(rc, &used);
  // What remains may be further frames or redundant data; the termination symbol tells the callers
  // which.
  psDec->nBytesLeft = rc->bufferLength - used;
  return true;
}

}  // namespace

int SKP_Silk_SDK_Get_Decoder_Size(int32_t* decSizeBytes) {
  *decSizeBytes = static_cast<int32_t>(sizeof(SKP_Silk_decoder_state));
  return 0;
}

int SKP_Silk_SDK_InitDecoder(void* decState) {
  SKP_Silk_decoder_state* psDec = static_cast<SKP_Silk_decoder_state*>(decState);
  // Has to come before SKP_Silk_decoder_set_fs, which returns at once if fs_kHz already equals the
  // requested rate and would then set up nothing.
  std::memset(psDec, 0, sizeof(*psDec));
  SKP_Silk_decoder_set_fs(psDec, 24);
  psDec->first_frame_after_reset = 1;
  psDec->prev_inv_gain_Q16 = 65536;
  SKP_Silk_CNG_Reset(psDec);
  SKP_Silk_PLC_Reset(psDec);
  return 0;
}

int SKP_Silk_SDK_Decode(void* decState, SKP_SILK_SDK_DecControlStruct* decControl, int lostFlag,
                        const uint8_t* inData, int32_t nBytesIn, int16_t* samplesOut,
                        int16_t* nSamplesOut) {
  SKP_Silk_decoder_state* psDec = static_cast<SKP_Silk_decoder_state*>(decState);
  int ret = 0;
  if (!psDec->moreInternalDecoderFrames) psDec->nFramesDecoded = 0;
  // The payload is checked at the start of a packet only, since later frames continue from the
  // range coder state kept in psDec.
  if (!lostFlag && psDec->nFramesDecoded == 0) {
    if (nBytesIn > SKP_SILK_MAX_ARITHM_BYTES) {
      lostFlag = 1;
      ret = SKP_SILK_DEC_PAYLOAD_TOO_LARGE;
    } else if (nBytesIn < 0 || (nBytesIn > 0 && inData == nullptr)) {
      // A negative length is a corrupt payload: conceal, copy nothing.
      lostFlag = 1;
      ret = SKP_SILK_DEC_PAYLOAD_ERROR;
    }
  }
  // Saved before decoding, which may switch the rate; the resampler check below needs the old
  // value.
  const int prev_fs_kHz = psDec->fs_kHz;
  int nSamples = 0, usedBytes = 0;
  // Always into the state's scratch: a payload may raise the internal rate,
  // and the caller's buffer only holds one frame at the output rate.
  ret += SKP_Silk_decode_frame(psDec, psDec->scratch, &nSamples, inData, nBytesIn, lostFlag, &usedBytes);

  // A frame passed in as lost uses no bytes, so the packet and redundancy fields keep their
  // values.
  if (usedBytes) {
    if (psDec->nBytesLeft > 0 && psDec->FrameTermination == 1 &&
        psDec->nFramesDecoded < SKP_SILK_MAX_FRAMES_PER_PACKET) {
      psDec->moreInternalDecoderFrames = 1;
    } else {
      psDec->moreInternalDecoderFrames = 0;
      psDec->nFramesInPacket = psDec->nFramesDecoded;
      if (psDec->vadFlag) {
        if (psDec->FrameTermination == 0) {
          psDec->no_FEC_counter++;
          // Counts packets that end with termination 0 while vadFlag is set. The eleventh since
          // the last termination of 2 or 3 withdraws the offset.
          if (psDec->no_FEC_counter > 10) psDec->inband_FEC_offset = 0;
        } else if (psDec->FrameTermination == 2) {
          psDec->inband_FEC_offset = 1;
          psDec->no_FEC_counter = 0;
        } else if (psDec->FrameTermination == 3) {
          psDec->inband_FEC_offset = 2;
          psDec->no_FEC_counter = 0;
        }
      }
    }
  }

  const int32_t api = decControl->API_sampleRate;
  // Tested after decoding, so the frame is already consumed when this returns without samples.
  if (api < 8000 || api > 48000) {
    *nSamplesOut = 0;
    return SKP_SILK_DEC_INVALID_SAMPLING_FREQUENCY;
  }

  const int32_t internal = psDec->fs_kHz * 1000;
  if (internal != api) {
    // The resampler keeps history between frames, so it is set up again only when a rate changes
    // or its magic number does not match.
    if (prev_fs_kHz != psDec->fs_kHz || psDec->prev_API_sampleRate != api ||
        psDec->resampler_state.magic_number != SKP_SILK_RESAMPLER_MAGIC) {
      ret += SKP_Silk_resampler_init(&psDec->resampler_state, internal, api);
    }
    // For example, 320 samples at 16 kHz become 960 at 48 kHz.
    ret += SKP_Silk_resampler(&psDec->resampler_state, samplesOut, psDec->scratch, nSamples);
    *nSamplesOut = static_cast<int16_t>((static_cast<int64_t>(nSamples) * api) / internal);
  } else {
    std::memcpy(samplesOut, psDec->scratch, sizeof(int16_t) * static_cast<size_t>(nSamples));
    *nSamplesOut = static_cast<int16_t>(nSamples);
  }
  psDec->prev_API_sampleRate = api;
  decControl->frameSize = api / 50;
  decControl->framesPerPacket = psDec->nFramesInPacket;
  decControl->inBandFECOffset = psDec->inband_FEC_offset;
  decControl->moreInternalDecoderFrames = psDec->moreInternalDecoderFrames;
  return ret;
}

// Finds the redundant data by parsing frame after frame, because its start is known only once the
// last frame has been read. *nLBRRBytes stays 0 if nothing matches.
void SKP_Silk_SDK_search_for_LBRR(const uint8_t* inData, int32_t nBytesIn, int lost_offset,
                                  uint8_t* LBRRData, int16_t* nLBRRBytes) {
  *nLBRRBytes = 0;
  if (lost_offset < 1 || lost_offset > 2 || nBytesIn < 0 || nBytesIn > SKP_SILK_MAX_ARITHM_BYTES ||
      (nBytesIn > 0 && inData == nullptr))
    return;
  SKP_Silk_decoder_state sDec;
  std::memset(&sDec, 0, sizeof(sDec));
  SKP_Silk_range_dec_init(&sDec.sRC, inData, nBytesIn);
  for (int frame = 0; frame < SKP_SILK_MAX_FRAMES_PER_PACKET; frame++) {
    int term, vad, sigtype;
    if (!ParseFrame(&sDec, frame == 0, &term, &vad, &sigtype)) return;
    // term - 1 is 1 or 2 here, as is lost_offset, so the AND is non-zero only when they are equal.
    if (term >= 2 && ((term - 1) & lost_offset) && sDec.nBytesLeft >= 0) {
      // The redundant data is the payload's tail: with 100 bytes and 30 left, the copy starts at
      // byte 70. LBRRData must have room for all of it.
      std::memcpy(LBRRData, &inData[nBytesIn - sDec.nBytesLeft], static_cast<size_t>(sDec.nBytesLeft));
      *nLBRRBytes = static_cast<int16_t>(sDec.nBytesLeft);
      return;
    }
    if (!(sDec.nBytesLeft > 0 && term == 1)) return;
  }
}

// Gives either a complete description or a cleared struct with corrupt set, never the flags of a
// half-parsed packet.
void SKP_Silk_SDK_get_TOC(const uint8_t* inData, int32_t nBytesIn, SKP_Silk_TOC_struct* Silk_TOC) {
  std::memset(Silk_TOC, 0, sizeof(*Silk_TOC));
  if (nBytesIn < 0 || nBytesIn > SKP_SILK_MAX_ARITHM_BYTES || (nBytesIn > 0 && inData == nullptr)) {
    Silk_TOC->corrupt = 1;
    return;
  }
  SKP_Silk_decoder_state sDec;
  std::memset(&sDec, 0, sizeof(sDec));
  SKP_Silk_range_dec_init(&sDec.sRC, inData, nBytesIn);
  int term = 0, n = 0;
  for (;;) {
    int vad, sigtype;
    // The count is tested before parsing, which keeps n inside the flag arrays. Termination 1 with
    // no bytes left announces a frame that cannot follow.
    if (n == SKP_SILK_MAX_FRAMES_PER_PACKET || !ParseFrame(&sDec, n == 0, &term, &vad, &sigtype) ||
        (term == 1 && sDec.nBytesLeft <= 0)) {
      std::memset(Silk_TOC, 0, sizeof(*Silk_TOC));
      Silk_TOC->corrupt = 1;
      return;
    }
    Silk_TOC->vadFlags[n] = vad;
    Silk_TOC->sigtypeFlags[n] = sigtype;
    n++;
    if (term != 1) break;
  }
  Silk_TOC->framesInPacket = n;
  Silk_TOC->fs_kHz = sDec.fs_kHz;
  // 2 and 3 become offsets 1 and 2, and 0 stays 0; the loop does not end normally with 1.
  Silk_TOC->inbandLBRR = (term == 2 || term == 3) ? term - 1 : term;
}

const char* SKP_Silk_SDK_get_version() { return "1.0.9"; }
