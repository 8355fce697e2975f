// The SILK decoder's state record and its per-frame steps.
#pragma once

#include <cstdint>

#include "media/codecs/silk/silk_code_params.h"
#include "media/codecs/silk/silk_range_coder.h"
#include "media/codecs/silk/silk_resampler.h"
#include "media/codecs/silk/silk_sigproc_fix.h"
#include "media/codecs/silk/silk_structs.h"

// Residual history: the lag reaches 18 ms (+2 taps) back; one frame of
// 20 ms before the current one covers it.
constexpr int SKP_SILK_LTP_BUF_LENGTH = 2 * SKP_SILK_MAX_FRAME_LENGTH;

// Parameters of one decoded frame, as the synthesis uses them.
struct SKP_Silk_decoder_control {
  int pitchL[SKP_SILK_NB_SUBFR];
  int32_t Gains_Q16[SKP_SILK_NB_SUBFR];
  int16_t PredCoef_Q12[2][SKP_SILK_MAX_LPC_ORDER];  // first and second half frame
  int16_t LTPCoef_Q14[SKP_SILK_LTP_ORDER * SKP_SILK_NB_SUBFR];
  int32_t LTP_scale_Q14;
  int sigtype;
  int QuantOffsetType;
  int NLSFInterpCoef_Q2;
  int32_t Seed;
};

struct SKP_Silk_PLC_struct {
  int pitchL;                                  // last pitch lag
  int16_t LTPCoef_Q14[SKP_SILK_LTP_ORDER];     // last subframe's taps
  int16_t prevLPC_Q12[SKP_SILK_MAX_LPC_ORDER]; // last filter, expanded per lost frame
  int32_t prevGain_Q16;
  int sigtype;
  int32_t rand_seed;
  int32_t harm_gain_Q14;  // fades the pitch repetition from loss to loss
  int32_t rand_gain_Q14;  // fades the noise excitation
  int64_t conc_energy;    // energy of the last concealed frame
  int last_frame_lost;
};

struct SKP_Silk_CNG_struct {
  int32_t exc_buf_Q10[SKP_SILK_MAX_FRAME_LENGTH];
  int32_t smth_NLSF_Q15[SKP_SILK_MAX_LPC_ORDER];
  int32_t synth_state_Q10[SKP_SILK_MAX_LPC_ORDER];
  int32_t smth_Gain_Q16;
  int32_t rand_seed;
  int fs_kHz;
};

struct SKP_Silk_decoder_state {
  SKP_Silk_range_coder_state sRC;
  int fs_kHz;  // 0 until the first payload
  int frame_length;
  int subfr_length;
  int LPC_order;
  int32_t prevNLSF_Q15[SKP_SILK_MAX_LPC_ORDER];
  int32_t sLTP_Q10[SKP_SILK_LTP_BUF_LENGTH];  // residual: last frame, then this one
  int32_t sLPC_Q10[SKP_SILK_MAX_LPC_ORDER];   // synthesis history, newest last
  int32_t exc_Q10[SKP_SILK_MAX_FRAME_LENGTH];
  int16_t outBuf[SKP_SILK_MAX_FRAME_LENGTH];  // last frame before the high-pass
  int lagPrev;
  int LastGainIndex;
  int prev_sigtype;
  int typeOffsetPrev;
  int vadFlag;
  int FrameTermination;
  int nBytesLeft;
  int nFramesDecoded;
  int nFramesInPacket;
  int moreInternalDecoderFrames;
  int inband_FEC_offset;
  int no_FEC_counter;
  int first_frame_after_reset;
  int lossCnt;
  int32_t prev_inv_gain_Q16;
  int64_t HPState[2];
  SKP_Silk_resampler_state_struct resampler_state;
  int32_t prev_API_sampleRate;
  int16_t scratch[SKP_SILK_MAX_FRAME_LENGTH];
  SKP_Silk_decoder_control lastCtrl;  // the last good frame's parameters
  SKP_Silk_PLC_struct sPLC;
  SKP_Silk_CNG_struct sCNG;
};

// Sets the rate-dependent parts of the state (and resets them on a change).
void SKP_Silk_decoder_set_fs(SKP_Silk_decoder_state* psDec, int fs_kHz);
// Decodes or conceals one frame at the internal rate into pOut; returns 0,
// -11 or -12 and the payload bytes used.
int SKP_Silk_decode_frame(SKP_Silk_decoder_state* psDec, int16_t* pOut, int* pN,
                          const uint8_t* pCode, int32_t nBytes, int action, int* decBytes);
// The frame's parameters from its indices.
void SKP_Silk_decode_control(SKP_Silk_decoder_state* psDec, const SKP_Silk_frame_indices* idx,
                             int conditional, SKP_Silk_decoder_control* psDecCtrl);
// Excitation, long-term and short-term synthesis of a good frame.
void SKP_Silk_decode_core(SKP_Silk_decoder_state* psDec, const SKP_Silk_decoder_control* psDecCtrl,
                          int16_t* xq, const int32_t* q);

// Concealment and comfort noise.
void SKP_Silk_PLC_Reset(SKP_Silk_decoder_state* psDec);
void SKP_Silk_PLC_update(SKP_Silk_decoder_state* psDec, const SKP_Silk_decoder_control* psDecCtrl);
void SKP_Silk_PLC_conceal(SKP_Silk_decoder_state* psDec, int16_t* signal);
void SKP_Silk_PLC_glue_frames(SKP_Silk_decoder_state* psDec, int16_t* signal, int lost);
void SKP_Silk_CNG_Reset(SKP_Silk_decoder_state* psDec);
void SKP_Silk_CNG(SKP_Silk_decoder_state* psDec, const SKP_Silk_decoder_control* psDecCtrl,
                  int16_t* signal, int lost);
// All-pole synthesis of a Q10 excitation with a Q10 state (order entries,
// newest last), saturated 16-bit output.
void SKP_Silk_LPC_synthesis_filter(const int32_t* in_Q10, const int16_t* A_Q12, int32_t* S_Q10,
                                   int16_t* out, int len, int order);
